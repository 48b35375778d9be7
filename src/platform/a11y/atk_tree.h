#pragma once

// The published tree as ATK objects, one per node, kept across publications
// by node id so that a client's reference to an element stays valid while
// the element is on screen. Publishing a new snapshot turns its difference
// from the last one into ATK signals (children-changed, property and state
// changes, text edits, focus), which atk-bridge forwards to the clients that
// listen for them.
//
// Threads: create, use and destroy on the user-interface thread, the one
// that iterates the main context atk-bridge serves requests on.

#include "src/platform/a11y/atk_mapping.h"
#include "src/platform/a11y/published_tree.h"
#include "src/platform/ui/access_node.h"
#include "src/platform/ui/window.h"

#include <atk/atk.h>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace a11y {

// What the objects ask of whoever publishes them.
class TreeHost {
public:
    virtual ~TreeHost() = default;
    // Performs a client's request on the application; whether it was handled.
    virtual bool perform(std::string const& node_id, ui::SemanticAction const& action) = 0;
    // Where the window is; none when the window system does not say.
    virtual std::optional<ui::ScreenPlacement> placement() const = 0;
    // The text a node holds in the application right now (after an edit,
    // before the next publication); none when it takes no text.
    virtual std::optional<std::string> current_text(std::string const& node_id) = 0;
};

class AtkTree {
public:
    // `application_name` names the application object, the tree's parent.
    AtkTree(TreeHost& host, std::string const& application_name);
    ~AtkTree();
    AtkTree(AtkTree const&) = delete;
    AtkTree& operator=(AtkTree const&) = delete;

    // The object atk-bridge registers on the bus: the application, whose
    // one child is the published root (once there is one).
    AtkObject* application() const { return m_application; }

    // Makes `tree` the published one and signals what changed. Returns the
    // number of changes signalled.
    std::size_t publish(PublishedTree tree);
    PublishedTree const& published() const { return m_published; }

    // The object of a published node; null when absent. Not referenced.
    AtkObject* object(std::string_view id) const;

    // A text edit the application performed for a client: the node reads
    // the new text at once (a client reads back right after its edit) and
    // the edit is signalled now rather than with the next publication. The
    // caret goes to `caret` (characters), or to the end when none.
    void text_edited(std::string const& id, std::optional<int> caret);

    // Where an entry's caret is, in characters; clients move it and the
    // application keeps no caret per node, so it lives here.
    int caret(std::string const& id) const;
    void set_caret(std::string const& id, int offset);

    // The window gained or lost the keyboard: the root says so, and
    // announces it as GTK's windows do (window:activate / deactivate).
    void set_window_activity(WindowActivity activity);

    TreeHost& host() const { return m_host; }

private:
    AtkObject* make_object(PublishedNode const& node);
    void drop_object(std::string const& id);
    void signal_changes(PublishedTree const& before, TreeDiff const& changes);

    TreeHost& m_host;
    AtkObject* m_application = nullptr;
    PublishedTree m_published;
    bool m_have_tree = false;
    struct IdHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view id) const { return std::hash<std::string_view> {}(id); }
    };
    std::unordered_map<std::string, AtkObject*, IdHash, std::equal_to<>> m_objects;
    std::unordered_map<std::string, int> m_carets;
    std::optional<WindowActivity> m_activity;
};

// Emits the signals that tell clients `before` became `after` in an entry.
void signal_text_change(AtkObject* entry, std::string const& before, std::string const& after);

} // namespace a11y
