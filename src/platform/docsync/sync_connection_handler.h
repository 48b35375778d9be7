#pragma once

// One sync connection, on the endpoint's event loop thread: refuses peers
// whose key is not allowed before any data flows, splits the peer's streams
// into messages, hands document messages to the inbox and blob messages to
// the hub's blob exchange, and disconnects a peer whose bytes are malformed.

#include "src/platform/docsync/sync_hub.h"
#include "src/platform/docsync/wire.h"
#include "src/platform/p2p/connection_handler.h"
#include "src/platform/p2p/public_key.h"

#include <map>
#include <memory>
#include <optional>

namespace docsync {

// The protocol name of document sync.
constexpr char sync_protocol[] = "vuma-chat-sync/0";

class SyncConnectionHandler final : public p2p::ConnectionHandler {
public:
    // `dialled` is the peer this side dialled, or nothing for an accepted
    // connection.
    SyncConnectionHandler(std::shared_ptr<SyncHub> hub, std::optional<p2p::PublicKey> dialled);

    void on_established(p2p::Connection& connection) override;
    void on_connect_failed(p2p::P2pError error) override;
    void on_stream_data(p2p::Connection& connection, p2p::StreamId stream, std::span<std::uint8_t const> data,
        p2p::StreamFin fin) override;
    void on_stream_writable(p2p::Connection& connection, p2p::StreamId stream) override;
    void on_closed(p2p::Connection& connection, p2p::P2pError error) override;

private:
    void refuse(p2p::Connection& connection, std::string reason);
    void report_end(p2p::PublicKey const& peer, p2p::ConnectionSide side);

    std::shared_ptr<SyncHub> m_hub;
    std::optional<p2p::PublicKey> m_dialled;
    std::optional<SessionId> m_session;
    bool m_refused = false;
    bool m_reported = false;
    std::map<p2p::StreamId, WireFrameReader> m_readers;
};

} // namespace docsync
