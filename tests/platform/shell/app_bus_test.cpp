/*
 * Tests the application's D-Bus service from the outside, with real calls over a private bus. A
 * Client plays the other program; its calls wait inside AppBus until some loop calls run_pending,
 * which is a Driver thread, the headless frame loop or the test itself. Because Client::call
 * blocks its thread, a test that uses it for a request must have the loop, or the client, on
 * another thread. The last two tests need no private bus and check how the bus address is found
 * and what happens when it leads nowhere.
 */
#include "src/platform/shell/app_bus.h"

#include "src/platform/persist/document_store.h"
#include "src/platform/shell/headless_loop.h"
#include "tests/platform/shell/fake_published_app.h"
#include "tests/support/private_bus.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <map>

namespace shell {
namespace {

using nlohmann::json;
using testing::FakePublishedApp;

constexpr char app_id[] = "so.vuma.test";
// AppBus::start is given app_id and no paths, so these have to match the paths it serves for that
// name.
constexpr char app_path[] = "/so/vuma/test";
constexpr char provider_path[] = "/so/vuma/test/SearchProvider";

// A caller on the bus, as another program would be.
class Client {
public:
    // Opens a connection of its own instead of sharing the process's session bus connection, so
    // the service sees a separate caller. On failure m_bus stays null, which connected() reports.
    explicit Client(std::string const& address)
        : m_bus(g_dbus_connection_new_for_address_sync(address.c_str(),
            static_cast<GDBusConnectionFlags>(
                G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr))
    {
    }
    ~Client()
    {
        if (m_bus) {
            g_dbus_connection_close_sync(m_bus, nullptr, nullptr);
            g_object_unref(m_bus);
        }
    }
    Client(Client const&) = delete;
    Client& operator=(Client const&) = delete;

    bool connected() const { return m_bus != nullptr; }

    // Holds either a value or an error, and converts to true for a value. For a failure that arose
    // locally, such as a timeout, the error name is empty and the message still says what
    // happened.
    struct Answer {
        std::shared_ptr<GVariant> value;
        std::string error; // the remote error's name
        std::string message;
        explicit operator bool() const { return value != nullptr; }
        // The first value of the answer, for methods that answer one text.
        std::string text() const
        {
            // A failed call becomes readable text here, so a comparison or parse that then fails
            // shows the reason.
            if (!value)
                return "(error " + error + ": " + message + ")";
            char const* out = nullptr;
            g_variant_get(value.get(), "(&s)", &out);
            return out;
        }
    };

    // Blocks until the reply, an error or the timeout. The no-auto-start flag keeps the bus from
    // launching a program for app_id when nobody owns the name.
    Answer call(char const* path, char const* interface, char const* method, GVariant* parameters,
        int timeout_ms = 10000) const
    {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(m_bus, app_id, path, interface, method, parameters, nullptr,
            G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms, nullptr, &error);
        Answer answer;
        if (reply) {
            answer.value = std::shared_ptr<GVariant>(reply, g_variant_unref);
        } else {
            // The name has to be read first: stripping removes the prefix of the message that may
            // be its one source.
            char* remote = g_dbus_error_get_remote_error(error);
            answer.error = remote ? remote : "";
            g_free(remote);
            g_dbus_error_strip_remote_error(error);
            answer.message = error->message;
            g_error_free(error);
        }
        return answer;
    }
    Answer app(char const* method, GVariant* parameters = nullptr) const
    {
        return call(app_path, app_bus_interface, method, parameters);
    }
    Answer shell(char const* method, GVariant* parameters) const
    {
        return call(provider_path, search_provider_interface, method, parameters);
    }
    // Sends without waiting for the answer; the answers arrive in order.
    void send(char const* method, GVariant* parameters)
    {
        // Counts what was sent, so that sent_answers knows how many to wait for. The callback runs
        // in the main context that was the thread's default at the time of the call, which for
        // these tests is the global one that sent_answers iterates.
        ++m_sent;
        g_dbus_connection_call(
            m_bus, app_id, app_path, app_bus_interface, method, parameters, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
            10000, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer self) {
                auto* client = static_cast<Client*>(self);
                GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
                std::lock_guard lock(client->m_mutex);
                // A failed call adds a null entry, so the number of answers still reaches m_sent
                // and the wait can end.
                client->m_answers.push_back(reply ? std::shared_ptr<GVariant>(reply, g_variant_unref) : nullptr);
            },
            this);
    }
    // The answers of `send`, once all have come (the caller's thread runs
    // the default main context meanwhile).
    std::vector<std::shared_ptr<GVariant>> sent_answers()
    {
        // After ten seconds whatever has come is returned, so callers check the size before they
        // index.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            {
                // The lock ends with this block, before the context is iterated: the callback runs
                // on this same thread and takes the same mutex, which is not recursive.
                std::lock_guard lock(m_mutex);
                if (m_answers.size() == m_sent || std::chrono::steady_clock::now() > deadline)
                    return m_answers;
            }
            g_main_context_iteration(nullptr, FALSE);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

private:
    GDBusConnection* m_bus;
    std::size_t m_sent = 0;
    std::mutex m_mutex;
    std::vector<std::shared_ptr<GVariant>> m_answers;
};

// Stands in for the loop that drives an application: sleeps on the
// service's descriptor and runs what waits, raising "the window" when told.
class Driver {
public:
    // Keeps references to the bus, the application and the document, so all three must outlive the
    // Driver. Until it is destroyed, its thread is the one that touches the application and the
    // document for requests.
    Driver(AppBus& bus, ui::App& app, crdt::Document& document)
        : m_stop(::eventfd(0, EFD_CLOEXEC))
    {
        m_thread = std::thread([this, &bus, &app, &document] {
            // Set before the first request can run, so a test that has had an answer can rely on
            // id().
            m_id = std::this_thread::get_id();
            for (;;) {
                // Waits without a timeout: the thread wakes for a request or for the stop
                // descriptor, and uses no time in between.
                pollfd fds[2] = { { m_stop, POLLIN, 0 }, { bus.wake_fd(), POLLIN, 0 } };
                ::poll(fds, 2, -1);
                // The stop is looked at first, so requests that arrive together with it are left
                // waiting.
                if (fds[0].revents & POLLIN)
                    return;
                bus.run_pending(app, document, [this] { ++raised; });
            }
        });
    }
    ~Driver()
    {
        // An eventfd takes writes of eight bytes and stays readable until it is read, so the stop
        // is seen even if the thread is busy with a request at that moment.
        std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(m_stop, &one, sizeof one);
        // The descriptor is closed after the join, because the thread may still be polling it.
        m_thread.join();
        ::close(m_stop);
    }
    std::thread::id id() const { return m_id; }
    std::atomic<int> raised { 0 };

private:
    int m_stop;
    std::atomic<std::thread::id> m_id;
    std::thread m_thread;
};

// For states that change on another thread at no known moment. The condition is tried before the
// deadline is looked at, so one that already holds succeeds without a sleep.
bool eventually(std::function<bool()> const& done)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Each test gets a fixture, and so a bus, of its own, and names owned in one cannot disturb the
// next. The bus is a member and therefore outlives the services and clients a test body declares.
// A skip in SetUp keeps the test body from running.
class AppBusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!test_support::PrivateBus::available())
            GTEST_SKIP() << "dbus-daemon is not installed (scripts/install-deps installs it)";
        m_bus = std::make_unique<test_support::PrivateBus>();
        if (m_bus->address().empty())
            GTEST_SKIP() << "dbus-daemon did not start a private session bus";
    }
    std::string const& address() const { return m_bus->address(); }
    std::filesystem::path const& directory() const { return m_bus->directory(); }

    std::unique_ptr<AppBus> start(std::function<void()> wake = {})
    {
        return AppBus::start(app_id, host, std::move(wake), address());
    }

    std::shared_ptr<actions::ActionHost> host = testing::note_host();
    FakePublishedApp app;
    crdt::Document document;

private:
    std::unique_ptr<test_support::PrivateBus> m_bus;
};

// Method name → (in signature, out signature), as introspected.
using Signatures = std::map<std::string, std::pair<std::string, std::string>>;

// Joins the argument types in order, so two string arrays give "asas". The lists end with a null
// entry and may be null themselves when empty, hence both checks.
Signatures signatures(GDBusInterfaceInfo const* interface)
{
    Signatures out;
    for (auto** method = interface->methods; method && *method; ++method) {
        std::string in, result;
        for (auto** arg = (*method)->in_args; arg && *arg; ++arg)
            in += (*arg)->signature;
        for (auto** arg = (*method)->out_args; arg && *arg; ++arg)
            result += (*arg)->signature;
        out[(*method)->name] = { in, result };
    }
    return out;
}

// Asks the running service for its interface instead of trusting the XML in the program. If the
// call fails, its error text does not parse as XML and the result is an empty map, as it is for an
// interface that is not there.
Signatures introspected(Client const& client, char const* path, char const* interface)
{
    auto xml = client.call(path, "org.freedesktop.DBus.Introspectable", "Introspect", nullptr).text();
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml.c_str(), nullptr);
    if (!node)
        return {};
    auto* info = g_dbus_node_info_lookup_interface(node, interface);
    // The signatures are copied into strings first, since info belongs to node and goes with it.
    Signatures out = info ? signatures(info) : Signatures {};
    g_dbus_node_info_unref(node);
    return out;
}

TEST_F(AppBusTest, ServesTheShellsSearchProviderConventionAndTheInstalledInterface)
{
    // No loop runs the application in this test, so the introspection must be answered without
    // waiting for run_pending.
    auto bus = start();
    ASSERT_TRUE(bus);
    ASSERT_TRUE(bus->owns_name());
    Client client(address());
    ASSERT_TRUE(client.connected());

    // org.gnome.Shell.SearchProvider2 as the desktop shell calls it.
    Signatures const convention {
        { "GetInitialResultSet", { "as", "as" } },
        { "GetSubsearchResultSet", { "asas", "as" } },
        { "GetResultMetas", { "as", "aa{sv}" } },
        { "ActivateResult", { "sasu", "" } },
        { "LaunchSearch", { "asu", "" } },
    };
    EXPECT_EQ(introspected(client, provider_path, search_provider_interface), convention);

    GDBusNodeInfo* installed = g_dbus_node_info_new_for_xml(app_bus_introspection_xml(), nullptr);
    ASSERT_TRUE(installed);
    auto documented = signatures(g_dbus_node_info_lookup_interface(installed, app_bus_interface));
    g_dbus_node_info_unref(installed);
    // Also keeps the comparison below from passing on two empty maps.
    EXPECT_EQ(documented.size(), 9u);
    EXPECT_EQ(introspected(client, app_path, app_bus_interface), documented);
}

TEST_F(AppBusTest, RequestsRunOnTheLoopThatDrivesTheApplication)
{
    auto store = persist::in_memory();
    int stop = ::eventfd(0, EFD_CLOEXEC);
    auto bus = start();
    ASSERT_TRUE(bus);
    std::atomic<std::thread::id> loop_id;
    // The frame loop gets a thread of its own, as the client's calls block this one until the loop
    // has served them.
    std::thread loop([&] {
        loop_id = std::this_thread::get_id();
        run_headless_frames(*store, app, nullptr, stop, bus.get());
    });

    Client client(address());
    auto renamed = client.app("Invoke", g_variant_new("(sss)", "note:1", "rename", R"({"value":"From afar"})"));
    EXPECT_EQ(json::parse(renamed.text()), json::parse(R"({"kind":"test.note","sequence":1})"));
    auto resolved = client.app("Resolve", g_variant_new("(s)", "note:1"));
    EXPECT_EQ(json::parse(resolved.text())["label"], "From afar");
    auto records = json::parse(client.app("Records", g_variant_new("(tu)", 0, 0)).text());
    // Two calls came before this one, but resolving changes nothing and leaves no record; the
    // rename alone does.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["action_label"], "Rename note");

    std::uint64_t one = 1;
    ASSERT_EQ(::write(stop, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    // After the join the loop no longer uses the application or the store, so both can be read
    // from this thread.
    loop.join();
    ::close(stop);
    // Exactly one thread, the loop's, may have touched the application; the thread that received
    // the call from the bus must not appear.
    EXPECT_EQ(app.threads(), std::set<std::thread::id> { loop_id.load() });
    EXPECT_EQ(testing::read_root(store->document(), "title"), "From afar");
}

TEST_F(AppBusTest, ARequestThatChangesTheDocumentEndsTheRunSoTheNextSeesTheNextPump)
{
    std::atomic<int> woken = 0;
    auto bus = start([&] { ++woken; });
    ASSERT_TRUE(bus);
    Client client(address());
    // Sent without waiting, so that all three requests are queued before the first run. This
    // thread is the loop here, and a blocking call would never be answered.
    client.send("Invoke", g_variant_new("(sss)", "note:1", "rename", R"({"value":"One"})"));
    client.send("ListRoots", nullptr);
    client.send("Resolve", g_variant_new("(s)", "note:1"));
    // Running earlier could find the rename alone in the queue, and the test would not show that
    // it holds back the requests behind it.
    ASSERT_TRUE(eventually([&] { return bus->pending() == 3; }));
    EXPECT_EQ(woken.load(), 3);

    // The rename runs alone, and the loop owes the application a frame;
    // what reads after it waits for the next run, which changes nothing.
    EXPECT_TRUE(bus->run_pending(app, document));
    EXPECT_EQ(bus->pending(), 2u);
    EXPECT_EQ(testing::read_root(document, "title"), "One");
    EXPECT_FALSE(bus->run_pending(app, document));
    EXPECT_EQ(bus->pending(), 0u);
    // Nothing waits, so the loop's poll sleeps again.
    pollfd fd { bus->wake_fd(), POLLIN, 0 };
    // A poll with timeout 0 that returns 0 means the descriptor is not readable; left readable, it
    // would keep a polling loop spinning.
    EXPECT_EQ(::poll(&fd, 1, 0), 0);

    auto answers = client.sent_answers();
    ASSERT_EQ(answers.size(), 3u);
    for (auto const& answer : answers)
        ASSERT_TRUE(answer);
    char const* roots = nullptr;
    // The answers come in the order of the calls, so index 1 is ListRoots. Its label is the new
    // one because it ran after the rename.
    g_variant_get(answers[1].get(), "(&s)", &roots);
    EXPECT_EQ(json::parse(roots)[0]["label"], "One");
}

TEST_F(AppBusTest, StoppingAnswersTheCallsThatStillWait)
{
    auto bus = start();
    ASSERT_TRUE(bus);
    Client client(address());
    Client::Answer answer;
    auto started = std::chrono::steady_clock::now();
    // The call blocks until it is answered, and no loop serves it, so it needs a thread of its
    // own. The answer is read after the join.
    std::thread caller([&] { answer = client.app("ListRoots"); });
    ASSERT_TRUE(eventually([&] { return bus->pending() == 1; }));
    bus.reset();
    caller.join();
    EXPECT_FALSE(answer);
    EXPECT_EQ(answer.error, "org.freedesktop.DBus.Error.Failed");
    EXPECT_EQ(answer.message, "the application stopped before it answered");
    // Less than the client's own ten-second timeout, so a call that was merely given up on could
    // not pass.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST_F(AppBusTest, ASecondInstanceWaitsForTheNameAndTakesItOver)
{
    auto first = start();
    auto second = start();
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->owns_name());
    EXPECT_FALSE(second->owns_name());
    first.reset();
    // The bus hands the name on and tells the second instance by a message, so the change shows
    // some time after the reset.
    EXPECT_TRUE(eventually([&] { return second->owns_name(); }));

    Driver driver(*second, app, document);
    Client client(address());
    EXPECT_TRUE(client.app("ListRoots"));
}

TEST_F(AppBusTest, TheShellsSearchFindsDescribesAndOpensResultsWithoutQueryingOnTheLoop)
{
    auto bus = start();
    ASSERT_TRUE(bus);
    // Declared after bus, so it is destroyed first and its thread has ended before the service
    // goes.
    Driver driver(*bus, app, document);
    Client client(address());

    // Reads the string array at one position of a tuple. The iterated texts point into child, so
    // they are copied before it is released.
    auto strings = [](GVariant* value, std::size_t index) {
        std::vector<std::string> out;
        GVariant* child = g_variant_get_child_value(value, index);
        GVariantIter iter;
        g_variant_iter_init(&iter, child);
        char const* text = nullptr;
        while (g_variant_iter_next(&iter, "&s", &text))
            out.emplace_back(text);
        g_variant_unref(child);
        return out;
    };
    // The null at the end marks the length for the "^as" format, which turns a C array of strings
    // into a D-Bus one.
    char const* terms[] = { "note", "37", nullptr };
    auto initial = client.shell("GetInitialResultSet", g_variant_new("(^as)", terms));
    ASSERT_TRUE(initial) << initial.message;
    auto ids = strings(initial.value.get(), 0);
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(ids[0], search::SearchResult::identifier_for({ "note:37", "open" }));

    // The second identifier is well formed but names a note that does not exist, so it gets as far
    // as the lookup and must be dropped there without failing the whole call.
    char const* asked[] = { ids[0].c_str(),
        "\x01"
        "action\x1fnote:999#open",
        nullptr };
    auto metas = client.shell("GetResultMetas", g_variant_new("(^as)", asked));
    ASSERT_TRUE(metas) << metas.message;
    GVariant* list = g_variant_get_child_value(metas.value.get(), 0);
    ASSERT_EQ(g_variant_n_children(list), 1u); // the unknown one is left out
    GVariant* meta = g_variant_get_child_value(list, 0);
    char const* id = nullptr;
    char const* name = nullptr;
    char const* description = nullptr;
    EXPECT_TRUE(g_variant_lookup(meta, "id", "&s", &id));
    EXPECT_TRUE(g_variant_lookup(meta, "name", "&s", &name));
    EXPECT_TRUE(g_variant_lookup(meta, "description", "&s", &description));
    EXPECT_EQ(std::string(id), ids[0]);
    EXPECT_STREQ(name, "note 37");
    EXPECT_STREQ(description, "a test note");
    g_variant_unref(meta);
    g_variant_unref(list);

    char const* narrower[] = { "note", "12", nullptr };
    // These pointers refer to the strings in ids, which must stay unchanged until the call has
    // been built.
    std::vector<char const*> previous;
    for (auto const& one : ids)
        previous.push_back(one.c_str());
    previous.push_back(nullptr);
    auto sub = client.shell("GetSubsearchResultSet", g_variant_new("(^as^as)", previous.data(), narrower));
    ASSERT_TRUE(sub);
    auto narrowed = strings(sub.value.get(), 0);
    ASSERT_FALSE(narrowed.empty());
    EXPECT_EQ(narrowed[0], search::SearchResult::identifier_for({ "note:12", "open" }));

    EXPECT_TRUE(client.shell("ActivateResult", g_variant_new("(s^asu)", narrowed[0].c_str(), narrower, 0u)));
    char const* launched[] = { "note", "33", nullptr };
    EXPECT_TRUE(client.shell("LaunchSearch", g_variant_new("(^asu)", launched, 0u)));
    // Activating opens the result that was named, while launching a search opens the one that fits
    // its terms, here note 33. Each of the two also raises the window once.
    EXPECT_EQ(app.opened_notes(), (std::vector<std::string> { "note:12", "note:33" }));
    EXPECT_EQ(driver.raised.load(), 2);

    // This identifier lacks the \x01action\x1f mark, so it is refused with an error, and the
    // window count stays at 2.
    auto unknown = client.shell("ActivateResult", g_variant_new("(s^asu)", "note:1#open", narrower, 0u));
    EXPECT_EQ(unknown.error, "so.vuma.App1.Error.UnknownResult");
    EXPECT_EQ(driver.raised.load(), 2);

    auto const* notes = static_cast<testing::NoteProvider const*>(app.provider.get());
    EXPECT_FALSE(notes->queried_on(driver.id()));
    // Without this the check above would also pass if the provider had never been asked at all.
    EXPECT_TRUE(notes->queried());
}

TEST_F(AppBusTest, NoOtherUserCanReachTheBus)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "trying another user's call needs root to become that user";
    char* setpriv = g_find_program_in_path("setpriv");
    char* gdbus = g_find_program_in_path("gdbus");
    bool tools = setpriv && gdbus;
    g_free(setpriv);
    g_free(gdbus);
    if (!tools)
        GTEST_SKIP() << "needs setpriv (util-linux) and gdbus (libglib2.0-bin)";
    auto bus = start();
    ASSERT_TRUE(bus);
    Driver driver(*bus, app, document);
    // The socket is reachable for everyone, as a session bus's is: only the
    // bus's own check of the caller's user stands in the way.
    std::filesystem::permissions(directory(),
        std::filesystem::perms::owner_all | std::filesystem::perms::group_exec | std::filesystem::perms::others_exec);

    // Runs the same gdbus call with an optional command in front that changes the user. Returns
    // whether it exited successfully, and its output from both streams for the failure message.
    auto call_as = [&](std::vector<std::string> user) {
        std::vector<std::string> argv = std::move(user);
        for (char const* part : { "gdbus", "call", "--address" })
            argv.emplace_back(part);
        argv.push_back(address());
        for (char const* part : { "--dest", app_id, "--object-path", app_path, "--method", "so.vuma.App1.ListRoots" })
            argv.emplace_back(part);
        // Filled once argv is complete, as a later append could move the strings and leave these
        // pointers dangling.
        std::vector<char*> raw;
        for (auto& part : argv)
            raw.push_back(part.data());
        raw.push_back(nullptr);
        int status = -1;
        char* out = nullptr;
        char* err = nullptr;
        bool ran = g_spawn_sync(nullptr, raw.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err,
            &status, nullptr);
        std::string said = std::string(out ? out : "") + std::string(err ? err : "");
        g_free(out);
        g_free(err);
        return std::pair { ran && g_spawn_check_wait_status(status, nullptr), said };
    };
    // The same call as the current user has to succeed first; otherwise the refusal below could
    // come from a wrong command line instead of the other user.
    auto [as_me, mine] = call_as({});
    EXPECT_TRUE(as_me) << mine;
    auto [as_nobody, theirs] = call_as({ "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups" });
    EXPECT_FALSE(as_nobody) << theirs;
}

TEST(AppBusAddress, TheSessionBusIsTheEnvironmentsOrTheRuntimeSocketAndNeverOneStartedForUs)
{
    test_support::TempDir runtime;
    // Starts with no address in the environment and an empty runtime directory, so neither source
    // can offer a bus.
    test_support::ScopedEnv env { { "DBUS_SESSION_BUS_ADDRESS", std::nullopt },
        { "XDG_RUNTIME_DIR", runtime.path().string() } };
    EXPECT_EQ(session_bus_address(), std::nullopt);
    EXPECT_EQ(AppBus::start(app_id, testing::note_host(), {}), nullptr);

    // A plain file is not a bus.
    test_support::write_file(runtime / "bus", "");
    EXPECT_EQ(session_bus_address(), std::nullopt);
    std::filesystem::remove(runtime / "bus");

    int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listening, 0);
    sockaddr_un where {};
    where.sun_family = AF_UNIX;
    std::string socket_path = (runtime / "bus").string();
    // Strictly less, so at least one zero byte of the cleared structure remains to end the path.
    ASSERT_LT(socket_path.size(), sizeof where.sun_path);
    std::copy(socket_path.begin(), socket_path.end(), where.sun_path);
    // Binding creates the socket file, and nothing ever listens on it: the address must be found
    // from the file's kind, without connecting.
    ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
    EXPECT_EQ(session_bus_address(), "unix:path=" + socket_path);

    // The runtime socket still exists at this point, so this shows that the environment's address
    // takes precedence and is passed on as written.
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/elsewhere");
    EXPECT_EQ(session_bus_address(), "unix:path=/elsewhere");
    ::close(listening);
}

TEST(AppBusAddress, ABusThatCannotBeReachedMeansNoServiceAndOneLine)
{
    test_support::TempDir nowhere;
    ::testing::internal::CaptureStderr();
    // The address is well formed, but the directory is empty, so connecting fails at once. The
    // start must then return null and report it on stderr in a single line.
    auto bus = AppBus::start(app_id, testing::note_host(), {}, "unix:path=" + (nowhere / "no-bus").string());
    std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(bus, nullptr);
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("cannot reach the session bus"), std::string::npos) << said;
}

} // namespace
} // namespace shell
