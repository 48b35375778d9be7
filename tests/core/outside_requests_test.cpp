// The chat window as other software drives it through the framework's
// requests (what the session bus carries): the application interface's
// resource tree, operations and search, with the framework's action host.

#include "src/actions/chat_action_decoder.h"
#include "src/platform/shell/app_requests.h"
#include "tests/core/app_test_support.h"

#include <nlohmann/json.hpp>

namespace core::testing {
namespace {

using nlohmann::json;

// Issues requests by calling the shell::requests functions directly, without a bus, against a live
// app, a document and an action host that the fixture bundles into one target. An invoked
// operation is recorded in the host's log and changes the document or the window's view. Tests
// call next_frame() where the app has to catch up with a change before the next check. Refused
// requests are checked by their error as well as by the log, document and view they leave
// untouched.
class OutsideRequests : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without the decoder the host could not turn the JSON of a chat action into an action, so
        // it is registered before the app adopts the host.
        ASSERT_TRUE(chat_actions::register_chat_action_decoder(host->registry()));
        app->adopt_action_host(host);
        app->pump(doc);
        add_person(doc, "u_bob", "Bob Stone");
        doc.commit();
        // Bob joins after the first pump, so a second one lets the app see him before a test
        // mentions him by name.
        app->pump(doc);
    }

    json ok(shell::RequestReply const& reply)
    {
        // The error is read only when the check fails, because the streamed message is not
        // evaluated for a successful reply.
        EXPECT_TRUE(reply) << reply.error().name << ": " << reply.error().message;
        // A refused reply becomes a null value, so the failure is recorded and the test can go on.
        return reply ? json::parse(*reply) : json();
    }
    // As the loop does between requests that changed something.
    void next_frame()
    {
        // Pumping comes first, so that whatever the app writes while catching up is part of the
        // commit.
        app->pump(doc);
        doc.commit();
    }

    std::shared_ptr<actions::ActionHost> host = std::make_shared<actions::ActionHost>();
    std::unique_ptr<ChatApp> app = live_app();
    crdt::Document doc;
    ui::App& framework_view = *app; // what the framework sees
    // Holds on to the app, document and host declared above it. Members are built in order of
    // declaration, so it has to stay below them.
    shell::RequestTarget target { framework_view, doc, *host };
    shell::Caller caller { ":1.9", "Session bus" };
};

TEST_F(OutsideRequests, APostWithAMentionIsFoundBySearchAndItsResultRevealsItInTheWindow)
{
    auto posted = ok(shell::requests::invoke(target, caller, "chat.channel:c_general", "post",
        R"({"value":"ship it @Bob Stone, the kettle is ready"})"));
    EXPECT_EQ(posted["kind"], "chat.action");
    next_frame();

    // The post, and the read marker the window moved on seeing it.
    auto records = json::parse(shell::requests::records(host->log(), 0, 0));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["sequence"], posted["sequence"]);
    EXPECT_EQ(records[0]["action_label"], "Post message");
    EXPECT_EQ(records[1]["action_label"], "Mark channel read");
    auto const& send = records[0]["action"]["value"]["SendMessage"];
    std::string id = send["id"];
    ASSERT_EQ(send["mentions"].size(), 1u);
    // The mention was sent as plain text and resolved to a user id, even though the name contains
    // a space and is followed by a comma.
    EXPECT_EQ(send["mentions"][0]["user"], "u_bob");
    // The author is the app's own user, not the caller on the bus.
    EXPECT_EQ(send["author"], "u_ada");

    ok(shell::requests::invoke(target, caller, "chat.message:" + id, "react", R"({"value":"☕"})"));
    next_frame();
    auto message = ok(shell::requests::resolve(framework_view, doc, "chat.message:" + id));
    ASSERT_EQ(message["children"].size(), 1u);
    EXPECT_EQ(message["children"][0]["label"], "☕ · 1");

    // Leave the conversation, then find the message and open its result.
    add_channel(doc, "c_random", "ws_home", 4);
    next_frame();
    // Moves the window away, so that only activating the search result can bring "c_general" back.
    ok(shell::requests::invoke(target, caller, "chat.channel:c_random", "open", ""));
    ASSERT_EQ(app->view.current_channel, "c_random");

    auto providers = framework_view.search_providers();
    auto page = ok(shell::requests::search_page(providers, "kettle", "", 5, 0));
    auto const& results = page["providers"][0]["results"];
    ASSERT_FALSE(results.empty());
    EXPECT_EQ(results[0]["resource"], "chat.message:" + id);
    ok(shell::requests::activate_result(target, caller, providers, results[0]["identifier"].get<std::string>()));
    EXPECT_EQ(app->view.current_channel, "c_general");
    EXPECT_EQ(app->view.revealed_message, id);
    // Checked before another next_frame(), while the reveal is still waiting to be carried out.
    EXPECT_TRUE(app->view.reveal_pending);

    // After changes the search sees the document as it is now: an edit in
    // one channel and a new message in another, while the conversation
    // shown is a third.
    expect_ok(document::edit_message(doc, "c_general", id, "ship it, the teapot is ready", 1700000500));
    add_channel(doc, "c_kitchen", "ws_home", 5);
    document::NewMessage kettle;
    kettle.author = "u_bob";
    kettle.ts = 1700000600;
    kettle.text = "who moved the kettle";
    expect_ok(document::insert_message(doc, "c_kitchen", "m_kettle", kettle));
    next_frame();
    auto found = [&](std::string const& query) {
        std::vector<std::string> resources;
        // Asks for the providers again on each call, so that the search does not run on ones made
        // before the changes.
        auto again = ok(shell::requests::search_page(framework_view.search_providers(), query, "", 5, 0));
        for (auto const& result : again["providers"][0]["results"])
            resources.push_back(result["resource"]);
        return resources;
    };
    EXPECT_EQ(found("kettle"), std::vector<std::string> { "chat.message:m_kettle" });
    EXPECT_EQ(found("teapot"), std::vector<std::string> { "chat.message:" + id });
}

TEST_F(OutsideRequests, PublishedActionsKeepTheirJsonFormsFieldOrder)
{
    auto general = shell::requests::resolve(framework_view, doc, "chat.channel:c_general");
    ASSERT_TRUE(general);
    // Compared as raw text because parsing would lose what is tested: the library's default object
    // sorts its keys, which would put "channel" before "workspace".
    EXPECT_NE(general->find(
                  R"({"kind":"chat.operation","value":{"OpenChannel":{"workspace":"ws_home","channel":"c_general"}}})"),
        std::string::npos)
        << *general;
    EXPECT_NE(general->find(R"({"ArchiveChannel":{"id":"c_general","archived":true}})"), std::string::npos) << *general;
}

TEST_F(OutsideRequests, ARefusedOperationAndBadTextLeaveTheWindowAndTheDocumentAsTheyWere)
{
    // Settles what the set-up left to do, so that the heads taken next change only if a request
    // changes something.
    next_frame();
    auto heads = doc.heads();
    auto view = app->view;

    // Opening a channel only moves the window, so asking for it as an "Effect" is refused.
    auto refused = shell::requests::perform(target, "chat.operation",
        R"({"OpenChannel":{"workspace":"ws_home","channel":"c_general"}})", "Effect");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
        (shell::RequestError { "OperationFailed", "Chat navigation requires a View operation" }));

    // The outer brace is never closed, so decoding fails before there is an action to run.
    auto garbled = shell::requests::dispatch(target, caller, "chat.action",
        R"({"SendMessage":{"channel":"c_general"})");
    ASSERT_FALSE(garbled);
    EXPECT_EQ(garbled.error().name, "InvalidAction");
    // Only the start is compared, since the rest is the decoder's own description of the error.
    EXPECT_TRUE(garbled.error().message.starts_with("cannot decode chat.action: ")) << garbled.error().message;

    auto gone = shell::requests::invoke(target, caller, "chat.message:m_nowhere", "open", "");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), (shell::RequestError { "UnknownResource", "no resource at \"chat.message:m_nowhere\"" }));

    EXPECT_EQ(doc.heads(), heads);
    // None of the three requests got as far as being recorded.
    EXPECT_EQ(host->log().size(), 0u);
    EXPECT_EQ(app->view.current_channel, view.current_channel);
    EXPECT_EQ(app->view.revealed_message, view.revealed_message);
}

} // namespace
} // namespace core::testing
