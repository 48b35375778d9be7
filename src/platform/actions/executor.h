#pragma once

// Dispatch: the one way a decoded action reaches the document. Each dispatch
// decodes the encoded action with the registered decoder, applies it exactly
// once, synchronously, before returning, and records it with the document's
// heads before and after and the local actor id.
//
// Pending document ops made outside dispatch are committed before the action
// is applied, and the action's own ops are committed after it, so each action
// is one change and the recorded heads describe exactly its effect. A failed
// apply rolls its pending ops back: the document is unchanged.
//
// Threads: call on the thread that owns the document.

#include "src/platform/actions/action_context.h"
#include "src/platform/actions/action_registry.h"
#include "src/platform/actions/dispatch_log.h"

namespace actions::executor {

// Returns the dispatch's sequence number in the log.
base::Result<std::uint64_t, ActionError> dispatch_by(ActionRegistry const& registry, DispatchLog& log,
    crdt::Document& document, EncodedAction const& action);

base::Result<std::uint64_t, ActionError> dispatch_by_with_context(ActionRegistry const& registry, DispatchLog& log,
    crdt::Document& document, EncodedAction const& action, ActionContext const& context);

} // namespace actions::executor
