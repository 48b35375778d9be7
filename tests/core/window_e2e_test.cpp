// The real program under a virtual X server: a message typed into the
// window and sent with Enter is in the document the program saved.
// Needs Xvfb and xdotool; every child is killed when the test ends.

#include "src/core/data_dir.h"
#include "src/core/document_store_hook.h"
#include "src/core/local_identity.h"
#include "src/document/readers.h"
#include "tests/support/child_process.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/virtual_display.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <thread>

#include <sys/stat.h>

#ifndef VUMA_CHAT_PROGRAM
#error "VUMA_CHAT_PROGRAM names the program under test"
#endif

namespace core {
namespace {

using namespace std::chrono_literals;

using test_support::Child;
using test_support::on_path;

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

    test_support::TempDir dir;
    std::vector<std::string> env;
};

TEST_F(WindowEndToEnd, TypedMessageIsInTheSavedDocument)
{
    if (!on_path("Xvfb") || !on_path("xdotool"))
        GTEST_SKIP() << "Xvfb and xdotool are needed";

    std::vector<std::string> base_env { "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin") };
    test_support::VirtualDisplay xvfb(base_env);
    std::string display = xvfb.name();
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";

    auto data = dir / "data";
    auto runtime = dir / "run";
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    // No desktop session: the program keeps its media on the simulated
    // transport, and nothing reaches this user's own data.
    env = base_env;
    env.push_back("DISPLAY=" + display);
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
