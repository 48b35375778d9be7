#pragma once

#include "src/calls/media_accept_handler.h"
#include "src/calls/media_bookkeeping.h"
#include "src/calls/media_sender.h"
#include "src/calls/media_transport.h"
#include "src/platform/base/result.h"
#include "src/platform/p2p/endpoint.h"
#include "src/platform/p2p/p2p_error.h"
#include "src/platform/p2p/protocol_router.h"
#include "src/platform/p2p/runtime.h"
#include "src/platform/p2p/wake_signal.h"

#include <map>
#include <memory>
#include <string>

namespace calls {

struct QuicMediaTransportOptions {
    p2p::AddressScope scope = p2p::AddressScope::AllInterfaces;
    std::vector<p2p::RelayServer> relays;
    // Told when a peer's stream ends with an error ("media frame too large: …").
    // Runs on the transport's event loop thread.
    p2p::ProtocolRouter::ErrorSink on_receive_error;
};

// Media over the peer-to-peer QUIC endpoint, with a fresh identity per run.
// Its endpoint runs on its own runtime of 2 worker threads; the
// user-interface thread only offers to and takes from bounded queues.
class QuicMediaTransport final : public MediaTransport {
public:
    static base::Result<std::unique_ptr<QuicMediaTransport>, p2p::P2pError> create(
        QuicMediaTransportOptions options = {});
    ~QuicMediaTransport() override;

    bool is_networked() const override { return true; }
    // Gains the public and relayed addresses once the relays have answered.
    std::optional<std::string> local_ticket() const override { return m_endpoint->addr().to_json(); }
    bool connect_peer(std::string const& ticket) override;
    void start_publishing(MediaKind kind) override { m_bookkeeping.start_publishing(kind); }
    void stop_publishing(MediaKind kind) override { m_bookkeeping.stop_publishing(kind); }
    void note_peer(std::string const& user_id, uint8_t flags) override { m_bookkeeping.note_peer(user_id, flags); }
    bool send_frame(MediaFrame const& frame) override;
    std::vector<MediaFrame> drain_frames() override;
    int wake_fd() const override { return m_frames_waiting->fd(); }
    std::vector<MediaKind> published_kinds() const override { return m_bookkeeping.published; }
    std::vector<std::pair<std::string, uint8_t>> known_peers() const override { return m_bookkeeping.peers; }

    size_t peer_count() const { return m_peers.size(); }
    // Until the relays have answered or their time is up.
    void wait_for_relays() const { m_endpoint->wait_for_relays(std::chrono::seconds(5)); }

private:
    QuicMediaTransport() = default;

    MediaBookkeeping m_bookkeeping;
    std::unique_ptr<p2p::Runtime> m_runtime;
    std::unique_ptr<p2p::Endpoint> m_endpoint;
    std::shared_ptr<IncomingMediaQueue> m_incoming;
    std::shared_ptr<p2p::WakeSignal> m_frames_waiting;
    std::map<std::string, std::shared_ptr<PeerMediaQueue>> m_peers;
};

} // namespace calls
