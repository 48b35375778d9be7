// Effects of input on the sidebar: the inbox and workspace buttons, channel
// rows, categories, the "+" buttons, the inline rename editor and the left
// flap.

#include "src/core/area_effects.h"
#include "src/core/chat_app.h"
#include "src/document/ids.h"
#include "src/platform/base/trim.h"

namespace core {

namespace {

// A channel or workspace just opened: show its newest messages, measured afresh.
void show_latest_of_new_list(chat_ui::ViewState& view)
{
    view.scroll_from_bottom = 0;
    view.last_content_height = 0;
    view.stick_to_latest = true;
}

bool can_write(ChatApp const& app)
{
    return app.writable() && app.document();
}

} // namespace

void open_inbox(ChatApp& app, chat_ui::HitTarget const&)
{
    if (!app.view.inbox_open)
        app.window.sidebar_scroll = 0;
    app.view.inbox_open = true;
    close_thread(app);
}

void open_context_workspace(ChatApp& app, chat_ui::HitTarget const&)
{
    auto& view = app.view;
    if (view.inbox_open)
        app.window.sidebar_scroll = 0;
    view.inbox_open = false;
    if (view.current_workspace == app.context_workspace)
        return;
    view.current_workspace = app.context_workspace;
    close_thread(app);
    show_latest_of_new_list(view);
    view.current_channel.clear();
    app.mark_view_stale();
}

void click_channel(ChatApp& app, chat_ui::HitTarget const& target)
{
    auto const* channel = app.lists.find_channel(target.id);
    // A voice channel's row opens no conversation.
    if (channel && channel->kind == document::ChannelKind::Voice)
        return;
    open_channel(app, target.id);
}

void open_channel(ChatApp& app, std::string const& id)
{
    auto const* channel = app.lists.find_channel(id);
    if (!channel)
        return;
    auto& view = app.view;
    // The inbox stays open: it lists every workspace's channels, so a
    // channel chosen there may belong to another workspace, which becomes
    // the current one (the rail's button still returns to the context).
    view.current_workspace = channel->workspace;
    view.current_channel = id;
    close_thread(app);
    show_latest_of_new_list(view);
    app.window.editing_message.reset();
    if (app.window.modes.narrow)
        app.window.left.override_open = false;
    app.mark_view_stale();
    // Read at once, from the lists of the channel just opened.
    app.settle();
    if (auto* doc = app.document())
        app.advance_read_marker(*doc);
}

void toggle_category(ChatApp& app, chat_ui::HitTarget const& target)
{
    if (!can_write(app))
        return;
    for (auto const& category : app.lists.categories) {
        if (category.id == target.id)
            app.apply(chat_actions::SetCategoryCollapsed { category.id, !category.collapsed });
    }
}

void add_channel(ChatApp& app, chat_ui::HitTarget const& target)
{
    if (!can_write(app))
        return;
    auto id = document::new_id("c_");
    app.apply(chat_actions::CreateChannel { target.id, target.extra, id, "new-channel", document::ChannelKind::Text });
    start_rename(app, chat_ui::RenameKind::Channel, id);
}

void add_category(ChatApp& app, chat_ui::HitTarget const& target)
{
    if (!can_write(app))
        return;
    auto id = document::new_id("cat_");
    app.apply(chat_actions::CreateCategory { target.id, id, "New Category" });
    start_rename(app, chat_ui::RenameKind::Category, id);
}

void toggle_left_flap(ChatApp& app, chat_ui::HitTarget const&)
{
    auto& window = app.window;
    window.left.override_open = !window.left.is_open(window.modes.narrow);
}

void start_rename(ChatApp& app, chat_ui::RenameKind kind, std::string const& id)
{
    // The name comes from the lists, which may not hold the row just created.
    app.settle();
    std::string name;
    if (kind == chat_ui::RenameKind::Channel) {
        if (auto const* channel = app.lists.find_channel(id))
            name = channel->name;
    } else {
        for (auto const& category : app.lists.categories) {
            if (category.id == id)
                name = category.name;
        }
    }
    app.window.renaming = chat_ui::RenameTarget { kind, id };
    app.window.editing_message.reset();
    // The editor sits in a 16-px slot of the sidebar.
    app.rename_input.set_text_size(13);
    app.rename_input.set_text(name);
    app.rename_input.set_cursor_pos(name.size());
    app.apply_keyboard_focus();
}

void finish_rename(ChatApp& app, bool save)
{
    if (!app.window.renaming)
        return;
    auto target = *std::exchange(app.window.renaming, std::nullopt);
    std::string name(base::trim_unicode_space(app.rename_input.text()));
    app.rename_input.set_text("");
    app.apply_keyboard_focus();
    if (!save || name.empty() || !can_write(app))
        return;
    if (target.kind == chat_ui::RenameKind::Channel)
        app.apply(chat_actions::RenameChannel { target.id, name });
    else
        app.apply(chat_actions::RenameCategory { target.id, name });
}

} // namespace core
