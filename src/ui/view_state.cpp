/*
 * Turns a navigation into changes of the view state: first the workspace and channel, then what
 * the kind of navigation asks for. Opening starts over at the newest message, while revealing a
 * message and showing a person each clear what the other had revealed. Nothing scrolls here; the
 * fields set are for the next frame to act on.
 */
#include "src/ui/view_state.h"

#include "src/ui/layout_modes.h"

namespace chat_ui {

namespace {

// A workspace or conversation opened afresh: its newest messages, measured
// anew, nothing revealed and no thread.
void open_from_latest(ViewState& view)
{
    view.inbox_open = false;
    view.thread_parent.reset();
    view.revealed_message.reset();
    view.revealed_person.reset();
    view.reveal_pending = false;
    view.scroll_from_bottom = 0;
    view.last_content_height = 0;
    view.thread_composer_active = false;
    view.stick_to_latest = true;
}

} // namespace

void apply_navigation(ViewState& view, FlapState& right_flap, chat_actions::Navigation const& navigation)
{
    using Kind = chat_actions::Navigation::Kind;
    // The channel is taken over only together with a workspace; without one both stay as they are.
    if (navigation.workspace) {
        view.current_workspace = *navigation.workspace;
        view.current_channel = navigation.channel;
    }
    switch (navigation.kind) {
    case Kind::Open:
        open_from_latest(view);
        return;
    case Kind::Reveal:
        view.inbox_open = false;
        view.thread_parent = navigation.thread_parent;
        view.revealed_message = navigation.target;
        view.reveal_pending = true;
        view.revealed_person.reset();
        // The next frame centres the message; until then the old offset stays.
        view.last_content_height = 0;
        view.stick_to_latest = false;
        view.thread_composer_active = navigation.thread_parent.has_value();
        // Outside a thread the flap keeps its state, though the empty parent above closes the
        // thread.
        if (navigation.thread_parent)
            right_flap.override_open = true;
        return;
    case Kind::ShowPerson:
        view.inbox_open = false;
        view.thread_parent.reset();
        view.revealed_message.reset();
        view.revealed_person = navigation.target;
        view.thread_composer_active = false;
        right_flap.override_open = true;
        return;
    }
}

} // namespace chat_ui
