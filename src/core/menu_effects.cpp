// Effects of the context menus and of the swipe on channel rows: which menu
// a secondary click opens, what each item does to the document or the
// inline editors, and the press-and-drag that deletes a channel.

#include "src/core/area_effects.h"
#include "src/core/chat_app.h"
#include "src/document/ids.h"
#include "src/ui/sidebar_view.h"

#include <algorithm>

namespace core {

namespace {

using chat_ui::MenuItemCode;
using chat_ui::MenuTargetKind;

// The menu's item height and width at scale 1: rows as tall as a touch
// target, so a menu opened from a touchpad is as easy to hit as one opened
// from a mouse.
constexpr double menu_item_height = 44.0;
constexpr double menu_width = 220.0;
constexpr double menu_scale = 1.0;

// The channel is gone from the view: nothing may keep pointing at it.
void forget_current_channel(ChatApp& app, std::string const& id)
{
    // Deleting or archiving some other channel must leave the open one alone, including its thread
    // and message editor.
    if (app.view.current_channel != id)
        return;
    app.view.current_channel.clear();
    close_thread(app);
    app.window.editing_message.reset();
    app.window.edit_history_target.reset();
    app.mark_view_stale();
}

void delete_channel(ChatApp& app, std::string const& id)
{
    // The inline editor is closed before the deletion, so that it does not stay open on a channel
    // that no longer exists.
    if (app.window.renaming && app.window.renaming->id == id)
        app.window.renaming.reset();
    app.apply(chat_actions::DeleteChannel { id });
    forget_current_channel(app, id);
}

void create_channel_in(ChatApp& app, std::string const& category, std::string name, document::ChannelKind kind)
{
    auto const* found = app.lists.find_category(category);
    // The category decides the workspace, which need not be the one in view. The current workspace
    // is used only when the category can no longer be found.
    std::string workspace = found ? found->workspace : app.view.current_workspace;
    // The id is made here rather than by the action, so the same id can be handed to start_rename
    // and the new channel opens with its placeholder name ready for editing.
    auto id = document::new_id("c_");
    app.apply(chat_actions::CreateChannel { workspace, category, id, std::move(name), kind });
    start_rename(app, chat_ui::RenameKind::Channel, id);
}

void apply_channel_item(ChatApp& app, std::string const& id, MenuItemCode item)
{
    switch (item) {
    case MenuItemCode::Rename:
        start_rename(app, chat_ui::RenameKind::Channel, id);
        break;
    case MenuItemCode::Delete:
        delete_channel(app, id);
        break;
    case MenuItemCode::MoveUp:
    case MenuItemCode::MoveDown:
        // The flag means up: MoveUp passes true and MoveDown, which shares this case, passes
        // false.
        app.apply(chat_actions::ReorderChannel { id, item == MenuItemCode::MoveUp });
        break;
    case MenuItemCode::ArchiveUnarchive: {
        auto const* channel = app.lists.find_channel(id);
        // Only a channel that is found and already archived gets unarchived; one that has vanished
        // is written as archived.
        bool archive = !(channel && channel->archived);
        app.apply(chat_actions::ArchiveChannel { id, archive });
        // Archiving closes the channel if it is the open one, just as deleting does. Unarchiving
        // leaves the view as it is.
        if (archive)
            forget_current_channel(app, id);
        break;
    }
    default:
        break;
    }
}

void apply_category_item(ChatApp& app, std::string const& id, MenuItemCode item)
{
    switch (item) {
    case MenuItemCode::NewTextChannel:
        create_channel_in(app, id, "new-channel", document::ChannelKind::Text);
        break;
    case MenuItemCode::NewVoiceChannel:
        create_channel_in(app, id, "New Voice", document::ChannelKind::Voice);
        break;
    case MenuItemCode::Rename:
        start_rename(app, chat_ui::RenameKind::Category, id);
        break;
    case MenuItemCode::CollapseExpand: {
        // A category that vanished meanwhile is written as collapsed, so the
        // action still names a definite state.
        auto const* category = app.lists.find_category(id);
        app.apply(chat_actions::SetCategoryCollapsed { id, category ? !category->collapsed : true });
        break;
    }
    case MenuItemCode::Delete:
        // As with channels, a rename in progress on this category ends before the category is
        // deleted.
        if (app.window.renaming && app.window.renaming->id == id)
            app.window.renaming.reset();
        app.apply(chat_actions::DeleteCategory { id });
        break;
    default:
        break;
    }
}

void apply_message_item(ChatApp& app, std::string const& id, MenuItemCode item)
{
    // The menu target carries only the message id, so the channel for the actions below is the one
    // open in the view when the item is applied.
    auto const& channel = app.view.current_channel;
    switch (item) {
    case MenuItemCode::EditMessage:
        start_edit(app, id);
        break;
    case MenuItemCode::PinUnpin: {
        auto const* message = app.lists.find_message(id);
        // Toggles the state found in the lists at this moment, not the one when the menu opened. A
        // message that is no longer there is written as pinned.
        app.apply(chat_actions::PinMessage { channel, id, message ? !message->pinned : true });
        break;
    }
    case MenuItemCode::DeleteMessage:
        // If the message being deleted is also being edited, the editor closes, its text is
        // emptied so the draft does not linger, and the keyboard focus is worked out again now
        // that the field is gone.
        if (app.window.editing_message == id) {
            app.window.editing_message.reset();
            app.edit_input.set_text("");
            app.apply_keyboard_focus();
        }
        if (app.window.edit_history_target == id)
            app.window.edit_history_target.reset();
        app.apply(chat_actions::DeleteMessage { channel, id });
        break;
    default:
        break;
    }
}

// Where the menu of a keyboard-focused element hangs: under its start, as
// if the pointer had clicked just inside it.
ui::Point keyboard_menu_point(ui::Rect rect)
{
    // The inset is 12, or half the width for narrow elements, so the point stays within the
    // element's horizontal span. An element from x 100 with width 200 gives 112; with width 10 it
    // gives 105.
    return { rect.x0 + std::min(12.0, rect.width() / 2), rect.y1 };
}

} // namespace

std::optional<ui::Rect> ChatApp::context_menu_rect() const
{
    if (!context_menu)
        return std::nullopt;
    return context_menu->menu.rect();
}

// Finds what a secondary click at this point refers to, or nothing. The hit test uses the regions
// in the window state, and the two list rectangles tell menu_target_for whether the point lies
// over a list, even where no row was hit.
std::optional<chat_ui::MenuTarget> menu_target_at(ChatApp const& app, ui::Point point)
{
    auto const& window = app.window;
    auto target = chat_ui::hit_test(window.hit_regions, point);
    bool over_list = window.list_rect.contains(point) || window.sidebar_list_rect.contains(point);
    return chat_ui::menu_target_for(target, over_list, app.view.current_workspace, [&](std::string const& id) {
        auto const* message = app.lists.find_message(id);
        // Earlier ids of this run count too, so a message sent before the session changed the
        // user's id is still treated as their own. A message missing from the lists counts as
        // someone else's.
        return message && app.presence.is_local_user(message->author);
    });
}

void open_context_menu(ChatApp& app, chat_ui::MenuTarget target, ui::Point point)
{
    // The menu is built completely in a local value and stored only at the end, so the application
    // never holds a half-filled one.
    ChatApp::OpenMenu open { ui::ContextMenu(menu_item_height, menu_width, menu_scale), std::move(target), {} };
    for (auto code : chat_ui::menu_items(open.target.kind)) {
        auto const& spec = chat_ui::menu_item_spec(code);
        open.menu.push(std::string(spec.label), spec.icon,
            spec.destructive ? ui::MenuItemStyle::Destructive : ui::MenuItemStyle::Normal);
        // Codes are pushed in step with the visible entries, so entry n of the menu matches
        // items[n]. Adding an entry to one list without the other would make a click run the wrong
        // action.
        open.items.push_back(code);
    }
    auto const& content = app.window.content;
    // Clamping needs an area to clamp to. While the content rectangle is empty the menu opens
    // exactly at the point.
    if (content.width() > 0 && content.height() > 0)
        open.menu.open_at_clamped(point, content);
    else
        open.menu.open_at(point);
    // One popover at a time: the menu replaces whatever else was open.
    close_popovers(app.window);
    app.context_menu = std::move(open);
}

bool open_context_menu_at(ChatApp& app, ui::Point point)
{
    auto target = menu_target_at(app, point);
    if (!target)
        return false;
    open_context_menu(app, std::move(*target), point);
    return true;
}

bool open_context_menu_for_focus(ChatApp& app)
{
    auto const& window = app.window;
    if (!window.keyboard_focus)
        return false;
    auto focusable = window.focusable_regions();
    // The focus is stored as an index while the list of focusable regions is fetched anew, so the
    // index can lie past the end after the list has shrunk.
    if (*window.keyboard_focus >= focusable.size())
        return false;
    auto rect = focusable[*window.keyboard_focus]->rect;
    auto point = keyboard_menu_point(rect);
    // The centre of the element decides what the menu is about, while the menu itself hangs at its
    // lower edge. Hit testing the hanging point instead could find the row below.
    auto target = menu_target_at(app, { rect.center().x, rect.center().y });
    if (!target)
        return false;
    open_context_menu(app, std::move(*target), point);
    // Keyboard users have no pointer over the menu, so the first entry starts highlighted. This
    // must follow the opening, which is what fills context_menu.
    app.context_menu->menu.highlight_first();
    return true;
}

void apply_menu_item(ChatApp& app, chat_ui::MenuTarget const& target, MenuItemCode item)
{
    // The one gate for all menu actions, and for the swipe deletion, which comes through here as
    // well. Without write access or a document the item does nothing.
    if (!app.writable() || !app.document())
        return;
    switch (target.kind) {
    case MenuTargetKind::Channel:
        apply_channel_item(app, target.id, item);
        break;
    case MenuTargetKind::Category:
        apply_category_item(app, target.id, item);
        break;
    case MenuTargetKind::Message:
        apply_message_item(app, target.id, item);
        break;
    case MenuTargetKind::Workspace:
        if (item == MenuItemCode::NewCategory) {
            auto id = document::new_id("cat_");
            // As with a new channel, the id is chosen first so that the rename editor can open on
            // the category just created.
            app.apply(chat_actions::CreateCategory { target.id, id, "New Category" });
            start_rename(app, chat_ui::RenameKind::Category, id);
        }
        break;
    }
}

void start_swipe(ChatApp& app, chat_ui::HitTarget const& row, ui::Point at)
{
    auto order = chat_ui::visible_channel_order(app.lists.channels, app.lists.categories, app.view.current_workspace);
    auto it = std::find_if(order.begin(), order.end(), [&](auto const* channel) { return channel->id == row.id; });
    // A row that is not in the visible order gets the index order.size(), which finish_swipe's
    // bounds check rejects as long as the list has not grown.
    auto index = static_cast<std::size_t>(it - order.begin());
    app.window.swipe = { true, index, row.id, at, at };
}

void move_swipe(ChatApp& app, ui::Point at)
{
    if (app.window.swipe.active)
        app.window.swipe.current = at;
}

void finish_swipe(ChatApp& app, ui::Point at)
{
    // The stored swipe is cleared before anything else happens, so each return below leaves no
    // drag behind and a second release does nothing.
    auto swipe = std::exchange(app.window.swipe, chat_ui::SwipeState {});
    if (!swipe.active)
        return;
    swipe.current = at;
    double dx = swipe.dx();
    // The inbox draws no swipe, so a drag there never deletes unseen; and a
    // row that moved under the drag (a peer's change) is not the one the
    // user dragged.
    auto order = chat_ui::visible_channel_order(app.lists.channels, app.lists.categories, app.view.current_workspace);
    // Both position and id must match. If a peer inserts a channel above row 2, the dragged
    // channel is now row 3, order[2] holds another id and nothing is deleted.
    bool same_row = swipe.row < order.size() && order[swipe.row]->id == swipe.channel;
    if (dx >= chat_ui::swipe_delete_distance && !app.view.inbox_open && same_row) {
        apply_menu_item(app, { MenuTargetKind::Channel, swipe.channel }, MenuItemCode::Delete);
        // The channel list has changed, so the application settles before the composers are
        // refreshed. The document is fetched again here and may be absent.
        app.settle();
        if (auto* doc = app.document())
            app.refresh_composers(*doc);
        return;
    }
    // A short movement counts as a click, but only if the release is still over the channel where
    // the press began. A drag that is too long for a click and too short to delete has no effect.
    if (dx < chat_ui::swipe_click_distance) {
        auto target = chat_ui::hit_test(app.window.hit_regions, at);
        if (target && target->kind == chat_ui::HitKind::Channel && target->id == swipe.channel)
            app.click(*target);
    }
}

} // namespace core
