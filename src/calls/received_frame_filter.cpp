/*
 * Drops the local user's own frames and stale ones by remembering the last accepted sequence per
 * sender and kind.
 */
#include "src/calls/received_frame_filter.h"

namespace calls {

bool ReceivedFrameFilter::accept(MediaFrame const& frame, std::string_view own_user_id)
{
    if (frame.user == own_user_id)
        return false;
    auto key = std::make_pair(frame.user, frame.kind);
    bool fresh_start = frame.sequence == 0 && frame.timestamp == MediaTimestamp {};
    if (!fresh_start && !m_last_sequence.empty()) {
        auto found = m_last_sequence.find(key);
        if (found != m_last_sequence.end() && frame.sequence <= found->second)
            return false;
    }
    // A fresh start stores 0 here, so the sender's frame 1 passes even after 500.
    m_last_sequence[key] = frame.sequence;
    return true;
}

} // namespace calls
