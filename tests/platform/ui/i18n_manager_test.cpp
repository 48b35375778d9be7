/*
 * Tests the path of a user-facing string from Fluent source to the text shown. The parser tests
 * feed source to fluent::parse and compare entries, in source order, and the number of errors. The
 * manager tests load such source under a locale and look keys up, checking the fallback from the
 * current locale to English to the key itself. The revision number has to rise when the shown
 * texts may have changed and stay put when they have not.
 */
#include "src/platform/ui/fluent_resource.h"
#include "src/platform/ui/i18n_manager.h"

#include <gtest/gtest.h>
#include <thread>

namespace ui {
namespace {

// Shared by several tests, which rely on its four messages and their order: the parser test reads
// entries 0 and 3 by index.
constexpr char const* catalogue = R"(# Chat — user-facing strings.

## Marker beside an agent in the mention picker.
chat-mention-agent-tag = agent

## Status line under the user's own name.
chat-identity-available = Available
chat-identity-in-voice = In voice

## Chip under the workspace title.
chat-sidebar-add-category = ＋ Category
)";

TEST(FluentParser, ReadsCommentsGroupsAndMessages)
{
    auto resource = fluent::parse(catalogue);
    EXPECT_TRUE(resource.errors.empty());
    ASSERT_EQ(resource.entries.size(), 4u);
    EXPECT_EQ(resource.entries[0].id, "chat-mention-agent-tag");
    EXPECT_EQ(resource.entries[0].value, "agent");
    EXPECT_EQ(resource.entries[3].value, "＋ Category");
}

TEST(FluentParser, EdgeCases)
{
    struct Case {
        char const* name;
        std::string source;
        std::vector<std::pair<std::string, std::string>> entries;
        std::size_t errors;
    };
    // The byte order mark has a literal of its own, because a \x escape swallows all hex digits
    // after it and the next character is an a. Errors do not discard good neighbours: the junk row
    // keeps both a and b and counts one error.
    std::vector<Case> cases = {
        { "empty", "", {}, 0 },
        { "crlf and bom",
            "\xEF\xBB\xBF"
            "a = one\r\nb = two\r\n",
            { { "a", "one" }, { "b", "two" } }, 0 },
        { "value padding trimmed", "a =    spaced   \n", { { "a", "spaced" } }, 0 },
        { "equals inside the value", "a = x = y\n", { { "a", "x = y" } }, 0 },
        { "continuation lines", "a = first\n    second\n", { { "a", "first\nsecond" } }, 0 },
        { "terms and placeables", "-brand = Vuma\nhi = Hi { $name } from { -brand }\n",
            { { "-brand", "Vuma" }, { "hi", "Hi { $name } from { -brand }" } }, 0 },
        { "junk is skipped, the rest kept", "a = ok\nthis is junk\nb = fine\n", { { "a", "ok" }, { "b", "fine" } }, 1 },
        { "bad identifier", "9lives = no\n", {}, 1 },
        { "missing value", "a =\n", {}, 1 },
        { "unclosed placeable", "a = { $x\n", {}, 1 },
        { "attributes are outside the subset", "a = x\n    .title = y\n", {}, 1 },
        { "comment without space is malformed", "#oops\na = b\n", { { "a", "b" } }, 1 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto resource = fluent::parse(c.source);
        // This has to stop the test on a mismatch, since the loop below indexes both lists by the
        // expected size.
        ASSERT_EQ(resource.entries.size(), c.entries.size());
        for (std::size_t i = 0; i < c.entries.size(); ++i) {
            EXPECT_EQ(resource.entries[i].id, c.entries[i].first);
            EXPECT_EQ(resource.entries[i].value, c.entries[i].second);
        }
        EXPECT_EQ(resource.errors.size(), c.errors);
    }
}

TEST(I18nManager, LooksUpWithFallbacksAndCountsRevisions)
{
    // A POSIX locale name is normalised: the encoding suffix goes and the underscore becomes a
    // hyphen.
    I18nManager manager("de_DE.UTF-8");
    EXPECT_EQ(manager.current_locale(), "de-DE");
    auto revision = manager.revision();
    ASSERT_TRUE(manager.add_resource("en-US", catalogue));
    EXPECT_GT(manager.revision(), revision);
    // German has no catalogue: English is the fallback.
    EXPECT_EQ(manager.lookup("chat-identity-available"), "Available");
    EXPECT_EQ(manager.lookup_plain("chat-mention-agent-tag"), "agent");
    EXPECT_EQ(manager.lookup("chat-missing"), "chat-missing");

    // Adding the same resource again changes nothing.
    revision = manager.revision();
    ASSERT_TRUE(manager.add_resource("en-US", catalogue));
    EXPECT_EQ(manager.revision(), revision);

    // A resource for plain de serves de-DE too. It holds one message, so the other key still falls
    // through to English, message by message.
    ASSERT_TRUE(manager.add_resource("de", "chat-identity-available = Verfügbar\n"));
    EXPECT_EQ(manager.lookup("chat-identity-available"), "Verfügbar");
    EXPECT_EQ(manager.lookup("chat-identity-in-voice"), "In voice");

    // init also drops the loaded resources, so even an English key now comes back as itself.
    manager.init("en-US");
    EXPECT_EQ(manager.lookup("chat-identity-available"), "chat-identity-available");
    auto bad = manager.add_resource("en-US", "ok = yes\nbroken line\n");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().errors.front().line, 2u);
    EXPECT_EQ(manager.lookup("ok"), "yes");
}

TEST(I18nManager, ResolvesPlaceables)
{
    I18nManager manager;
    ASSERT_TRUE(manager.add_resource("en-US",
        "-brand = Vuma\nwelcome = Welcome to { -brand }, { $name }!\nquote = { \"{\" }x\n"));
    EXPECT_EQ(manager.lookup("welcome", { { "name", "Ada" } }), "Welcome to Vuma, Ada!");
    // Without arguments, an unknown variable stays visible as {$name}, written without the spaces
    // of the source, while the term is still filled in.
    EXPECT_EQ(manager.lookup_plain("welcome"), "Welcome to Vuma, {$name}!");
    EXPECT_EQ(manager.lookup("quote"), "{x");
    // Terms are not messages.
    EXPECT_EQ(manager.lookup("-brand"), "-brand");
}

TEST(I18nManager, PseudoLocaleVisiblyTransformsTexts)
{
    I18nManager manager;
    ASSERT_TRUE(manager.add_resource("en-US", catalogue));
    auto revision = manager.revision();
    manager.set_pseudo_locale(PseudoLocale::On);
    EXPECT_GT(manager.revision(), revision);
    std::string shown = manager.lookup("chat-identity-available");
    EXPECT_NE(shown, "Available");
    EXPECT_TRUE(shown.starts_with("[Å"));
    EXPECT_TRUE(shown.ends_with("]"));
    // Sizes are in bytes: Available has 9, so the pseudo text needs at least 14.
    EXPECT_GT(shown.size(), std::string("Available").size() + 4);
    // Keys that are missing stay the plain key, so missing texts stand out.
    EXPECT_EQ(manager.lookup("chat-missing"), "chat-missing");
    manager.set_pseudo_locale(PseudoLocale::Off);
    EXPECT_EQ(manager.lookup("chat-identity-available"), "Available");
}

TEST(I18nManager, CurrentIsOnePerThread)
{
    I18nManager& a = I18nManager::current();
    I18nManager* other = nullptr;
    // The join makes the write to other visible here. Just the address is compared, because the
    // object behind it may have ended with its thread.
    std::thread([&] { other = &I18nManager::current(); }).join();
    EXPECT_NE(&a, other);
    EXPECT_EQ(&a, &I18nManager::current());
}

} // namespace
} // namespace ui
