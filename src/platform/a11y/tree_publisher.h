#pragma once

// Keeps an application's accessibility tree published: after frames are
// drawn it builds the tree and hands the snapshot to AtkTree, which signals
// what changed; at most once per interval, so that an animation redrawing at
// display rate costs one comparison per interval and a quiet bus. Clients'
// requests land here as semantic actions on the application.
//
// Threads: the user-interface thread only.

#include "src/platform/a11y/atk_tree.h"
#include "src/platform/ui/app.h"
#include "src/platform/ui/window.h"

#include <chrono>
#include <optional>
#include <string>

namespace a11y {

using Clock = std::chrono::steady_clock;

class TreePublisher final : public TreeHost {
public:
    static constexpr Clock::duration default_interval = std::chrono::milliseconds(100);

    // `app` and `window` (null: none) must outlive the publisher.
    TreePublisher(ui::App& app, ui::Window const* window, std::string const& application_name,
        Clock::duration interval = default_interval);

    // A frame was drawn: the tree may have changed.
    void frame_drawn() { m_dirty = true; }
    // When publish_if_due() has work; none while nothing was drawn since
    // the last publication.
    std::optional<Clock::time_point> due() const;
    // Publishes the application's tree when a drawn frame waits and the
    // interval has passed (at once after a client's action, so the client
    // hears of its effect promptly). Returns whether it published.
    bool publish_if_due(Clock::time_point now);
    // Publishes now, whatever the interval; returns the number of changes
    // signalled.
    std::size_t publish();
    // Tells clients when the window gained or lost the keyboard; cheap, for
    // every wake of the loop (focus changes draw no frame).
    void check_window_activity();

    // Whether a client's action was performed since the last call: the
    // application then needs a frame.
    bool take_app_changed() { return std::exchange(m_app_changed, false); }

    AtkTree& tree() { return m_tree; }

    bool perform(std::string const& node_id, ui::SemanticAction const& action) override;
    std::optional<ui::ScreenPlacement> placement() const override;
    std::optional<std::string> current_text(std::string const& node_id) override;

private:
    ui::App& m_app;
    ui::Window const* m_window;
    Clock::duration m_interval;
    AtkTree m_tree;
    bool m_dirty = true;
    bool m_publish_now = true;
    bool m_app_changed = false;
    std::optional<Clock::time_point> m_last;
};

} // namespace a11y
