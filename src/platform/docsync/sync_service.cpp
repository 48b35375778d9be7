/*
 * Drives sync from the user-interface thread. merge_incoming() drains the inbox, applies the
 * peers' changes, answers handshakes and starts due dials; push_local() then sends what is new
 * since m_pushed_heads, the mark both share. Sessions here are keyed by the hub's ids but kept in
 * a table of their own, which follows the inbox events and so can lag behind the network. Replies
 * therefore go out as jobs posted to the endpoint, where the hub looks the session up again.
 */
#include "src/platform/docsync/sync_service.h"

#include "src/platform/base/atomic_file.h"
#include "src/platform/docsync/device_key.h"
#include "src/platform/docsync/peer_tickets.h"
#include "src/platform/docsync/small_file.h"
#include "src/platform/docsync/sync_connection_handler.h"
#include "src/platform/p2p/socket_address.h"
#include "src/platform/store/global_store.h"

#include <algorithm>
#include <cstdio>

namespace docsync {

namespace {

using namespace std::chrono_literals;

constexpr std::size_t runtime_workers = 2;
// Bytes of received messages that may wait for the user-interface thread.
constexpr std::size_t inbox_budget = 64 * 1024 * 1024;
constexpr auto first_backoff = 250ms;
constexpr auto max_backoff = 30s;

// The port of the ticket this device wrote last time, if it is ours.
std::uint16_t previous_port(std::filesystem::path const& data_dir, p2p::PublicKey const& key)
{
    auto text = read_small_file(data_dir / ticket_file);
    if (!text)
        return 0;
    auto addr = p2p::EndpointAddr::from_json(*text);
    // A ticket with another key belongs to a different identity, so its port is no reason to
    // expect peers there. 0 stands for no preference.
    if (!addr || addr->id != key)
        return 0;
    for (auto const& transport : addr->addrs) {
        if (transport.kind != p2p::TransportAddrKind::Ip)
            continue;
        if (auto socket = p2p::SocketAddress::parse(transport.value))
            return socket->port();
    }
    return 0;
}

// Copies the raw bytes, zero bytes included, so that a change can be a member of a session's
// `received` set. The result is a lookup key, not readable text.
std::string as_text(std::span<std::uint8_t const> bytes)
{
    return std::string(reinterpret_cast<char const*>(bytes.data()), bytes.size());
}

} // namespace

// An early return destroys the half-built service, so the destructor has to cope with whatever
// exists by then. The key comes first because the hub, the endpoint and the check against dialling
// oneself all need it; the dials come last because they need the endpoint, the hub and the allowed
// keys.
base::Result<std::unique_ptr<SyncService>, SyncError> SyncService::create(SyncOptions options)
{
    std::unique_ptr<SyncService> service(new SyncService());
    service->m_data_dir = options.data_dir;
    auto key = TRY(load_or_create_device_key(options.data_dir));
    service->m_key = key.public_key();

    service->m_inbox = std::make_shared<Inbox>(inbox_budget);
    auto blobs = options.blobs ? options.blobs : store::installed_store();
    auto registry = options.blob_registry ? options.blob_registry : store::process_blob_registry();
    service->m_blobs = BlobExchange::create(std::move(blobs), std::move(registry));
    service->m_hub = std::make_shared<SyncHub>(key.public_key(), service->m_inbox, service->m_blobs);
    service->m_runtime = p2p::Runtime::create(runtime_workers);

    p2p::EndpointOptions endpoint_options;
    endpoint_options.scope = options.scope;
    endpoint_options.relays = options.relays;
    endpoint_options.port = previous_port(options.data_dir, key.public_key());
    auto endpoint = p2p::Endpoint::bind(*service->m_runtime, key, endpoint_options);
    if (!endpoint && endpoint_options.port != 0) {
        // Taken by someone else now: a new port, and peers need the new ticket.
        endpoint_options.port = 0;
        endpoint = p2p::Endpoint::bind(*service->m_runtime, key, endpoint_options);
    }
    if (!endpoint)
        return base::unexpected(SyncError::Endpoint);
    service->m_endpoint = std::move(endpoint).value();
    // stop() in the destructor comes before the endpoint goes.
    service->m_blobs->start(
        [endpoint = service->m_endpoint.get()](std::function<void()> job) { endpoint->post(std::move(job)); });

    p2p::ProtocolRouter router;
    // The factory shares the hub instead of pointing at the service, so a handler keeps what it
    // uses alive by itself.
    router.accept(sync_protocol,
        [hub = service->m_hub] { return std::make_unique<SyncConnectionHandler>(hub, std::nullopt); });
    service->m_endpoint->start_router(std::move(router));

    // Set without the mutex, because the callback that also writes m_ticket is registered only
    // further down.
    service->m_ticket = service->m_endpoint->addr().to_json();
    auto written = base::write_file_atomically(options.data_dir / ticket_file, service->m_ticket + "\n");
    if (!written && !written.error().replaced())
        return base::unexpected(SyncError::DataDirectory);
    if (!options.relays.empty()) {
        // The public and relayed addresses come a round trip or two later;
        // peers given the ticket from then on can reach this replica from
        // behind other NATs.
        service->m_endpoint->on_address_changed([raw = service.get(), told = false]() mutable {
            std::string ticket = raw->m_endpoint->addr().to_json();
            {
                // The lock covers the assignment alone, so that ticket() never waits for the file
                // write.
                std::lock_guard lock(raw->m_ticket_mutex);
                raw->m_ticket = ticket;
            }
            auto written = base::write_file_atomically(raw->m_data_dir / ticket_file, ticket + "\n");
            if (!written && !written.error().replaced())
                std::fprintf(stderr, "vuma: cannot write %s\n", (raw->m_data_dir / ticket_file).c_str());
            // `told` lives in the closure, so the relay problems are printed at the first address
            // change and not again at later ones.
            if (!told) {
                told = true;
                for (auto const& problem : raw->m_endpoint->relay_problems())
                    std::fprintf(stderr, "vuma: relay: %s\n", problem.c_str());
            }
        });
    }

    auto listed = parse_ticket_list(options.peer_list);
    service->m_rejected_tickets = std::move(listed.rejected);
    service->m_book = PeerBook::load(options.data_dir);
    auto now = Clock::now();
    // Every target is also allowed to dial us, so either side can make the connection. This
    // replica's own ticket is skipped, which lets all replicas share one list. Keying by the key's
    // text folds a remembered and a listed ticket for the same peer into one target.
    auto add_target = [&](p2p::EndpointAddr const& addr) {
        if (addr.id == service->m_key)
            return;
        service->m_hub->allow(addr.id);
        auto& target = service->m_targets[addr.id.to_text()];
        target.addr = addr;
        target.next_dial = now;
        target.backoff = first_backoff;
    };
    // The remembered ticket first, so that the listed one (the user's
    // newer word) replaces it.
    for (auto const& addr : service->m_book.peers())
        add_target(addr);
    for (auto const& addr : listed.peers) {
        // Noted so that on_established() stores only tickets from the list, and only once a
        // connection has worked.
        service->m_listed.insert(addr.id.to_text());
        add_target(addr);
    }
    // Each target still has next_dial equal to `now`, so this dials them all at once.
    service->dial_due(now);
    return service;
}

// The waker is cleared first, so that events arriving during the teardown no longer call the
// caller's function.
SyncService::~SyncService()
{
    // create() may have given up before making any of these (a damaged key
    // file stops it before the inbox, a port in use before the endpoint).
    if (m_inbox)
        m_inbox->set_waker(nullptr);
    if (m_blobs)
        m_blobs->stop();
    // Connections close (peers are told) before the workers stop.
    m_endpoint.reset();
    m_runtime.reset();
}

void SyncService::merge_incoming(crdt::Document& document)
{
    auto now = Clock::now();
    // From here on, whatever is merged counts as new for push_local(), so
    // that it is passed on to the other peers.
    if (!m_pushed_heads)
        m_pushed_heads = document.heads();
    for (auto& event : m_inbox->take_all())
        handle(event, document, now);
    // Runs after the events, so that it sees the sessions they opened or ended. A peer lost just
    // now has next_dial set to this same `now` plus its backoff, so it is not redialled in this
    // call.
    dial_due(now);
}

void SyncService::handle(SyncEvent& event, crdt::Document& document, Clock::time_point now)
{
    switch (event.kind) {
    case EventKind::Established:
        on_established(event, document);
        return;
    case EventKind::Received:
        if (auto* heads = std::get_if<HeadsMessage>(&event.message))
            on_heads(event.session, *heads, document);
        else if (auto* changes = std::get_if<ChangesMessage>(&event.message))
            on_changes(event.session, *changes, document);
        return;
    case EventKind::Closed:
    case EventKind::DialEnded:
        on_ended(event, now);
        return;
    }
}

void SyncService::on_established(SyncEvent const& event, crdt::Document& document)
{
    // Not ready yet: a push before the peer's heads arrive could send changes that on_heads() then
    // sends again.
    m_sessions[event.session] = Session { event.peer, false, {} };
    auto key = event.peer.to_text();
    if (auto target = m_targets.find(key); target != m_targets.end()) {
        // Contact was made, whichever side dialled, so the next loss starts from the shortest wait
        // again.
        target->second.backoff = first_backoff;
        // Remembered from the first successful connection on, so that it is
        // redialled and let in after a restart without the list.
        if (m_listed.contains(key) && m_book.remember(target->second.addr) == RememberOutcome::Updated
            && !m_book.save())
            std::fprintf(stderr, "sync: could not write %s\n", (m_data_dir / peers_file).c_str());
    }
    send_heads(event.session, document);
}

void SyncService::on_heads(SessionId id, HeadsMessage const& message, crdt::Document& document)
{
    auto session = m_sessions.find(id);
    if (session == m_sessions.end())
        return;
    m_index.update(document);
    // Only the clock is used, not the peer's heads, which may name changes this replica has never
    // seen. The index must be current first, or changes made since its last update would be
    // missing from the comparison.
    auto covered = m_index.heads_covered_by(message.clock);
    auto missing = document.changes_since(covered);
    send_changes(id, missing);
    // Set even when the peer lacked nothing, since send_changes() sends no message for an empty
    // list. Later heads from the same session take this path too and are answered in the same way.
    session->second.ready = true;
}

void SyncService::on_changes(SessionId id, ChangesMessage& message, crdt::Document& document)
{
    // Counted on arrival, so changes that then fail to apply are included.
    m_stats.changes_received += message.changes.size();
    auto applied = document.apply_changes(message.changes);
    auto session = m_sessions.find(id);
    if (!applied) {
        // Whatever decoded was applied and is sound; a peer sending changes
        // that do not decode is broken or hostile either way.
        disconnect(id, "sync: invalid change");
        return;
    }
    // The changes stay applied although the session is gone; there is just no peer left to spare
    // an echo.
    if (session == m_sessions.end())
        return;
    for (auto& change : message.changes)
        session->second.received.insert(as_text(change));
    // Changes waiting for deps: ask again with the current heads and clock.
    if (document.queued_changes() > 0)
        send_heads(id, document);
}

void SyncService::on_ended(SyncEvent const& event, Clock::time_point now)
{
    if (event.kind == EventKind::Closed)
        m_sessions.erase(event.session);
    auto target = m_targets.find(event.peer.to_text());
    if (target == m_targets.end())
        return;
    // `dialling` stays true for the whole life of a session this side dialled, not just until it
    // connects. When an accepted connection closes while our own dial is under way, the flag
    // remains set and the return below leaves the timing to the end of that dial.
    if (event.side == p2p::ConnectionSide::Dialer)
        target->second.dialling = false;
    if (target->second.dialling)
        return;
    // The current backoff is used before it doubles, so repeated failures wait 250 ms, 500 ms, 1 s
    // and so on to 16 s; the next step of 32 s is cut to 30 s and stays there.
    target->second.next_dial = now + target->second.backoff;
    target->second.backoff = std::min<Clock::duration>(target->second.backoff * 2, max_backoff);
}

void SyncService::dial_due(Clock::time_point now)
{
    for (auto& [key, target] : m_targets) {
        if (target.dialling || now < target.next_dial || has_session_with(target.addr.id))
            continue;
        // Set before connect(), so that another pass does not start a second dial to the same
        // peer; on_ended() clears it.
        target.dialling = true;
        m_endpoint->connect(target.addr, sync_protocol, std::make_unique<SyncConnectionHandler>(m_hub, target.addr.id));
    }
}

// Compares peer keys, so a session the peer dialled prevents a dial just as one of ours does.
bool SyncService::has_session_with(p2p::PublicKey const& peer) const
{
    return std::any_of(m_sessions.begin(), m_sessions.end(),
        [&](auto const& entry) { return entry.second.peer == peer; });
}

void SyncService::push_local(crdt::Document& document)
{
    // Pending ops are committed first, so that this push includes them.
    if (document.has_pending())
        document.commit();
    auto heads = document.heads();
    // Without a mark there is nothing to compare with, and the call only sets one. No peer misses
    // out, since sessions are added by merge_incoming() alone and that sets the mark first.
    if (m_pushed_heads && heads != *m_pushed_heads) {
        auto changes = document.changes_since(*m_pushed_heads);
        for (auto& [id, session] : m_sessions) {
            // Nothing is lost by skipping it: on_heads() works from the whole document when the
            // peer's heads come.
            if (!session.ready)
                continue;
            if (session.received.empty()) {
                send_changes(id, changes);
                continue;
            }
            std::vector<std::vector<std::uint8_t>> fresh;
            for (auto const& change : changes) {
                // If this peer sent change A and the user then made B, the list holds A and B;
                // this peer gets only B, while a ready peer that sent neither gets both. The match
                // is on a change's exact bytes.
                if (!session.received.contains(as_text(change)))
                    fresh.push_back(change);
            }
            send_changes(id, fresh);
        }
    }
    // The mark moves even when no session was ready. The received sets can go with it, as the next
    // push starts after these changes.
    m_pushed_heads = std::move(heads);
    for (auto& [id, session] : m_sessions)
        session.received.clear();
}

std::optional<SyncService::Clock::time_point> SyncService::next_wakeup() const
{
    std::optional<Clock::time_point> earliest;
    for (auto const& [key, target] : m_targets) {
        // The same filter as in dial_due(), so that the caller does not wake for a target that
        // would not be dialled. The result is empty when no target is waiting, and may lie in the
        // past when a dial is overdue.
        if (target.dialling || has_session_with(target.addr.id))
            continue;
        if (!earliest || target.next_dial < *earliest)
            earliest = target.next_dial;
    }
    return earliest;
}

bool SyncService::has_work() const
{
    if (m_inbox->has_events())
        return true;
    auto due = next_wakeup();
    return due && *due <= Clock::now();
}

std::vector<p2p::PublicKey> SyncService::connected_peers() const
{
    std::vector<p2p::PublicKey> peers;
    for (auto const& [id, session] : m_sessions)
        peers.push_back(session.peer);
    return peers;
}

SyncStats SyncService::stats() const
{
    // Works on a copy, so that repeated calls do not add the hub's and the blob exchange's totals
    // twice. dropped_peers is the sum of invalid changes counted here, malformed messages and blob
    // offences.
    SyncStats stats = m_stats;
    stats.refused_peers = m_hub->refused();
    stats.dropped_peers += m_hub->malformed();
    auto blobs = m_blobs->stats();
    stats.dropped_peers += blobs.dropped_peers;
    stats.blobs_received = blobs.blobs_received;
    stats.blob_bytes_received = blobs.blob_bytes_received;
    stats.blobs_served = blobs.blobs_served;
    stats.refused_blobs = blobs.refused_blobs;
    return stats;
}

void SyncService::send_heads(SessionId id, crdt::Document& document)
{
    // Updated first, so that the clock covers the same document state as the heads sent with it.
    m_index.update(document);
    send(id, encode_heads(HeadsMessage { document.heads(), m_index.clock() }));
}

void SyncService::send_changes(SessionId id, std::span<std::vector<std::uint8_t> const> changes)
{
    if (changes.empty())
        return;
    m_stats.changes_sent += changes.size();
    for (auto& message : encode_changes(changes))
        send(id, std::move(message));
}

void SyncService::send(SessionId id, std::vector<std::uint8_t> bytes)
{
    // Counts what is handed over, not what arrives: the hub drops the bytes if the session has
    // ended by the time the job runs. The size is read before the bytes move into the job.
    ++m_stats.messages_sent;
    m_stats.bytes_sent += bytes.size();
    m_endpoint->post([hub = m_hub, id, bytes = std::move(bytes)]() mutable { hub->send(id, std::move(bytes)); });
}

// The session stays in m_sessions until its Closed event comes through the inbox, and that event
// also schedules the redial.
void SyncService::disconnect(SessionId id, std::string reason)
{
    ++m_stats.dropped_peers;
    m_endpoint->post(
        [hub = m_hub, id, reason = std::move(reason)]() mutable { hub->disconnect(id, std::move(reason)); });
}

} // namespace docsync
