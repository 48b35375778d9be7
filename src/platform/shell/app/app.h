#pragma once

// The framework's side of a running application: what the launch hooks are
// handed before the application object exists, and what stays the
// framework's for the whole run. Its action host (the decoder registry and
// the dispatch log) is handed to the application once that exists, so the
// decoders the hook registers are the ones the application dispatches with.

#include "src/platform/actions/action_host.h"

#include <memory>
#include <string>

namespace shell::app {

class App {
public:
    explicit App(std::string app_id)
        : m_app_id(std::move(app_id))
        , m_action_host(std::make_shared<actions::ActionHost>())
    {
    }

    std::string const& app_id() const { return m_app_id; }
    actions::ActionRegistry& action_registry_mut() { return m_action_host->registry(); }
    actions::ActionRegistry const& action_registry() const { return m_action_host->registry(); }
    std::shared_ptr<actions::ActionHost> action_host() const { return m_action_host; }

private:
    std::string m_app_id;
    std::shared_ptr<actions::ActionHost> m_action_host;
};

} // namespace shell::app
