#pragma once

// A decoded action, ready to change the document. Decoders registered for a
// kind produce these; the executor applies each exactly once.

#include "src/platform/actions/action_error.h"
#include "src/platform/base/result.h"
#include "src/platform/crdt/document.h"

namespace actions {

class TypedAction {
public:
    virtual ~TypedAction() = default;
    // Changes the document; runs on the caller's thread and has exclusive use
    // of the document while it runs. An error leaves the rollback to the
    // executor.
    virtual base::Result<void, ActionError> apply(crdt::Document& document) = 0;
};

} // namespace actions
