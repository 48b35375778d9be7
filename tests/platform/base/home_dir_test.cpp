/*
 * Checks which directory base::home_dir and base::xdg_data_home give when HOME and XDG_DATA_HOME
 * are set, empty, relative or unset, with the fallback read from the account running the test.
 */
#include "src/platform/base/home_dir.h"

#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

using test_support::ScopedEnv;

namespace {

TEST(HomeDir, EnvironmentFirstThenTheAccountDatabase)
{
    passwd* entry = ::getpwuid(::getuid());
    std::optional<std::filesystem::path> account;
    // An account without an entry, or with an empty directory, leaves this unset, and the fallback
    // cases then expect no result.
    if (entry && entry->pw_dir && *entry->pw_dir)
        account = entry->pw_dir;

    struct Case {
        std::optional<std::string> home;
        std::optional<std::string> xdg_data_home;
        std::optional<std::filesystem::path> expected_home;
        std::optional<std::filesystem::path> expected_data;
    };
    auto account_data = account ? std::optional(*account / ".local/share") : std::nullopt;
    // The two lookups fall back separately: with an empty HOME and "/xdg", home comes from the
    // account but data stays "/xdg".
    Case const cases[] = {
        { "/home/ada", std::nullopt, "/home/ada", "/home/ada/.local/share" },
        { "/home/ada", "/xdg", "/home/ada", "/xdg" },
        { "/home/ada", "", "/home/ada", "/home/ada/.local/share" },
        { "/home/ada", "relative", "/home/ada", "/home/ada/.local/share" },
        { "", "/xdg", account, "/xdg" },
        { std::nullopt, std::nullopt, account, account_data },
    };
    for (auto const& c : cases) {
        ScopedEnv env { { "HOME", c.home }, { "XDG_DATA_HOME", c.xdg_data_home } };
        EXPECT_EQ(base::home_dir(), c.expected_home) << c.home.value_or("(unset)");
        EXPECT_EQ(base::xdg_data_home(), c.expected_data) << c.xdg_data_home.value_or("(unset)");
    }
}

} // namespace
