/*
 * Keeps the kinds unique and in registration order by running a linear search before a new one is
 * appended.
 */
#include "src/platform/ui/app/action_registry.h"

#include <algorithm>

namespace ui::app {

void ActionRegistry::register_kind(std::string kind)
{
    if (!has_kind(kind))
        m_kinds.push_back(std::move(kind));
}

bool ActionRegistry::has_kind(std::string_view kind) const
{
    return std::find(m_kinds.begin(), m_kinds.end(), kind) != m_kinds.end();
}

} // namespace ui::app
