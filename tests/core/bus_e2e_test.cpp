// The real program, headless on a fresh data directory, driven over a
// private session bus the way other software drives it: with vuma-chatctl
// and with gdbus, each a process of its own.

#include "tests/support/private_bus.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

// Starts the headless program as a child process on a private bus and judges it only by what other
// child processes print and how they exit. SetUp builds one environment and hands it to the
// program and to the tools that call it, which is how they meet on the same bus and files.
// start_app returns normally once a call has been answered and stop_app waits for the end, so
// calling stop_app and then start_app restarts the program on the same data. The answer to an
// action carries a sequence number, and the tests use it to find the matching record and the ids
// inside it.
extern char** environ;

namespace {

using nlohmann::json;
using test_support::PrivateBus;
using test_support::TempDir;

struct Ran {
    int status = -1; // exit status; -1 when it did not run or was killed
    std::string out;
    std::string err;
};

// Blocks until the child has ended. The given env replaces the whole environment instead of adding
// to it. argv is taken by value because the pointers handed to GLib must be writable and point
// into strings that outlive the call. If nothing could be started, status stays -1 and both texts
// are empty.
Ran run(std::vector<std::string> argv, std::vector<std::string> const& env)
{
    std::vector<char*> args;
    for (auto& arg : argv)
        args.push_back(arg.data());
    // GLib finds the end of both arrays by their null entry, not by a length.
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (auto const& entry : env)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    Ran ran;
    char* out = nullptr;
    char* err = nullptr;
    int wait = 0;
    // True means only that the child was started and waited for, not that it succeeded. A child
    // ended by a signal fails WIFEXITED and so leaves status at -1.
    if (g_spawn_sync(nullptr, args.data(), envp.data(), G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err, &wait,
            nullptr)) {
        ran.out = out ? out : "";
        ran.err = err ? err : "";
        if (WIFEXITED(wait))
            ran.status = WEXITSTATUS(wait);
    }
    // Both pointers began as null and g_free accepts null, so this also holds when the spawn
    // failed.
    g_free(out);
    g_free(err);
    // Drops one line end at most, from out only: "{}\n" becomes "{}", while err keeps its own.
    if (!ran.out.empty() && ran.out.back() == '\n')
        ran.out.pop_back();
    return ran;
}

class BusEndToEnd : public ::testing::Test {
protected:
    // GTEST_SKIP returns from here and the test body does not run, but TearDown still does;
    // stop_app then finds no child and returns at once.
    void SetUp() override
    {
        if (!PrivateBus::available())
            GTEST_SKIP() << "dbus-daemon is not installed (scripts/install-deps installs it)";
        char* gdbus = g_find_program_in_path("gdbus");
        bool have_gdbus = gdbus != nullptr;
        // The path is allocated by GLib, so it is released before the skip below can return. Only
        // whether it was found matters.
        g_free(gdbus);
        if (!have_gdbus)
            GTEST_SKIP() << "gdbus is not installed (libglib2.0-bin)";
        m_bus = std::make_unique<PrivateBus>();
        if (m_bus->address().empty())
            GTEST_SKIP() << "dbus-daemon did not start a private session bus";

        for (char const* dir : { "data", "home", "xdg-data", "xdg-config", "xdg-cache", "runtime", "attach" })
            std::filesystem::create_directories(m_dir / dir);
        // Replaces the whole mode, leaving nothing for group and others, as a runtime directory
        // must belong to its user alone.
        std::filesystem::permissions(m_dir / "runtime", std::filesystem::perms::owner_all);
        // This machine's environment, less what would reach outside the
        // test: its desktop, its bus, its peers and its files.
        for (char** entry = environ; *entry; ++entry) {
            std::string_view text = *entry;
            bool ours = false;
            // These are prefixes. A name ending in "=" drops exactly one variable, so "HOME=/x"
            // goes and "HOMEPAGE=/x" stays, while "VUMA_" and "XDG_" drop whole families. PATH is
            // kept, which the children may need.
            for (char const* name : { "DBUS_SESSION_BUS_ADDRESS=", "VUMA_", "XDG_",
                     "HOME=", "USER=", "USERNAME=", "DISPLAY=", "WAYLAND_DISPLAY=" })
                ours = ours || text.starts_with(name);
            if (!ours)
                m_env.emplace_back(text);
        }
        // The inherited values were dropped above, so each name added here occurs once and no
        // child can pick up an older duplicate. DISPLAY and WAYLAND_DISPLAY are not put back,
        // leaving the children without a desktop to reach.
        m_env.push_back("DBUS_SESSION_BUS_ADDRESS=" + m_bus->address());
        m_env.push_back("VUMA_CHAT_DATA=" + (m_dir / "data").string());
        m_env.push_back("VUMA_CHAT_ATTACH_DIR=" + (m_dir / "attach").string());
        m_env.push_back("HOME=" + (m_dir / "home").string());
        m_env.push_back("XDG_DATA_HOME=" + (m_dir / "xdg-data").string());
        m_env.push_back("XDG_CONFIG_HOME=" + (m_dir / "xdg-config").string());
        m_env.push_back("XDG_CACHE_HOME=" + (m_dir / "xdg-cache").string());
        m_env.push_back("XDG_RUNTIME_DIR=" + (m_dir / "runtime").string());
        m_env.push_back("USER=tester");
        start_app();
    }

    void TearDown() override { stop_app(); }

    // Polls with ListRoots until it succeeds. There are three ways out: an answer, a child that
    // has ended, or 60 seconds gone. The ASSERT macros return without a value, so this must be
    // void; a failure during SetUp keeps the test body from running.
    void start_app()
    {
        std::string program = VUMA_CHAT_PROGRAM;
        char* argv[] = { program.data(), const_cast<char*>("--headless"), nullptr };
        std::vector<char*> envp;
        for (auto const& entry : m_env)
            envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
        // G_SPAWN_DO_NOT_REAP_CHILD keeps the program a direct child that this process waits for
        // itself. Without it GLib would reap the child, and waitpid here and in stop_app could not
        // follow it.
        ASSERT_TRUE(
            g_spawn_async(nullptr, argv, envp.data(), G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &m_app, nullptr));
        // Answering means the name is owned and the first pump has run.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            if (ctl({ "ListRoots" }).status == 0)
                return;
            int status = 0;
            // With WNOHANG, 0 means the child is still running. A child that crashed on startup
            // gives its pid instead, so the test fails at once and does not sit out the deadline.
            ASSERT_EQ(::waitpid(m_app, &status, WNOHANG), 0) << "the program ended before it answered";
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the program never answered on the bus";
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    // Stops the program as the session would (SIGTERM); its exit status.
    int stop_app()
    {
        // Makes a second call harmless: a test may stop the program itself, and TearDown calls
        // this again afterwards.
        if (m_app <= 0)
            return -1;
        ::kill(m_app, SIGTERM);
        int status = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Gives the program 30 seconds to end by itself, then kills it and waits without a limit,
        // since SIGKILL cannot be ignored. Only a normal exit gives a status; an end by either
        // signal gives -1. A test expecting 0 therefore demands that the program handles SIGTERM
        // and exits.
        while (::waitpid(m_app, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(m_app, SIGKILL);
                ::waitpid(m_app, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        g_spawn_close_pid(m_app);
        // Zero stands for no running child, and start_app fills it in again on a restart.
        m_app = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    Ran ctl(std::vector<std::string> args)
    {
        args.insert(args.begin(), VUMA_CHATCTL_PROGRAM);
        return run(std::move(args), m_env);
    }
    // A call that must succeed; its JSON answer.
    json ok(std::vector<std::string> args)
    {
        // Copied first, because args is moved away on the next line and the failure messages still
        // need the method name.
        auto what = args.front();
        auto ran = ctl(std::move(args));
        EXPECT_EQ(ran.status, 0) << what << ": " << ran.err;
        // With exceptions off, text that is not JSON yields a discarded value, so the failure can
        // be reported along with the text. These are EXPECT checks: the caller goes on and
        // receives whatever was parsed.
        json answer = json::parse(ran.out, nullptr, false);
        EXPECT_FALSE(answer.is_discarded()) << what << ": " << ran.out;
        return answer;
    }
    // The method is given by its full name, interface included. Each entry of args is one
    // parameter, written as gdbus reads it: arrays and escapes are GVariant text.
    Ran gdbus(std::string const& path, std::string const& method, std::vector<std::string> args)
    {
        std::vector<std::string> argv { "gdbus", "call", "--address", m_bus->address(), "--dest", "so.vuma.chat",
            "--object-path", path, "--method", method };
        argv.insert(argv.end(), args.begin(), args.end());
        return run(std::move(argv), m_env);
    }

    // A vector of JSON values compares element by element, so two calls can be checked for equal
    // content and equal order.
    std::vector<json> records() { return ok({ "Records", "0", "0" }).get<std::vector<json>>(); }

    // Creates a channel in the home workspace through the bus; its id.
    std::string create_channel(std::string const& name)
    {
        auto created = ok({ "Invoke", "chat.workspace:ws_home", "new-channel", json { { "value", name } }.dump() });
        EXPECT_EQ(created["kind"], "chat.action");
        // The answer to the action has a sequence but not the new id. The id is read from the
        // CreateChannel record with that same sequence, which also holds if other records were
        // written in between.
        for (auto const& record : records()) {
            if (record["sequence"] == created["sequence"])
                return record["action"]["value"]["CreateChannel"]["id"];
        }
        ADD_FAILURE() << "no record of the new channel";
        return {};
    }

private:
    // Members are destroyed in reverse order, so the bus goes before the directory. TearDown has
    // stopped the program by then.
    TempDir m_dir;
    std::unique_ptr<PrivateBus> m_bus;
    std::vector<std::string> m_env;
    GPid m_app = 0;
};

TEST_F(BusEndToEnd, ChannelMessageMentionReactionSearchRevealAndRecordsThroughTheBus)
{
    auto roots = ok({ "ListRoots" });
    ASSERT_GE(roots.size(), 2u);
    EXPECT_EQ(roots[0]["address"], "chat.workspace:ws_home");
    EXPECT_EQ(roots[0]["label"], "My Workspace");
    auto const& people = roots.back();
    ASSERT_EQ(people["address"], "chat.people");
    ASSERT_EQ(people["children"].size(), 1u);
    std::string me = people["children"][0]["label"];
    // Cuts off the 12 characters of "chat.person:", leaving the bare id that the mention is
    // compared with below.
    std::string my_id = people["children"][0]["address"].get<std::string>().substr(std::string("chat.person:").size());

    std::string channel = create_channel("design review");
    ASSERT_FALSE(channel.empty());
    auto resolved = ok({ "Resolve", "chat.channel:" + channel });
    EXPECT_EQ(resolved["label"], "# design review");
    // Keyed by name, so the order in which the channel lists its actions does not matter. A
    // missing action reads as null and fails the comparisons.
    std::map<std::string, json> actions;
    for (auto const& action : resolved["actions"])
        actions[action["name"]] = action;
    EXPECT_EQ(actions["delete"]["destructive"], true);
    EXPECT_EQ(actions["post"]["destructive"], false);
    EXPECT_EQ(actions["post"]["parameter"]["label"], "Message");

    // Open it as the user would, then post with a mention of the user.
    EXPECT_EQ(ok({ "Invoke", "chat.channel:" + channel, "open" })["outcome"], "Handled");
    // The mention is plain text here. The record must show that the program resolved the name to
    // the user's id and still kept the text unchanged.
    std::string text = "Agenda for @" + me + ": the kettle budget";
    auto posted = ok({ "Invoke", "chat.channel:" + channel, "post", json { { "value", text } }.dump() });
    std::string message;
    for (auto const& record : records()) {
        if (record["sequence"] != posted["sequence"])
            continue;
        auto const& send = record["action"]["value"]["SendMessage"];
        message = send["id"];
        EXPECT_EQ(send["text"], text);
        ASSERT_EQ(send["mentions"].size(), 1u);
        EXPECT_EQ(send["mentions"][0]["user"], my_id);
        EXPECT_EQ(record["action_label"], "Post message");
        EXPECT_EQ(record["target"]["address"], "chat.channel:" + channel);
    }
    // Still empty if no record had the post's sequence, in which case the checks inside the loop
    // never ran.
    ASSERT_FALSE(message.empty());

    ok({ "Invoke", "chat.message:" + message, "react", R"({"value":"👍"})" });
    auto shown = ok({ "Resolve", "chat.message:" + message });
    EXPECT_EQ(shown["label"], me + ": " + text);
    ASSERT_EQ(shown["children"].size(), 1u);
    // A reaction's address joins the message id and the emoji, and its label ends in the count,
    // here 1.
    EXPECT_EQ(shown["children"][0]["address"], "chat.reaction:" + message + ":👍");
    EXPECT_EQ(shown["children"][0]["label"], "👍 · 1");

    auto found = ok({ "Search", "kettle budget" });
    auto const& results = found["providers"][0]["results"];
    ASSERT_FALSE(results.empty());
    EXPECT_EQ(results[0]["resource"], "chat.message:" + message);
    EXPECT_EQ(results[0]["group"], "Messages");

    EXPECT_EQ(ok({ "Invoke", "chat.message:" + message, "open" })["outcome"], "Handled");

    // The window followed the "open": the conversation it showed had a new
    // message at the bottom, so its next frame marked it read.
    auto newest = ok({ "Records", posted["sequence"].dump() + "", "0" });
    bool marked = false;
    for (auto const& record : newest) {
        auto const& mark = record["action"]["value"]["MarkRead"];
        // Other kinds of record have no MarkRead object and are passed over. One match anywhere is
        // enough, and its count is 1 because the channel holds a single message.
        marked = marked || (mark.is_object() && mark["channel"] == channel && mark["count"] == 1);
    }
    EXPECT_TRUE(marked) << newest.dump();

    // What the bus wrote is in the file: a restart finds it.
    EXPECT_EQ(stop_app(), 0);
    start_app();
    auto again = ok({ "Resolve", "chat.message:" + message });
    // The reaction has to survive the restart as well as the message.
    EXPECT_EQ(again["children"].size(), 1u);
}

TEST_F(BusEndToEnd, BadTextAnUnknownAddressAndARefusedActionAnswerTheirErrorAndChangeNothing)
{
    std::string channel = create_channel("ops");
    ok({ "Invoke", "chat.channel:" + channel, "post", R"({"value":"first"})" });
    // Taken after a channel and a message exist, so the comparison at the end has real content to
    // protect.
    auto before_records = records();
    auto before_channel = ok({ "Resolve", "chat.channel:" + channel });
    auto before_roots = ok({ "ListRoots" });

    struct Case {
        std::vector<std::string> call;
        std::string error; // what vuma-chatctl prints, after its name
    };
    std::string open = json { { "OpenChannel", { { "workspace", "ws_home" }, { "channel", channel } } } }.dump();
    Case const cases[] = {
        { { "Dispatch", "chat.action", R"({"AddReaction":{"channel":)" },
            "InvalidAction: cannot decode chat.action: " },
        { { "Dispatch", "chat.action", R"({"DeleteChannel":{}})" },
            "InvalidAction: cannot decode chat.action: missing field `id`" },
        { { "Invoke", "chat.channel:" + channel, "post", "not json" },
            "InvalidArgs: arguments must be a JSON object of texts" },
        { { "Resolve", "chat.channel:c_nowhere" }, "UnknownResource: no resource at \"chat.channel:c_nowhere\"" },
        { { "Invoke", "chat.message:m_nowhere", "react", R"({"value":"👍"})" },
            "UnknownResource: no resource at \"chat.message:m_nowhere\"" },
        { { "Invoke", "chat.channel:" + channel, "shred" },
            "UnknownAction: unknown action of chat.channel: chat.channel:" + channel + " has no action shred" },
        { { "Perform", "chat.operation", open, "Effect" },
            "OperationFailed: Chat navigation requires a View operation" },
        { { "Invoke", "chat.channel:" + channel, "attach", R"({"value":""})" },
            "OperationFailed: attachment path is empty" },
        { { "Perform", "chat.operation",
              R"({"RevealMessage":{"workspace":"ws_home","channel":")" + channel + R"(","message":"m_nowhere"}})",
              "View" },
            "OperationFailed: message no longer exists" },
    };
    // rfind with position 0 returns 0 only when the text begins with the expected error. The first
    // case thus fixes the wording up to the colon and leaves the decoder's own details open.
    // Standard output must stay empty, so a script cannot mistake an error for an answer.
    for (auto const& c : cases) {
        auto ran = ctl(c.call);
        EXPECT_EQ(ran.status, 1) << c.call[0] << " " << c.call[1];
        EXPECT_EQ(ran.err.rfind("vuma-chatctl: " + c.error, 0), 0u) << ran.err;
        EXPECT_TRUE(ran.out.empty()) << ran.out;
    }
    // gdbus sees the same error, by its full name.
    auto raw = gdbus("/so/vuma/chat", "so.vuma.App1.Dispatch", { "chat.action", "{" });
    EXPECT_NE(raw.status, 0);
    EXPECT_NE(raw.err.find("so.vuma.App1.Error.InvalidAction"), std::string::npos) << raw.err;

    // Compares complete answers, so a record, message or root added by any failed call above would
    // show.
    EXPECT_EQ(records(), before_records);
    EXPECT_EQ(ok({ "Resolve", "chat.channel:" + channel }), before_channel);
    EXPECT_EQ(ok({ "ListRoots" }), before_roots);
}

TEST_F(BusEndToEnd, TheShellsSearchProviderFindsTheMessageAndOpensIt)
{
    std::string channel = create_channel("kitchen");
    auto posted = ok({ "Invoke", "chat.channel:" + channel, "post", R"({"value":"who took the blue kettle"})" });
    std::string message;
    for (auto const& record : records()) {
        if (record["sequence"] == posted["sequence"])
            message = record["action"]["value"]["SendMessage"]["id"];
    }
    ASSERT_FALSE(message.empty());

    std::string provider = "/so/vuma/chat/SearchProvider";
    auto initial = gdbus(provider, "org.gnome.Shell.SearchProvider2.GetInitialResultSet", { "['blue', 'kettle']" });
    ASSERT_EQ(initial.status, 0) << initial.err;
    // A search result names an action on a resource: the message address followed by "#open".
    std::string open = "chat.message:" + message + "#open";
    EXPECT_NE(initial.out.find(open), std::string::npos) << initial.out;

    // The identifier as GVariant text: U+0001 "action" U+001F address.
    std::string identifier = "'\\u0001action\\u001f" + open + "'";
    auto metas = gdbus(provider, "org.gnome.Shell.SearchProvider2.GetResultMetas", { "[" + identifier + "]" });
    ASSERT_EQ(metas.status, 0) << metas.err;
    // Metadata values are variants, which gdbus prints in angle brackets. The name must be the
    // whole message text, while for the description only a string is required.
    EXPECT_NE(metas.out.find("'name': <'who took the blue kettle'>"), std::string::npos) << metas.out;
    EXPECT_NE(metas.out.find("'description': <'"), std::string::npos) << metas.out;

    // Takes the bare identifier, where GetResultMetas takes an array of them. The method returns
    // nothing, so the exit status is all there is to check.
    auto activated = gdbus(provider, "org.gnome.Shell.SearchProvider2.ActivateResult",
        { identifier, "['blue', 'kettle']", "0" });
    EXPECT_EQ(activated.status, 0) << activated.err;
    auto launched = gdbus(provider, "org.gnome.Shell.SearchProvider2.LaunchSearch", { "['kettle']", "0" });
    EXPECT_EQ(launched.status, 0) << launched.err;
}

} // namespace
