/*
 * Opens real document stores in a temporary directory and checks where the file lands for each
 * combination of environment variables, and that an error from the framework reaches the caller.
 * Relative locations depend on the working directory, so the first test moves into the temporary
 * directory before it opens anything.
 */
#include "src/core/document_store_hook.h"

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

using test_support::ScopedEnv;
using test_support::TempDir;

namespace {

persist::AppKey const app { "so.vuma.chat" };

// Runs the test inside `dir` and returns to the previous working directory.
class ScopedWorkingDir {
public:
    explicit ScopedWorkingDir(std::filesystem::path const& dir)
        : m_previous(std::filesystem::current_path())
    {
        std::filesystem::current_path(dir);
    }
    // Runs on an early return from a failed ASSERT too, so later tests don't inherit the changed
    // directory.
    ~ScopedWorkingDir() { std::filesystem::current_path(m_previous); }

private:
    std::filesystem::path m_previous;
};

TEST(OpenDocumentStore, OpensTheWorkspaceFileOfTheDataDirectory)
{
    TempDir dir;
    // Declared after `dir` and so destroyed first: the process has left the directory before `dir`
    // goes away.
    ScopedWorkingDir cwd(dir.path());
    struct Case {
        std::optional<std::string> vuma_chat_data;
        std::optional<std::string> xdg_data_home;
        std::filesystem::path expected;
    };
    Case const cases[] = {
        { (dir / "x").string(), std::nullopt, dir / "x" / "workspace.automerge" },
        { "", std::nullopt, "workspace.automerge" },
        { "rel", std::nullopt, "rel/workspace.automerge" },
        { std::nullopt, (dir / "xdg").string(), dir / "xdg" / "vuma-chat" / "workspace.automerge" },
        { std::nullopt, std::nullopt, dir / "home" / ".local/share/vuma-chat/workspace.automerge" },
    };
    for (auto const& c : cases) {
        ScopedEnv env {
            { "VUMA_CHAT_DATA", c.vuma_chat_data },
            { "XDG_DATA_HOME", c.xdg_data_home },
            { "HOME", (dir / "home").string() },
        };
        auto store = core::open_document_store(app, {});
        ASSERT_TRUE(store.has_value()) << store.error().message;
        EXPECT_EQ((*store)->path(), c.expected);
        // Joining with an absolute path yields that path alone, so this one expression serves both
        // kinds of case: "rel/workspace.automerge" is looked up under `dir`, an absolute path as
        // it stands.
        EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / c.expected)) << c.expected;
        ASSERT_TRUE((*store)->close().has_value());
    }
}

TEST(OpenDocumentStore, PassesTheFrameworksErrorsThrough)
{
    TempDir dir;
    ScopedEnv env { { "VUMA_CHAT_DATA", dir.path().string() }, { "XDG_DATA_HOME", (dir / "xdg").string() } };
    auto first = core::open_document_store(app, {});
    ASSERT_TRUE(first.has_value());
    // `first` is still open here, so the second open of the same file has to fail with Locked.
    auto second = core::open_document_store(app, {});
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().kind, persist::OpenError::Locked);
}

} // namespace
