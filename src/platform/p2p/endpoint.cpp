/*
 * Runs one UDP socket and its event loop, carrying dialled and accepted QUIC connections and TURN
 * relay traffic on the same port. bind opens the socket, starts gathering relay addresses and
 * spawns run_loop; from then on connections, dials, relays and the router belong to the loop
 * thread, and other threads reach them through post. Each round runs jobs, reads packets, serves
 * timers, starts due dial attempts, flushes connections and reaps finished ones. A dial races
 * several attempts: the first to claim it gets the handler and the others are closed. One mutex
 * guards the job queue, another the published address.
 */
#include "src/platform/p2p/endpoint.h"

#include "src/platform/p2p/tls_credentials.h"
#include "src/platform/p2p/turn_client.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <ngtcp2/ngtcp2.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace p2p {

namespace {

// Short-header packets do not say how long their connection ID is, so route_packet passes this
// length to the decoder. The IDs given to register_cid must have the same length, or such packets
// find no connection.
constexpr size_t cid_length = 16;
// Bounds one round of reading so that timers and flushing get their turn under load. It is tested
// after each batch of 32, so 512 means at most 16 full batches.
constexpr size_t max_datagrams_per_round = 512;
constexpr int socket_buffer_bytes = 8 * 1024 * 1024;
// Direct attempts start this far apart while none has heard back: close
// enough for two peers dialling each other to punch through together. Once
// one has heard back, the next waits for it to fail, so that a busy peer
// answering slowly does not get a second connection from the same dial.
constexpr uint64_t direct_stagger = 50 * NGTCP2_MILLISECONDS;

// Monotonic, so setting the wall clock cannot shift a deadline. m_timer_fd runs on the same clock,
// which lets arm_timer use these values as absolute times.
uint64_t now_ns()
{
    timespec time {};
    clock_gettime(CLOCK_MONOTONIC, &time);
    return static_cast<uint64_t>(time.tv_sec) * NGTCP2_SECONDS + static_cast<uint64_t>(time.tv_nsec);
}

// Connection IDs are raw bytes and may contain zeros, so the length is passed along instead of
// being looked for.
std::string cid_key(uint8_t const* data, size_t length)
{
    return std::string(reinterpret_cast<char const*>(data), length);
}

// Worse failures win, so a dial that met the wrong key says so even when a
// later address only timed out.
int failure_rank(P2pError error)
{
    switch (error) {
    case P2pError::KeyMismatch:
        return 3;
    case P2pError::HandshakeFailed:
        return 2;
    case P2pError::HandshakeTimeout:
        return 1;
    default:
        return 0;
    }
}

} // namespace

// One connect call in progress, used on the loop thread once posted. Entries of m_attempts point
// to it, so it must keep its address until finish_dial removes it from m_dial_jobs. UINT64_MAX in
// a time field means nothing is scheduled.
struct Endpoint::DialJob {
    EndpointAddr addr;
    std::string alpn;
    std::unique_ptr<ConnectionHandler> handler;
    std::vector<SocketAddress> direct;
    size_t next_direct = 0;
    uint64_t next_direct_at = UINT64_MAX;
    // The peer's addresses on its relays, tried after the head start.
    std::vector<SocketAddress> relayed;
    uint64_t relay_at = UINT64_MAX;
    bool relay_started = false;
    // Connections in m_attempts that still work for this dial. reap counts it down, and at zero
    // with nothing left to start the dial has failed.
    size_t live_attempts = 0;
    // What the handler hears if no attempt wins; empty while nothing has failed.
    std::optional<P2pError> failure;
};

Endpoint::Endpoint(Runtime& runtime, SecretKey key)
    : m_runtime(runtime)
    , m_key(std::move(key))
{
}

// The loop is spawned last, so everything before it can use the members without locks. On an early
// return the destructor closes whatever open_socket had opened, and does not wait for a loop that
// never started.
base::Result<std::unique_ptr<Endpoint>, P2pError> Endpoint::bind(Runtime& runtime, SecretKey key,
    EndpointOptions options)
{
    std::unique_ptr<Endpoint> endpoint(new Endpoint(runtime, std::move(key)));
    endpoint->m_credentials = TRY(TlsCredentials::create(endpoint->m_key));
    if (options.dialer_identity == DialerIdentity::Withheld)
        endpoint->m_dial_credentials = TRY(TlsCredentials::create_without_certificate());
    TRY(endpoint->open_socket(options.port));
    endpoint->m_relay_head_start = static_cast<uint64_t>(options.relay_head_start.count()) * NGTCP2_MILLISECONDS;
    endpoint->m_scope = options.scope;
    for (auto const& relay : options.relays)
        endpoint->m_relay_urls.push_back(relay.url);
    // The interfaces of the namespace binding runs in, which is the socket's.
    endpoint->find_interface_addresses();
    uint64_t now = now_ns();
    endpoint->start_gathering(options.relays, now);
    if (endpoint->m_gathering)
        endpoint->m_gather_deadline = now + static_cast<uint64_t>(options.relay_budget.count()) * NGTCP2_MILLISECONDS;
    // A first address, so that addr() has something to return at once; publish_address replaces it
    // when gathering ends.
    endpoint->m_addr = endpoint->collect_addresses();
    Endpoint* raw = endpoint.get();
    endpoint->m_loop_started = true;
    runtime.spawn([raw] { raw->run_loop(); });
    return endpoint;
}

// Tries an IPv6 socket that also carries IPv4, and falls back to plain IPv4 when that cannot be
// created, switched to dual use or bound. m_dual_stack records the outcome and decides in which
// form addresses are later given to the socket.
base::Result<void, P2pError> Endpoint::open_socket(uint16_t port)
{
    m_socket = socket(AF_INET6, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_socket >= 0) {
        int off = 0;
        sockaddr_in6 any {};
        any.sin6_family = AF_INET6;
        any.sin6_addr = in6addr_any;
        any.sin6_port = htons(port);
        if (setsockopt(m_socket, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off)) == 0
            && ::bind(m_socket, reinterpret_cast<sockaddr*>(&any), sizeof(any)) == 0) {
            m_dual_stack = true;
        } else {
            close(m_socket);
            m_socket = -1;
        }
    }
    if (m_socket < 0) {
        m_socket = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in any {};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        any.sin_port = htons(port);
        if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr*>(&any), sizeof(any)) != 0)
            return base::unexpected(P2pError::SocketFailed);
    }
    // With port 0 the kernel picks one, so the port is read back instead of being taken from the
    // argument.
    sockaddr_storage bound {};
    socklen_t length = sizeof(bound);
    if (getsockname(m_socket, reinterpret_cast<sockaddr*>(&bound), &length) != 0)
        return base::unexpected(P2pError::SocketFailed);
    m_local = SocketAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&bound), length);
    m_port = m_local.port();

    // Path MTU probes need the don't-fragment bit; larger buffers absorb
    // bursts at high rates. Failures here only cost performance.
    int discover = IP_PMTUDISC_DO;
    setsockopt(m_socket, IPPROTO_IP, IP_MTU_DISCOVER, &discover, sizeof(discover));
    if (m_dual_stack) {
        int discover6 = IPV6_PMTUDISC_DO;
        setsockopt(m_socket, IPPROTO_IPV6, IPV6_MTU_DISCOVER, &discover6, sizeof(discover6));
    }
    // The kernel silently limits these sizes to its configured maximum, so success does not mean
    // the full size was granted.
    int buffer = socket_buffer_bytes;
    setsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
    setsockopt(m_socket, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof(buffer));

    m_wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    m_timer_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    m_epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    if (m_wake_fd < 0 || m_timer_fd < 0 || m_epoll_fd < 0)
        return base::unexpected(P2pError::SocketFailed);
    // Events are level-triggered: datagrams that read_packets leaves behind at its limit make the
    // next epoll_wait return at once.
    for (int fd : { m_socket, m_wake_fd, m_timer_fd }) {
        epoll_event event {};
        event.events = EPOLLIN;
        event.data.fd = fd;
        if (epoll_ctl(m_epoll_fd, EPOLL_CTL_ADD, fd, &event) != 0)
            return base::unexpected(P2pError::SocketFailed);
    }
    return {};
}

void Endpoint::find_interface_addresses()
{
    std::vector<SocketAddress> found;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
            if (!entry->ifa_addr || !(entry->ifa_flags & IFF_UP))
                continue;
            int family = entry->ifa_addr->sa_family;
            if (family != AF_INET && !(family == AF_INET6 && m_dual_stack))
                continue;
            auto address = SocketAddress::from_sockaddr(entry->ifa_addr,
                family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
            // The kernel lists interface addresses without a port, so the socket's own is written
            // in. Duplicates are looked for only after that, when entries are in their final form.
            if (family == AF_INET6) {
                auto const* v6 = reinterpret_cast<sockaddr_in6 const*>(&address.storage);
                // Link-local addresses need an interface scope the peer cannot know.
                if (IN6_IS_ADDR_LINKLOCAL(&v6->sin6_addr))
                    continue;
                reinterpret_cast<sockaddr_in6*>(&address.storage)->sin6_port = htons(m_port);
            } else {
                reinterpret_cast<sockaddr_in*>(&address.storage)->sin_port = htons(m_port);
            }
            if (m_scope == AddressScope::LoopbackOnly && !address.is_loopback())
                continue;
            if (std::find(found.begin(), found.end(), address) == found.end())
                found.push_back(address);
        }
        freeifaddrs(list);
    }
    // Also reached when getifaddrs failed. Loopback still lets a peer on the same machine connect.
    if (found.empty()) {
        auto loopback = SocketAddress::parse("127.0.0.1:" + std::to_string(m_port));
        if (loopback)
            found.push_back(*loopback);
    }
    m_interface_addresses = std::move(found);
}

// The order counts: connect keeps direct addresses in the order given, and a dial tries them in
// that order. This reads m_relays without a lock, so it may run only in bind before the loop
// starts, or on the loop thread.
EndpointAddr Endpoint::collect_addresses() const
{
    EndpointAddr addr;
    addr.id = m_key.public_key();
    std::vector<SocketAddress> found = m_interface_addresses;
    // Public addresses as the relays saw them: a peer elsewhere reaches
    // these, through a NAT that keeps its mappings per source port.
    if (m_scope == AddressScope::AllInterfaces) {
        for (auto const& relay : m_relays) {
            if (!relay->reflexive_address())
                continue;
            // In plain form an address that no NAT changed equals the interface's own entry, and
            // is not listed twice.
            auto address = relay->reflexive_address()->unmapped();
            if (std::find(found.begin(), found.end(), address) == found.end())
                found.push_back(address);
        }
    }
    // Loopback last: a peer on another machine reaches the others first.
    std::stable_partition(found.begin(), found.end(), [](SocketAddress const& a) { return !a.is_loopback(); });
    for (auto const& address : found)
        addr.addrs.push_back({ TransportAddrKind::Ip, address.to_text() });
    for (auto const& url : m_relay_urls)
        addr.addrs.push_back({ TransportAddrKind::Relay, url });
    for (auto const& relay : m_relays) {
        if (relay->relayed_address())
            addr.addrs.push_back(turn_relayed_entry(relay->relayed_address()->unmapped()));
    }
    return addr;
}

// Name lookup blocks here, which is possible because bind calls this before the loop runs. A
// server that cannot be used is noted in m_relay_problems and skipped, so it does not make the
// bind fail.
void Endpoint::start_gathering(std::vector<RelayServer> const& servers, uint64_t now)
{
    for (auto const& server : servers) {
        if (server.scheme == RelayScheme::Turns) {
            m_relay_problems.push_back(server.url + ": TURN over TLS is not supported; listed but not used");
            continue;
        }
        addrinfo hints {};
        hints.ai_family = m_dual_stack ? AF_UNSPEC : AF_INET;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* results = nullptr;
        std::string port = std::to_string(server.port);
        if (getaddrinfo(server.host.c_str(), port.c_str(), &hints, &results) != 0 || !results) {
            m_relay_problems.push_back(server.url + ": cannot resolve " + server.host);
            continue;
        }
        // IPv4 first: home networks that have IPv6 at all often route it worse.
        addrinfo const* chosen = results;
        for (addrinfo const* entry = results; entry; entry = entry->ai_next) {
            if (entry->ai_family == AF_INET) {
                chosen = entry;
                break;
            }
        }
        auto address = SocketAddress::from_sockaddr(chosen->ai_addr, chosen->ai_addrlen);
        freeaddrinfo(results);
        // A dual-stack socket reports IPv4 senders in IPv6-mapped form, and relay_for compares
        // them with this address. Without the same form, the relay's answers would be taken for
        // QUIC packets.
        if (m_dual_stack)
            address = address.to_ipv6_mapped();
        auto client = std::make_unique<TurnClient>(server, address, m_dual_stack,
            [this](SocketAddress const& to, std::span<uint8_t const> bytes) {
                // No relay is named, so this goes straight to the socket. Naming the client would
                // feed its own output back into it.
                send_datagram(to, bytes.data(), bytes.size());
            });
        client->start(now);
        m_relays.push_back(std::move(client));
    }
    m_gathering = !m_relays.empty();
}

// Loop thread: the relays answered (or their time is up), so the address is
// as complete as it gets.
void Endpoint::finish_gathering()
{
    {
        std::lock_guard lock(m_addr_mutex);
        for (auto const& relay : m_relays) {
            if (relay->state() == TurnClient::State::Failed)
                m_relay_problems.push_back(relay->server().url + ": " + relay->failure());
            else if (relay->state() == TurnClient::State::Working)
                m_relay_problems.push_back(relay->server().url + ": no answer yet");
        }
        // Changed under the mutex that wait_for_relays holds while testing it, so a waiter cannot
        // miss the change. The wake-up itself comes from publish_address.
        m_gathering = false;
    }
    // From now on run_loop publishes again only when the generation sum changes.
    m_gather_deadline = UINT64_MAX;
    publish_address();
}

// run_loop compares this sum with the one last published to see whether a relay changed. That
// needs generations that only grow: a rise in one and an equal fall in another would cancel out.
uint64_t Endpoint::relay_generation() const
{
    uint64_t sum = 0;
    for (auto const& relay : m_relays)
        sum += relay->generation();
    return sum;
}

// Loop thread.
void Endpoint::publish_address()
{
    m_published_generation = relay_generation();
    auto addr = collect_addresses();
    {
        std::lock_guard lock(m_addr_mutex);
        m_addr = std::move(addr);
    }
    m_addr_changed.notify_all();
    // The mutex is free again, so a listener can call addr() without a deadlock.
    for (auto& listener : m_address_listeners)
        listener();
}

EndpointAddr Endpoint::addr() const
{
    std::lock_guard lock(m_addr_mutex);
    return m_addr;
}

std::vector<std::string> Endpoint::relay_problems() const
{
    std::lock_guard lock(m_addr_mutex);
    return m_relay_problems;
}

// True means that gathering is over, not that a relay works: it also comes back at once when there
// was no relay to ask. False means the timeout passed first.
bool Endpoint::wait_for_relays(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_addr_mutex);
    return m_addr_changed.wait_for(lock, timeout, [this] { return !m_gathering; });
}

// The listener is added on the loop thread, which is also where the list is read, so the list
// needs no lock. If gathering is already over, its publication has passed, and the listener is
// called once right away to make up for it.
void Endpoint::on_address_changed(std::function<void()> listener)
{
    post([this, listener = std::move(listener)]() mutable {
        bool gathering = false;
        {
            std::lock_guard lock(m_addr_mutex);
            gathering = m_gathering;
        }
        if (!gathering)
            listener();
        m_address_listeners.push_back(std::move(listener));
    });
}

TurnClient* Endpoint::relay_for(SocketAddress const& server)
{
    for (auto& relay : m_relays) {
        if (relay->server_address() == server)
            return relay.get();
    }
    return nullptr;
}

// Asks the loop to stop, waits until it has cleaned up, and only then closes the descriptors the
// loop was using. It must not run on the loop thread, which would then wait for itself.
Endpoint::~Endpoint()
{
    {
        std::lock_guard lock(m_jobs_mutex);
        m_stop_requested = true;
    }
    uint64_t one = 1;
    if (m_wake_fd >= 0 && write(m_wake_fd, &one, sizeof(one)) < 0) {
        // The loop still sees m_stop_requested at its next wake-up.
    }
    if (m_loop_started)
        m_loop_finished.get_future().wait();
    for (int fd : { m_socket, m_wake_fd, m_timer_fd, m_epoll_fd }) {
        if (fd >= 0)
            close(fd);
    }
}

// Can be called from any thread. Only the job that finds the queue empty writes to the eventfd,
// because a wake-up for the earlier ones is already on its way: ten jobs queued before the loop
// gets to them cost one write. Once stopping was requested, a job is dropped without being run.
void Endpoint::post(std::function<void()> job)
{
    {
        std::lock_guard lock(m_jobs_mutex);
        if (m_stop_requested)
            return;
        bool was_empty = m_jobs.empty();
        m_jobs.push_back(std::move(job));
        if (!was_empty)
            return;
    }
    uint64_t one = 1;
    if (write(m_wake_fd, &one, sizeof(one)) < 0) {
        // The counter is saturated only if the loop is far behind; it is
        // awake then anyway.
    }
}

void Endpoint::start_router(ProtocolRouter router)
{
    // Replaced on the loop thread, where route_packet and reap use the router, so no lock is
    // needed.
    post([this, router = std::move(router)]() mutable { m_router = std::move(router); });
}

// Parses and sorts the addresses on the caller's thread, then hands the finished job to the loop.
// Entries that cannot be parsed or that this socket cannot reach are skipped; if none remain, the
// handler gets on_connect_failed.
void Endpoint::connect(EndpointAddr const& addr, std::string alpn, std::unique_ptr<ConnectionHandler> handler)
{
    auto job = std::make_unique<DialJob>();
    job->addr = addr;
    job->alpn = std::move(alpn);
    job->handler = std::move(handler);
    // Puts an address in the form the socket takes. Because this comes before the search for
    // duplicates, an IPv4 address and its IPv6-mapped spelling count as one target on a dual-stack
    // socket.
    auto usable = [this](SocketAddress const& address) -> std::optional<SocketAddress> {
        if (address.family() == AF_INET6 && !m_dual_stack)
            return std::nullopt;
        return m_dual_stack ? address.to_ipv6_mapped() : address;
    };
    for (auto const& entry : addr.addrs) {
        if (entry.kind == TransportAddrKind::Ip) {
            auto address = SocketAddress::parse(entry.value);
            if (!address)
                continue;
            auto target = usable(*address);
            if (target && std::find(job->direct.begin(), job->direct.end(), *target) == job->direct.end())
                job->direct.push_back(*target);
        } else if (auto relayed = turn_relayed_address(entry)) {
            auto target = usable(*relayed);
            if (target && std::find(job->relayed.begin(), job->relayed.end(), *target) == job->relayed.end())
                job->relayed.push_back(*target);
        }
    }
    // Shared ownership only to move the unique pointer through std::function.
    auto carried = std::make_shared<std::unique_ptr<DialJob>>(std::move(job));
    // The clock is read when the job runs, so time spent in the queue does not shorten the relay
    // head start.
    post([this, carried] { start_dial(std::move(*carried), now_ns()); });
}

void Endpoint::start_dial(std::unique_ptr<DialJob> job, uint64_t now)
{
    if (m_stopping) {
        job->handler->on_connect_failed(P2pError::EndpointShutdown);
        return;
    }
    DialJob& dial = *job;
    // Stored before an attempt starts, since m_attempts will point to the job. The reference stays
    // good because only the unique pointer moves.
    m_dial_jobs.push_back(std::move(job));
    start_next_direct(dial, now);
    if (!dial.relayed.empty()) {
        // The head start exists to let direct attempts win. When none is running there is nothing
        // to wait for, so the relayed addresses are tried at once.
        dial.relay_at = now + m_relay_head_start;
        if (dial.live_attempts == 0 || m_relay_head_start == 0)
            start_relay_stage(dial, now);
    }
    // Nothing could be started. finish_dial destroys the job, so dial must not be used after this.
    if (dial.live_attempts == 0)
        finish_dial(dial, dial.failure.value_or(P2pError::NoDirectAddress));
}

// Starts direct targets until the job has a live attempt, which may be an older one; targets whose
// connection cannot be created are used up on the way. With three targets at time t and no answer
// or failure, attempts start at about t, t + 50 ms and t + 100 ms.
void Endpoint::start_next_direct(DialJob& job, uint64_t now)
{
    job.next_direct_at = UINT64_MAX;
    while (job.next_direct < job.direct.size()) {
        start_attempt(job, job.direct[job.next_direct++], nullptr, now);
        if (job.live_attempts > 0) {
            if (job.next_direct < job.direct.size())
                job.next_direct_at = now + direct_stagger;
            return;
        }
    }
}

// Creates one dialling connection, files it under the job and sends its first packet. If creation
// fails only job.failure changes, so callers judge the outcome by live_attempts.
void Endpoint::start_attempt(DialJob& job, SocketAddress const& target, TurnClient* relay, uint64_t now)
{
    // Credentials without a certificate exist only when bind was told to withhold the dialler's
    // identity. Accepted connections use m_credentials either way.
    auto& credentials = m_dial_credentials ? *m_dial_credentials : *m_credentials;
    // Through a relay the path's local address is our relayed address, so
    // that a direct path found later is a different path to migrate to.
    SocketAddress local = m_local;
    if (relay && relay->relayed_address())
        local = m_dual_stack ? relay->relayed_address()->to_ipv6_mapped() : *relay->relayed_address();
    auto connection
        = Connection::create_dialer(*this, credentials.handle(), local, target, job.addr.id, job.alpn, now);
    if (!connection) {
        job.failure = connection.error();
        return;
    }
    Connection* raw = connection->get();
    if (relay) {
        // Set before the flush below, so that even the first packet takes the relay.
        raw->route_through(relay, target, local);
        raw->set_direct_candidates(job.direct);
    }
    m_connections.push_back(std::move(*connection));
    // The entry and the count belong together: claim_dial and reap find the job through the entry,
    // and the count tells reap when the last attempt is gone.
    m_attempts[raw] = &job;
    ++job.live_attempts;
    raw->flush(now);
}

// Can be asked for by the timer and by reap when the direct attempts fail early; relay_started
// lets only the first request through. Direct attempts still running are left alone.
void Endpoint::start_relay_stage(DialJob& job, uint64_t now)
{
    if (job.relay_started)
        return;
    job.relay_started = true;
    job.relay_at = UINT64_MAX;
    // Through our own allocation when we hold one: a peer behind a NAT that
    // filters by address lets in only what comes from its relay. Without
    // one, the peer's relay forwards what we send it straight.
    TurnClient* own = nullptr;
    for (auto& relay : m_relays) {
        if (relay->is_relay() && relay->state() == TurnClient::State::Ready && relay->relayed_address()) {
            own = relay.get();
            break;
        }
    }
    // Relayed targets all start together, without the stagger that direct ones get.
    for (auto const& target : job.relayed)
        start_attempt(job, target, own, now);
}

// Ends a dial either way. With a failure the handler is told; without one, claim_dial has already
// moved the handler out. The job is destroyed here, so callers must not touch it afterwards.
void Endpoint::finish_dial(DialJob& job, std::optional<P2pError> failure)
{
    for (auto it = m_attempts.begin(); it != m_attempts.end();) {
        if (it->second == &job) {
            // A losing attempt closes quietly: it has no handler to tell.
            it->first->close();
            it = m_attempts.erase(it);
        } else {
            ++it;
        }
    }
    // The handler outlives the job and is called last, when neither m_attempts nor m_dial_jobs
    // refers to this dial any more.
    auto handler = std::move(job.handler);
    m_dial_jobs.remove_if([&](auto const& candidate) { return candidate.get() == &job; });
    if (failure && handler)
        handler->on_connect_failed(m_stopping ? P2pError::EndpointShutdown : *failure);
}

// The first attempt to call this gets the handler and ends the race. The result is null for a
// connection that is not a dial attempt, and for a loser, whose entry finish_dial has removed.
std::unique_ptr<ConnectionHandler> Endpoint::claim_dial(Connection* winner)
{
    auto found = m_attempts.find(winner);
    if (found == m_attempts.end())
        return nullptr;
    DialJob& job = *found->second;
    // Removed first, or finish_dial would close the winner along with the losers.
    m_attempts.erase(found);
    auto handler = std::move(job.handler);
    finish_dial(job, std::nullopt);
    return handler;
}

// One connection may be registered under several IDs. The map holds bare pointers, so each ID must
// be unregistered before its connection is destroyed.
void Endpoint::register_cid(std::vector<uint8_t> const& cid, Connection* connection)
{
    m_cids[cid_key(cid.data(), cid.size())] = connection;
}

void Endpoint::unregister_cid(std::vector<uint8_t> const& cid)
{
    auto found = m_cids.find(cid_key(cid.data(), cid.size()));
    if (found != m_cids.end())
        m_cids.erase(found);
}

std::unique_ptr<ConnectionHandler> Endpoint::create_handler(std::string const& alpn)
{
    return m_router.create_handler(alpn);
}

void Endpoint::send_datagram(SocketAddress const& remote, uint8_t const* data, size_t length, TurnClient* relay)
{
    if (relay) {
        relay->send_to(remote, { data, length }, now_ns());
        return;
    }
    // A full socket buffer drops the datagram; QUIC's loss recovery resends.
    sendto(m_socket, data, length, MSG_DONTWAIT, remote.sockaddr_ptr(), remote.length);
}

// data holds packets of segment bytes back to back, the last one possibly shorter: 3000 bytes with
// a segment of 1200 are sent as 1200, 1200 and 600. With UDP_SEGMENT one system call hands over
// the whole run and the kernel cuts it. A single packet, or traffic for a relay, goes out one
// datagram at a time. segment must not be zero, or the loops would not advance.
void Endpoint::send_datagrams(SocketAddress const& remote, uint8_t const* data, size_t length, size_t segment,
    TurnClient* relay)
{
    if (length <= segment || relay) {
        for (size_t at = 0; at < length; at += segment)
            send_datagram(remote, data + at, std::min(segment, length - at), relay);
        return;
    }
    if (m_segmentation_offload) {
        iovec vector { const_cast<uint8_t*>(data), length };
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint16_t))] {};
        msghdr message {};
        message.msg_name = const_cast<sockaddr*>(remote.sockaddr_ptr());
        message.msg_namelen = remote.length;
        message.msg_iov = &vector;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = IPPROTO_UDP;
        header->cmsg_type = UDP_SEGMENT;
        header->cmsg_len = CMSG_LEN(sizeof(uint16_t));
        uint16_t size = static_cast<uint16_t>(segment);
        std::memcpy(CMSG_DATA(header), &size, sizeof(size));
        // A full socket buffer ends the call as well: sending one by one would meet the same full
        // buffer, and QUIC recovers the loss.
        if (sendmsg(m_socket, &message, MSG_DONTWAIT) >= 0 || errno == EAGAIN || errno == EWOULDBLOCK)
            return;
        // No segmentation offload on this socket or path: send one by one.
        if (errno == EIO || errno == EINVAL || errno == ENOPROTOOPT || errno == EOPNOTSUPP)
            m_segmentation_offload = false;
    }
    // Errors outside the list above also lead here, but then offload is tried again with the next
    // run.
    for (size_t at = 0; at < length; at += segment)
        send_datagram(remote, data + at, std::min(segment, length - at));
}

void Endpoint::run_posted_jobs()
{
    // The counter is cleared before the queue is taken. The other way round, a job posted in
    // between would find the queue empty and write its wake-up, which this read would then
    // swallow, leaving the job to wait for some other event.
    uint64_t counter = 0;
    if (read(m_wake_fd, &counter, sizeof(counter)) < 0) {
        // Nothing pending: EAGAIN.
    }
    std::vector<std::function<void()>> jobs;
    {
        std::lock_guard lock(m_jobs_mutex);
        // Taken out in one go so that jobs run without the mutex. A job may therefore call post;
        // what it posts runs in the next round.
        jobs.swap(m_jobs);
        // m_stopping is the loop's own flag, read without a lock. Jobs taken in this round still
        // run, and start_dial answers them with EndpointShutdown.
        if (m_stop_requested)
            m_stopping = true;
    }
    for (auto& job : jobs)
        job();
}

// Takes up to 32 datagrams per system call into one buffer kept between rounds. Slot i starts at i
// * 65536, which makes 2 MiB in all. The next batch overwrites the slots, so nothing that receives
// these bytes may keep a pointer to them.
void Endpoint::read_packets(uint64_t now)
{
    constexpr size_t batch = 32;
    constexpr size_t datagram_bytes = 65536;
    if (m_rx_buffer.size() < batch * datagram_bytes)
        m_rx_buffer.resize(batch * datagram_bytes);
    std::array<mmsghdr, batch> messages {};
    std::array<iovec, batch> vectors {};
    std::array<sockaddr_storage, batch> senders {};
    for (size_t count = 0; count < max_datagrams_per_round;) {
        // recvmmsg writes name lengths and flags back into the headers, so they are set up afresh
        // before each call.
        for (size_t i = 0; i < batch; ++i) {
            vectors[i] = { m_rx_buffer.data() + i * datagram_bytes, datagram_bytes };
            messages[i] = {};
            messages[i].msg_hdr.msg_name = &senders[i];
            messages[i].msg_hdr.msg_namelen = sizeof(sockaddr_storage);
            messages[i].msg_hdr.msg_iov = &vectors[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        int received = recvmmsg(m_socket, messages.data(), batch, MSG_DONTWAIT, nullptr);
        if (received < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        for (int i = 0; i < received; ++i) {
            auto const& header = messages[static_cast<size_t>(i)].msg_hdr;
            // A datagram that was cut short would fail decryption anyway.
            if (header.msg_flags & MSG_TRUNC)
                continue;
            auto remote = SocketAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&senders[static_cast<size_t>(i)]),
                header.msg_namelen);
            uint8_t const* data = m_rx_buffer.data() + static_cast<size_t>(i) * datagram_bytes;
            size_t length = messages[static_cast<size_t>(i)].msg_len;
            // Relays answer from their own address; everything else is QUIC.
            TurnClient* relay = m_relays.empty() ? nullptr : relay_for(remote);
            if (relay) {
                // The callback passes on a packet the relay carried, with the peer's address as
                // its sender and the relay beside it, so the connection knows which way it came.
                relay->on_datagram({ data, length }, now,
                    [this, relay, now](SocketAddress const& peer, std::span<uint8_t const> bytes) {
                        route_packet(peer, bytes.data(), bytes.size(), now, relay);
                    });
                continue;
            }
            route_packet(remote, data, length, now, nullptr);
        }
        count += static_cast<size_t>(received);
        // A batch that is not full means the socket was drained, which saves a call that would
        // only report EAGAIN.
        if (static_cast<size_t>(received) < batch)
            return;
    }
}

void Endpoint::route_packet(SocketAddress const& remote, uint8_t const* data, size_t length, uint64_t now,
    TurnClient* relay)
{
    ngtcp2_version_cid header {};
    // Reads just the unencrypted start of the header. A nonzero result drops the packet, and that
    // includes QUIC versions ngtcp2 does not support.
    if (ngtcp2_pkt_decode_version_cid(&header, data, length, cid_length) != 0)
        return;
    auto found = m_cids.find(cid_key(header.dcid, header.dcidlen));
    if (found != m_cids.end()) {
        found->second->read_packet(remote, data, length, now, relay);
        return;
    }
    // A packet for no known connection: only a client's first packet starts one.
    if (header.version == 0 || m_stopping)
        return;
    // With no protocol to offer, as before the router is set, the packet is ignored. A client that
    // is still trying sends it again.
    auto names = m_router.protocol_names();
    if (names.empty())
        return;
    auto connection = Connection::create_acceptor(*this, m_credentials->handle(), m_local, remote, names, data, length,
        now);
    if (!connection)
        return;
    Connection* raw = connection->get();
    m_connections.push_back(std::move(*connection));
    // A first packet that came through a relay routes the connection there.
    raw->read_packet(remote, data, length, now, relay);
}

// Sets the timer to the earliest deadline among connections, dials, relays and gathering. With
// none pending, spec stays all zero and disarms the timer, so the loop sleeps until a packet or a
// job arrives.
void Endpoint::arm_timer()
{
    uint64_t expiry = UINT64_MAX;
    for (auto const& connection : m_connections)
        expiry = std::min(expiry, connection->expiry());
    for (auto const& job : m_dial_jobs)
        expiry = std::min({ expiry, job->relay_at, job->next_direct_at });
    for (auto const& relay : m_relays)
        expiry = std::min(expiry, relay->expiry());
    expiry = std::min(expiry, m_gather_deadline);
    itimerspec spec {};
    if (expiry != UINT64_MAX) {
        // Zero would disarm the timer; an already passed time fires at once.
        expiry = std::max<uint64_t>(expiry, 1);
        // An absolute time in two parts: 2,500,000,000 ns becomes 2 s and 500,000,000 ns.
        spec.it_value.tv_sec = static_cast<time_t>(expiry / NGTCP2_SECONDS);
        spec.it_value.tv_nsec = static_cast<long>(expiry % NGTCP2_SECONDS);
    }
    timerfd_settime(m_timer_fd, TFD_TIMER_ABSTIME, &spec, nullptr);
}

// Destroys finished connections and lets a dial go on, or fail, when its last live attempt is
// gone. It runs after the round's other work, when no other loop is walking m_connections.
void Endpoint::reap(uint64_t now)
{
    for (auto it = m_connections.begin(); it != m_connections.end();) {
        Connection* connection = it->get();
        if (!connection->is_done()) {
            ++it;
            continue;
        }
        if (connection->error_message())
            m_router.report_error(connection->alpn(), connection->remote_key(), *connection->error_message());
        DialJob* job = nullptr;
        // Losers of a race are no longer in m_attempts, so they go without touching a job.
        if (auto attempt = m_attempts.find(connection); attempt != m_attempts.end()) {
            job = attempt->second;
            m_attempts.erase(attempt);
            --job->live_attempts;
            // A timeout, then a wrong key, then another timeout rank 1, 3, 1, so KeyMismatch
            // stays. Between equals the later one is kept.
            if (!job->failure || failure_rank(connection->failure()) >= failure_rank(*job->failure))
                job->failure = connection->failure();
        }
        // The failure was copied above because the connection ends here. Attempts started below
        // append to m_connections, so its iterators must survive push_back.
        it = m_connections.erase(it);
        if (!job || job->live_attempts > 0)
            continue;
        // Every attempt so far failed: the next direct address, else the
        // relayed ones if they are still waiting for their turn.
        if (!m_stopping)
            start_next_direct(*job, now);
        // The direct attempts ran out before the head start did, so the relays need not wait for
        // the rest of it.
        if (job->live_attempts == 0 && !job->relay_started && !job->relayed.empty() && !m_stopping)
            start_relay_stage(*job, now);
        if (job->live_attempts == 0)
            finish_dial(*job, job->failure.value_or(P2pError::NoDirectAddress));
    }
}

void Endpoint::advance_dials(uint64_t now)
{
    // Starting an attempt never ends a dial, so the list stays as it is.
    for (auto const& job : m_dial_jobs) {
        if (job->next_direct_at <= now) {
            // Relayed attempts are searched as well. An answer puts the next direct address off by
            // another 50 ms and does not cancel it, so it still gets its turn if the answering
            // attempt fails.
            bool answered = std::any_of(m_attempts.begin(), m_attempts.end(), [&](auto const& attempt) {
                return attempt.second == job.get() && attempt.first->has_heard_from_peer();
            });
            if (answered)
                job->next_direct_at = now + direct_stagger;
            else
                start_next_direct(*job, now);
        }
        if (job->relay_at <= now)
            start_relay_stage(*job, now);
    }
}

void Endpoint::run_loop()
{
    // Only descriptors epoll reported are read: each system call is a few
    // microseconds on a virtual machine, and every wake-up pays for them.
    while (!m_stopping) {
        // Set anew each round, because the one before may have moved, added or removed a deadline.
        arm_timer();
        epoll_event events[4];
        int ready = epoll_wait(m_epoll_fd, events, 4, -1);
        // After EINTR ready is -1, so no descriptor is read and the round only does its timed
        // work. Other errors end the loop, which still goes through the clean-up below.
        if (ready < 0 && errno != EINTR)
            break;
        bool jobs_waiting = false;
        bool packets_waiting = false;
        bool timer_fired = false;
        for (int i = 0; i < ready; ++i) {
            int fd = events[i].data.fd;
            jobs_waiting = jobs_waiting || fd == m_wake_fd;
            packets_waiting = packets_waiting || fd == m_socket;
            timer_fired = timer_fired || fd == m_timer_fd;
        }
        uint64_t now = now_ns();
        if (timer_fired) {
            uint64_t expirations = 0;
            if (read(m_timer_fd, &expirations, sizeof(expirations)) < 0) {
                // Nothing to read: EAGAIN.
            }
        }
        // Jobs come before packets, so a router posted just now already applies to the packets of
        // this round.
        if (jobs_waiting)
            run_posted_jobs();
        if (packets_waiting)
            read_packets(now);
        // Jobs and packets took time, so deadlines are checked against a fresh clock.
        now = now_ns();
        for (auto& relay : m_relays)
            relay->on_timer(now);
        // Gathering ends when no relay is still working or when the budget is used up, whichever
        // comes first. After that, a changed generation sum triggers a new publication.
        if (m_gather_deadline != UINT64_MAX
            && (now >= m_gather_deadline
                || std::none_of(m_relays.begin(), m_relays.end(),
                    [](auto const& relay) { return relay->state() == TurnClient::State::Working; })))
            finish_gathering();
        else if (m_gather_deadline == UINT64_MAX && !m_relays.empty() && relay_generation() != m_published_generation)
            publish_address();
        advance_dials(now);
        // Comes after jobs, packets, relays and dials, so what they gave a connection to send
        // leaves in this round.
        for (auto& connection : m_connections) {
            connection->handle_expiry(now);
            connection->flush(now);
        }
        reap(now);
    }
    uint64_t now = now_ns();
    // Also needed when epoll_wait failed: it keeps reap from starting new attempts and makes
    // finish_dial report EndpointShutdown.
    m_stopping = true;
    for (auto& connection : m_connections)
        connection->shut_down(now);
    reap(now);
    m_connections.clear();
    // The entries now point to destroyed connections, and finish_dial would call close on them, so
    // they must go before it runs.
    m_attempts.clear();
    while (!m_dial_jobs.empty())
        finish_dial(*m_dial_jobs.front(), P2pError::EndpointShutdown);
    // Frees the relayed addresses at once rather than when they time out.
    for (auto& relay : m_relays)
        relay->release(now);
    // Jobs still queued may hold handlers; dropping them here, on the loop,
    // keeps their destruction on the thread that owns them.
    {
        std::lock_guard lock(m_jobs_mutex);
        m_jobs.clear();
    }
    // Must stay the last step: it releases the destructor, and the endpoint may be gone right
    // after.
    m_loop_finished.set_value();
}

} // namespace p2p
