// The chat window as assistive technology sees and drives it: the tree
// built from the last frame, and semantic actions that do what a click or
// typing would.

#include "src/core/area_effects.h"
#include "src/core/chat_app.h"

#include "src/ui/accessibility.h"

namespace core {

using chat_ui::HitKind;

std::vector<chat_ui::Focusable> ChatApp::focusables() const
{
    auto data = view_data();
    auto out = chat_ui::focusable_elements(window.hit_regions, data, view, context_workspace);
    // The composers are read and edited where their text is.
    for (auto& f : out) {
        ui::Rect input;
        if (f.target.kind == HitKind::FocusMain)
            input = composer.rect();
        else if (f.target.kind == HitKind::FocusThread)
            input = thread_composer.rect();
        // An empty rectangle, which is what every target other than the two composers has here,
        // leaves the bounds from focusable_elements as they are.
        if (input.width() > 0 && input.height() > 0)
            f.bounds = input;
    }
    return out;
}

// Takes its elements from focusables(), the same list semantic_action() searches, so an element
// missing there cannot be acted on by its id. Items of the context menu are the exception: they
// come from the menu itself.
ui::AccessNode ChatApp::accessibility_tree() const
{
    auto elements = focusables();
    auto data = view_data();
    std::optional<ui::AccessNode> menu;
    if (context_menu && context_menu->menu.is_open())
        menu = context_menu->menu.accessibility();
    // At most one input is passed on as focused; if several claimed the focus, the order of these
    // checks would decide, main composer first.
    std::optional<HitKind> focused_input;
    if (composer.has_focus())
        focused_input = HitKind::FocusMain;
    else if (thread_composer.has_focus())
        focused_input = HitKind::FocusThread;
    else if (edit_input.has_focus())
        focused_input = HitKind::FocusEdit;
    else if (rename_input.has_focus())
        focused_input = HitKind::FocusRename;
    return chat_ui::accessibility_tree(
        { elements, window.messages_in_view, message_list, data, view, composer.text(), thread_composer.text(),
            edit_input.text(), rename_input.text(), std::move(menu), window.keyboard_focus, focused_input });
}

// Tries menu items first, by their id prefix, then focus, then text edits, and treats what is left
// as a click. False means that the node was not found or that the menu action or edit was not
// carried out; a click reports true whatever it led to.
bool ChatApp::semantic_action(std::string_view node_id, ui::SemanticAction const& action)
{
    if (node_id.starts_with("context-menu:item:")) {
        if (!context_menu || !context_menu->menu.is_open())
            return false;
        auto chosen = context_menu->menu.perform_semantic_action(node_id, action);
        if (chosen) {
            // Moving the menu out first lets the item run with no menu open, while its target and
            // items stay alive in `open`.
            auto open = std::move(*context_menu);
            context_menu.reset();
            if (*chosen < open.items.size())
                apply_menu_item(*this, open.target, open.items[*chosen]);
        } else if (!context_menu->menu.is_open()) {
            // The action closed the menu without choosing an item, so the leftover object goes
            // too; a menu that is still open is kept.
            context_menu.reset();
        }
        settle();
        if (m_document)
            refresh_composers(*m_document);
        return chosen.has_value();
    }

    auto elements = focusables();
    auto it = std::find_if(elements.begin(), elements.end(), [&](auto const& f) { return f.id == node_id; });
    if (it == elements.end())
        return false;
    auto target = it->target;
    // keyboard_focus holds a position in the focusables() list and not an id: the third element
    // gives 2.
    auto index = static_cast<std::size_t>(it - elements.begin());

    if (action.kind == ui::SemanticActionKind::Focus) {
        window.keyboard_focus = index;
        if (target.kind == HitKind::FocusMain || target.kind == HitKind::FocusThread)
            view.thread_composer_active = target.kind == HitKind::FocusThread;
        apply_keyboard_focus();
        return true;
    }
    if (action.is_text_edit()) {
        bool done = false;
        switch (target.kind) {
        case HitKind::FocusRename:
            // Without a rename in progress the action never reaches the input and `done` stays
            // false; the message editor below follows the same rule.
            done = window.renaming && rename_input.perform_action(action);
            break;
        case HitKind::FocusEdit:
            done = window.editing_message && edit_input.perform_action(action);
            break;
        case HitKind::FocusMain:
        case HitKind::FocusThread:
            // Typing goes to the composer the edit names; what it holds is
            // the local user's draft, as if typed.
            view.thread_composer_active = target.kind == HitKind::FocusThread;
            if (!writable())
                break;
            done = active_composer().perform_action(action);
            // A refused edit changes no text, so the draft write and the rebuild are skipped for
            // it.
            if (done) {
                write_draft_if_dirty(*this);
                settle();
                if (m_document)
                    refresh_composers(*m_document);
            }
            break;
        default:
            break;
        }
        apply_keyboard_focus();
        return done;
    }
    click(target);
    return true;
}

} // namespace core
