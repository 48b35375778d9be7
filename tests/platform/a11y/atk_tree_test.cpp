// The ATK side of publishing, without a bus: what clients would read through
// atk-bridge, the signals it would forward (caught with the same emission
// hooks the bridge installs) and how requests reach the application.

#include "src/platform/a11y/accessible_object.h"
#include "src/platform/a11y/atk_tree.h"

#include <gtest/gtest.h>

#include <functional>

namespace a11y {
namespace {

ui::AccessNode node(std::string id, std::uint8_t role = ui::role::Button, std::vector<ui::AccessNode> children = {})
{
    auto n = ui::AccessNode::with_children(id, "label of " + id, role, std::move(children));
    // The edges are left, top, right and bottom in drawn pixels, so this box is 40 by 40.
    n.bounds = ui::Rect { 20, 40, 60, 80 };
    return n;
}

// Builds the tree that the tests start from: a window with the send button, the composer, the
// message list and a heading as children 0 to 3. Each call returns a new tree, so a test can edit
// one and publish it as the next frame.
ui::AccessNode chat_tree(std::string const& composer_text = "draft")
{
    auto composer = node("chat.composer");
    composer.text = composer_text;
    composer.focused = true;
    auto first = node("message:a", ui::role::ListItem);
    first.bounds = ui::Rect { 200, 100, 400, 140 };
    auto list = ui::AccessNode::with_children("message-list", "Messages", ui::role::List,
        { first, node("message:b", ui::role::ListItem) });
    list.bounds = ui::Rect { 180, 80, 600, 500 };
    return ui::AccessNode::with_children("root", "Chat", ui::role::Window,
        { node("chat.send"), std::move(composer), std::move(list), node("conversation-heading", ui::role::Heading) });
}

// The id must exist, as the result of find is dereferenced unchecked. Casting away const is
// allowed because the tree passed in is itself not const. The reference is lost once the list of
// children that holds the node changes.
ui::AccessNode& child(ui::AccessNode& tree, std::string const& id)
{
    return const_cast<ui::AccessNode&>(*tree.find(id));
}

// The application as the objects see it: records each request and keeps a
// composer that edits as the real one does (byte offsets, a selection).
class FakeHost : public TreeHost {
public:
    bool perform(std::string const& id, ui::SemanticAction const& a) override
    {
        using K = ui::SemanticActionKind;
        switch (a.kind) {
        case K::Press:
            requests.push_back("Press " + id);
            return true;
        case K::Focus:
            requests.push_back("Focus " + id);
            return true;
        case K::SetText:
            requests.push_back("SetText " + a.text);
            text = a.text;
            // As after typing, the caret ends up behind the new text. Both ends are byte offsets,
            // so start must not exceed end, or the lengths computed below would wrap.
            start = end = text.size();
            return true;
        case K::SetSelection:
            requests.push_back("SetSelection " + std::to_string(a.start) + " " + std::to_string(a.end));
            start = a.start;
            end = a.end;
            return true;
        case K::InsertText:
            requests.push_back("InsertText " + a.text);
            // Replaces the selection, or inserts at the caret when start equals end, and then puts
            // the caret behind the inserted bytes.
            text.replace(start, end - start, a.text);
            start = end = start + a.text.size();
            return true;
        case K::DeleteBackward:
            requests.push_back("DeleteBackward");
            // Removes the selected bytes, so a selection has to be set first: with start equal to
            // end nothing is erased.
            text.erase(start, end - start);
            end = start;
            return true;
        default:
            return false;
        }
    }
    std::optional<ui::ScreenPlacement> placement() const override { return placement_; }
    std::optional<std::string> current_text(std::string const& id) override
    {
        // Gives the text as it stands now, which can be ahead of the last published tree. Other
        // ids have no text here.
        return id == "chat.composer" ? std::optional<std::string>(text) : std::nullopt;
    }

    std::vector<std::string> requests;
    std::string text = "draft";
    std::size_t start = 5, end = 5;
    // A window at (100, 50), 640 by 400 in size, drawn at a scale of 2 and active. The expected
    // screen positions below are worked out from these numbers.
    std::optional<ui::ScreenPlacement> placement_ = ui::ScreenPlacement { { 100, 50 }, { 640, 400 }, 2.0, true };
};

// The application object carries no id of its own, so it is logged as app.
std::string id_of(gpointer object)
{
    char const* id = atk_object_get_accessible_id(ATK_OBJECT(object));
    return id && *id ? id : "app";
}

// Every signal atk-bridge forwards, as one line each, caught the way the
// bridge catches them: emission hooks on the signal, whichever object.
class SignalLog {
public:
    SignalLog()
    {
        // A signal can be looked up only after its type has been set up, so this must come before
        // the hooks. Otherwise the lookup gives 0 and the assertion in hook fails.
        register_object_types();
        hook("children-changed", ATK_TYPE_OBJECT);
        hook("state-change", ATK_TYPE_OBJECT);
        hook("property-change", ATK_TYPE_OBJECT);
        hook("text-insert", ATK_TYPE_TEXT);
        hook("text-remove", ATK_TYPE_TEXT);
        hook("bounds-changed", ATK_TYPE_COMPONENT);
        hook("activate", ATK_TYPE_WINDOW);
        hook("deactivate", ATK_TYPE_WINDOW);
    }
    // Emission hooks are global and hold a pointer to this log, so one left behind would write
    // into a destroyed object on the next signal.
    ~SignalLog()
    {
        for (auto [signal, id] : m_hooks)
            g_signal_remove_emission_hook(signal, id);
    }

    // Hands over the lines and leaves the log empty, so the next call returns just what was
    // signalled in between.
    std::vector<std::string> take() { return std::exchange(m_lines, {}); }

private:
    void hook(char const* name, GType type)
    {
        guint signal = g_signal_lookup(name, type);
        ASSERT_NE(signal, 0u) << name;
        // A detail of 0 catches the signal with any detail. The log passes its own address, so it
        // must stay where it is while the hooks are installed.
        m_hooks.emplace_back(signal, g_signal_add_emission_hook(signal, 0, on_emission, this, nullptr));
    }

    // Turns one emission into one line. The first value is the object that emitted the signal and
    // the signal's own arguments follow from index 1, with types that depend on the signal, so
    // each branch reads them in its own way.
    static gboolean on_emission(GSignalInvocationHint* hint, guint count, GValue const* values, gpointer self)
    {
        auto* log = static_cast<SignalLog*>(self);
        GSignalQuery query;
        g_signal_query(hint->signal_id, &query);
        std::string name = query.signal_name;
        std::string line = name;
        // The detail of state and property changes repeats their argument.
        if (hint->detail && name == "children-changed")
            line += "::" + std::string(g_quark_to_string(hint->detail));
        line += " " + id_of(g_value_get_object(&values[0]));
        if (name == "children-changed" && count >= 3) {
            // The arguments are the index of the child and the child itself, which gives lines
            // such as "children-changed::add app 0 root".
            line += " " + std::to_string(g_value_get_uint(&values[1])) + " " + id_of(g_value_get_pointer(&values[2]));
        } else if (name == "state-change") {
            line += std::string(" ") + g_value_get_string(&values[1]) + "="
                + (g_value_get_boolean(&values[2]) ? "1" : "0");
        } else if (name == "property-change") {
            line += std::string(" ") + static_cast<AtkPropertyValues*>(g_value_get_pointer(&values[1]))->property_name;
        } else if (name == "text-insert" || name == "text-remove") {
            // Position and length come first, both in characters, then the text. Text that begins
            // with a space therefore shows two spaces in the line.
            line += " " + std::to_string(g_value_get_int(&values[1])) + " "
                + std::to_string(g_value_get_int(&values[2])) + " " + g_value_get_string(&values[3]);
        } else if (name == "bounds-changed") {
            auto const* r = static_cast<AtkRectangle const*>(g_value_get_boxed(&values[1]));
            line += " " + std::to_string(r->x) + "," + std::to_string(r->y) + " " + std::to_string(r->width) + "x"
                + std::to_string(r->height);
        }
        log->m_lines.push_back(line);
        // TRUE keeps the hook installed; FALSE would remove it after the first signal.
        return TRUE;
    }

    std::vector<std::pair<guint, gulong>> m_hooks;
    std::vector<std::string> m_lines;
};

class AtkTreeTest : public ::testing::Test {
protected:
    AtkObject* object(std::string const& id)
    {
        // The pointer is borrowed. A test that needs the object beyond the next publication takes
        // its own reference.
        AtkObject* found = tree.object(id);
        EXPECT_NE(found, nullptr) << id;
        return found;
    }

    // The order of these members matters. The log comes first so that its hooks are in place
    // before the tree exists, and the host precedes the tree that is built on it. They are
    // destroyed the other way round.
    SignalLog log;
    FakeHost host;
    AtkTree tree { host, "so.vuma.chat" };
};

TEST_F(AtkTreeTest, ClientsWalkTheTreeAndKeepTheirObjectsAcrossFrames)
{
    tree.publish(PublishedTree::from(chat_tree()));
    // The first publication is announced once, for the root under the application, and not for
    // each node below it.
    EXPECT_EQ(log.take(), (std::vector<std::string> { "children-changed::add app 0 root" }));

    AtkObject* app = tree.application();
    EXPECT_EQ(atk_object_get_role(app), ATK_ROLE_APPLICATION);
    EXPECT_STREQ(atk_object_get_name(app), "so.vuma.chat");
    ASSERT_EQ(atk_object_get_n_accessible_children(app), 1);
    // The ref in the name means that the caller owns a reference, which is released at the end of
    // the test. The parent lookups return borrowed pointers.
    AtkObject* window = atk_object_ref_accessible_child(app, 0);
    EXPECT_EQ(window, object("root"));
    EXPECT_EQ(atk_object_get_role(window), ATK_ROLE_FRAME);
    EXPECT_TRUE(ATK_IS_WINDOW(window));
    EXPECT_EQ(atk_object_get_parent(window), app);
    ASSERT_EQ(atk_object_get_n_accessible_children(window), 4);
    AtkObject* list = atk_object_ref_accessible_child(window, 2);
    EXPECT_STREQ(atk_object_get_name(list), "Messages");
    EXPECT_EQ(atk_object_get_role(list), ATK_ROLE_LIST);
    AtkObject* message = object("message:b");
    EXPECT_EQ(atk_object_get_parent(message), list);
    EXPECT_EQ(atk_object_get_index_in_parent(message), 1);

    AtkObject* composer = object("chat.composer");
    EXPECT_EQ(atk_object_get_role(composer), ATK_ROLE_ENTRY);
    EXPECT_TRUE(ATK_IS_EDITABLE_TEXT(composer));
    // The text interface is there for a node with text, so a plain button must not claim it.
    EXPECT_FALSE(ATK_IS_TEXT(object("chat.send")));
    AtkStateSet* states = atk_object_ref_state_set(composer);
    EXPECT_TRUE(atk_state_set_contains_state(states, ATK_STATE_FOCUSED));
    EXPECT_TRUE(atk_state_set_contains_state(states, ATK_STATE_EDITABLE));
    g_object_unref(states);
    AtkAttributeSet* attributes = atk_object_get_attributes(composer);
    bool has_id = false;
    // Clients can find an element by its id, which has to be among the attributes. The list
    // belongs to the caller and is freed after the search.
    for (GSList* a = attributes; a; a = a->next) {
        auto* attribute = static_cast<AtkAttribute*>(a->data);
        has_id = has_id || (std::string(attribute->name) == "id" && std::string(attribute->value) == "chat.composer");
    }
    atk_attribute_set_free(attributes);
    EXPECT_TRUE(has_id);

    // The next frames: a new label, and the first message scrolled away.
    // The objects clients hold stay the same; the one that went is defunct.
    g_object_ref(message);
    AtkObject* gone = object("message:a");
    // Keeps the object alive past the publication that drops its node, as a client would, so that
    // its state can still be asked for.
    g_object_ref(gone);
    auto next = chat_tree();
    child(next, "chat.send").label = "Send it";
    // Both calls to child reach the same vector, so the iterator belongs to the list it is erased
    // from.
    child(next, "message-list").children.erase(child(next, "message-list").children.begin());
    tree.publish(PublishedTree::from(next));
    // Compares the pointers: an object is matched to its node by id, so message:b keeps its object
    // though its index falls from 1 to 0.
    EXPECT_EQ(tree.object("message:b"), message);
    EXPECT_EQ(atk_object_get_index_in_parent(message), 0);
    EXPECT_STREQ(atk_object_get_name(object("chat.send")), "Send it");
    EXPECT_EQ(tree.object("message:a"), nullptr);
    // An object whose node has gone must still answer its clients, reporting itself defunct and
    // without children.
    states = atk_object_ref_state_set(gone);
    EXPECT_TRUE(atk_state_set_contains_state(states, ATK_STATE_DEFUNCT));
    g_object_unref(states);
    EXPECT_EQ(atk_object_get_n_accessible_children(gone), 0);
    g_object_unref(gone);
    g_object_unref(message);
    g_object_unref(list);
    g_object_unref(window);
}

// One change between two frames: the edit is applied to a fresh chat_tree, and the signals are the
// full list expected, in order.
struct Step {
    std::string name;
    std::function<void(ui::AccessNode&)> edit;
    std::vector<std::string> signals;
};

TEST_F(AtkTreeTest, EachPublicationSignalsOnlyWhatChanged)
{
    // Text changes are cut down to the part that differs, counted in characters. From "draft" to
    // "draft é" the first 5 agree and 2 are inserted; from "draft" to "drift" one character goes
    // at 2 and another comes in at the same place.
    std::vector<Step> steps {
        { "nothing changed", [](auto&) {}, {} },
        { "a new message",
            [](auto& t) { child(t, "message-list").children.push_back(node("message:c", ui::role::ListItem)); },
            { "children-changed::add message-list 2 message:c" } },
        { "a message went",
            [](auto& t) { child(t, "message-list").children.erase(child(t, "message-list").children.begin()); },
            { "children-changed::remove message-list 0 message:a", "state-change message:a defunct=1" } },
        { "a renamed button", [](auto& t) { child(t, "chat.send").label = "Send it"; },
            { "property-change chat.send accessible-name" } },
        { "a selected channel", [](auto& t) { child(t, "message:b").state = true; },
            { "state-change message:b selected=1" } },
        { "the focus moved",
            [](auto& t) {
                // The old focus has to be given up in the same frame, and its loss is signalled
                // before the gain of the new one.
                child(t, "chat.composer").focused = false;
                child(t, "chat.send").focused = true;
            },
            { "state-change chat.composer focused=0", "state-change chat.send focused=1" } },
        { "a word typed elsewhere", [](auto& t) { child(t, "chat.composer").text = "draft é"; },
            { "text-insert chat.composer 5 2  é" } },
        { "a word replaced", [](auto& t) { child(t, "chat.composer").text = "drift"; },
            { "text-remove chat.composer 2 1 a", "text-insert chat.composer 2 1 i" } },
        { "scrolled",
            [](auto& t) {
                // Halved for the scale, the corner (200, 80) becomes (100, 40), and the window's
                // (100, 50) makes it (200, 90) on the screen. The size of 200 by 40 becomes 100 by
                // 20.
                child(t, "message:a").bounds = ui::Rect { 200, 80, 400, 120 };
            },
            { "bounds-changed message:a 200,90 100x20" } },
    };
    for (auto const& step : steps) {
        SCOPED_TRACE(step.name);
        // Each step gets a tree of its own, so an edit is compared with the starting frame and not
        // with what the step before it left.
        AtkTree fresh(host, "so.vuma.chat");
        fresh.publish(PublishedTree::from(chat_tree()));
        // Drops the signals of the first publication, which are not what the step is about.
        log.take();
        auto next = chat_tree();
        step.edit(next);
        fresh.publish(PublishedTree::from(next));
        EXPECT_EQ(log.take(), step.signals);
    }
}

TEST_F(AtkTreeTest, ClientRequestsBecomeTheApplicationsActions)
{
    tree.publish(PublishedTree::from(chat_tree()));
    AtkObject* send = object("chat.send");
    ASSERT_EQ(atk_action_get_n_actions(ATK_ACTION(send)), 1);
    EXPECT_STREQ(atk_action_get_name(ATK_ACTION(send), 0), "click");
    EXPECT_TRUE(atk_action_do_action(ATK_ACTION(send), 0));
    EXPECT_TRUE(atk_component_grab_focus(ATK_COMPONENT(send)));
    EXPECT_EQ(atk_action_get_n_actions(ATK_ACTION(object("conversation-heading"))), 0);
    // With no action to perform the call reports failure, and the request list below shows that
    // nothing reached the host.
    EXPECT_FALSE(atk_action_do_action(ATK_ACTION(object("conversation-heading")), 0));
    EXPECT_EQ(host.requests, (std::vector<std::string> { "Press chat.send", "Focus chat.send" }));
    // Both logs are emptied here, so the lists checked after the text edits hold nothing from the
    // button.
    host.requests.clear();
    log.take();

    // Offsets are characters for clients and bytes for the application.
    auto* text = ATK_TEXT(object("chat.composer"));
    auto* editable = ATK_EDITABLE_TEXT(text);
    atk_editable_text_set_text_contents(editable, "héllo wörld");
    // The text has 11 characters but 13 bytes, as é and ö take two bytes each in UTF-8.
    EXPECT_EQ(atk_text_get_character_count(text), 11);
    gchar* all = atk_text_get_text(text, 0, -1);
    EXPECT_STREQ(all, "héllo wörld"); // read back before the next frame
    g_free(all);
    EXPECT_EQ(atk_text_get_caret_offset(text), 11);
    // Character 2 lies behind "hé", which is 3 bytes, so the host is asked for the selection 3 to
    // 3. The position is passed by address and comes back as 3, behind the inserted X.
    gint position = 2;
    atk_editable_text_insert_text(editable, "X", 1, &position);
    EXPECT_EQ(position, 3);
    // The text is now "héXllo wörld". Characters 7 to 9 are "wö", which the host sees as bytes 8
    // to 11: seven characters with one two-byte é come before it, and the ö adds one more byte.
    atk_editable_text_delete_text(editable, 7, 9);
    gchar* edited = atk_text_get_text(text, 0, -1);
    EXPECT_STREQ(edited, "héXllo rld");
    g_free(edited);
    // The caret is where the removed text began, at character 7, which is byte 8 for the host.
    EXPECT_EQ(atk_text_get_caret_offset(text), 7);
    EXPECT_EQ(host.requests,
        (std::vector<std::string> { "SetText héllo wörld", "SetSelection 3 3", "InsertText X", "SetSelection 8 11",
            "DeleteBackward" }));
    // The signals follow the edits at once, without waiting for a new frame. The two texts share
    // no beginning or end, so the first edit removes all 5 characters and inserts all 11.
    EXPECT_EQ(log.take(),
        (std::vector<std::string> { "text-remove chat.composer 0 5 draft", "text-insert chat.composer 0 11 héllo wörld",
            "text-insert chat.composer 2 1 X", "text-remove chat.composer 7 2 wö" }));

    gint start = 0, end = 0;
    // A word runs up to the start of the next one, so the space after it is included and the end
    // is 7.
    gchar* word = atk_text_get_string_at_offset(text, 1, ATK_TEXT_GRANULARITY_WORD, &start, &end);
    EXPECT_STREQ(word, "héXllo ");
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 7);
    g_free(word);
    EXPECT_EQ(atk_text_get_character_at_offset(text, 1), gunichar(0xE9));

    // The frame after the edits carries the same text: nothing to signal.
    tree.publish(PublishedTree::from(chat_tree(host.text)));
    // The edits were already announced when they were made. Comparing the frame with the text
    // published before them would announce them a second time.
    EXPECT_EQ(log.take(), std::vector<std::string>());
}

TEST_F(AtkTreeTest, TheWindowSaysWhenItGainsAndLosesTheKeyboard)
{
    tree.publish(PublishedTree::from(chat_tree()));
    // Starts from a known active state and then drops its signals, so the list at the end begins
    // with the loss of the keyboard.
    tree.set_window_activity(WindowActivity::Active);
    log.take();
    auto active = [&] {
        // Fetches the state set anew on each call, since the activity changes between the checks,
        // and releases the reference it was given.
        AtkStateSet* states = atk_object_ref_state_set(object("root"));
        bool on = atk_state_set_contains_state(states, ATK_STATE_ACTIVE);
        g_object_unref(states);
        return on;
    };
    EXPECT_TRUE(active());
    host.placement_->active = false;
    tree.set_window_activity(WindowActivity::Inactive);
    // Repeating the same activity must be silent: the list below holds one pair of signals for the
    // loss, not two.
    tree.set_window_activity(WindowActivity::Inactive);
    EXPECT_FALSE(active());
    host.placement_->active = true;
    tree.set_window_activity(WindowActivity::Active);
    EXPECT_TRUE(active());
    // In each pair the state change comes before the window signal.
    EXPECT_EQ(log.take(),
        (std::vector<std::string> { "state-change root active=0", "deactivate root", "state-change root active=1",
            "activate root" }));
}

TEST_F(AtkTreeTest, ExtentsAreInScreenWindowOrParentCoordinates)
{
    tree.publish(PublishedTree::from(chat_tree()));
    // Drawn at twice the screen's density in a window at (100, 50).
    struct Case {
        std::string id;
        AtkCoordType coords;
        gint x, y, w, h;
    };
    // For chat.send the pixels 20, 40, 60, 80 are halved to a 20 by 20 box at (10, 20), and the
    // window's corner moves it to (110, 70). For message:a the halved corner (100, 50) less the
    // list's (90, 40) gives (10, 10). The root takes the size of the window, 640 by 400.
    std::vector<Case> cases {
        { "chat.send", ATK_XY_SCREEN, 110, 70, 20, 20 },
        { "chat.send", ATK_XY_WINDOW, 10, 20, 20, 20 },
        { "message:a", ATK_XY_PARENT, 10, 10, 100, 20 },
        { "root", ATK_XY_SCREEN, 100, 50, 640, 400 },
        { "root", ATK_XY_WINDOW, 0, 0, 640, 400 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.id + " " + std::to_string(c.coords));
        gint x = 0, y = 0, w = 0, h = 0;
        atk_component_get_extents(ATK_COMPONENT(object(c.id)), &x, &y, &w, &h, c.coords);
        // Comparing all four numbers at once shows the whole box when one of them is wrong.
        EXPECT_EQ(std::vector<gint>({ x, y, w, h }), std::vector<gint>({ c.x, c.y, c.w, c.h }));
    }
    // Clients find elements by position too.
    AtkObject* at = atk_component_ref_accessible_at_point(ATK_COMPONENT(object("message-list")), 250, 110,
        ATK_XY_SCREEN);
    // The screen point (250, 110) is (150, 60) in the window and (300, 120) in pixels, which lies
    // inside message:a at 200 to 400 by 100 to 140.
    EXPECT_EQ(at, object("message:a"));
    if (at)
        g_object_unref(at);
}

} // namespace
} // namespace a11y
