#pragma once

// Finding a message by id without reading every message of a channel on
// each call. Sending checks that an id is unused in every channel, and edits,
// reactions and pins look their message up by id; in a document of 100 000
// messages a walk over all of them costs tens of milliseconds per call.
//
// Each list's ids are kept with the list's revision and each message map's
// revision: an unchanged list answers from what was read, a changed one
// reads again only the message maps that changed. An (object, revision) pair
// never names two different states, even across documents, so an answer is
// always the one a full walk would give.
//
// The kept ids are shared by every caller in the process (the mutations
// that need them take only the document), behind a lock; they are bounded
// and dropped as a whole when they grow past the bound.

#include "src/platform/crdt/document.h"

#include <optional>
#include <string_view>

namespace document {

// The map of the first message whose "id" is `id` in `list` (a channel's
// message list), skipping entries that are not maps; none when there is no
// such message.
std::optional<crdt::ObjId> find_message_in_list(crdt::Document const& doc, crdt::ObjId list, std::string_view id);

} // namespace document
