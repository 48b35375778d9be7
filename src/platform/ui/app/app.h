#pragma once

// The framework's side of a running application: what the launch hooks are
// handed before the application object exists (the action registry), and
// what stays the framework's for the whole run.

#include "src/platform/ui/app/action_registry.h"

#include <string>

namespace ui::app {

class App {
public:
    explicit App(std::string app_id)
        : m_app_id(std::move(app_id))
    {
    }

    std::string const& app_id() const { return m_app_id; }
    ActionRegistry& action_registry_mut() { return m_registry; }
    ActionRegistry const& action_registry() const { return m_registry; }

private:
    std::string m_app_id;
    ActionRegistry m_registry;
};

} // namespace ui::app
