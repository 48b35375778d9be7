/*
 * Sends chat actions through an action host to a fixture document and checks the outcome with the
 * document readers. The large test uses one host and one document for its whole table, so its rows
 * build on each other and their order matters. A document's heads stand for its state throughout:
 * unchanged heads mean that nothing was written. The remaining tests deal with sends that are
 * dropped quietly and with a dispatch that fails as a whole.
 */
#include "fixture.h"

#include "src/actions/action_context.h"
#include "src/actions/action_json.h"
#include "src/actions/chat_action_decoder.h"
#include "src/document/readers.h"

#include <glib.h>

namespace chat_actions {
namespace {

using testing::make_fixture;

// Pairs a host with a fresh fixture document. The decoder is registered in the constructor because
// a host without one cannot carry out a chat action, as the last test shows.
struct Dispatcher {
    actions::ActionHost host;
    crdt::Document doc = make_fixture();

    Dispatcher() { EXPECT_TRUE(register_chat_action_decoder(host.registry())); }

    // Gives no result back; the tests judge a run by the heads, the readers and the host's log.
    void run(ChatAction const& action) { dispatch_action(host, doc, action); }

    // Reads the messages anew on each call, so it sees the latest write. A missing id is reported
    // as a failure, and the empty message returned lets the calling check carry on.
    document::Message message(std::string_view channel, std::string_view id)
    {
        for (auto& m : document::read_messages(doc, channel)) {
            if (m.id == id)
                return m;
        }
        ADD_FAILURE() << "no message " << id;
        return {};
    }
    // A missing id is no failure here, unlike in message(): the row for DeleteChannel relies on
    // getting a channel with an empty id.
    document::Channel channel(std::string_view id)
    {
        for (auto& c : document::read_channels(doc)) {
            if (c.id == id)
                return c;
        }
        return {};
    }
    document::Category category(std::string_view id)
    {
        for (auto& c : document::read_categories(doc)) {
            if (c.id == id)
                return c;
        }
        return {};
    }
};

// Called once for the action and again for the expected value, so it has to return the same fields
// each time.
document::AgentWork taken_work()
{
    document::AgentWork work;
    work.state = document::WorkTaken {};
    work.since = 5;
    return work;
}

// Each variant through the real dispatch road: the effect is visible through
// the readers, the dispatch is recorded, and repeating it writes nothing.
TEST(ApplyAction, EveryVariantChangesTheDocumentOnceThroughDispatch)
{
    // The check runs after the action and gets the whole dispatcher, so it can read any part of
    // the document.
    struct Case {
        ChatAction action;
        std::function<bool(Dispatcher&)> holds;
    };
    // Keep the order of the rows. SetAgentWork expects the text that EditMessage left, the c_new
    // rows need CreateChannel first, and the call rows need the member that JoinCall adds and
    // LeaveCall removes. The count of 3 after DeleteMessage is made up of m_1, m_3 and the m_new
    // sent in the first row.
    Case const cases[] = {
        { SendMessage { "c_general", "m_new", "u_me", 9, "new text", "m_1", {}, { Mention { "u_ana", 0, 4, false } },
              ResourceRef { "chat.message", "m_1", "Message", {} } },
            [](Dispatcher& d) {
                auto m = d.message("c_general", "m_new");
                return m.text == "new text" && m.parent == "m_1" && m.mentions.size() == 1 && m.reference && m.ts == 9;
            } },
        { EditMessage { "c_general", "m_1", "Hello again", 10 },
            [](Dispatcher& d) {
                auto m = d.message("c_general", "m_1");
                return m.text == "Hello again" && m.edited && m.history.size() == 1;
            } },
        { AddReaction { "c_general", "m_1", "🚀", "u_me" },
            [](Dispatcher& d) { return d.message("c_general", "m_1").reactions.size() == 1; } },
        { RemoveReaction { "c_general", "m_3", "🎉", "u_ana" },
            [](Dispatcher& d) { return d.message("c_general", "m_3").reactions.size() == 1; } },
        { PinMessage { "c_general", "m_1", true }, [](Dispatcher& d) { return d.message("c_general", "m_1").pinned; } },
        { SetAgentWork { "c_general", "m_1", taken_work(), "ignored: has text" },
            [](Dispatcher& d) {
                auto m = d.message("c_general", "m_1");
                // The message already has a text, so the one given with the action is not used.
                return m.work == taken_work() && m.text == "Hello again";
            } },
        { DeleteMessage { "c_general", "m_2" },
            [](Dispatcher& d) { return document::read_messages(d.doc, "c_general").size() == 3; } },
        { CreateChannel { "ws_home", "cat_text", "c_new", "new-channel", ChannelKind::Voice },
            [](Dispatcher& d) {
                auto c = d.channel("c_new");
                // Orders count from 0; the reorder row below shows c_random and c_general at 0 and
                // 1, so the new channel comes third.
                return c.kind == ChannelKind::Voice && c.order == 2;
            } },
        { RenameChannel { "c_new", "ops" }, [](Dispatcher& d) { return d.channel("c_new").name == "ops"; } },
        { ReorderChannel { "c_random", true },
            [](Dispatcher& d) { return d.channel("c_random").order == 0 && d.channel("c_general").order == 1; } },
        { ArchiveChannel { "c_random", true }, [](Dispatcher& d) { return d.channel("c_random").archived; } },
        { DeleteChannel { "c_new" }, [](Dispatcher& d) { return d.channel("c_new").id.empty(); } },
        { CreateCategory { "ws_home", "cat_new", "Docs" },
            [](Dispatcher& d) { return d.category("cat_new").order == 2; } },
        { RenameCategory { "cat_new", "Papers" },
            [](Dispatcher& d) { return d.category("cat_new").name == "Papers"; } },
        { SetCategoryCollapsed { "cat_new", true }, [](Dispatcher& d) { return d.category("cat_new").collapsed; } },
        { DeleteCategory { "cat_text" },
            [](Dispatcher& d) {
                // Deleting a category does not delete its channels; they stay and lose their
                // category.
                return d.category("cat_text").id.empty() && d.channel("c_general").category.empty();
            } },
        { MarkRead { "c_general", "u_me", 2 },
            [](Dispatcher& d) { return document::read_marker(d.doc, "c_general", "u_me") == 2; } },
        { JoinCall { "c_lounge", "u_me" },
            [](Dispatcher& d) { return document::read_voice_members(d.doc, "c_lounge").size() == 1; } },
        { SetCallState { "c_lounge", "u_me", false, true, false, true },
            [](Dispatcher& d) {
                auto m = document::read_voice_members(d.doc, "c_lounge");
                // The size is checked first so that m[0] exists, and it shows that the action
                // changed the joined member and added no second one.
                return m.size() == 1 && m[0].muted && m[0].audio_only;
            } },
        { SetScreenShare { "c_lounge", "u_me", true },
            [](Dispatcher& d) { return document::read_voice_members(d.doc, "c_lounge")[0].sharing; } },
        { SetCallTicket { "c_lounge", "u_me", "ticket-1" },
            [](Dispatcher& d) { return document::read_voice_members(d.doc, "c_lounge")[0].ticket == "ticket-1"; } },
        { LeaveCall { "c_lounge", "u_me" },
            [](Dispatcher& d) { return document::read_voice_members(d.doc, "c_lounge").empty(); } },
    };

    Dispatcher d;
    std::vector<bool> covered(std::variant_size_v<ChatAction>);
    for (auto const& c : cases) {
        covered[c.action.index()] = true;
        auto before = d.doc.heads();
        auto logged = d.host.log().size();
        d.run(c.action);
        EXPECT_NE(d.doc.heads(), before) << action_name(c.action) << " wrote nothing";
        EXPECT_TRUE(c.holds(d)) << action_name(c.action);
        // Stops the test if no record was added, since the next line takes the last one.
        ASSERT_EQ(d.host.log().size(), logged + 1);
        auto const& record = d.host.log().records().back();
        EXPECT_EQ(record.action, encode_action(c.action));
        EXPECT_EQ(record.context.action_label, action_label(c.action));
        // A single head means that the history has not split into branches.
        EXPECT_EQ(record.context.dispatch->heads_after.size(), 1u);

        if (std::holds_alternative<ReorderChannel>(c.action))
            continue; // moving again is a new change by design
        // The document already holds what the action asks for, so the second run must leave these
        // heads as they are.
        auto after = d.doc.heads();
        d.run(c.action);
        EXPECT_EQ(d.doc.heads(), after) << action_name(c.action) << " repeated wrote again";
    }
    for (std::size_t i = 0; i < covered.size(); ++i)
        EXPECT_TRUE(covered[i]) << chat_action_names[i];
}

TEST(ApplyAction, RefusedSendsAreDroppedWithoutAnyWrite)
{
    Dispatcher d;
    auto heads = d.doc.heads();
    // Each refused send is a copy of this one with a single field changed, which ties the refusal
    // to that field.
    SendMessage base { "c_general", "m_ok", "u_me", 1, "text", {}, {}, {}, {} };
    std::vector<SendMessage> refused;
    // Copies the base each time, so the changes do not add up from one send to the next.
    auto with = [&](auto change) {
        SendMessage s = base;
        change(s);
        refused.push_back(s);
    };
    with([](SendMessage& s) { s.id = "m_1"; });            // id in use
    with([](SendMessage& s) { s.id = "m.dot"; });          // bad id
    with([](SendMessage& s) { s.channel = "c_missing"; }); // no channel
    with([](SendMessage& s) { s.parent = "m_2"; });        // parent is itself a reply
    with([](SendMessage& s) { s.parent = "m_gone"; });
    with([](SendMessage& s) { s.attachment = document::FileAttachment { "a.txt", "not-a-key", 10 }; });
    for (auto const& send : refused) {
        d.run(send);
        // No send may write, so the heads taken at the start serve for all of them.
        EXPECT_EQ(d.doc.heads(), heads) << send.id << " " << send.channel;
    }
    EXPECT_EQ(d.host.log().size(), refused.size()) << "a refused send is still a successful dispatch";
}

TEST(ApplyAction, FailedDispatchIsLoggedAsWarning)
{
    actions::ActionHost host; // no decoder registered
    crdt::Document doc = testing::make_fixture();
    auto heads = doc.heads();

    std::vector<std::string> warnings;
    // GLib takes a plain function pointer, so the lambda captures nothing and gets the vector
    // through the user data argument.
    auto handler = g_log_set_handler(
        "vuma-chat", G_LOG_LEVEL_WARNING,
        [](gchar const*, GLogLevelFlags, gchar const* message, gpointer data) {
            static_cast<std::vector<std::string>*>(data)->push_back(message);
        },
        &warnings);
    dispatch_action(host, doc, DeleteMessage { "c_general", "m_1" });
    // Removed before the checks, because a failed ASSERT_EQ returns at once and would leave a
    // handler pointing to a vector that is gone.
    g_log_remove_handler("vuma-chat", handler);

    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with("action dispatch failed: ")) << warnings[0];
    EXPECT_NE(warnings[0].find("chat.action"), std::string::npos);
    EXPECT_EQ(doc.heads(), heads);
}

} // namespace
} // namespace chat_actions
