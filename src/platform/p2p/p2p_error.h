#pragma once

#include <string_view>

namespace p2p {

// Why an endpoint operation or a connection failed.
enum class P2pError {
    KeyGeneration,
    InvalidKey,
    InvalidTicket,
    NoDirectAddress,
    SocketFailed,
    TransportLayerSecuritySetupFailed,
    QuicSetupFailed,
    HandshakeFailed,
    KeyMismatch,
    HandshakeTimeout,
    IdleTimeout,
    PeerClosed,
    LocalClose,
    TransportError,
    StreamLimit,
    StreamClosed,
    EndpointShutdown,
};

std::string_view to_text(P2pError error);

} // namespace p2p
