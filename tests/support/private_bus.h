#pragma once

// A private D-Bus session bus for one test: a dbus-daemon child process with
// the session bus's policy (only this user may connect; everyone connected
// may call and own names) and nothing to activate, listening in a directory
// of its own. Tests that need it skip when dbus-daemon is missing
// (scripts/install-deps installs it).

#include "tests/support/temp_dir.h"

#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace test_support {

class PrivateBus {
public:
    // Whether dbus-daemon can be started at all.
    static bool available()
    {
        char* path = g_find_program_in_path("dbus-daemon");
        g_free(path);
        return path != nullptr;
    }

    PrivateBus()
    {
        auto config = m_dir / "session.conf";
        write_file(config,
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n"
            "  <type>session</type>\n"
            "  <listen>unix:dir="
                + m_dir.path().string()
                + "</listen>\n"
                  "  <auth>EXTERNAL</auth>\n"
                  "  <policy context=\"default\">\n"
                  "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                  "    <allow eavesdrop=\"true\"/>\n"
                  "    <allow own=\"*\"/>\n"
                  "  </policy>\n"
                  "</busconfig>\n");
        std::string config_argument = "--config-file=" + config.string();
        char* argv[] = { const_cast<char*>("dbus-daemon"), config_argument.data(), const_cast<char*>("--print-address"),
            const_cast<char*>("--nofork"), nullptr };
        int out = -1;
        if (!g_spawn_async_with_pipes(nullptr, argv, nullptr,
                static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_CLOEXEC_PIPES
                    | G_SPAWN_STDERR_TO_DEV_NULL),
                nullptr, nullptr, &m_pid, nullptr, &out, nullptr, nullptr))
            return;
        // The address is the first line; the pipe ends without one when the
        // daemon failed.
        char c;
        std::string line;
        while (::read(out, &c, 1) == 1 && c != '\n')
            line += c;
        ::close(out);
        m_address = line;
    }

    ~PrivateBus()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
            g_spawn_close_pid(m_pid);
        }
    }

    PrivateBus(PrivateBus const&) = delete;
    PrivateBus& operator=(PrivateBus const&) = delete;

    // Empty when the daemon did not start.
    std::string const& address() const { return m_address; }
    std::filesystem::path const& directory() const { return m_dir.path(); }

private:
    TempDir m_dir;
    GPid m_pid = 0;
    std::string m_address;
};

} // namespace test_support
