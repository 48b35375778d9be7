#pragma once

#include "src/calls/media_frame.h"
#include "src/calls/media_stream_reader.h"
#include "src/platform/p2p/bounded_queue.h"
#include "src/platform/p2p/connection_handler.h"

#include <memory>
#include <optional>

namespace calls {

using IncomingMediaQueue = p2p::BoundedQueue<MediaFrame>;

// Receives one peer's media: takes the first unidirectional stream the peer
// opens, reads length-prefixed frames from it, skips malformed and empty ones
// and offers the rest to the shared incoming queue (dropping a frame when the
// queue is full). It ends the connection when the stream ends, when the queue
// is closed, and with "media frame too large: {L}" on an oversize length.
class MediaAcceptHandler final : public p2p::ConnectionHandler {
public:
    explicit MediaAcceptHandler(std::shared_ptr<IncomingMediaQueue> incoming);

    void on_established(p2p::Connection&) override { }
    void on_stream_data(p2p::Connection& connection, p2p::StreamId stream, std::span<uint8_t const> data,
        p2p::StreamFin fin) override;

private:
    std::shared_ptr<IncomingMediaQueue> m_incoming;
    std::optional<p2p::StreamId> m_stream;
    MediaStreamReader m_reader;
    bool m_ended = false;
};

} // namespace calls
