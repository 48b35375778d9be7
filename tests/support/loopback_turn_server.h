#pragma once

// A coturn relay on 127.0.0.1 for tests that need a real TURN server but no
// network of their own: a free port, a fresh user and password, no TLS, and
// loopback peers allowed (which a relay facing the internet must refuse).

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

#include <arpa/inet.h>
#include <memory>
#include <netinet/in.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <variant>

namespace test_support {

class LoopbackTurnServer {
public:
    // The running server, or why there is none (coturn missing, it did not
    // answer): the caller skips with that text.
    static std::variant<std::unique_ptr<LoopbackTurnServer>, std::string> start()
    {
        if (!on_path("turnserver"))
            return std::string("coturn's turnserver is not installed (scripts/install-deps installs it)");
        std::unique_ptr<LoopbackTurnServer> server(new LoopbackTurnServer());
        std::random_device random;
        server->m_password = std::to_string(random()) + std::to_string(random());
        for (int attempt = 0; attempt < 5; ++attempt) {
            server->m_port = free_udp_port();
            // A relay range of its own, away from the ephemeral ports.
            unsigned low = 20000 + (random() % 400) * 100;
            server->m_child = std::make_unique<Child>(
                std::vector<std::string> { "turnserver", "-n", "--listening-ip=127.0.0.1", "--relay-ip=127.0.0.1",
                    "--listening-port=" + std::to_string(server->m_port), "--min-port=" + std::to_string(low),
                    "--max-port=" + std::to_string(low + 99), "--lt-cred-mech",
                    "--user=" + server->m_username + ":" + server->m_password, "--realm=loopback.test", "--no-tls",
                    "--no-dtls", "--no-tcp", "--no-cli", "--allow-loopback-peers", "--fingerprint",
                    "--pidfile=" + (server->m_dir / "turnserver.pid").string(),
                    "--log-file=" + (server->m_dir / "turnserver.log").string(), "--no-stdout-log" },
                std::vector<std::string> { "PATH=/usr/bin:/bin:/usr/sbin:/sbin" },
                // Its output goes to a pipe of ours, never to the test's own
                // output, which a relay outliving a crashed test would hold open.
                Child::Capture::StdoutAndStderr);
            if (server->answers())
                return server;
            server->m_child.reset();
        }
        return std::string("coturn did not answer on loopback");
    }

    std::string url() const { return "turn:127.0.0.1:" + std::to_string(m_port); }
    std::string const& username() const { return m_username; }
    std::string const& password() const { return m_password; }
    uint16_t port() const { return m_port; }

private:
    LoopbackTurnServer() = default;

    static uint16_t free_udp_port()
    {
        int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        ::close(fd);
        return ntohs(address.sin_port);
    }

    // Whether a STUN binding request gets an answer within a few seconds.
    bool answers() const
    {
        int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(m_port);
        unsigned char request[20] = { 0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xa4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10,
            11, 12 };
        bool answered = false;
        for (int i = 0; i < 50 && !answered; ++i) {
            ::sendto(fd, request, sizeof(request), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
            pollfd p { fd, POLLIN, 0 };
            if (::poll(&p, 1, 100) > 0) {
                unsigned char reply[512];
                answered = ::recv(fd, reply, sizeof(reply), 0) >= 20 && reply[0] == 0x01 && reply[1] == 0x01;
            }
        }
        ::close(fd);
        return answered;
    }

    TempDir m_dir;
    std::unique_ptr<Child> m_child;
    std::string m_username = "vuma-test";
    std::string m_password;
    uint16_t m_port = 0;
};

} // namespace test_support
