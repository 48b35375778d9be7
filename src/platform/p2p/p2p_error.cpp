/*
 * Maps each P2pError to a fixed English phrase for logs and messages. The phrases are string
 * literals, so the returned view stays valid for the life of the program and callers need not copy
 * it.
 */
#include "src/platform/p2p/p2p_error.h"

namespace p2p {

std::string_view to_text(P2pError error)
{
    // Without a default label, compilers that check enum switches can warn when a new enumerator
    // has no phrase here. A value outside the enumeration, such as one made by a cast, falls
    // through to the last return.
    switch (error) {
    case P2pError::KeyGeneration:
        return "key generation failed";
    case P2pError::InvalidKey:
        return "invalid key";
    case P2pError::InvalidTicket:
        return "invalid endpoint address";
    case P2pError::NoDirectAddress:
        return "endpoint address has no direct address";
    case P2pError::SocketFailed:
        return "UDP socket failed";
    case P2pError::TransportLayerSecuritySetupFailed:
        return "TLS setup failed";
    case P2pError::QuicSetupFailed:
        return "QUIC setup failed";
    case P2pError::HandshakeFailed:
        return "handshake failed";
    case P2pError::KeyMismatch:
        return "peer does not hold the expected key";
    case P2pError::HandshakeTimeout:
        return "handshake timed out";
    case P2pError::IdleTimeout:
        return "connection idle timeout";
    case P2pError::PeerClosed:
        return "peer closed the connection";
    case P2pError::LocalClose:
        return "connection closed locally";
    case P2pError::TransportError:
        return "QUIC transport error";
    case P2pError::StreamLimit:
        return "stream limit reached";
    case P2pError::StreamClosed:
        return "stream closed";
    case P2pError::EndpointShutdown:
        return "endpoint shut down";
    }
    return "unknown error";
}

} // namespace p2p
