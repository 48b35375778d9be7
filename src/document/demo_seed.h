#pragma once

// Demo content for screenshot scenes: three workspaces, six people, a design
// review conversation with reactions, a thread, an edited message, three
// demo attachments and a call in progress.

#include "src/document/error.h"
#include "src/platform/crdt/document.h"

namespace document {

// Writes the demo content unless the document's "seeded" flag is already
// true, in which case it writes nothing at all. Sets the flag first.
Result<void> seed_demo(crdt::Document& doc);

// Moves demo attachment references that older versions stored under "path"
// ("vuma-demo://…", at most 256 bytes) to "blob". Run once per start.
Result<void> fix_demo_attachments(crdt::Document& doc);

} // namespace document
