/*
 * Chooses the transport once, at creation. Only the presence of either variable is tested, not its
 * value, and an error from the networked transport is dropped, so callers can learn the outcome
 * only from the object they receive.
 */
#include "src/calls/media_transport.h"

#include "src/calls/quic_media_transport.h"
#include "src/calls/simulated_media_transport.h"

#include <cstdlib>

namespace calls {

std::unique_ptr<MediaTransport> create_media_transport(std::vector<p2p::RelayServer> relays)
{
    bool desktop_session = std::getenv("DBUS_SESSION_BUS_ADDRESS") || std::getenv("WAYLAND_DISPLAY");
    if (desktop_session) {
        QuicMediaTransportOptions options;
        options.relays = std::move(relays);
        auto transport = QuicMediaTransport::create(std::move(options));
        if (transport)
            return std::move(*transport);
        // Without an endpoint calls still work, only without media.
    }
    return std::make_unique<SimulatedMediaTransport>();
}

} // namespace calls
