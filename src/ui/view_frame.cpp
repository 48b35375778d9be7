/*
 * Linear searches through the frame's borrowed lists. The pointers returned lead into those lists
 * and are valid no longer than they are; an id that is not found gives null.
 */
#include "src/ui/view_frame.h"

#include <algorithm>

namespace chat_ui {

document::Workspace const* ViewData::workspace(std::string_view id) const
{
    auto it = std::find_if(workspaces.begin(), workspaces.end(), [&](auto const& w) { return w.id == id; });
    return it == workspaces.end() ? nullptr : &*it;
}

document::Channel const* ViewData::channel(std::string_view id) const
{
    auto it = std::find_if(channels.begin(), channels.end(), [&](auto const& c) { return c.id == id; });
    return it == channels.end() ? nullptr : &*it;
}

bool ViewData::me_in_workspace() const
{
    // An empty people list gives false.
    return std::any_of(workspace_people.begin(), workspace_people.end(), [&](auto const& p) { return p.id == me.id; });
}

} // namespace chat_ui
