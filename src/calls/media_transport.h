#pragma once

#include "src/calls/media_frame.h"
#include "src/calls/media_kind.h"
#include "src/platform/p2p/relay_settings.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace calls {

inline constexpr char media_protocol[] = "vuma-chat-media/0";
// Capacity of the incoming queue and of each peer's outgoing queue.
inline constexpr size_t media_queue_capacity = 128;
// Frames handed out by one drain_frames call.
inline constexpr size_t max_drained_frames = 64;

// The media service the application holds: it publishes a ticket, connects to
// other participants' tickets, sends every frame to every connected peer and
// hands out what arrived. All operations are called on the user-interface
// thread and never block.
class MediaTransport {
public:
    virtual ~MediaTransport() = default;

    virtual bool is_networked() const = 0;
    virtual std::optional<std::string> local_ticket() const = 0;
    // Starts a connection to the ticket's endpoint; false when the ticket is
    // the local one or is not an endpoint address.
    virtual bool connect_peer(std::string const& ticket) = 0;
    virtual void start_publishing(MediaKind kind) = 0;
    virtual void stop_publishing(MediaKind kind) = 0;
    virtual void note_peer(std::string const& user_id, uint8_t flags) = 0;
    // Queues the frame for every peer; false when it is invalid or no peer
    // took it.
    virtual bool send_frame(MediaFrame const& frame) = 0;
    // Up to 64 received frames, oldest first.
    virtual std::vector<MediaFrame> drain_frames() = 0;
    // A descriptor that is readable while received frames wait to be
    // drained, for the user-interface loop to sleep on beside its other
    // sources; -1 when frames never arrive from another thread.
    virtual int wake_fd() const = 0;

    // Bookkeeping only: sending and receiving do not consult these.
    virtual std::vector<MediaKind> published_kinds() const = 0;
    virtual std::vector<std::pair<std::string, uint8_t>> known_peers() const = 0;
};

// The real transport when a desktop session is present (DBUS_SESSION_BUS_ADDRESS
// or WAYLAND_DISPLAY set) and its endpoint starts; otherwise, silently, the
// simulated one.
std::unique_ptr<MediaTransport> create_media_transport(std::vector<p2p::RelayServer> relays = {});

} // namespace calls
