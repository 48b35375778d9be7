#pragma once

// A small internet inside Linux network namespaces, for tests of NAT
// traversal: two homes, each behind its own NAT router, and between them an
// "internet" with a STUN/TURN relay (coturn) on it. Nothing in the lab is
// connected to the host's network; every namespace, interface and process it
// made is gone when the lab goes away.
//
//   home A 192.0.2.2 ── router A ──┐                    ┌── router B ── home B 198.51.100.2
//   (LAN 192.0.2.0/24)  203.0.113.21 ── internet bridge ── 203.0.113.22  (LAN 198.51.100.0/24)
//                                      relay 203.0.113.10
//
// The routers behave like home routers: they masquerade the home behind their
// outside address and drop whatever arrives from outside unasked. The
// internet has no route to either home.
//
// Needs root (to make namespaces), ip (iproute2), nft (nftables) and, with a
// relay, turnserver (coturn). A test makes one like this:
//
//     auto lab = NetnsLab::create({ .nat_b = NatKind::Symmetric });
//     if (!lab && lab.error().unavailable)
//         GTEST_SKIP() << lab.error().message;
//     ASSERT_TRUE(lab) << lab.error().message;

#include "src/platform/base/result.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace test_support {

enum class NatKind {
    // Plain masquerade: the home's source port is kept while it is free, and
    // one inside address and port keeps its outside port whatever the
    // destination (endpoint-independent mapping); replies are let in only
    // from the address and port that was sent to.
    PortPreserving,
    // Masquerade with a new random outside port for every destination, as
    // symmetric NATs do: what a STUN server sees is no use to another peer.
    Symmetric,
};

struct LabOptions {
    NatKind nat_a = NatKind::PortPreserving;
    NatKind nat_b = NatKind::PortPreserving;
    // Whether coturn runs on the internet (it is the lab's STUN server too).
    bool relay = true;
};

// Why a lab could not be made.
struct LabError {
    // This machine cannot run a lab at all (not root, a tool missing): a
    // test skips. Otherwise the lab failed to come up, and a test fails.
    bool unavailable = false;
    std::string message;
};

// What the relay delivered of its clients' data since the lab began. Bytes
// count whole IP packets.
struct RelayCounters {
    // Datagrams sent from the relay's ports: relayed data on its way to a
    // peer, or to another allocation on the same relay.
    std::uint64_t relay_port_packets = 0;
    std::uint64_t relay_port_bytes = 0;
    // ChannelData messages and Data indications sent to clients.
    std::uint64_t client_data_packets = 0;
    std::uint64_t client_data_bytes = 0;
};

struct CommandResult {
    int status = -1;    // the exit status, or -1 when the command did not end in time
    std::string output; // its standard output and error
};

// A file descriptor, closed when it goes away.
class OwnedFd {
public:
    OwnedFd() = default;
    explicit OwnedFd(int fd)
        : m_fd(fd)
    {
    }
    OwnedFd(OwnedFd&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    OwnedFd& operator=(OwnedFd&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    ~OwnedFd() { reset(); }

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    int release() { return std::exchange(m_fd, -1); }
    void reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

class NetnsLab {
public:
    static constexpr char const* relay_address = "203.0.113.10";
    static constexpr std::uint16_t relay_port = 3478;
    // The relay hands out its relayed addresses from these ports.
    static constexpr std::uint16_t relay_min_port = 50000;
    static constexpr std::uint16_t relay_max_port = 50199;
    static constexpr char const* relay_realm = "lab.test";

    static base::Result<std::unique_ptr<NetnsLab>, LabError> create(LabOptions options = {});
    // Kills every process in the lab's namespaces (the relay, what was
    // spawned) and deletes the namespaces with every interface in them.
    ~NetnsLab();
    NetnsLab(NetnsLab const&) = delete;
    NetnsLab& operator=(NetnsLab const&) = delete;

    // Namespace names, unique to this lab, for `ip netns exec` and spawn().
    std::string const& home_a() const { return m_names[home_a_index]; }
    std::string const& home_b() const { return m_names[home_b_index]; }
    std::string const& router_a() const { return m_names[router_a_index]; }
    std::string const& router_b() const { return m_names[router_b_index]; }
    std::string const& internet() const { return m_names[internet_index]; }

    // The host in each home, and the outside address its router shares.
    std::string home_a_address() const { return "192.0.2.2"; }
    std::string home_b_address() const { return "198.51.100.2"; }
    std::string public_address_a() const { return "203.0.113.21"; }
    std::string public_address_b() const { return "203.0.113.22"; }

    // "turn:203.0.113.10:3478"; the same address and port answer STUN.
    std::string relay_url() const;
    // Long-term credentials, fresh for every lab.
    std::string const& relay_username() const { return m_username; }
    std::string const& relay_password() const { return m_password; }
    // The end of what coturn printed and logged, for a failing test's message.
    std::string relay_log() const;

    // Runs argv in namespace `ns` with exactly the environment `env` (give a
    // PATH, or name the program by its path). The child is killed and reaped
    // when it goes away, and killed at the latest when the lab goes away.
    std::unique_ptr<Child> spawn(std::string const& ns, std::vector<std::string> argv,
        std::vector<std::string> const& env, Child::Capture capture = Child::Capture::None) const;
    // Runs a short command in namespace `ns` with this process's environment.
    CommandResult run(std::string const& ns, std::vector<std::string> argv,
        std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // A UDP socket made in namespace `ns`, bound to `port` (0: any) on all of
    // its addresses, for a test to talk from inside the lab itself. Invalid
    // when it could not be made.
    OwnedFd udp_socket(std::string const& ns, std::uint16_t port = 0) const;
    // Runs `work` on a thread of its own inside namespace `ns`: the sockets
    // it makes belong there, and stay usable from any thread afterwards.
    // False when the namespace could not be entered.
    bool within(std::string const& ns, std::function<void()> const& work) const;

    RelayCounters relay_counters() const;

private:
    enum { internet_index, router_a_index, router_b_index, home_a_index, home_b_index, namespace_count };

    NetnsLab() = default;
    base::Result<void, LabError> build(LabOptions const& options);
    base::Result<void, LabError> start_relay();
    base::Result<void, LabError> host_command(std::vector<std::string> argv, std::string const& what) const;
    base::Result<void, LabError> ns_command(std::string const& ns, std::vector<std::string> argv,
        std::string const& what) const;

    std::string m_names[namespace_count];
    int m_namespaces_made = 0;
    std::string m_ip; // path of ip(8)
    std::string m_nft;
    std::string m_username;
    std::string m_password;
    std::unique_ptr<TempDir> m_dir;
    std::unique_ptr<Child> m_relay;
};

} // namespace test_support
