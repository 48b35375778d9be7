/*
 * Pins the embedded string catalogue to an exact size and first line, then checks that lookups
 * resolve under an unknown locale and leave a pseudo-locale chosen beforehand switched on.
 */
#include "src/platform/ui/i18n_manager.h"
#include "src/ui/string_catalogue.h"

#include <gtest/gtest.h>

#include <thread>

namespace chat_ui {
namespace {

TEST(StringCatalogue, IsExactlyTheShippedResource)
{
    // Counted in code units, not characters, so any edit that changes the resource's length must
    // update this number too.
    EXPECT_EQ(catalogue_source().size(), 726u);
    EXPECT_TRUE(catalogue_source().starts_with("# Chat — user-facing strings.\n"));
}

TEST(StringCatalogue, ResolvesOnAnyLocaleAndKeepsThePseudoLocale)
{
    // Each case on a fresh thread: registration is once per thread.
    std::thread([] {
        ui::I18nManager::current().init("xx-YY");
        EXPECT_EQ(lookup("chat-sidebar-add-category"), "＋ Category");
        EXPECT_EQ(lookup("chat-identity-in-voice"), "In voice");
    }).join();
    std::thread([] {
        auto& manager = ui::I18nManager::current();
        manager.set_pseudo_locale(ui::PseudoLocale::On);
        auto text = lookup("chat-call-leave");
        EXPECT_EQ(manager.pseudo_locale(), ui::PseudoLocale::On);
        EXPECT_NE(text, "chat-call-leave");
        // Read after the first lookup, so a revision change made by registering is already
        // included.
        auto revision = manager.revision();
        lookup("chat-call-mute");
        EXPECT_EQ(manager.revision(), revision); // not registered twice
    }).join();
}

} // namespace
} // namespace chat_ui
