#pragma once

// The apply step of a ChatAction: exactly one document mutation per variant.
// Mutations compare before they write, so applying an action twice, or one a
// peer already applied, writes nothing new. A SendMessage that fails the send
// check is dropped without any write; that is still a success.

#include "src/actions/chat_action.h"
#include "src/document/error.h"
#include "src/platform/crdt/document.h"

namespace chat_actions {

// An error only when the document engine rejected a write (a defect).
document::Result<void> apply_action(crdt::Document& document, ChatAction const& action);

} // namespace chat_actions
