// `make install` into a staging directory (DESTDIR): the programs, and the
// desktop files agreeing with what the running program serves.

#include "src/core/chat_launch.h"
#include "src/platform/shell/app_bus.h"
#include "tests/support/temp_dir.h"

#include <glib.h>
#include <gtest/gtest.h>

namespace {

// Runs the real install step on the build directory, then follows the installed files from one to
// the next: the search provider names a desktop file, and that file names the program.
TEST(Install, StagesTheProgramsAndDesktopFilesThatNameTheRunningService)
{
    test_support::TempDir stage;
    std::string destdir = "DESTDIR=" + stage.path().string();
    // g_spawn_sync takes non-const strings but doesn't write to them, hence the casts. The list
    // has to end with a null pointer.
    char* argv[] = { const_cast<char*>("cmake"), const_cast<char*>("--install"), const_cast<char*>(VUMA_BUILD_DIR),
        const_cast<char*>("--prefix"), const_cast<char*>("/usr"), nullptr };
    gchar** env = g_get_environ();
    // The call may move the array, so its result has to replace `env`. Only this copy changes, not
    // the environment of the test process.
    env = g_environ_setenv(env, "DESTDIR", stage.path().c_str(), TRUE);
    int status = -1;
    char* err = nullptr;
    ASSERT_TRUE(
        g_spawn_sync(nullptr, argv, env, static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL),
            nullptr, nullptr, nullptr, &err, &status, nullptr));
    g_strfreev(env);
    std::string said = err ? err : "";
    g_free(err);
    // A successful spawn only means that cmake started. Its exit status is checked separately,
    // with its error output as the message.
    ASSERT_TRUE(g_spawn_check_wait_status(status, nullptr)) << said;

    // DESTDIR is put in front of the prefix, so "/usr" ends up as "usr" inside the staging
    // directory.
    auto root = stage / "usr";
    for (char const* program : { "bin/vuma-chat", "bin/vuma-chatctl" }) {
        auto file = root / program;
        EXPECT_TRUE(std::filesystem::is_regular_file(file)) << program;
        EXPECT_NE(std::filesystem::status(file).permissions() & std::filesystem::perms::owner_exec,
            std::filesystem::perms::none)
            << program;
    }
    std::string id = core::app_id;
    EXPECT_TRUE(std::filesystem::is_regular_file(root / "share/icons/hicolor/scalable/apps" / (id + ".svg")));
    EXPECT_TRUE(std::filesystem::is_regular_file(root / "share/dbus-1/interfaces/so.vuma.App1.xml"));

    // The shell finds the provider by these keys: they must name the
    // service the program runs and the desktop file installed beside it.
    auto ini = root / "share/gnome-shell/search-providers" / (id + ".search-provider.ini");
    GKeyFile* provider = g_key_file_new();
    ASSERT_TRUE(g_key_file_load_from_file(provider, ini.c_str(), G_KEY_FILE_NONE, nullptr)) << ini;
    // A missing key reads as an empty string, which then fails the comparison. GLib hands over
    // ownership of the value, so it is copied and freed here.
    auto read = [&](char const* key) {
        char* value = g_key_file_get_string(provider, "Shell Search Provider", key, nullptr);
        std::string out = value ? value : "";
        g_free(value);
        return out;
    };
    EXPECT_EQ(read("BusName"), id);
    EXPECT_EQ(read("ObjectPath"), shell::search_provider_path(id));
    EXPECT_EQ(read("Version"), "2");
    std::string desktop_id = read("DesktopId");
    g_key_file_free(provider);
    EXPECT_EQ(desktop_id, id + ".desktop");

    // The path is built from the id read out of the provider file, so this also proves that the
    // reference leads to an installed file.
    auto desktop = root / "share/applications" / desktop_id;
    GKeyFile* entry = g_key_file_new();
    ASSERT_TRUE(g_key_file_load_from_file(entry, desktop.c_str(), G_KEY_FILE_NONE, nullptr)) << desktop;
    auto field = [&](char const* key) {
        char* value = g_key_file_get_string(entry, G_KEY_FILE_DESKTOP_GROUP, key, nullptr);
        std::string out = value ? value : "";
        g_free(value);
        return out;
    };
    EXPECT_EQ(field(G_KEY_FILE_DESKTOP_KEY_TYPE), "Application");
    // The bare program name matches bin/vuma-chat, checked above, and is found through PATH.
    EXPECT_EQ(field(G_KEY_FILE_DESKTOP_KEY_EXEC), "vuma-chat");
    EXPECT_EQ(field(G_KEY_FILE_DESKTOP_KEY_ICON), id);
    EXPECT_FALSE(field(G_KEY_FILE_DESKTOP_KEY_NAME).empty());
    g_key_file_free(entry);
}

} // namespace
