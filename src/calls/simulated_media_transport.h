#pragma once

#include "src/calls/media_bookkeeping.h"
#include "src/calls/media_transport.h"

#include <deque>

namespace calls {

// The transport without a network: frames sent are kept (up to 128) and
// drained back. They are the local user's own, so the acceptance rules drop
// them; calls go on without media from peers.
class SimulatedMediaTransport final : public MediaTransport {
public:
    bool is_networked() const override { return false; }
    std::optional<std::string> local_ticket() const override { return std::string("sim://local"); }
    bool connect_peer(std::string const&) override { return true; }
    void start_publishing(MediaKind kind) override { m_bookkeeping.start_publishing(kind); }
    void stop_publishing(MediaKind kind) override { m_bookkeeping.stop_publishing(kind); }
    void note_peer(std::string const& user_id, uint8_t flags) override { m_bookkeeping.note_peer(user_id, flags); }
    bool send_frame(MediaFrame const& frame) override;
    std::vector<MediaFrame> drain_frames() override;
    // Frames come back only from send_frame on the same thread.
    int wake_fd() const override { return -1; }
    std::vector<MediaKind> published_kinds() const override { return m_bookkeeping.published; }
    std::vector<std::pair<std::string, uint8_t>> known_peers() const override { return m_bookkeeping.peers; }

private:
    MediaBookkeeping m_bookkeeping;
    std::deque<MediaFrame> m_frames;
};

} // namespace calls
