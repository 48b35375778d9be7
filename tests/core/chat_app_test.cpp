/*
 * Drives the application object without a window and checks what it writes to the document, what
 * it derives from it and what it tells its host. Most tests follow one path: change the document
 * or the view, pump, then read the app's lists and selection or the document itself. Committed
 * heads serve as the measure of writing: equal heads before and after a step mean that the step
 * changed nothing. Later tests cover the environment, the action host, background image loading,
 * operations, search and drawing with contexts supplied from outside.
 */
#include "src/core/chat_app.h"

#include "src/actions/action_json.h"
#include "src/actions/chat_action_decoder.h"
#include "src/document/access.h"
#include "src/platform/store/global_store.h"
#include "src/platform/ui/offscreen_renderer.h"
#include "src/platform/ui/painter.h"
#include "src/platform/ui/presence.h"
#include "src/platform/ui/text_renderer.h"
#include "src/platform/ui/theme.h"
#include "tests/core/app_test_support.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace core {
namespace {

using namespace core::testing;
using document::ChannelKind;

// Keeps the order of the records, so comparing the result with a list of ids checks the sorting as
// well as the membership. It accepts any range whose elements have an id.
std::vector<std::string> ids_of(auto const& records)
{
    std::vector<std::string> ids;
    for (auto const& record : records)
        ids.push_back(record.id);
    return ids;
}

TEST(HomeSeed, FreshDocumentGetsOneHomeWorkspaceAndOpensGeneral)
{
    crdt::Document doc;
    auto app = live_app();
    // A single pump has to do everything checked below: seed the empty document, fill the lists,
    // choose a selection and write the user's own record.
    app->pump(doc);

    ASSERT_EQ(app->lists.workspaces.size(), 1u);
    EXPECT_EQ(app->lists.workspaces[0].id, "ws_home");
    EXPECT_EQ(app->lists.workspaces[0].name, "My Workspace");
    EXPECT_EQ(app->lists.workspaces[0].glyph, "MW");
    ASSERT_EQ(app->lists.channels.size(), 2u);
    auto const& general = *app->lists.find_channel("c_general");
    auto const& lounge = *app->lists.find_channel("c_lounge");
    EXPECT_EQ(general.name, "general");
    EXPECT_EQ(general.kind, ChannelKind::Text);
    EXPECT_EQ(general.category, "cat_home_text");
    EXPECT_EQ(lounge.name, "Lounge");
    EXPECT_EQ(lounge.kind, ChannelKind::Voice);
    EXPECT_EQ(lounge.category, "cat_home_voice");
    EXPECT_EQ(ids_of(app->lists.categories), (std::vector<std::string> { "cat_home_text", "cat_home_voice" }));
    EXPECT_TRUE(document::is_seeded(doc));

    // A live start opens the first workspace and its first text channel.
    EXPECT_EQ(app->view.current_workspace, "ws_home");
    EXPECT_EQ(app->context_workspace, "ws_home");
    EXPECT_EQ(app->view.current_channel, "c_general");
    EXPECT_FALSE(app->view.thread_parent);

    // The refresh right after the seed writes the identity's own colour.
    auto people = document::read_people(doc);
    ASSERT_EQ(people.size(), 1u);
    EXPECT_EQ(people[0],
        (document::Person { "u_ada", "Ada Lovelace", "AL", 5, document::PersonStatus::Online, false }));
}

TEST(HomeSeed, SecondStartAddsNothingButRefreshesTheLocalUser)
{
    // The document outlives the app objects: each live_app() call stands for a new start on the
    // same data.
    crdt::Document doc;
    live_app()->pump(doc);
    // Commits what the first start left pending and keeps the heads as the baseline. A second
    // start that rewrote even an identical value as a new change would move them.
    auto first = commit_heads(doc);

    // Same identity: nothing at all is written.
    live_app()->pump(doc);
    EXPECT_EQ(commit_heads(doc), first);

    // A renamed user: only the user's record changes.
    auto renamed = live_app({ "u_ada", "Countess Ada", "CA", 2 });
    // The id is still u_ada, so the existing record is updated in place. That is why one person
    // remains, now with the new name and colour 2 instead of 5.
    renamed->pump(doc);
    EXPECT_NE(commit_heads(doc), first);
    EXPECT_EQ(document::read_workspaces(doc).size(), 1u);
    EXPECT_EQ(document::read_channels(doc).size(), 2u);
    auto people = document::read_people(doc);
    ASSERT_EQ(people.size(), 1u);
    EXPECT_EQ(people[0].name, "Countess Ada");
    EXPECT_EQ(people[0].color_idx, 2);
}

// Two people start the app alone, each on a fresh replica, and write before
// their replicas first meet: afterwards both see both first runs' content,
// every message and the channel one of them added.
TEST(HomeSeed, TwoFirstRunsMergeWithoutHidingEitherOnesContent)
{
    // Both documents begin empty and are seeded independently. The merge works out because both
    // seeds use the same ids, so ws_home, c_general and c_lounge coincide instead of appearing
    // twice.
    crdt::Document doc_a;
    crdt::Document doc_b;
    auto app_a = live_app();
    auto app_b = live_app({ "u_bob", "Bob", "BO", 2 });
    app_a->pump(doc_a);
    app_b->pump(doc_b);
    for (int i = 0; i < 3; ++i) {
        app_a->dispatch(doc_a,
            chat_actions::SendMessage { .channel = "c_general",
                .id = "m_a" + std::to_string(i),
                .author = "u_ada",
                .ts = 1700000000 + i,
                .text = "from ada" });
        app_b->dispatch(doc_b,
            chat_actions::SendMessage { .channel = "c_general",
                .id = "m_b" + std::to_string(i),
                .author = "u_bob",
                .ts = 1700000100 + i,
                .text = "from bob" });
    }
    app_a->dispatch(doc_a,
        chat_actions::CreateChannel { .workspace = "ws_home",
            .category = "cat_home_text",
            .id = "c_added",
            .name = "added",
            .kind = ChannelKind::Text });
    app_a->pump(doc_a);
    app_b->pump(doc_b);
    commit_heads(doc_a);
    commit_heads(doc_b);

    // The first merge gives doc_a the content of both sides, and the second carries that back, so
    // the two documents end up with the same content. Afterwards each holds 3 + 3 = 6 messages,
    // two seeded channels plus c_added, and two people.
    ASSERT_TRUE(doc_a.merge(doc_b));
    ASSERT_TRUE(doc_b.merge(doc_a));
    // Merging changes the documents but not the apps' lists, so each app needs another pump before
    // its lists can be compared.
    for (auto [app, doc] : { std::pair { app_a.get(), &doc_a }, std::pair { app_b.get(), &doc_b } }) {
        app->pump(*doc);
        EXPECT_EQ(document::read_messages(*doc, "c_general").size(), 6u);
        EXPECT_EQ(ids_of(app->lists.channels), (std::vector<std::string> { "c_general", "c_lounge", "c_added" }));
        EXPECT_EQ(ids_of(app->lists.workspaces), (std::vector<std::string> { "ws_home" }));
        EXPECT_EQ(document::read_people(*doc).size(), 2u);
    }
}

TEST(HomeSeed, SeededDocumentOfAnotherKindIsLeftAlone)
{
    crdt::Document doc;
    // The root's seeded flag alone holds back the home content. It is set by hand here, next to a
    // workspace the home seed doesn't know, and ws_home must then not appear.
    expect_ok(document::put_if_changed(doc, crdt::ObjId::root(), "seeded", true));
    add_workspace(doc, "ws_team", 0);
    live_app()->pump(doc);
    EXPECT_EQ(ids_of(document::read_workspaces(doc)), (std::vector<std::string> { "ws_team" }));
}

TEST(Pump, EveryChangeItMakesIsMadeOnce)
{
    crdt::Document doc;
    auto app = live_app();
    app->pump(doc);
    add_message(doc, "c_general", "m_1", "u_bob");
    add_message(doc, "c_general", "m_2", "u_bob");
    commit_heads(doc);

    app->pump(doc); // moves the read marker
    auto after_first = commit_heads(doc);
    // The marker is a count, not a message id: both messages are top-level and the view sticks to
    // the latest, so it ends at 2.
    EXPECT_EQ(document::read_marker(doc, "c_general", "u_ada"), 2);
    app->pump(doc);
    EXPECT_EQ(commit_heads(doc), after_first);

    // A replica that already has the changes writes nothing either.
    crdt::Document replica = doc.fork();
    auto other = live_app();
    other->pump(replica);
    other->pump(replica);
    EXPECT_EQ(commit_heads(replica), after_first);
}

TEST(Pump, RemovedCurrentWorkspaceSelectsTheFirstRemainingOne)
{
    crdt::Document doc;
    auto app = live_app();
    app->pump(doc);
    add_workspace(doc, "ws_b", 5);
    // The channels are built so that one rule each excludes the wrong candidates: position 0 is a
    // voice channel, position 1 is archived, and position 7 is added before position 2 but sorts
    // after it. That leaves c_b_main as the first open text channel.
    add_channel(doc, "c_b_voice", "ws_b", 0, ChannelKind::Voice);
    add_channel(doc, "c_b_old", "ws_b", 1);
    expect_ok(document::set_channel_archived(doc, "c_b_old", true));
    add_channel(doc, "c_b_late", "ws_b", 7);
    add_channel(doc, "c_b_main", "ws_b", 2);
    add_workspace(doc, "ws_c", 9);
    commit_heads(doc);

    // The user is in ws_c; a peer removes it, then the home workspace too.
    app->view.current_workspace = "ws_c";
    app->context_workspace = "ws_c";
    // This pump runs while ws_c still exists, so the app has settled on it and the later removal
    // is what moves the selection.
    app->pump(doc);
    auto workspaces = *document::get_map(doc, crdt::ObjId::root(), "workspaces");
    expect_ok(document::remove_key(doc, workspaces, "ws_c"));
    expect_ok(document::remove_key(doc, workspaces, "ws_home"));
    commit_heads(doc);
    // With ws_c and ws_home gone, ws_b is the first workspace left. The view and the context
    // workspace have to move together, and the channel has to follow, since c_general belonged to
    // the removed workspace.
    app->pump(doc);
    EXPECT_EQ(app->view.current_workspace, "ws_b");
    EXPECT_EQ(app->context_workspace, "ws_b");
    EXPECT_EQ(app->view.current_channel, "c_b_main");

    // With no workspace left the selection stays as it is.
    expect_ok(document::remove_key(doc, workspaces, "ws_b"));
    commit_heads(doc);
    app->pump(doc);
    EXPECT_EQ(app->view.current_workspace, "ws_b");
    EXPECT_EQ(app->view.current_channel, "c_b_main");
}

TEST(Pump, ThreadClosesWhenItsRootIsNotInTheOpenChannel)
{
    crdt::Document doc;
    auto app = live_app();
    app->pump(doc);
    add_message(doc, "c_general", "m_root", "u_bob");
    commit_heads(doc);

    struct Case {
        std::string parent;
        bool stays_open;
    };
    for (auto const& c : std::vector<Case> { { "m_root", true }, { "m_gone", false } }) {
        // Both fields are set anew in each round, so the second case doesn't depend on the first.
        // m_root is found in c_general and the thread stays; m_gone is not, and closing the thread
        // must also take the focus from its composer.
        app->view.thread_parent = c.parent;
        app->view.thread_composer_active = true;
        app->pump(doc);
        EXPECT_EQ(app->view.thread_parent.has_value(), c.stays_open) << c.parent;
        EXPECT_EQ(app->view.thread_composer_active, c.stays_open) << c.parent;
    }
}

TEST(Pump, ReadMarkerFollowsTopLevelMessagesWhileStickingToTheLatest)
{
    crdt::Document doc;
    auto app = live_app();
    app->pump(doc);
    add_message(doc, "c_general", "m_1", "u_bob");
    commit_heads(doc);
    app->pump(doc);
    EXPECT_EQ(document::read_marker(doc, "c_general", "u_ada"), 1);

    // A thread reply is not counted: the marker stays.
    add_message(doc, "c_general", "m_reply", "u_bob", "m_1");
    // Taken after the reply is committed, so a difference later on could come just from the pump
    // itself.
    auto before_reply_pump = commit_heads(doc);
    app->pump(doc);
    EXPECT_EQ(document::read_marker(doc, "c_general", "u_ada"), 1);
    EXPECT_EQ(commit_heads(doc), before_reply_pump);

    // Scrolled up: a new message stays unread.
    app->view.stick_to_latest = false;
    add_message(doc, "c_general", "m_2", "u_bob");
    commit_heads(doc);
    app->pump(doc);
    EXPECT_EQ(document::read_marker(doc, "c_general", "u_ada"), 1);

    app->view.stick_to_latest = true;
    // No new message arrives before this pump; the flag alone lets the marker catch up. It goes
    // from 1 to 2 although the channel holds three messages, because the reply isn't counted.
    app->pump(doc);
    EXPECT_EQ(document::read_marker(doc, "c_general", "u_ada"), 2);
    // The unread count is already 0 after the very pump that moved the marker, so the lists must
    // reflect the new marker without waiting for another pump.
    EXPECT_EQ(app->lists.find_channel("c_general")->unread, 0u);
}

TEST(Pump, SeesChangesNotYetCommitted)
{
    crdt::Document doc;
    auto app = live_app();
    app->pump(doc);
    commit_heads(doc);
    // Lets the app settle on a fully committed document. The channel added next is pending and not
    // yet part of the committed heads, so a pump that looked for new heads alone would skip it.
    app->pump(doc);
    add_channel(doc, "c_pending", "ws_home", 3);
    ASSERT_TRUE(doc.has_pending());
    app->pump(doc);
    EXPECT_NE(app->lists.find_channel("c_pending"), nullptr);
}

TEST(Pump, DemoModeWritesTheDemoContentOnce)
{
    crdt::Document doc;
    auto app = ChatApp::create(SeedMode::Demo);
    app->pump(doc);
    EXPECT_GT(document::read_workspaces(doc).size(), 1u);
    // The first pump may write the whole demo content. From this baseline on, a second pump must
    // find nothing left to do.
    auto first = commit_heads(doc);
    app->pump(doc);
    EXPECT_EQ(commit_heads(doc), first);
    EXPECT_TRUE(app->demo_fixup_done);
    // The preset selection is kept when the demo content has it.
    EXPECT_EQ(app->view.current_workspace, "ws_acme");
}

TEST(Pump, AutomaticShareStopAnnouncesASurfaceChangeOnce)
{
    crdt::Document doc;
    auto app = live_app();
    EXPECT_FALSE(app->take_surface_changed());
    // Stands in for a share that ended by itself. The pump turns this flag into a surface change
    // and clears it; taking the change also resets it, hence true once and then false.
    app->auto_share_stopped = true;
    app->pump(doc);
    EXPECT_FALSE(app->auto_share_stopped);
    EXPECT_TRUE(app->take_surface_changed());
    EXPECT_FALSE(app->take_surface_changed());
}

TEST(Factory, LiveStartHasNoSelectionAndFallsBackToTheSimulatedTransport)
{
    test_support::TempDir dir;
    // The environment has to be in place before create runs, as that call is what is being tested.
    // Being declared after the directory, it is also restored before the directory is removed.
    test_support::ScopedEnv env { { "VUMA_CHAT_DATA", dir.path().string() },
        { "DBUS_SESSION_BUS_ADDRESS", std::nullopt }, { "WAYLAND_DISPLAY", std::nullopt },
        { "XDG_RUNTIME_DIR", dir.path().string() } };
    auto app = ChatApp::create(SeedMode::Live);
    EXPECT_EQ(app->seed_mode(), SeedMode::Live);
    EXPECT_TRUE(app->view.current_workspace.empty());
    EXPECT_TRUE(app->context_workspace.empty());
    EXPECT_TRUE(app->view.current_channel.empty());
    EXPECT_FALSE(app->view.thread_parent);
    EXPECT_FALSE(app->media->is_networked());
    EXPECT_NE(app->presence.identity.user_id, "u_me");
    EXPECT_EQ(app->composer.text_size(), 15);
    EXPECT_EQ(app->thread_composer.text_size(), 13);
}

// Input dispatches through the host the framework hands over, so its record
// of dispatched actions is the application's.
TEST(Interface, DispatchesThroughTheAdoptedActionHost)
{
    auto host = std::make_shared<actions::ActionHost>();
    // The decoder is registered on the host before the app adopts it, so the registry already
    // knows the chat actions when the first one is dispatched.
    ASSERT_TRUE(chat_actions::register_chat_action_decoder(host->registry()));
    crdt::Document doc;
    auto app = live_app();
    app->adopt_action_host(host);
    app->pump(doc);
    app->dispatch(doc, chat_actions::CreateCategory { "ws_home", "cat_x", "Extra" });
    // The pump before has seeded the document, yet the log holds one entry: it records dispatched
    // actions, not the writes a pump makes.
    EXPECT_EQ(host->log().size(), 1u);
    app->pump(doc);
    EXPECT_TRUE(std::any_of(app->lists.categories.begin(), app->lists.categories.end(),
        [](auto const& category) { return category.id == "cat_x"; }));
}

TEST(Interface, AnswersTheFixedQueries)
{
    auto created = ChatApp::create(SeedMode::Demo);
    ChatApp& app = *created;
    EXPECT_EQ(app.type_name(), "chat::app::ChatApp");
    EXPECT_EQ(app.short_type_name(), "ChatApp");
    EXPECT_EQ(app.operation_kinds(), (std::vector<std::string> { "chat.operation" }));
    EXPECT_EQ(app.operation_kind_set(), (std::set<std::string> { "chat.operation" }));
    EXPECT_EQ(app.take_pending_text(), std::nullopt);
    EXPECT_FALSE(app.is_busy());
    // Nothing else has changed since the check above, so a running flap animation is enough by
    // itself to make the app busy.
    app.flaps_animating = true;
    EXPECT_TRUE(app.is_busy());
}

// A shared-content store whose reads wait until the test lets them go.
class GatedStore final : public store::BlobStore {
public:
    // Opens the gate for good: waiting reads are all woken, and later ones pass straight through.
    // The flag is set under the mutex so that a reader can't miss the change between testing it
    // and going to sleep.
    void open_gate()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    // Blocks the calling thread until the gate is open, then reports the blob as missing. The
    // predicate covers a gate opened before the wait as well as a spurious wake-up.
    std::optional<std::vector<std::uint8_t>> get(std::string_view) const override
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_open; });
        return std::nullopt;
    }
    base::Result<std::string, store::BlobError> put(std::span<std::uint8_t const>) override { return std::string(); }
    base::Result<std::string, store::BlobError> put_checked(std::span<std::uint8_t const>, std::string_view) override
    {
        return std::string();
    }
    base::Result<store::EvictStats, store::BlobError> evict_unreferenced(std::span<std::string const>) override
    {
        return store::EvictStats {};
    }
    bool has(std::string_view) const override { return false; }
    store::SniffResult sniff(std::span<std::uint8_t const>) const override { return {}; }

private:
    // The mutex and the condition variable are mutable because get is const but has to lock and
    // wait.
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_open = false;
};

TEST(Interface, BusyWhileImagesAreStillLoading)
{
    auto gated = std::make_shared<GatedStore>();
    // The store is global, so it is replaced before the image is requested and reset at the end.
    // The inner block destroys the app before that reset.
    store::set_store(gated);
    {
        auto created = ChatApp::create(SeedMode::Demo);
        ChatApp& app = *created;
        // The request returns at once with no image while the read waits on another thread. If the
        // read ran on this thread, the test would hang here, because the gate is opened further
        // down.
        EXPECT_EQ(app.images->get("vuma-blob://" + std::string(64, 'a')), nullptr);
        EXPECT_TRUE(app.is_busy());
        gated->open_gate();
        // Has to come after open_gate: the loader can't become idle while its read is held.
        app.images->block_until_idle();
        // A load that ended after the last frame is owed one frame showing it.
        EXPECT_TRUE(app.is_busy());
        auto renderer = ui::OffscreenRenderer::create(64, 48).value();
        ui::TextRenderer text;
        ui::Theme theme = ui::Theme::dark();
        ASSERT_TRUE(renderer->render([&](ui::Painter& painter) {
            ui::DrawContext context { painter, text, theme, { 0, 0, 64, 48 }, std::chrono::steady_clock::now() };
            // Drawing pays the owed frame. Since the store answered that the blob is missing, the
            // image has finished as Failed, and a failed load must not keep the app busy.
            app.draw(context);
        }));
        EXPECT_FALSE(app.is_busy());
        EXPECT_EQ(app.images->state("vuma-blob://" + std::string(64, 'a')), ui::ImageState::Failed);
    }
    store::set_store(nullptr);
}

TEST(Operations, NavigationMovesTheViewAndRefreshesTheLists)
{
    crdt::Document doc;
    auto app = live_app();
    app->pump(doc);
    add_channel(doc, "c_random", "ws_home", 4);
    add_message(doc, "c_random", "m_r", "u_bob");
    commit_heads(doc);
    app->pump(doc);
    // The app has settled on the new channel by now, so these heads let the last check show that
    // none of the operations below wrote to the document.
    auto heads = commit_heads(doc);

    using actions::OperationType;
    using chat_actions::OperationOutcome;
    auto open = chat_actions::encode_operation(chat_actions::OpenChannel { "ws_home", "c_random" });
    // The same encoded operation is sent twice, first as an Effect and then as a View. The refusal
    // must leave the open channel as it was.
    auto refused = app->perform_operation(doc, open, OperationType::Effect);
    EXPECT_EQ(refused, chat_actions::OperationResult::failed("Chat navigation requires a View operation"));
    EXPECT_EQ(app->view.current_channel, "c_general");

    EXPECT_EQ(app->perform_operation(doc, open, OperationType::View).outcome, OperationOutcome::Handled);
    EXPECT_EQ(app->view.current_channel, "c_random");
    // There is no pump after the operation: performing it has to refresh the message list itself,
    // or the view would show c_random with the messages of c_general.
    ASSERT_EQ(app->lists.current_messages.size(), 1u);
    EXPECT_EQ(app->lists.current_messages[0].id, "m_r");

    // An import starts in the background; a second one while it runs is
    // refused.
    auto import = chat_actions::encode_operation(chat_actions::ImportAttachment { "c_random", "/nonexistent/a.png" });
    // Handled means that the import was started, not that it succeeded: the path doesn't exist,
    // and the failure isn't part of this result.
    EXPECT_EQ(app->perform_operation(doc, import, OperationType::Effect).outcome, OperationOutcome::Handled);
    EXPECT_EQ(app->perform_operation(doc, import, OperationType::Effect),
        chat_actions::OperationResult::failed("attachment import was not accepted"));
    EXPECT_EQ(commit_heads(doc), heads); // operations never write
}

TEST(Operations, SearchAndResourcesDescribeTheDocument)
{
    crdt::Document doc;
    auto app = live_app();
    app->pump(doc);

    auto providers = app->search_providers();
    ASSERT_EQ(providers.size(), 1u);
    EXPECT_EQ(providers[0]->name(), "Chat");
    EXPECT_FALSE(providers[0]->search("general").empty());
    // Unchanged lists share one provider; changed lists get a new one.
    EXPECT_EQ(app->search_providers()[0], providers[0]);
    add_channel(doc, "c_design", "ws_home", 5);
    commit_heads(doc);
    app->pump(doc);
    // Compared by pointer with the provider fetched before the channel was added, so this shows a
    // replacement and not merely different search results.
    EXPECT_NE(app->search_providers()[0], providers[0]);
    EXPECT_FALSE(app->search_providers()[0]->search("design").empty());

    EXPECT_FALSE(app->resource_roots(doc).empty());
    EXPECT_TRUE(app->resolve_resource(doc, "chat.workspace:ws_home"));
    // A well-formed resource id isn't enough: the workspace it names has to exist in the document.
    EXPECT_FALSE(app->resolve_resource(doc, "chat.workspace:ws_nowhere"));
}

TEST(Presence, DrawingWithTheHostsContextsAdoptsThem)
{
    auto app = live_app();
    // The host knows the user under another id than the app does, and it brings a name for one
    // peer.
    ui::PresenceCtx host("u_session", std::string("Ada L."), { { "u_bob", "Bob", std::nullopt } });
    auto renderer = ui::OffscreenRenderer::create(64, 48).value();
    ui::TextRenderer text;
    ui::Theme theme = ui::Theme::dark();
    auto drawn = renderer->render([&](ui::Painter& painter) {
        ui::DrawContext context { painter, text, theme, { 0, 0, 64, 48 }, std::chrono::steady_clock::now() };
        app->draw_with_contexts(context, ui::PermissionContext::restrictive(), host);
    });
    ASSERT_TRUE(drawn);
    EXPECT_EQ(app->presence.identity.user_id, "u_session");
    EXPECT_EQ(app->presence.identity.display_name, "Ada L.");
    // The id used before the host's took over is kept as an alias, so u_ada can still be
    // recognised as the same user.
    EXPECT_EQ(app->presence.alias_ids, (std::vector<std::string> { "u_ada" }));
    EXPECT_EQ(app->presence.peer_names.at("u_bob"), "Bob");
    EXPECT_FALSE(app->permissions.check(ui::Capability::Write));
    // The window is filled with the theme's surface.
    auto pixel = renderer->pixel(32, 24);
    // The point is the centre of the 64 by 48 image. The tolerance of 1/255 is one step of an
    // 8-bit colour channel, which allows for rounding when the colour is stored.
    EXPECT_NEAR(pixel.r, theme.colors.surface.r, 1.0 / 255);
    EXPECT_NEAR(pixel.g, theme.colors.surface.g, 1.0 / 255);
    EXPECT_NEAR(pixel.b, theme.colors.surface.b, 1.0 / 255);
}

} // namespace
} // namespace core
