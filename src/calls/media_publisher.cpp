/*
 * Turns one encoded payload into a numbered frame and hands it to the transport, after two checks
 * that can end publishing instead. Both checks come before the counter moves, so a refused payload
 * uses up no sequence number.
 */
#include "src/calls/media_publisher.h"

#include <limits>

namespace calls {

MediaPublishResult publish_media_frame(MediaPublishContext const& context, MediaKind kind, std::vector<uint8_t> payload,
    MediaTimestamp timestamp)
{
    if (payload.size() > max_media_payload_bytes) {
        context.status_line = std::string(media_kind_label(kind)) + " stopped: encoded frame ("
            + std::to_string(payload.size()) + " bytes) exceeds Chat's " + std::to_string(max_media_payload_bytes)
            + " byte media limit";
        context.transport.stop_publishing(kind);
        return MediaPublishResult::KindStopped;
    }
    // The largest value is never given to a frame: stopping here keeps the increment below from
    // wrapping to 0 and repeating numbers already used.
    if (context.next_sequence == std::numeric_limits<uint64_t>::max()) {
        context.status_line = "Media stopped: stream sequence limit reached. Leave and rejoin to restart it.";
        for (MediaKind each : all_media_kinds)
            context.transport.stop_publishing(each);
        return MediaPublishResult::AllStopped;
    }
    MediaFrame frame;
    frame.user = context.own_user_id;
    frame.payload = std::move(payload);
    frame.timestamp = timestamp;
    frame.sequence = context.next_sequence++;
    frame.kind = static_cast<uint8_t>(kind);
    // A frame no peer took is simply lost, as media is.
    context.transport.send_frame(frame);
    return MediaPublishResult::Sent;
}

} // namespace calls
