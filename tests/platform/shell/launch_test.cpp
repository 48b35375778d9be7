/*
 * Runs command lines through run_with_arguments and checks the exit status along with what reaches
 * the callbacks of a LaunchDescription. The screenshot tests put a recording writer in the
 * description, so they compare parsed requests and draw nothing. The other tests take the window
 * path with no display set and the headless path with an in-memory store. Those two change the
 * environment and the signal mask of the whole test process or thread, so each puts the old state
 * back before it ends.
 */
#include "src/platform/actions/action_host.h"
#include "src/platform/persist/document_store.h"
#include "src/platform/shell/app/app.h"
#include "src/platform/shell/launch.h"
#include "src/platform/ui/app.h"
#include "src/platform/ui/theme.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <pthread.h>

namespace shell {
namespace {

// The writer made by description() captures this, so a Recorder must stay in place and outlive the
// description built from it.
struct Recorder {
    std::vector<ScreenshotRequest> requests;
    LaunchDescription description()
    {
        LaunchDescription d;
        d.app_id = "so.vuma.test";
        d.screenshot_scenes = { "narrow", "history", "broken" };
        d.screenshot_writer = [this](ScreenshotRequest const& r) -> base::Result<void, std::string> {
            // Recorded before the failure is decided, so a failing scene still counts as a
            // request.
            requests.push_back(r);
            if (r.scene == "broken")
                return base::unexpected(std::string("layout failed"));
            return {};
        };
        return d;
    }
};

TEST(Launch, OneScreenshotBuildsTheRequest)
{
    Recorder rec;
    auto d = rec.description();
    EXPECT_EQ(run_with_arguments(d,
                  { "--screenshot", "history", "--output", "out/h.png", "--size", "800x600", "--scale", "1.5" }),
        0);
    ASSERT_EQ(rec.requests.size(), 1u);
    auto const& r = rec.requests[0];
    EXPECT_EQ(r.scene, "history");
    EXPECT_EQ(r.output, std::filesystem::path("out/h.png"));
    ASSERT_TRUE(r.explicit_size);
    EXPECT_EQ(r.explicit_size->width, 800);
    EXPECT_EQ(r.explicit_size->height, 600);
    EXPECT_FLOAT_EQ(r.theme.scale, 1.5f);
    EXPECT_FLOAT_EQ(shot_theme(r).scale, 1.5f);
    // No --theme was given, and the resolved theme comes out dark.
    EXPECT_EQ(shot_theme(r).colors.scheme, ui::ColorScheme::Dark);
}

TEST(Launch, AllScreenshotsGoIntoTheDirectoryAndFailuresAreReported)
{
    Recorder rec;
    auto d = rec.description();
    // One failed scene is enough for status 1; "broken" is last in the list, so the count of three
    // below includes it.
    EXPECT_EQ(run_with_arguments(d, { "--screenshots", "shots", "--theme", "light" }), 1); // "broken" fails
    ASSERT_EQ(rec.requests.size(), 3u);
    EXPECT_EQ(rec.requests[0].output, std::filesystem::path("shots/narrow.png"));
    EXPECT_EQ(rec.requests[1].output, std::filesystem::path("shots/history.png"));
    EXPECT_FALSE(rec.requests[0].explicit_size);
    EXPECT_EQ(rec.requests[0].theme.scheme, ui::ColorScheme::Light);
}

TEST(Launch, BadCommandLinesFailWithoutCallingTheWriter)
{
    // Each row is wrong in its own way: "800" lacks a height, "0x10" has a zero width, "10x10x"
    // has trailing text, and "9" is a number but still refused as a scale.
    std::vector<std::vector<std::string>> bad = {
        { "--screenshot", "narrow" }, // no output
        { "--screenshot" },           // no scene
        { "--screenshots" },          // no directory
        { "--screenshot", "narrow", "--output", "a.png", "--size", "800" },
        { "--screenshot", "narrow", "--output", "a.png", "--size", "0x10" },
        { "--screenshot", "narrow", "--output", "a.png", "--size", "10x10x" },
        { "--screenshot", "narrow", "--output", "a.png", "--scale", "abc" },
        { "--screenshot", "narrow", "--output", "a.png", "--scale", "9" },
        { "--screenshot", "narrow", "--output", "a.png", "--theme", "pink" },
        { "--output", "a.png" },
        { "--verbose" },
        { "file.txt" },
    };
    for (auto const& args : bad) {
        Recorder rec;
        auto d = rec.description();
        EXPECT_NE(run_with_arguments(d, args), 0) << args.front();
        EXPECT_TRUE(rec.requests.empty());
    }
}

TEST(Launch, WithoutADisplayTheWindowRunFailsCleanly)
{
    // Copied into strings because the pointer from getenv may not survive the unsetenv below.
    std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    std::string wayland = std::getenv("WAYLAND_DISPLAY") ? std::getenv("WAYLAND_DISPLAY") : "";
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    // Shared by both callbacks, so it stays false only if neither the action hook nor the factory
    // was called.
    bool hooks_ran = false;
    LaunchDescription d;
    d.app_id = "so.vuma.test";
    d.action_registry_hook = [&](app::App&) { hooks_ran = true; };
    d.factory = [&] {
        hooks_ran = true;
        return std::unique_ptr<ui::App>();
    };
    testing::internal::CaptureStderr();
    int status = run_with_arguments(d, {});
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(status, 0);
    EXPECT_FALSE(hooks_ran);
    EXPECT_NE(err.find("no display"), std::string::npos);
    // Exactly one newline means the failure is told in a single line.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    if (!display.empty())
        setenv("DISPLAY", display.c_str(), 1);
    if (!wayland.empty())
        setenv("WAYLAND_DISPLAY", wayland.c_str(), 1);
}

// Notes the action host it is handed and whether that came before its first
// pump, which ends the headless run the way SIGTERM does.
class AdoptingApp final : public ui::App {
public:
    // The run receives the app as a unique_ptr, so results leave through references to the test's
    // locals, which must outlive the app.
    AdoptingApp(std::shared_ptr<actions::ActionHost>& adopted, bool& adopted_before_pump)
        : m_adopted(adopted)
        , m_adopted_before_pump(adopted_before_pump)
    {
    }
    void adopt_action_host(std::shared_ptr<actions::ActionHost> host) override { m_adopted = std::move(host); }
    void pump(crdt::Document&) override
    {
        m_adopted_before_pump = m_adopted != nullptr;
        // Blocked by the headless run on this thread: pending until its
        // signal descriptor reports it.
        ::raise(SIGTERM);
    }

private:
    std::shared_ptr<actions::ActionHost>& m_adopted;
    bool& m_adopted_before_pump;
};

TEST(Launch, TheApplicationIsHandedTheActionHostTheHookFilled)
{
    std::shared_ptr<actions::ActionHost> adopted;
    bool adopted_before_pump = false;
    LaunchDescription d;
    d.app_id = "so.vuma.test";
    d.action_registry_hook = [](app::App& host) {
        auto registered = host.action_registry_mut().register_decoder("x",
            [](std::string_view) -> base::Result<std::unique_ptr<actions::TypedAction>, actions::ActionError> {
                return base::unexpected(actions::ActionError { actions::ActionErrorCode::Decode, "x", {} });
            });
        // ASSERT_TRUE returns from this lambda only; the test itself goes on.
        ASSERT_TRUE(registered);
    };
    d.document_store_hook = [](persist::AppKey const&, persist::Options const&)
        -> base::Result<std::unique_ptr<persist::DocumentStore>, persist::StoreError> { return persist::in_memory(); };
    d.factory = [&] { return std::make_unique<AdoptingApp>(adopted, adopted_before_pump); };

    // With a null new set this only reads the mask, which must be saved before the run blocks
    // signals.
    sigset_t mask;
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &mask), 0);
    EXPECT_EQ(run_with_arguments(d, { "--headless" }), 0);
    // The run leaves the stop signals blocked and the one raised pending.
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    timespec now {};
    // The zero timeout polls instead of waiting. This takes the pending SIGTERM off the thread
    // before the mask is restored; unblocking it while still pending would deliver it and, by
    // default, end the test process.
    EXPECT_EQ(sigtimedwait(&term, nullptr, &now), SIGTERM);
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &mask, nullptr), 0);

    ASSERT_TRUE(adopted);
    EXPECT_TRUE(adopted_before_pump);
    EXPECT_TRUE(adopted->registry().has_kind("x"));
    // A kind nobody registered shows that has_kind does not simply accept every name.
    EXPECT_FALSE(adopted->registry().has_kind("y"));
}

} // namespace
} // namespace shell
