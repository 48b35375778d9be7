#pragma once

#include "src/platform/docsync/wire.h"
#include "src/platform/p2p/connection.h"
#include "src/platform/p2p/public_key.h"

#include <cstdint>
#include <variant>

namespace docsync {

// One sync connection with an allowed peer, from established to closed.
using SessionId = std::uint64_t;

enum class EventKind {
    // A connection with an allowed peer is ready; the UI thread sends heads.
    Established,
    // A decoded message of the session.
    Received,
    // The session's connection is gone.
    Closed,
    // A dial ended without a session (unreachable, refused, or superseded
    // by another connection to the same peer).
    DialEnded,
};

// What the network threads hand to the user-interface thread.
struct SyncEvent {
    EventKind kind = EventKind::Established;
    SessionId session = 0;
    p2p::PublicKey peer;
    p2p::ConnectionSide side = p2p::ConnectionSide::Dialer;
    std::variant<HeadsMessage, ChangesMessage> message;
    // Payload bytes of a Received message, for the inbox's budget.
    std::size_t bytes = 0;
};

} // namespace docsync
