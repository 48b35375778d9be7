/*
 * Decides when a fresh snapshot of the application's accessibility tree goes out, and answers
 * client requests in between. Drawn frames and handled actions only set flags; due() turns these
 * and the last publication time into a deadline, which publish_if_due() compares with the caller's
 * clock.
 */
#include "src/platform/a11y/tree_publisher.h"

namespace a11y {

TreePublisher::TreePublisher(ui::App& app, ui::Window const* window, std::string const& application_name,
    Clock::duration interval)
    : m_app(app)
    , m_window(window)
    , m_interval(interval)
    , m_tree(*this, application_name)
{
}

std::optional<Clock::time_point> TreePublisher::due() const
{
    if (!m_dirty)
        return std::nullopt;
    // time_point::min() is never later than `now`, so publish_if_due() passes at once. Otherwise,
    // with a 100 ms interval, a publication at 500 ms puts the next at 600 ms.
    if (m_publish_now || !m_last)
        return Clock::time_point::min();
    return *m_last + m_interval;
}

bool TreePublisher::publish_if_due(Clock::time_point now)
{
    auto when = due();
    if (!when || now < *when)
        return false;
    publish();
    m_last = now;
    return true;
}

std::size_t TreePublisher::publish()
{
    m_dirty = false;
    m_publish_now = false;
    return m_tree.publish(PublishedTree::from(m_app.accessibility_tree()));
}

void TreePublisher::check_window_activity()
{
    // Without a placement the activity last reported stands.
    auto where = placement();
    if (where)
        m_tree.set_window_activity(where->active ? WindowActivity::Active : WindowActivity::Inactive);
}

bool TreePublisher::perform(std::string const& node_id, ui::SemanticAction const& action)
{
    bool handled = m_app.semantic_action(node_id, action);
    if (handled) {
        m_app_changed = true;
        // Lifts the interval only: due() still waits for frame_drawn(), so the snapshot comes from
        // a frame drawn after the action.
        m_publish_now = true;
    }
    return handled;
}

std::optional<ui::ScreenPlacement> TreePublisher::placement() const
{
    return m_window ? m_window->screen_placement() : std::nullopt;
}

std::optional<std::string> TreePublisher::current_text(std::string const& node_id)
{
    auto tree = m_app.accessibility_tree();
    auto const* node = tree.find(node_id);
    if (!node)
        return std::nullopt;
    return node->text;
}

} // namespace a11y
