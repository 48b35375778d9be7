/*
 * Moves datagrams between two loopback sockets on a thread of its own. The front socket takes the
 * client's traffic and the back socket exchanges it with the upstream port. The owner opens the
 * gate and reads the byte count while the thread runs, so the state they share is atomic.
 */
#pragma once

// A UDP forwarder on loopback between one client and an upstream address
// that drops everything until opened: a direct path that starts working
// only after a connection was made another way.

#include <arpa/inet.h>
#include <atomic>
#include <cstdint>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace p2p {

// Cannot be copied or moved, which the thread relies on because it holds a pointer to this object.
class UdpGate {
public:
    explicit UdpGate(uint16_t upstream_port)
    {
        m_front = bound_socket();
        m_back = bound_socket();
        // Connecting the back socket lets send() work without an address and limits what it
        // receives to datagrams from upstream.
        sockaddr_in upstream = loopback(upstream_port);
        ::connect(m_back, reinterpret_cast<sockaddr*>(&upstream), sizeof(upstream));
        sockaddr_in front {};
        socklen_t length = sizeof(front);
        ::getsockname(m_front, reinterpret_cast<sockaddr*>(&front), &length);
        m_port = ntohs(front.sin_port);
        // Started last, since run() uses both sockets from its first step.
        m_thread = std::thread([this] { run(); });
    }
    ~UdpGate()
    {
        // The thread must have ended before the sockets are closed. It notices the flag within
        // about one 50 ms poll timeout.
        m_stop = true;
        m_thread.join();
        ::close(m_front);
        ::close(m_back);
    }

    uint16_t port() const { return m_port; }
    void open() { m_open = true; }
    uint64_t forwarded_bytes() const { return m_forwarded; }

private:
    static sockaddr_in loopback(uint16_t port)
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        return address;
    }
    static int bound_socket()
    {
        int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in any = loopback(0);
        ::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof(any));
        return fd;
    }
    void run()
    {
        unsigned char buffer[65536];
        sockaddr_storage client {};
        // Zero means that no client is known yet, so replies have nowhere to go.
        socklen_t client_length = 0;
        while (!m_stop) {
            pollfd fds[2] = { { m_front, POLLIN, 0 }, { m_back, POLLIN, 0 } };
            if (::poll(fds, 2, 50) <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                sockaddr_storage from {};
                socklen_t from_length = sizeof(from);
                ssize_t n = ::recvfrom(m_front, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from),
                    &from_length);
                // Datagrams are read even while the gate is closed. They are thereby discarded,
                // and do not pile up in the socket to be delivered upon opening.
                if (n > 0 && m_open) {
                    // Replies go to whoever sent the latest forwarded datagram.
                    client = from;
                    client_length = from_length;
                    m_forwarded += static_cast<uint64_t>(n);
                    ::send(m_back, buffer, static_cast<size_t>(n), 0);
                }
            }
            if (fds[1].revents & POLLIN) {
                ssize_t n = ::recv(m_back, buffer, sizeof(buffer), 0);
                if (n > 0 && m_open && client_length > 0) {
                    m_forwarded += static_cast<uint64_t>(n);
                    ::sendto(m_front, buffer, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&client),
                        client_length);
                }
            }
        }
    }

    int m_front = -1;
    int m_back = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_open { false };
    std::atomic<bool> m_stop { false };
    // Counts payload bytes in both directions.
    std::atomic<uint64_t> m_forwarded { 0 };
    std::thread m_thread;
};

} // namespace p2p
