/*
 * Runs encoded operations against the fixture document and checks both the returned outcome and
 * the view that follows from it. perform_operation does not receive the view: it fills an optional
 * Navigation, which Harness::perform then applies with apply_navigation. Attachment imports take
 * another path, through the importer callback, and give no navigation. The workspace, channel and
 * category lists are read when a Harness is built, and some tests then edit them directly to set
 * up orders or archived channels.
 */
#include "fixture.h"

#include "src/actions/action_json.h"
#include "src/actions/perform_operation.h"
#include "src/document/readers.h"
#include "src/ui/layout_modes.h"
#include "src/ui/view_state.h"

namespace chat_actions {
namespace {

using actions::OperationType;
using chat_ui::ViewState;

// Two layers come before the variant: decoding can fail, and a decode that succeeds can still hold
// no operation. Both have to be checked before the inner value is read.
bool is_import(actions::EncodedAction const& encoded)
{
    auto decoded = decode_operation(encoded);
    return decoded && *decoded && std::holds_alternative<ImportAttachment>(**decoded);
}

// doc must stay the first member, because the lists below are initialised from it in declaration
// order. panel_people starts empty and importer starts unset; tests fill them when they need the
// other behaviour.
struct Harness {
    crdt::Document doc = testing::make_fixture();
    std::vector<document::Workspace> workspaces = document::read_workspaces(doc);
    std::vector<document::Channel> channels = document::read_channels(doc);
    std::vector<document::Category> categories = document::read_categories(doc);
    std::vector<document::Person> panel_people;
    ViewState view;
    chat_ui::FlapState right_flap;
    std::vector<std::pair<std::string, std::string>> imports;
    StartImport importer;

    Harness()
    {
        // Starts from a busy view with a scroll position, an open inbox, an open thread and a
        // revealed person. A field that navigation forgets to reset then differs from a fresh
        // ViewState.
        view.current_workspace = "ws_home";
        view.current_channel = "c_random";
        view.scroll_from_bottom = 120;
        view.last_content_height = 900;
        view.stick_to_latest = false;
        view.inbox_open = true;
        view.thread_parent = "m_1";
        view.thread_composer_active = true;
        view.revealed_person = "u_ana";
    }

    // Takes a typed operation and encodes it first, so these tests also pass through the decoder,
    // just as a caller with an encoded action would.
    OperationResult perform(ChatOperation const& operation, OperationType type = OperationType::View)
    {
        return perform(encode_operation(operation), type);
    }
    OperationResult perform(actions::EncodedAction const& encoded, OperationType type)
    {
        // Built anew for each call, so changes a test makes to the harness lists between calls
        // take effect.
        OperationLists lists { workspaces, channels, categories, panel_people };
        std::optional<Navigation> navigation;
        auto result = perform_operation(encoded, type, doc, lists, navigation, importer);
        // Checked on each call in each test: a navigation exists exactly when the operation was
        // handled and was not an import. A failure that still filled it would be caught here.
        EXPECT_EQ(navigation.has_value(), result.outcome == OperationOutcome::Handled && !is_import(encoded));
        if (navigation)
            chat_ui::apply_navigation(view, right_flap, *navigation);
        return result;
    }
};

TEST(PerformOperation, FailuresLeaveTheViewExactlyAsItWas)
{
    struct Case {
        actions::EncodedAction encoded;
        OperationType type;
        OperationResult expected;
    };
    // The cases also fix which check answers first. The request type comes before any lookup, and
    // a channel or category must belong to the named workspace, so m_1 under ws_beta fails on the
    // conversation even though the message exists. An unsuited type such as Other, or a foreign
    // kind, is not handled rather than failed. The last import is valid but fails because no
    // importer is set.
    Case const cases[] = {
        { encode_operation(OpenWorkspace { "ws_gone" }), OperationType::View,
            OperationResult::failed("workspace no longer exists") },
        // Effect is refused before any lookup.
        { encode_operation(OpenWorkspace { "ws_gone" }), OperationType::Effect,
            OperationResult::failed("Chat navigation requires a View operation") },
        { encode_operation(OpenChannel { "ws_home", "c_gone" }), OperationType::View,
            OperationResult::failed("conversation no longer exists") },
        // The channel exists, but in another workspace.
        { encode_operation(OpenChannel { "ws_home", "c_beta" }), OperationType::View,
            OperationResult::failed("conversation no longer exists") },
        { encode_operation(OpenCategory { "ws_beta", "cat_text" }), OperationType::View,
            OperationResult::failed("category no longer exists") },
        { encode_operation(RevealMessage { "ws_home", "c_general", "m_gone", {} }), OperationType::View,
            OperationResult::failed("message no longer exists") },
        { encode_operation(RevealMessage { "ws_beta", "c_general", "m_1", {} }), OperationType::View,
            OperationResult::failed("conversation no longer exists") },
        { encode_operation(OpenPerson { "u_gone" }), OperationType::View,
            OperationResult::failed("person no longer exists") },
        { encode_operation(OpenChannel { "ws_home", "c_general" }), OperationType::Other,
            OperationResult::not_handled() },
        { actions::EncodedAction { "chat.action", "{}" }, OperationType::View, OperationResult::not_handled() },
        // An empty path still fails on the request type first.
        { encode_operation(ImportAttachment { "c_general", "" }), OperationType::View,
            OperationResult::failed("attachment import requires an Effect operation") },
        { encode_operation(ImportAttachment { "c_general", "" }), OperationType::Effect,
            OperationResult::failed("attachment path is empty") },
        { encode_operation(ImportAttachment { "c_gone", "/tmp/a" }), OperationType::Effect,
            OperationResult::failed("conversation no longer exists") },
        { encode_operation(ImportAttachment { "c_general", "/tmp/a" }), OperationType::Effect,
            OperationResult::failed("attachment import was not accepted") },
    };
    for (auto const& c : cases) {
        // A fresh harness per case keeps a change made by one case from hiding in the next.
        Harness h;
        ViewState before = h.view;
        EXPECT_EQ(h.perform(c.encoded, c.type), c.expected) << c.encoded.json;
        EXPECT_EQ(h.view, before) << c.encoded.json;
    }

    // The kind is right but the JSON is cut short, so this counts as a failure and not as
    // unhandled. The exact message is left open; it just may not be empty.
    Harness h;
    auto broken = h.perform(actions::EncodedAction { "chat.operation", "{\"OpenWorkspace\":" }, OperationType::View);
    EXPECT_EQ(broken.outcome, OperationOutcome::Failed);
    EXPECT_FALSE(broken.message.empty());
}

TEST(PerformOperation, NavigationAppliesTheCommonReset)
{
    Harness h;
    EXPECT_EQ(h.perform(OpenChannel { "ws_beta", "c_beta" }), OperationResult::handled());
    // Comparing with a fresh ViewState that has two fields set covers the whole reset at once,
    // instead of naming each field that must be cleared.
    ViewState expected;
    expected.current_workspace = "ws_beta";
    expected.current_channel = "c_beta";
    EXPECT_EQ(h.view, expected);

    // Opening a workspace selects no channel, so c_beta from the previous step must be cleared and
    // not carried over into ws_home.
    EXPECT_EQ(h.perform(OpenWorkspace { "ws_home" }), OperationResult::handled());
    EXPECT_EQ(h.view.current_workspace, "ws_home");
    EXPECT_EQ(h.view.current_channel, "");
}

TEST(PerformOperation, OpenCategoryPicksTheFirstOpenChannel)
{
    Harness h;
    // The category holds c_general with order 0 and c_random with order 1; the lowest order wins,
    // although c_random is the current channel.
    EXPECT_EQ(h.perform(OpenCategory { "ws_home", "cat_text" }), OperationResult::handled());
    EXPECT_EQ(h.view.current_channel, "c_general");

    // Equal orders: the earlier one in the channel list wins.
    for (auto& channel : h.channels)
        channel.order = 4;
    EXPECT_EQ(h.perform(OpenCategory { "ws_home", "cat_text" }), OperationResult::handled());
    EXPECT_EQ(h.view.current_channel, "c_general");

    // All archived: the workspace opens with no channel, still handled.
    for (auto& channel : h.channels)
        channel.archived = true;
    // Moves the view away first, so that the switch back to ws_home can be seen even though no
    // channel is selected.
    h.view.current_workspace = "ws_beta";
    EXPECT_EQ(h.perform(OpenCategory { "ws_home", "cat_text" }), OperationResult::handled());
    EXPECT_EQ(h.view.current_workspace, "ws_home");
    EXPECT_EQ(h.view.current_channel, "");
}

TEST(PerformOperation, RevealMessageOpensTheThreadOnlyWithAParent)
{
    Harness h;
    // An explicit false differs from an unset override. It shows that the first reveal leaves the
    // flap alone and that the second one really opens it.
    h.right_flap.override_open = false;
    EXPECT_EQ(h.perform(RevealMessage { "ws_home", "c_general", "m_1", {} }), OperationResult::handled());
    EXPECT_EQ(h.view.current_channel, "c_general");
    // The harness began with thread m_1 open. A reveal without a parent closes that thread instead
    // of leaving it beside the new message.
    EXPECT_FALSE(h.view.thread_parent);
    EXPECT_FALSE(h.view.thread_composer_active);
    EXPECT_EQ(h.right_flap.override_open, false) << "no thread: the flap stays as it was";
    EXPECT_EQ(h.view.revealed_message, "m_1");
    EXPECT_TRUE(h.view.reveal_pending);
    EXPECT_FALSE(h.view.revealed_person);
    EXPECT_FALSE(h.view.stick_to_latest);
    EXPECT_FALSE(h.view.inbox_open);
    EXPECT_EQ(h.view.scroll_from_bottom, 120) << "the next frame centres the message";
    EXPECT_EQ(h.view.last_content_height, 0);

    // m_2 is a reply to m_1 in the fixture, so it can be shown only inside that thread; this is
    // why the flap is forced open here.
    EXPECT_EQ(h.perform(RevealMessage { "ws_home", "c_general", "m_2", "m_1" }), OperationResult::handled());
    EXPECT_EQ(h.view.thread_parent, "m_1");
    EXPECT_TRUE(h.view.thread_composer_active);
    EXPECT_EQ(h.right_flap.override_open, true);
}

TEST(PerformOperation, OpenPersonFindsWhereThePersonTookPart)
{
    Harness h;
    // Starts in a workspace where Ana wrote nothing, so reaching c_general requires a search
    // beyond the current channel and workspace.
    h.view.current_workspace = "ws_beta";
    h.view.current_channel = "c_beta";
    // Ana wrote in c_general.
    EXPECT_EQ(h.perform(OpenPerson { "u_ana" }), OperationResult::handled());
    EXPECT_EQ(h.view.current_channel, "c_general");
    EXPECT_EQ(h.view.revealed_person, "u_ana");
    EXPECT_EQ(h.right_flap.override_open, true);
    EXPECT_FALSE(h.view.thread_parent);
    EXPECT_FALSE(h.view.thread_composer_active);

    // A person who never took part anywhere: the view stays, the panel opens.
    h.view.current_workspace = "ws_beta";
    h.view.current_channel = "c_beta";
    // Clears the override left by the previous step, so the true below must come from this call.
    h.right_flap.override_open.reset();
    EXPECT_EQ(h.perform(OpenPerson { "u_bot" }), OperationResult::handled());
    EXPECT_EQ(h.view.current_channel, "c_beta");
    EXPECT_EQ(h.view.revealed_person, "u_bot");
    EXPECT_EQ(h.right_flap.override_open, true);

    // Someone already in the people panel: workspace and channel stay.
    h.panel_people = document::read_people(h.doc);
    EXPECT_EQ(h.perform(OpenPerson { "u_ana" }), OperationResult::handled());
    EXPECT_EQ(h.view.current_channel, "c_beta");
}

TEST(PerformOperation, ImportStartsThroughTheImporter)
{
    Harness h;
    // Records the arguments and accepts the import. Returning Started is what turns the "not
    // accepted" failure of the earlier test into a handled result.
    h.importer = [&](std::string const& channel, std::string const& path) {
        h.imports.emplace_back(channel, path);
        return ImportStart::Started;
    };
    ViewState before = h.view;
    EXPECT_EQ(h.perform(ImportAttachment { "c_general", "/var/workspace/a.png" }, OperationType::Effect),
        OperationResult::handled());
    ASSERT_EQ(h.imports.size(), 1u);
    EXPECT_EQ(h.imports[0].second, "/var/workspace/a.png");
    // An import is handled without moving the user: the view stays equal to its earlier copy.
    EXPECT_EQ(h.view, before);
    // This one kind covers navigation and imports alike. The "chat.action" used in the failure
    // cases is not in the list, which fits its unhandled result.
    EXPECT_EQ(operation_kinds(), std::vector<std::string> { "chat.operation" });
}

} // namespace
} // namespace chat_actions
