#pragma once

#include "src/platform/p2p/p2p_error.h"

#include <cstdint>
#include <span>

namespace p2p {

class Connection;
using StreamId = int64_t;

enum class StreamFin {
    More,
    Finished,
};

// What a protocol does with one connection. Every call runs on the endpoint's
// event loop thread and must not block; the Connection& stays valid for the
// duration of the call only (keep it between calls only until on_closed).
// Handlers may call the Connection's operations from inside these calls.
class ConnectionHandler {
public:
    virtual ~ConnectionHandler() = default;

    // The handshake is done and the peer's key is checked.
    virtual void on_established(Connection& connection) = 0;
    // Dialling failed on every address; no other call follows.
    virtual void on_connect_failed(P2pError) { }
    // Bytes of a stream, in order. Flow-control credit for them is returned
    // when this call returns, so a handler that cannot keep up must buffer.
    virtual void on_stream_data(Connection&, StreamId, std::span<uint8_t const>, StreamFin) { }
    // Some of this stream's sent bytes were acknowledged, so its backlog shrank.
    virtual void on_stream_writable(Connection&, StreamId) { }
    // The stream is fully closed in both directions (for a sent stream: all
    // its data and its end were acknowledged), or it was reset.
    virtual void on_stream_closed(Connection&, StreamId) { }
    // The connection is gone; the handler is destroyed right after.
    virtual void on_closed(Connection&, P2pError) { }
};

} // namespace p2p
