#pragma once

#include "src/calls/media_frame.h"
#include "src/calls/media_kind.h"
#include "src/calls/media_transport.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace calls {

// The pieces of the application's call state that publishing reads and
// writes, borrowed for one call.
struct MediaPublishContext {
    MediaTransport& transport;
    std::string const& own_user_id;
    // The next media sequence number, shared by all kinds.
    uint64_t& next_sequence;
    std::optional<std::string>& status_line;
};

enum class MediaPublishResult {
    // The frame went to the transport; go on publishing.
    Sent,
    // The payload was over the limit: the kind is unpublished and the caller
    // drops its capture (for the screen: ends sharing).
    KindStopped,
    // The sequence counter is exhausted: every kind is unpublished and the
    // caller ends sharing when sharing. Later calls return this again until
    // the counter is reset by leaving the call.
    AllStopped,
};

inline bool may_continue_publishing(MediaPublishResult result)
{
    return result == MediaPublishResult::Sent;
}

// Sends one media unit of the local user. The timestamp is the caller's
// media_timestamp_for(kind, next_sequence).
MediaPublishResult publish_media_frame(MediaPublishContext const& context, MediaKind kind, std::vector<uint8_t> payload,
    MediaTimestamp timestamp);

} // namespace calls
