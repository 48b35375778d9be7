/*
 * Checks which directory core::chat_data_dir() picks from the environment, and that it asks the
 * account database when the environment gives none. Each test sets all the variables involved
 * through ScopedEnv, so the settings of the person running it don't matter.
 */
#include "src/core/data_dir.h"

#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

using test_support::ScopedEnv;

namespace {

TEST(ChatDataDir, ResolvesInOrder)
{
    struct Case {
        std::optional<std::string> vuma_chat_data;
        std::optional<std::string> xdg_data_home;
        std::optional<std::string> home;
        std::string expected;
    };
    // A set VUMA_CHAT_DATA wins and is returned unchanged, even when empty or relative.
    // XDG_DATA_HOME is stricter: an empty or relative value counts as unset, and HOME decides.
    Case const cases[] = {
        { "/tmp/x", "/xdg", "/home/ada", "/tmp/x" },
        { "", "/xdg", "/home/ada", "" }, // empty means the working directory
        { "rel/data", "/xdg", "/home/ada", "rel/data" },
        { std::nullopt, "/xdg", "/home/ada", "/xdg/vuma-chat" },
        { std::nullopt, std::nullopt, "/home/ada", "/home/ada/.local/share/vuma-chat" },
        { std::nullopt, "", "/home/ada", "/home/ada/.local/share/vuma-chat" },
        { std::nullopt, "relative", "/home/ada", "/home/ada/.local/share/vuma-chat" },
    };
    for (auto const& c : cases) {
        ScopedEnv env { { "VUMA_CHAT_DATA", c.vuma_chat_data }, { "XDG_DATA_HOME", c.xdg_data_home },
            { "HOME", c.home } };
        auto dir = core::chat_data_dir();
        ASSERT_TRUE(dir.has_value()) << c.expected;
        EXPECT_EQ(dir->string(), c.expected);
    }
}

TEST(ChatDataDir, WithoutHomeAsksTheAccountDatabase)
{
    ScopedEnv env { { "VUMA_CHAT_DATA", std::nullopt }, { "XDG_DATA_HOME", std::nullopt }, { "HOME", std::nullopt } };
    passwd* entry = ::getpwuid(::getuid());
    auto dir = core::chat_data_dir();
    // An account may have no entry or no home directory. The function then has to report no
    // directory, so either outcome is valid, depending on the machine.
    if (!entry || !entry->pw_dir || !*entry->pw_dir) {
        EXPECT_FALSE(dir.has_value());
        return;
    }
    ASSERT_TRUE(dir.has_value());
    EXPECT_EQ(*dir, std::filesystem::path(entry->pw_dir) / ".local/share/vuma-chat");
}

} // namespace
