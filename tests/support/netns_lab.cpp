#include "tests/support/netns_lab.h"

#include "src/platform/base/hex.h"

#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>

extern char** environ;

namespace test_support {
namespace {

using namespace std::chrono_literals;

constexpr char netns_dir[] = "/run/netns";
// Every lab's namespaces are named "vlab-<pid>-<n>-<role>": unique among labs
// alive at once, and a leftover of a process that died is known by its pid.
constexpr char name_prefix[] = "vlab-";

std::vector<std::string> current_environment()
{
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e)
        env.emplace_back(*e);
    return env;
}

// `name` on PATH, or in the sbin folders a user's PATH often lacks, so that a
// missing tool is not mistaken for a missing privilege.
std::string find_tool(std::string const& name)
{
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    path += ":/usr/local/sbin:/usr/sbin:/sbin";
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find(':', start);
        auto dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0)
            return dir + "/" + name;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return {};
}

std::string random_hex(std::size_t bytes)
{
    std::random_device device;
    std::vector<std::uint8_t> data(bytes);
    for (auto& b : data)
        b = static_cast<std::uint8_t>(device());
    return base::hex_encode(data);
}

CommandResult run_argv(std::vector<std::string> argv, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    Child child(std::move(argv), current_environment(), Child::Capture::StdoutAndStderr);
    CommandResult result;
    result.output = child.read_output(timeout);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    result.status = child.wait_for(std::max(left, 0ms)).value_or(-1);
    return result;
}

// Runs `work` on a thread of its own that has joined namespace `ns`: what it
// opens (a socket, a sysctl) belongs to that namespace, and the calling
// thread stays where it was.
template <typename Work>
auto in_namespace(std::string const& ns, Work work) -> decltype(work())
{
    decltype(work()) result {};
    OwnedFd netns(::open((std::string(netns_dir) + "/" + ns).c_str(), O_RDONLY | O_CLOEXEC));
    if (!netns)
        return result;
    std::thread([&] {
        if (::setns(netns.get(), CLONE_NEWNET) == 0)
            result = work();
    }).join();
    return result;
}

// The processes whose network namespace is `ns`.
std::vector<pid_t> processes_in(std::string const& ns)
{
    std::vector<pid_t> pids;
    struct stat target { };
    if (::stat((std::string(netns_dir) + "/" + ns).c_str(), &target) != 0)
        return pids;
    std::error_code error;
    for (auto const& entry : std::filesystem::directory_iterator("/proc", error)) {
        auto name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        struct stat seen { };
        if (::stat((entry.path() / "ns" / "net").c_str(), &seen) == 0 && seen.st_ino == target.st_ino
            && seen.st_dev == target.st_dev)
            pids.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return pids;
}

// Kills everything in the namespace and deletes it; its interfaces go with it.
void remove_namespace(std::string const& ip, std::string const& ns)
{
    auto deadline = std::chrono::steady_clock::now() + 2s;
    for (auto pids = processes_in(ns); !pids.empty() && std::chrono::steady_clock::now() < deadline;
         pids = processes_in(ns)) {
        for (pid_t pid : pids)
            ::kill(pid, SIGKILL);
        std::this_thread::sleep_for(10ms);
    }
    run_argv({ ip, "netns", "del", ns }, 5s);
}

// Namespaces left behind by a lab whose process died without cleaning up (a
// test killed at its timeout), so that leftovers do not pile up.
void remove_leftovers(std::string const& ip)
{
    std::error_code error;
    for (auto const& entry : std::filesystem::directory_iterator(netns_dir, error)) {
        auto name = entry.path().filename().string();
        if (name.rfind(name_prefix, 0) != 0)
            continue;
        auto pid = std::atol(name.c_str() + std::strlen(name_prefix));
        if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            remove_namespace(ip, name);
    }
}

// Writes /proc/sys/`key` in namespace `ns`.
base::Result<void, LabError> set_sysctl(std::string const& ns, std::string const& key, std::string const& value)
{
    bool written = in_namespace(ns, [&] {
        std::ofstream out("/proc/sys/" + key);
        out << value << "\n";
        out.flush();
        return static_cast<bool>(out);
    });
    if (!written)
        return base::unexpected(LabError { false, "cannot set " + key + " in " + ns });
    return {};
}

// The end of a long log, enough for a failure message.
std::string last_lines(std::string const& text, std::size_t characters)
{
    if (text.size() <= characters)
        return text;
    auto start = text.find('\n', text.size() - characters);
    return "…\n" + text.substr(start == std::string::npos ? text.size() - characters : start + 1);
}

std::vector<std::uint8_t> binding_request(std::array<std::uint8_t, 12> const& transaction)
{
    std::vector<std::uint8_t> message = { 0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xa4, 0x42 };
    message.insert(message.end(), transaction.begin(), transaction.end());
    return message;
}

sockaddr_in ipv4(char const* address, std::uint16_t port)
{
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &to.sin_addr);
    return to;
}

// Each side of the lab: a router between the internet and a home.
struct Side {
    int router;
    int home;
    NatKind nat;
    char const* bridge_port; // the router's cable's end on the internet's bridge
    char const* outside;     // the router's address on the internet
    char const* router_inside;
    char const* home_address;
};

} // namespace

base::Result<std::unique_ptr<NetnsLab>, LabError> NetnsLab::create(LabOptions options)
{
    if (::geteuid() != 0)
        return base::unexpected(LabError { true, "making network namespaces needs root" });
    std::unique_ptr<NetnsLab> lab(new NetnsLab);
    lab->m_ip = find_tool("ip");
    lab->m_nft = find_tool("nft");
    std::string missing;
    if (lab->m_ip.empty())
        missing += " ip (iproute2)";
    if (lab->m_nft.empty())
        missing += " nft (nftables)";
    if (options.relay && find_tool("turnserver").empty())
        missing += " turnserver (coturn)";
    if (!missing.empty())
        return base::unexpected(LabError { true, "missing:" + missing });

    remove_leftovers(lab->m_ip);
    static std::atomic<int> labs_made { 0 };
    auto prefix = name_prefix + std::to_string(::getpid()) + "-" + std::to_string(++labs_made) + "-";
    lab->m_names[internet_index] = prefix + "inet";
    lab->m_names[router_a_index] = prefix + "ra";
    lab->m_names[router_b_index] = prefix + "rb";
    lab->m_names[home_a_index] = prefix + "ha";
    lab->m_names[home_b_index] = prefix + "hb";
    try {
        lab->m_dir = std::make_unique<TempDir>();
    } catch (std::exception const& e) {
        return base::unexpected(LabError { false, e.what() });
    }

    // On failure the lab's destructor takes down whatever was made.
    if (auto built = lab->build(options); !built)
        return base::unexpected(built.error());
    if (options.relay) {
        if (auto started = lab->start_relay(); !started)
            return base::unexpected(started.error());
    }
    return lab;
}

NetnsLab::~NetnsLab()
{
    for (int i = m_namespaces_made - 1; i >= 0; --i)
        remove_namespace(m_ip, m_names[i]);
    m_relay.reset(); // reaps it; it was killed with its namespace
}

base::Result<void, LabError> NetnsLab::host_command(std::vector<std::string> argv, std::string const& what) const
{
    auto result = run_argv(std::move(argv), 10s);
    if (result.status != 0)
        return base::unexpected(LabError { false, what + ": " + result.output });
    return {};
}

base::Result<void, LabError> NetnsLab::ns_command(std::string const& ns, std::vector<std::string> argv,
    std::string const& what) const
{
    argv.insert(argv.begin(), { m_ip, "netns", "exec", ns });
    return host_command(std::move(argv), what + " in " + ns);
}

base::Result<void, LabError> NetnsLab::build(LabOptions const& options)
{
    for (auto const& name : m_names) {
        auto added = run_argv({ m_ip, "netns", "add", name }, 10s);
        if (added.status != 0)
            // The first one failing means this machine cannot make any (a
            // container without the privilege); later ones are a broken lab.
            return base::unexpected(
                LabError { m_namespaces_made == 0, "cannot make network namespace " + name + ": " + added.output });
        ++m_namespaces_made;
        // IPv4 only: without it every interface would get an IPv6 link-local
        // address, the routers would meet over IPv6 on the internet's bridge
        // with no NAT between them, and homes would have addresses no test
        // means to use.
        TRY(set_sysctl(name, "net/ipv6/conf/all/disable_ipv6", "1"));
        TRY(set_sysctl(name, "net/ipv6/conf/default/disable_ipv6", "1"));
        TRY(host_command({ m_ip, "-n", name, "link", "set", "lo", "up" }, "lo up in " + name));
    }

    auto const& inet = internet();
    TRY(host_command({ m_ip, "-n", inet, "link", "add", "br0", "type", "bridge" }, "internet bridge"));
    TRY(host_command({ m_ip, "-n", inet, "addr", "add", std::string(relay_address) + "/24", "dev", "br0" },
        "internet address"));
    TRY(host_command({ m_ip, "-n", inet, "link", "set", "br0", "up" }, "internet bridge up"));

    // Home routers' rules. Dropping what arrives from outside unasked is not
    // only realism: without it, a datagram from a peer that punches first
    // leaves a conntrack entry on the other router (delivered locally, answered
    // with "port unreachable") that holds the very outside port the home's own
    // punch needs, so masquerade moves it to another port and the punch fails.
    std::string const router_rules = R"(table ip home_router {
    chain postrouting {
        type nat hook postrouting priority srcnat; policy accept;
        oifname "wan" masquerade @RANDOM@
    }
    chain input {
        type filter hook input priority filter; policy accept;
        iifname "wan" ct state established,related accept
        iifname "wan" drop
    }
    chain forward {
        type filter hook forward priority filter; policy accept;
        iifname "wan" ct state established,related accept
        iifname "wan" drop
    }
}
)";
    Side const sides[] = {
        { router_a_index, home_a_index, options.nat_a, "ra", "203.0.113.21/24", "192.0.2.1", "192.0.2.2/24" },
        { router_b_index, home_b_index, options.nat_b, "rb", "203.0.113.22/24", "198.51.100.1", "198.51.100.2/24" },
    };
    for (auto const& side : sides) {
        auto const& router = m_names[side.router];
        auto const& home = m_names[side.home];
        // Each end is made in its own namespace, so interface names never
        // meet in the host's namespace and labs running at once cannot clash.
        TRY(host_command({ m_ip, "-n", router, "link", "add", "wan", "type", "veth", "peer", "name", side.bridge_port,
                             "netns", inet },
            "router cable"));
        TRY(host_command({ m_ip, "-n", inet, "link", "set", side.bridge_port, "master", "br0", "up" }, "bridge port"));
        TRY(host_command({ m_ip, "-n", router, "addr", "add", side.outside, "dev", "wan" }, "router outside address"));
        TRY(host_command({ m_ip, "-n", router, "link", "set", "wan", "up" }, "router outside up"));
        TRY(host_command(
            { m_ip, "-n", router, "link", "add", "lan", "type", "veth", "peer", "name", "eth0", "netns", home },
            "home cable"));
        TRY(host_command({ m_ip, "-n", router, "addr", "add", std::string(side.router_inside) + "/24", "dev", "lan" },
            "router inside address"));
        TRY(host_command({ m_ip, "-n", router, "link", "set", "lan", "up" }, "router inside up"));
        TRY(host_command({ m_ip, "-n", home, "addr", "add", side.home_address, "dev", "eth0" }, "home address"));
        TRY(host_command({ m_ip, "-n", home, "link", "set", "eth0", "up" }, "home up"));
        TRY(host_command({ m_ip, "-n", home, "route", "add", "default", "via", side.router_inside }, "home route"));

        TRY(set_sysctl(router, "net/ipv4/ip_forward", "1"));
        // Every "network unreachable" a home is owed reaches it, however
        // many a test provokes: a home learns at once that an address is
        // outside the lab instead of waiting out a timeout.
        TRY(set_sysctl(router, "net/ipv4/icmp_ratelimit", "0"));

        auto rules = router_rules;
        rules.replace(rules.find("@RANDOM@"), 8, side.nat == NatKind::Symmetric ? "fully-random" : "");
        auto file = *m_dir / (router + ".nft");
        write_file(file, rules);
        TRY(ns_command(router, { m_nft, "-f", file.string() }, "router rules"));
    }

    // Relayed data the relay sent. Relay-to-relay datagrams never leave the
    // host and go over lo, so the output hook, which sees both, counts them.
    // ChannelData starts with the bits 01, a Data indication with 0x0017.
    std::string counters = "table ip relay_counters {\n"
                           "    counter relay_ports { }\n"
                           "    counter client_data { }\n"
                           "    chain output {\n"
                           "        type filter hook output priority filter; policy accept;\n"
                           "        ip saddr @ADDR@ udp sport @MIN@-@MAX@ counter name relay_ports\n"
                           "        ip saddr @ADDR@ udp sport @PORT@ @th,64,2 1 counter name client_data\n"
                           "        ip saddr @ADDR@ udp sport @PORT@ @th,64,16 0x0017 counter name client_data\n"
                           "    }\n"
                           "}\n";
    for (auto [key, value] :
        { std::pair<std::string, std::string> { "@ADDR@", relay_address }, { "@MIN@", std::to_string(relay_min_port) },
            { "@MAX@", std::to_string(relay_max_port) }, { "@PORT@", std::to_string(relay_port) } })
        for (auto at = counters.find(key); at != std::string::npos; at = counters.find(key))
            counters.replace(at, key.size(), value);
    auto file = *m_dir / "relay_counters.nft";
    write_file(file, counters);
    TRY(ns_command(inet, { m_nft, "-f", file.string() }, "relay counters"));
    return {};
}

base::Result<void, LabError> NetnsLab::start_relay()
{
    m_username = "lab-" + random_hex(4);
    m_password = random_hex(16);
    auto const& dir = m_dir->path();
    auto port = std::to_string(relay_port);
    // -n: no configuration file, so the host's turnserver.conf cannot change
    // the lab. The user database is a file of the lab's own, not the system's.
    std::vector<std::string> turnserver = { "turnserver", "-n", "--listening-ip", relay_address, "--relay-ip",
        relay_address, "--listening-port", port, "--min-port", std::to_string(relay_min_port), "--max-port",
        std::to_string(relay_max_port), "--lt-cred-mech", "--user", m_username + ":" + m_password, "--realm",
        relay_realm, "--no-tls", "--no-dtls", "--no-tcp-relay", "--no-cli", "--verbose", "--log-file",
        (dir / "turnserver.log").string(), "--simple-log", "--no-stdout-log", "--pidfile",
        (dir / "turnserver.pid").string(), "--userdb", (dir / "turndb").string() };
    // What it still prints goes to a file: a pipe nobody reads would fill up
    // and stop it.
    std::vector<std::string> argv = { "sh", "-c", "exec \"$@\" >'" + (dir / "turnserver.out").string() + "' 2>&1",
        "sh" };
    argv.insert(argv.end(), turnserver.begin(), turnserver.end());
    m_relay = spawn(internet(), std::move(argv), current_environment());

    // Ready once it answers a Binding request.
    auto probe = udp_socket(internet());
    if (!probe)
        return base::unexpected(LabError { false, "no socket in " + internet() });
    std::array<std::uint8_t, 12> transaction {};
    std::random_device device;
    for (auto& b : transaction)
        b = static_cast<std::uint8_t>(device());
    auto request = binding_request(transaction);
    auto to = ipv4(relay_address, relay_port);
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto status = m_relay->wait_for(0ms))
            return base::unexpected(
                LabError { false, "turnserver exited with status " + std::to_string(*status) + ":\n" + relay_log() });
        ::sendto(probe.get(), request.data(), request.size(), 0, reinterpret_cast<sockaddr const*>(&to), sizeof to);
        pollfd p { probe.get(), POLLIN, 0 };
        while (::poll(&p, 1, 50) > 0) {
            std::uint8_t reply[1500];
            auto n = ::recv(probe.get(), reply, sizeof reply, 0);
            if (n >= 20 && reply[0] == 0x01 && reply[1] == 0x01
                && std::memcmp(reply + 8, transaction.data(), transaction.size()) == 0)
                return {};
        }
    }
    return base::unexpected(LabError { false, "turnserver did not answer within 10 s:\n" + relay_log() });
}

std::string NetnsLab::relay_url() const
{
    return "turn:" + std::string(relay_address) + ":" + std::to_string(relay_port);
}

std::string NetnsLab::relay_log() const
{
    if (!m_dir)
        return {};
    return last_lines(read_file(*m_dir / "turnserver.out") + read_file(*m_dir / "turnserver.log"), 8000);
}

std::unique_ptr<Child> NetnsLab::spawn(std::string const& ns, std::vector<std::string> argv,
    std::vector<std::string> const& env, Child::Capture capture) const
{
    argv.insert(argv.begin(), { m_ip, "netns", "exec", ns });
    return std::make_unique<Child>(std::move(argv), env, capture);
}

CommandResult NetnsLab::run(std::string const& ns, std::vector<std::string> argv,
    std::chrono::milliseconds timeout) const
{
    argv.insert(argv.begin(), { m_ip, "netns", "exec", ns });
    return run_argv(std::move(argv), timeout);
}

OwnedFd NetnsLab::udp_socket(std::string const& ns, std::uint16_t port) const
{
    return OwnedFd(in_namespace(ns, [port] {
        int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        auto any = ipv4("0.0.0.0", port);
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr const*>(&any), sizeof any) != 0) {
            ::close(fd);
            fd = -1;
        }
        return fd;
    }));
}

bool NetnsLab::within(std::string const& ns, std::function<void()> const& work) const
{
    return in_namespace(ns, [&] {
        work();
        return true;
    });
}

RelayCounters NetnsLab::relay_counters() const
{
    // A counter that cannot be read must not look like a relay that carried
    // nothing: throw, which fails the test.
    auto listed = run(internet(), { m_nft, "-j", "list", "counters", "table", "ip", "relay_counters" });
    if (listed.status != 0)
        throw std::runtime_error("cannot read the relay's counters: " + listed.output);
    RelayCounters counters;
    int found = 0;
    auto const listing = nlohmann::json::parse(listed.output);
    for (auto const& item : listing.at("nftables")) {
        if (!item.contains("counter"))
            continue;
        auto const& counter = item["counter"];
        auto name = counter.at("name").get<std::string>();
        auto packets = counter.at("packets").get<std::uint64_t>();
        auto bytes = counter.at("bytes").get<std::uint64_t>();
        if (name == "relay_ports") {
            counters.relay_port_packets = packets;
            counters.relay_port_bytes = bytes;
            ++found;
        } else if (name == "client_data") {
            counters.client_data_packets = packets;
            counters.client_data_bytes = bytes;
            ++found;
        }
    }
    if (found != 2)
        throw std::runtime_error("the relay's counters are missing: " + listed.output);
    return counters;
}

} // namespace test_support
