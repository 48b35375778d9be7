#include "src/platform/portal/portal_screen_source.h"

#include "tests/platform/portal/stand_in_portal.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <regex>
#include <set>

namespace portal {

// GoogleTest finds this by argument-dependent lookup, which is why it stands in the portal
// namespace and outside the unnamed one. Failed comparisons then print a readable answer instead
// of raw bytes.
void PrintTo(ScreenAnswer const& answer, std::ostream* out)
{
    *out << "request " << answer.request << ": ";
    if (answer.grant)
        *out << "node " << answer.grant->node << " at " << answer.grant->width << "x" << answer.grant->height;
    else
        *out << "no screen";
}

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using portal_test::Answer;
using portal_test::PrivateBus;
using portal_test::Script;
using portal_test::SessionHandle;
using portal_test::StandInPortal;
using portal_test::Step;

// The app's pump, reduced to polling until an answer comes (or a bound).
std::optional<ScreenAnswer> wait_answer(ScreenSource& source, std::chrono::milliseconds bound = 15s)
{
    // The default bound of 15 s lies above the 10 s limit the fixture gives a source, so the
    // source's own timeout answer arrives before this loop gives up.
    auto until = Clock::now() + bound;
    while (Clock::now() < until) {
        if (auto answer = source.poll())
            return answer;
        std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
}

// Rounds down to whole milliseconds.
std::chrono::milliseconds since(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

class PortalScreenSourceTest : public ::testing::Test {
protected:
    // A skip or a fatal failure here keeps the test body from running, so the tests can rely on a
    // working bus.
    void SetUp() override
    {
        if (!PrivateBus::available())
            GTEST_SKIP() << "dbus-daemon is missing (Debian package dbus-daemon): no private session bus to test on";
        m_bus = std::make_unique<PrivateBus>();
        ASSERT_FALSE(m_bus->address().empty()) << "dbus-daemon did not start";
    }

    // Valid only after SetUp has created the bus.
    std::string const& address() const { return m_bus->address(); }
    // The last field, the callback that wakes the loop, stays empty; these tests poll instead.
    PortalOptions options(std::chrono::milliseconds limit = 10s) const { return { limit, address(), {} }; }

    std::unique_ptr<PrivateBus> m_bus;
};

TEST_F(PortalScreenSourceTest, AnswersEveryWayThePortalMayEnd)
{
    struct Case {
        char const* name;
        Script script;
        // The node the grant has to name, or nullopt where the request has to end without a
        // screen.
        std::optional<std::uint32_t> node;
        bool starts = true; // whether the flow gets as far as Start
        std::chrono::milliseconds limit = 10s;
    };
    // The second field is the response code of the portal: 0 means success, 1 that the user
    // cancelled and 2 that it ended in some other way.
    Step const cancelled { Answer::Respond, 1 };
    Step const failed { Answer::Respond, 2 };
    Step const error_reply { Answer::ErrorReply };
    Step const silent { Answer::Silent };
    // A portal that picks the request's path itself can only be heard once
    // its reply came, so it must not answer straight away.
    Step const later { Answer::Respond, 0, 50ms };
    // Fields a script leaves out keep their defaults, and the default script grants node 42. A
    // case therefore states only where it departs from a portal that behaves normally.
    Case const cases[] = {
        { "one stream", {}, 42 },
        { "several streams: the first", { .streams = { 7, 8, 9 } }, 7 },
        { "session handle as an object path", { .session_handle = SessionHandle::ObjectPath }, 42 },
        { "each Response before its reply", { .response_before_reply = true }, 42 },
        { "request paths of the portal's own",
            { .create_session = later, .select_sources = later, .start = later, .own_request_paths = true }, 42 },
        { "user cancelled the source choice", { .select_sources = cancelled }, std::nullopt, false },
        { "Start failed", { .start = failed }, std::nullopt },
        { "Start answered with a D-Bus error", { .start = error_reply }, std::nullopt },
        { "no stream", { .streams = {} }, std::nullopt },
        { "streams not a list of streams", { .streams_malformed = true }, std::nullopt },
        { "no session handle", { .session_handle = SessionHandle::Missing }, std::nullopt, false },
        { "Start never answered", { .start = silent }, std::nullopt, true, 300ms },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        StandInPortal portal(address(), c.script);
        ASSERT_TRUE(portal.ready());
        PortalScreenSource source(options(c.limit));
        auto started = Clock::now();
        std::uint64_t request = source.start();
        // Zero is not a request number; start returns it when it refuses to begin.
        ASSERT_NE(request, 0u);
        auto answer = wait_answer(source);
        std::optional<ScreenGrant> grant;
        if (c.node)
            grant = ScreenGrant { *c.node, 1280, 960 };
        // Comparing the whole answer also checks that it carries the number of this request. If
        // wait_answer gave up, its nullopt would differ from both kinds of answer.
        EXPECT_EQ(answer, (ScreenAnswer { request, grant }));
        EXPECT_EQ(source.poll(), std::nullopt) << "an answer is given once";
        // Applies to the case that is never answered: with a limit of 300 ms the answer has to
        // come after at least 300 ms and in less than 5300 ms.
        if (c.limit < 1s) {
            EXPECT_GE(since(started), c.limit);
            EXPECT_LT(since(started), c.limit + 5s);
        }
        // However it ended, the portal's session ends with the share.
        source.cancel();
        // Expected even where the response carried no session handle, so closing cannot depend on
        // having received one.
        EXPECT_TRUE(portal.wait_for("Session.Close"));
        // A cancelled choice or a missing handle has to stop the flow before Start, so there the
        // count is 0.
        EXPECT_EQ(portal.count("Start"), c.starts ? 1 : 0);
    }
}

TEST_F(PortalScreenSourceTest, AsksForOneScreenOrWindowWithTheCursorAndNothingRemembered)
{
    StandInPortal portal(address(), {});
    ASSERT_TRUE(portal.ready());
    PortalScreenSource source(options());
    source.start();
    ASSERT_TRUE(wait_answer(source));

    auto calls = portal.received();
    // Protects the fixed indices below, which rely on the order of the calls.
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls[0].method, "version");
    ASSERT_EQ(calls[1].method, "CreateSession");
    ASSERT_EQ(calls[2].method, "SelectSources");
    ASSERT_EQ(calls[3].method, "Start");

    // Tokens become the last part of a D-Bus object path, where only letters, digits and the
    // underscore are allowed.
    std::regex const token("[A-Za-z0-9_]+");
    // Options are the last argument of these calls: index 0 for CreateSession, 1 for SelectSources
    // and 2 for Start. The child and the value found are both new references, so the first is
    // released here and the second is handed to a VariantPtr.
    auto option = [](GVariant* call, char const* key) {
        GVariant* options = g_variant_get_child_value(call, g_variant_n_children(call) - 1);
        GVariant* value = g_variant_lookup_value(options, key, nullptr);
        g_variant_unref(options);
        return value ? portal_test::VariantPtr(value, g_variant_unref) : nullptr;
    };
    // A missing option or one of another type becomes an empty string, which the token pattern
    // then rejects.
    auto string_of = [](portal_test::VariantPtr const& value) {
        return value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING)
            ? std::string(g_variant_get_string(value.get(), nullptr))
            : std::string();
    };

    GVariant* create = calls[1].arguments.get();
    std::string handle_token = string_of(option(create, "handle_token"));
    std::string session_token = string_of(option(create, "session_handle_token"));
    EXPECT_TRUE(std::regex_match(handle_token, token)) << handle_token;
    EXPECT_TRUE(std::regex_match(session_token, token)) << session_token;

    GVariant* select = calls[2].arguments.get();
    char const* session = nullptr;
    // The & in the format borrows the string from the variant, so session stays valid only as long
    // as calls does.
    g_variant_get_child(select, 0, "&o", &session);
    EXPECT_TRUE(g_str_has_suffix(session, ("/" + session_token).c_str())) << session;
    GVariant* select_options = g_variant_get_child_value(select, 1);
    std::set<std::string> keys;
    GVariantIter iter;
    g_variant_iter_init(&iter, select_options);
    char const* key = nullptr;
    // Borrows the key and passes null for the value, so nothing has to be freed inside the loop.
    while (g_variant_iter_next(&iter, "{&sv}", &key, nullptr))
        keys.insert(key);
    g_variant_unref(select_options);
    // Compares the full set, so an option added to the request later fails here until it is
    // listed.
    EXPECT_EQ(keys, (std::set<std::string> { "handle_token", "types", "multiple", "cursor_mode", "persist_mode" }))
        << "in particular no restore_token";
    std::string select_token = string_of(option(select, "handle_token"));
    EXPECT_TRUE(std::regex_match(select_token, token)) << select_token;
    EXPECT_NE(select_token, handle_token) << "each request has a token of its own";
    auto types = option(select, "types");
    auto multiple = option(select, "multiple");
    auto cursor_mode = option(select, "cursor_mode");
    auto persist_mode = option(select, "persist_mode");
    ASSERT_TRUE(types && multiple && cursor_mode && persist_mode);
    ASSERT_TRUE(g_variant_is_of_type(types.get(), G_VARIANT_TYPE_UINT32));
    // A bit mask: 1 for monitors plus 2 for windows gives 3.
    EXPECT_EQ(g_variant_get_uint32(types.get()), 3u);
    ASSERT_TRUE(g_variant_is_of_type(multiple.get(), G_VARIANT_TYPE_BOOLEAN));
    EXPECT_FALSE(g_variant_get_boolean(multiple.get()));
    ASSERT_TRUE(g_variant_is_of_type(cursor_mode.get(), G_VARIANT_TYPE_UINT32));
    // Mode 2 asks for the cursor to be drawn into the stream itself.
    EXPECT_EQ(g_variant_get_uint32(cursor_mode.get()), 2u);
    ASSERT_TRUE(g_variant_is_of_type(persist_mode.get(), G_VARIANT_TYPE_UINT32));
    // Mode 0 asks the portal not to remember the choice.
    EXPECT_EQ(g_variant_get_uint32(persist_mode.get()), 0u);

    GVariant* start = calls[3].arguments.get();
    char const* start_session = nullptr;
    char const* parent = nullptr;
    g_variant_get_child(start, 0, "&o", &start_session);
    g_variant_get_child(start, 1, "&s", &parent);
    EXPECT_STREQ(start_session, session);
    // An empty parent means that no window is named for the portal's dialog to belong to.
    EXPECT_STREQ(parent, "");
    std::string start_token = string_of(option(start, "handle_token"));
    EXPECT_TRUE(std::regex_match(start_token, token)) << start_token;
}

TEST_F(PortalScreenSourceTest, NoScreenAtOnceWithoutAPortalOrABus)
{
    // The folder exists but holds no socket, so connecting to the address below has to fail.
    test_support::TempDir nowhere;
    struct Case {
        char const* name;
        std::string bus;
    };
    Case const cases[] = {
        { "no portal on the bus", address() },
        { "no bus at the address", "unix:path=" + (nowhere / "bus").string() },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The limit of 60 s is longer than wait_answer waits, so an answer here cannot come from
        // the time limit; the source has to notice the failure itself.
        PortalScreenSource source({ 60s, c.bus, {} });
        auto started = Clock::now();
        std::uint64_t request = source.start();
        EXPECT_EQ(wait_answer(source), (ScreenAnswer { request, std::nullopt }));
        EXPECT_LT(since(started), 5s) << "well before the time limit";
    }
}

TEST_F(PortalScreenSourceTest, AsksTheSessionBusAsGioFindsIt)
{
    StandInPortal portal(address(), {});
    ASSERT_TRUE(portal.ready());
    // Has to be set before the source is used, which gets no address of its own and so falls back
    // on the environment.
    test_support::ScopedEnv env { { "DBUS_SESSION_BUS_ADDRESS", address() } };
    PortalScreenSource source;
    std::uint64_t request = source.start();
    EXPECT_EQ(wait_answer(source), (ScreenAnswer { request, ScreenGrant { 42 } }));
}

TEST_F(PortalScreenSourceTest, StartReturnsAtOnceAndTheAnswerWakesTheLoop)
{
    StandInPortal portal(address(), { .create_session = { Answer::Respond, 0, 1000ms } });
    ASSERT_TRUE(portal.ready());
    std::mutex mutex;
    std::condition_variable woken;
    int wakes = 0;
    // The callback uses mutex, woken and wakes by reference. They are declared before source and
    // so outlive it, whenever the callback runs.
    PortalScreenSource source({ 10s, address(), [&] {
                                   std::lock_guard lock(mutex);
                                   ++wakes;
                                   woken.notify_all();
                               } });

    auto started = Clock::now();
    std::uint64_t request = source.start();
    EXPECT_LT(since(started), 200ms);
    EXPECT_EQ(source.poll(), std::nullopt);
    {
        std::unique_lock lock(mutex);
        // The predicate covers a wake that came before this wait began, which would otherwise be
        // missed.
        ASSERT_TRUE(woken.wait_for(lock, 15s, [&] { return wakes > 0; }));
    }
    EXPECT_GE(since(started), 1000ms) << "the stand-in held its answer back that long";
    // A single poll, without a loop: once the callback has run, the answer has to be there.
    EXPECT_EQ(source.poll(), (ScreenAnswer { request, ScreenGrant { 42 } }));
    EXPECT_EQ(wakes, 1);
    EXPECT_FALSE(g_main_context_pending(nullptr)) << "nothing of the request lands in the UI thread's context";
}

TEST_F(PortalScreenSourceTest, OneRequestAtATimeAndAnAbandonedOneNeverAnswers)
{
    StandInPortal portal(address(), { .create_session = { Answer::Respond, 0, 300ms } });
    ASSERT_TRUE(portal.ready());
    PortalScreenSource source(options());

    std::uint64_t first = source.start();
    ASSERT_NE(first, 0u);
    EXPECT_EQ(source.start(), 0u) << "refused while the first runs";
    // Gives up the first request while the portal is still holding back its answer, so a late
    // response to it is still on its way when the second begins.
    source.cancel();
    std::uint64_t second = source.start();
    ASSERT_NE(second, 0u);
    EXPECT_NE(second, first);
    EXPECT_EQ(wait_answer(source), (ScreenAnswer { second, ScreenGrant { 42 } }));
    // Leaves time for a stray answer to the first request to turn up before the last poll.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(source.poll(), std::nullopt);
}

TEST_F(PortalScreenSourceTest, AShareLastsUntilTheNextRequestOrCancel)
{
    StandInPortal portal(address(), {});
    ASSERT_TRUE(portal.ready());
    PortalScreenSource source(options());

    source.start();
    ASSERT_TRUE(wait_answer(source));
    // Gives an unwanted close time to arrive; checking at once would prove little.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(portal.count("Session.Close"), 0) << "the portal ends the cast with its session";

    source.start();
    ASSERT_TRUE(portal.wait_for("Session.Close"));
    auto second = wait_answer(source);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->grant);
    // The first session alone is closed by now, since the second is still being shared.
    EXPECT_EQ(portal.count("Session.Close"), 1);

    source.cancel();
    ASSERT_TRUE(portal.wait_for("Session.Close", 2));
    // The session path is taken from SelectSources, which names it as its first argument, while
    // Session.Close is sent to that path itself.
    std::vector<std::string> created, closed;
    for (auto const& call : portal.received()) {
        if (call.method == "SelectSources") {
            char const* session = nullptr;
            g_variant_get_child(call.arguments.get(), 0, "&o", &session);
            created.push_back(session);
        }
        if (call.method == "Session.Close")
            closed.push_back(call.path);
    }
    // Equal lists mean that both sessions were closed, once each and in the order they were
    // opened.
    EXPECT_EQ(closed, created);
}

TEST_F(PortalScreenSourceTest, DestroyingItMidRequestReturnsPromptlyAndClosesWhatItOpened)
{
    StandInPortal portal(address(), { .start = { Answer::Silent } });
    ASSERT_TRUE(portal.ready());
    auto source = std::make_unique<PortalScreenSource>(PortalOptions { 120s, address(), {} });
    source->start();
    // Waits until the request hangs in Start, so that a session and an unanswered request are both
    // open when the source is destroyed.
    ASSERT_TRUE(portal.wait_for("Start"));

    auto started = Clock::now();
    source.reset();
    // The limit of the request is 120 s, so the destructor has to break off the wait instead of
    // sitting it out.
    EXPECT_LT(since(started), 2s);
    EXPECT_TRUE(portal.wait_for("Request.Close"));
    EXPECT_TRUE(portal.wait_for("Session.Close"));
}

} // namespace
} // namespace portal
