// Effects of input on the side panels and overlays: the thread panel, the
// right flap, popovers and the scrims that dismiss them.

#include "src/core/area_effects.h"
#include "src/core/chat_app.h"

namespace core {

void close_thread_panel(ChatApp& app, chat_ui::HitTarget const&)
{
    close_thread(app);
}

// The composer flag goes with the parent, since without an open thread there is no thread composer
// to be active.
void close_thread(ChatApp& app)
{
    app.view.thread_parent.reset();
    app.view.thread_composer_active = false;
}

void toggle_right_flap(ChatApp& app, chat_ui::HitTarget const&)
{
    auto& window = app.window;
    // Negates the state is_open reports for the current mode, not the stored override.
    window.right.override_open = !window.right.is_open(window.modes.compact);
}

// Closes at most one layer a call: a popover, else the left flap when narrow, else the right one
// when compact.
void dismiss(ChatApp& app, chat_ui::HitTarget const&)
{
    auto& window = app.window;
    if (close_top_popover(window))
        return;
    if (window.modes.narrow && window.left.override_open == true)
        window.left.override_open = false;
    else if (window.modes.compact && window.right.override_open == true)
        window.right.override_open = false;
}

// The order of the checks decides which popover goes first. Each branch must clear its own
// condition, or the loop in close_popovers would not end.
bool close_top_popover(chat_ui::WindowState& window)
{
    if (window.attach_picker_open) {
        window.attach_picker_open = false;
        return true;
    }
    if (window.emoji_picker_open) {
        window.emoji_picker_open = false;
        window.reaction_target.reset();
        return true;
    }
    if (window.edit_history_target) {
        window.edit_history_target.reset();
        return true;
    }
    return false;
}

} // namespace core

namespace core {

void close_popovers(chat_ui::WindowState& window)
{
    while (close_top_popover(window)) { }
}

} // namespace core
