#pragma once

// A virtual X server (Xvfb) of a test's own: it picks a free display number
// itself and reports it on a pipe. Killed when the test ends.

#include "tests/support/child_process.h"

#include <memory>
#include <string>

namespace test_support {

class VirtualDisplay {
public:
    // `env` is Xvfb's environment (PATH at least).
    explicit VirtualDisplay(std::vector<std::string> const& env, std::string const& screen = "1280x800x24")
    {
        int pipe_fds[2] = { -1, -1 };
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
            return;
        m_pipe = pipe_fds[0];
        m_server = std::make_unique<Child>(std::vector<std::string> { "Xvfb", "-displayfd", std::to_string(pipe_fds[1]),
                                               "-screen", "0", screen, "-nolisten", "tcp", "-noreset" },
            env, false, pipe_fds[1]);
        ::close(pipe_fds[1]);
        pollfd p { m_pipe, POLLIN, 0 };
        char buffer[32] = {};
        if (::poll(&p, 1, 15000) > 0) {
            auto n = ::read(m_pipe, buffer, sizeof buffer - 1);
            if (n > 0)
                m_number = std::string(buffer, static_cast<std::size_t>(n));
        }
        // The read end stays open while the server runs: Xvfb writes the
        // number again when it resets and ends itself when it cannot.
        while (!m_number.empty() && (m_number.back() == '\n' || m_number.back() == ' '))
            m_number.pop_back();
    }
    ~VirtualDisplay()
    {
        m_server.reset();
        if (m_pipe >= 0)
            ::close(m_pipe);
    }
    VirtualDisplay(VirtualDisplay const&) = delete;
    VirtualDisplay& operator=(VirtualDisplay const&) = delete;

    // ":N", or empty when the server did not start.
    std::string name() const { return m_number.empty() ? std::string() : ":" + m_number; }

private:
    int m_pipe = -1;
    std::unique_ptr<Child> m_server;
    std::string m_number;
};

} // namespace test_support
