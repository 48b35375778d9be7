#pragma once

// The framework's action host: the decoder registry and the dispatch log of one
// application, with dispatch over a document handed in per call.

#include "src/platform/actions/executor.h"

namespace actions {

class ActionHost {
public:
    explicit ActionHost(std::size_t log_capacity = DispatchLog::default_capacity)
        : m_log(log_capacity)
    {
    }

    ActionRegistry& registry() { return m_registry; }
    ActionRegistry const& registry() const { return m_registry; }
    DispatchLog const& log() const { return m_log; }

    base::Result<std::uint64_t, ActionError> dispatch(crdt::Document& document, EncodedAction const& action)
    {
        return executor::dispatch_by(m_registry, m_log, document, action);
    }
    base::Result<std::uint64_t, ActionError> dispatch_with_context(crdt::Document& document,
        EncodedAction const& action, ActionContext const& context)
    {
        return executor::dispatch_by_with_context(m_registry, m_log, document, action, context);
    }

private:
    ActionRegistry m_registry;
    DispatchLog m_log;
};

} // namespace actions
