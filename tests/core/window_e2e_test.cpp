// The real program under a virtual X server: a message typed into the
// window and sent with Enter is in the document the program saved.
// Needs Xvfb and xdotool; every child is killed when the test ends.

#include "src/core/data_dir.h"
#include "src/core/document_store_hook.h"
#include "src/core/local_identity.h"
#include "src/document/readers.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef VUMA_CHAT_PROGRAM
#error "VUMA_CHAT_PROGRAM names the program under test"
#endif

namespace core {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool on_path(std::string const& program)
{
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find(':', start);
        auto dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0)
            return true;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return false;
}

// A child process with its own environment and, optionally, a pipe on its
// standard output; killed and reaped when it goes out of scope.
class Child {
public:
    Child(std::vector<std::string> argv, std::vector<std::string> const& env, bool capture_output = false,
        int pass_fd = -1)
    {
        int out[2] = { -1, -1 };
        if (capture_output && ::pipe2(out, O_CLOEXEC) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::setpgid(0, 0);
            if (capture_output)
                ::dup2(out[1], STDOUT_FILENO);
            if (pass_fd >= 0)
                ::fcntl(pass_fd, F_SETFD, 0); // keep it open across exec
            std::vector<char*> args;
            for (auto& a : argv)
                args.push_back(a.data());
            args.push_back(nullptr);
            std::vector<std::string> envs = env;
            std::vector<char*> envp;
            for (auto& e : envs)
                envp.push_back(e.data());
            envp.push_back(nullptr);
            ::execvpe(args[0], args.data(), envp.data());
            ::_exit(127);
        }
        if (capture_output) {
            ::close(out[1]);
            m_out = out[0];
        }
    }
    ~Child()
    {
        if (m_out >= 0)
            ::close(m_out);
        if (m_pid > 0 && !m_status) {
            ::kill(-m_pid, SIGKILL);
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    Child(Child const&) = delete;
    Child& operator=(Child const&) = delete;

    pid_t pid() const { return m_pid; }

    // The exit status once the child ended within `timeout`.
    std::optional<int> wait_for(std::chrono::milliseconds timeout)
    {
        auto deadline = Clock::now() + timeout;
        while (!m_status) {
            int status = 0;
            pid_t got = ::waitpid(m_pid, &status, WNOHANG);
            if (got == m_pid) {
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (got < 0 || Clock::now() >= deadline)
                return std::nullopt;
            std::this_thread::sleep_for(20ms);
        }
        return m_status;
    }

    // What the child wrote to its standard output within `timeout`.
    std::string read_output(std::chrono::milliseconds timeout)
    {
        std::string text;
        auto deadline = Clock::now() + timeout;
        while (m_out >= 0 && Clock::now() < deadline) {
            pollfd p { m_out, POLLIN, 0 };
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (::poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 1))) <= 0)
                break;
            char buffer[256];
            auto n = ::read(m_out, buffer, sizeof buffer);
            if (n <= 0)
                break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    std::optional<int> m_status;
};

class WindowEndToEnd : public ::testing::Test {
protected:
    // Runs one xdotool command on the virtual display and returns its
    // output; an empty optional when it failed or hung.
    std::optional<std::string> xdotool(std::vector<std::string> args, std::chrono::milliseconds timeout = 10s)
    {
        args.insert(args.begin(), "xdotool");
        Child child(args, env, true);
        auto out = child.read_output(timeout);
        auto status = child.wait_for(1s);
        if (!status || *status != 0)
            return std::nullopt;
        return out;
    }

    void TearDown() override
    {
        if (display_pipe[0] >= 0)
            ::close(display_pipe[0]);
    }

    test_support::TempDir dir;
    std::vector<std::string> env;
    int display_pipe[2] = { -1, -1 };
};

TEST_F(WindowEndToEnd, TypedMessageIsInTheSavedDocument)
{
    if (!on_path("Xvfb") || !on_path("xdotool"))
        GTEST_SKIP() << "Xvfb and xdotool are needed";

    // Xvfb picks a free display number itself and reports it on a pipe.
    ASSERT_EQ(::pipe2(display_pipe, O_CLOEXEC), 0);
    std::vector<std::string> base_env { "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin") };
    Child xvfb({ "Xvfb", "-displayfd", std::to_string(display_pipe[1]), "-screen", "0", "1280x800x24", "-nolisten",
                   "tcp", "-noreset" },
        base_env, false, display_pipe[1]);
    ::close(display_pipe[1]);
    std::string display;
    {
        pollfd p { display_pipe[0], POLLIN, 0 };
        char buffer[32] = {};
        if (::poll(&p, 1, 15000) > 0) {
            auto n = ::read(display_pipe[0], buffer, sizeof buffer - 1);
            if (n > 0)
                display = std::string(buffer, static_cast<std::size_t>(n));
        }
        // The read end stays open while the server runs: Xvfb writes the
        // number again when it resets and ends itself when it cannot.
    }
    while (!display.empty() && (display.back() == '\n' || display.back() == ' '))
        display.pop_back();
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";

    auto data = dir / "data";
    auto runtime = dir / "run";
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    // No desktop session: the program keeps its media on the simulated
    // transport, and nothing reaches this user's own data.
    env = base_env;
    env.push_back("DISPLAY=:" + display);
    env.push_back("VUMA_CHAT_DATA=" + data.string());
    env.push_back("XDG_RUNTIME_DIR=" + runtime.string());
    env.push_back("HOME=" + dir.path().string());
    env.push_back("XDG_DATA_HOME=" + (dir / "share").string());
    env.push_back("SDL_VIDEODRIVER=x11");
    env.push_back("USER=e2e");

    Child app({ VUMA_CHAT_PROGRAM }, env);
    ASSERT_GT(app.pid(), 0);
    auto found = xdotool({ "search", "--sync", "--onlyvisible", "--name", "so.vuma.chat" }, 30s);
    ASSERT_TRUE(found) << "no window appeared";
    std::string window = found->substr(0, found->find('\n'));
    ASSERT_FALSE(window.empty());

    // The program started itself again with its heap on huge pages, where
    // the system has them: same process, window up.
    {
        std::ifstream thp("/sys/kernel/mm/transparent_hugepage/enabled");
        std::string mode;
        std::getline(thp, mode);
        std::ifstream environ("/proc/" + std::to_string(app.pid()) + "/environ", std::ios::binary);
        std::string variables((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
        bool asked = variables.find("GLIBC_TUNABLES=glibc.malloc.hugetlb=1") != std::string::npos;
        if (mode.empty() || mode.find("[never]") != std::string::npos)
            EXPECT_FALSE(asked) << "huge pages are off here";
        else
            EXPECT_TRUE(asked);
    }

    // No window manager: focus the window directly, then click into the
    // composer (76 px tall at the bottom of the 800-px window).
    // The window may be found a moment before it can take focus.
    bool focused = false;
    for (int attempt = 0; attempt < 25 && !focused; ++attempt) {
        focused = xdotool({ "windowfocus", "--sync", window }, 2s).has_value();
        if (!focused)
            std::this_thread::sleep_for(200ms);
    }
    ASSERT_TRUE(focused);
    ASSERT_TRUE(xdotool({ "mousemove", "--window", window, "700", "750", "click", "1" }));
    // The first key after focusing may be swallowed: a throwaway
    // character, erased again.
    ASSERT_TRUE(xdotool({ "type", "--delay", "30", "x" }));
    ASSERT_TRUE(xdotool({ "key", "BackSpace" }));
    std::string message = "hello from the virtual display";
    ASSERT_TRUE(xdotool({ "type", "--delay", "30", message }));
    ASSERT_TRUE(xdotool({ "key", "Return" }));
    // The program saves after every frame. On a busy machine it may still
    // be working through the typed keys: wait until the file stops growing.
    std::this_thread::sleep_for(1500ms);
    std::error_code ignored;
    auto size = std::filesystem::file_size(data / document_file_name, ignored);
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(500ms);
        auto now = std::filesystem::file_size(data / document_file_name, ignored);
        if (now == size)
            break;
        size = now;
    }

    // Without a window manager there is no close button: SIGTERM reaches
    // the program as the window system's quit request.
    ::kill(app.pid(), SIGTERM);
    auto status = app.wait_for(20s);
    ASSERT_TRUE(status) << "the program did not end";
    EXPECT_EQ(*status, 0);

    test_support::ScopedEnv scoped { { "VUMA_CHAT_DATA", data.string() }, { "HOME", dir.path().string() },
        { "XDG_DATA_HOME", (dir / "share").string() } };
    auto store = open_document_store(persist::AppKey { "so.vuma.chat" }, persist::Options {});
    ASSERT_TRUE(store);
    EXPECT_EQ((*store)->path(), data / document_file_name);
    auto messages = document::read_messages((*store)->document(), "c_general");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, message);
    EXPECT_EQ(document::read_draft((*store)->document(), load_local_identity().user_id, "c_general"), "");
}

} // namespace
} // namespace core
