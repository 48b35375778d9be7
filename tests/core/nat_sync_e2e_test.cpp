// Two replicas of the real program, headless, in two homes behind NAT
// routers with a coturn relay on the "internet" between them
// (tests/support/netns_lab.h). A message posted on one shows up on the
// other; behind NATs that keep a socket's port it travels directly and the
// relay delivers nothing, behind a symmetric NAT it travels through the
// relay.

#include "tests/support/netns_lab.h"
#include "tests/support/private_bus.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sys/stat.h>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test_support::Child;
using test_support::NatKind;
using test_support::NetnsLab;
using test_support::PrivateBus;
using test_support::TempDir;

// One replica: its data directory, its own session bus (a socket path, so
// the test reaches it from outside the namespace) and, while it runs, the
// program in its home.
class Replica {
public:
    Replica(NetnsLab const& lab, std::string ns)
        : m_lab(lab)
        , m_ns(std::move(ns))
    {
        for (char const* dir : { "data", "home", "runtime" })
            std::filesystem::create_directories(m_dir / dir);
        std::filesystem::permissions(m_dir / "runtime", std::filesystem::perms::owner_all);
        // The relay's credentials, readable by the owner only.
        auto credentials = m_dir / "data" / "turn-credentials";
        test_support::write_file(
            credentials, lab.relay_url() + " " + lab.relay_username() + " " + lab.relay_password() + "\n");
        ::chmod(credentials.c_str(), 0600);
    }

    bool has_bus() const { return !m_bus.address().empty(); }

    std::vector<std::string> env(std::string const& peers) const
    {
        std::vector<std::string> env { "PATH=/usr/bin:/bin", "DBUS_SESSION_BUS_ADDRESS=" + m_bus.address(),
            "VUMA_CHAT_DATA=" + (m_dir / "data").string(), "HOME=" + (m_dir / "home").string(),
            "XDG_RUNTIME_DIR=" + (m_dir / "runtime").string(), "USER=tester",
            "VUMA_CHAT_RELAYS=" + m_lab.relay_url() };
        if (!peers.empty())
            env.push_back("VUMA_CHAT_PEERS=" + peers);
        return env;
    }

    void start(std::string const& peers = {})
    {
        // The ticket file stays: the replica takes its port from it again.
        m_program = m_lab.spawn(m_ns, { VUMA_CHAT_PROGRAM, "--headless" }, env(peers), Child::Capture::StdoutAndStderr);
    }

    // Waits until the program answers on its bus and wrote a ticket other
    // than `previous` (every run gets a new relayed address).
    std::string wait_ready(std::string const& previous = {})
    {
        auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (m_program->wait_for(0ms))
                break;
            std::ifstream file(m_dir / "data" / "sync-ticket");
            std::string ticket;
            // Complete once the relay answered: it names the relayed address.
            if (std::getline(file, ticket) && ticket != previous && ticket.find("TurnRelayed") != std::string::npos
                && ctl({ "ListRoots" }).first == 0)
                return ticket;
            std::this_thread::sleep_for(50ms);
        }
        ADD_FAILURE() << "the replica in " << m_ns << " never got ready:\n" << m_program->read_output(1s);
        return {};
    }

    // Stops it as a session would, so that it releases its relayed address.
    void stop()
    {
        if (!m_program)
            return;
        ::kill(m_program->pid(), SIGTERM);
        EXPECT_EQ(m_program->wait_for(20s), 0) << m_program->read_output(1s);
        m_program.reset();
    }

    std::pair<int, std::string> ctl(std::vector<std::string> args) const
    {
        args.insert(args.begin(), VUMA_CHATCTL_PROGRAM);
        Child child(args, env({}), Child::Capture::Stdout);
        std::string out = child.read_output(20s);
        auto status = child.wait_for(20s);
        return { status.value_or(-1), out };
    }

    json ok(std::vector<std::string> args) const
    {
        auto what = args.front();
        auto [status, out] = ctl(std::move(args));
        EXPECT_EQ(status, 0) << what << ": " << out;
        return json::parse(out, nullptr, false);
    }

    std::string output() { return m_program ? m_program->read_output(500ms) : std::string(); }

private:
    NetnsLab const& m_lab;
    std::string m_ns;
    TempDir m_dir;
    PrivateBus m_bus;
    std::unique_ptr<Child> m_program;
};

// The port of `ip` in a ticket's text.
std::string port_of(std::string const& ticket, std::string const& ip)
{
    auto at = ticket.find(ip + ":");
    if (at == std::string::npos)
        return "?";
    auto start = at + ip.size() + 1;
    return ticket.substr(start, ticket.find('"', start) - start);
}

struct Case {
    char const* name;
    NatKind nat_b;
    bool relayed;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(Case const& c, std::ostream* out) { *out << c.name; }

class NatSyncEndToEnd : public ::testing::TestWithParam<Case> { };

TEST_P(NatSyncEndToEnd, AMessagePostedInOneHomeArrivesInTheOther)
{
    auto const& c = GetParam();
    if (!PrivateBus::available())
        GTEST_SKIP() << "dbus-daemon is not installed (scripts/install-deps installs it)";
    auto made = NetnsLab::create({ .nat_a = NatKind::PortPreserving, .nat_b = c.nat_b });
    if (!made && made.error().unavailable)
        GTEST_SKIP() << made.error().message;
    ASSERT_TRUE(made) << made.error().message;
    auto lab = std::move(*made);
    Replica a(*lab, lab->home_a());
    Replica b(*lab, lab->home_b());
    ASSERT_TRUE(a.has_bus() && b.has_bus()) << "dbus-daemon did not start";

    // A first run makes each replica's key; only listed keys may connect.
    a.start();
    b.start();
    std::string first_a = a.wait_ready();
    std::string first_b = b.wait_ready();
    ASSERT_FALSE(first_a.empty() || first_b.empty());
    EXPECT_NE(first_a.find(lab->public_address_a()), std::string::npos) << first_a;
    EXPECT_NE(first_a.find("TurnRelayed"), std::string::npos) << first_a;
    a.stop();
    b.stop();

    auto before = lab->relay_counters();
    if (!c.relayed) {
        // Both start at once and dial each other: the punch goes through
        // before the relay's turn. Their ports, and so their public
        // addresses, are the ones of the first run.
        a.start(first_b);
        b.start(first_a);
        std::string second_a = a.wait_ready(first_a);
        ASSERT_FALSE(second_a.empty());
        ASSERT_FALSE(b.wait_ready(first_b).empty());
        // Same port, so the same public address: the one B was given.
        EXPECT_NE(second_a.find(lab->public_address_a() + ":" + port_of(first_a, lab->public_address_a())),
            std::string::npos) << first_a << "\n" << second_a;
    } else {
        // B's router gives every destination a new port: nothing direct
        // gets in, and B reaches A through A's fresh relayed address.
        a.start(first_b);
        std::string fresh_a = a.wait_ready(first_a);
        ASSERT_FALSE(fresh_a.empty());
        b.start(fresh_a);
        ASSERT_FALSE(b.wait_ready(first_b).empty());
    }

    auto created = a.ok({ "Invoke", "chat.workspace:ws_home", "new-channel", R"({"value":"over the wall"})" });
    std::string channel;
    for (auto const& record : a.ok({ "Records", "0", "0" })) {
        if (record["sequence"] == created["sequence"])
            channel = record["action"]["value"]["CreateChannel"]["id"];
    }
    ASSERT_FALSE(channel.empty());
    std::string text = "kettle protocol " + std::string(c.name);
    a.ok({ "Invoke", "chat.channel:" + channel, "post", json { { "value", text } }.dump() });

    bool arrived = false;
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!arrived && std::chrono::steady_clock::now() < deadline) {
        auto found = b.ok({ "Search", text });
        auto const& providers = found["providers"];
        arrived = providers.is_array() && !providers.empty() && !providers[0]["results"].empty()
            && providers[0]["results"][0]["group"] == "Messages";
        if (!arrived)
            std::this_thread::sleep_for(200ms);
    }
    ASSERT_TRUE(arrived) << "A:\n" << a.output() << "\nB:\n" << b.output() << "\nrelay:\n" << lab->relay_log();

    auto after = lab->relay_counters();
    if (c.relayed)
        EXPECT_GT(after.client_data_packets, before.client_data_packets);
    else
        EXPECT_EQ(after.client_data_packets, before.client_data_packets)
            << "the relay delivered data although the NATs let the replicas meet directly";
    a.stop();
    b.stop();
}

INSTANTIATE_TEST_SUITE_P(Nats, NatSyncEndToEnd,
    ::testing::Values(Case { "PortPreserving", NatKind::PortPreserving, false },
        Case { "Symmetric", NatKind::Symmetric, true }),
    [](auto const& info) { return std::string(info.param.name); });

} // namespace
