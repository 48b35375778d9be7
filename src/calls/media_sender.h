#pragma once

#include "src/platform/p2p/bounded_queue.h"
#include "src/platform/p2p/connection_handler.h"
#include "src/platform/p2p/endpoint.h"

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace calls {

using PeerMediaQueue = p2p::BoundedQueue<std::vector<uint8_t>>;

// The sender task of one peer: dials the peer, opens one unidirectional
// stream and writes every encoded frame from the peer queue, each preceded by
// its length (u32 little-endian). When the queue's sending side closes it
// finishes the stream and ends. However it ends (dial failure, connection
// loss, write failure) it closes the queue's receiving side, which tells the
// transport to forget the peer.
class MediaSender : public std::enable_shared_from_this<MediaSender> {
public:
    static std::shared_ptr<MediaSender> start(p2p::Endpoint& endpoint, p2p::EndpointAddr const& addr,
        std::shared_ptr<PeerMediaQueue> queue);

    MediaSender(p2p::Endpoint& endpoint, std::shared_ptr<PeerMediaQueue> queue);

private:
    class Handler;
    friend class Handler;

    void schedule_pump();
    // Loop thread: moves queued frames onto the stream while its backlog is small.
    void pump();
    void established(p2p::Connection& connection);
    void stream_closed(p2p::StreamId stream);
    void end();

    p2p::Endpoint& m_endpoint;
    std::shared_ptr<PeerMediaQueue> m_queue;
    std::atomic<bool> m_pump_scheduled { false };
    // Loop thread only.
    p2p::Connection* m_connection = nullptr;
    std::optional<p2p::StreamId> m_stream;
    bool m_finishing = false;
    bool m_ended = false;
};

} // namespace calls
