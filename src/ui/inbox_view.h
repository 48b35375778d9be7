#pragma once

// The inbox: every workspace's text conversations in one list, drawn in the
// sidebar column in place of the channel list while it is open.

#include "src/ui/view_frame.h"

#include <vector>

namespace chat_ui {

struct InboxGroup {
    document::Workspace const* workspace = nullptr;
    std::vector<document::Channel const*> channels;
};

// The inbox's list: workspaces by name, each with its text channels that are
// not archived, the most unread first, then by order; workspaces left with
// no channel are left out. Pointers into `data`'s lists.
std::vector<InboxGroup> inbox_groups(ViewData const& data);

// Draws the inbox over the sidebar column `x0`..`x1` (already filled), its
// list scrolling between its top and `bottom` by the window's sidebar offset.
void draw_inbox(Frame& frame, double x0, double x1, double bottom);

} // namespace chat_ui
