/*
 * Hands sent frames back through one in-memory queue, oldest first, and refuses invalid frames as
 * well as new ones while it is full.
 */
#include "src/calls/simulated_media_transport.h"

namespace calls {

bool SimulatedMediaTransport::send_frame(MediaFrame const& frame)
{
    if (!is_valid_media_frame(frame) || m_frames.size() >= media_queue_capacity)
        return false;
    m_frames.push_back(frame);
    return true;
}

std::vector<MediaFrame> SimulatedMediaTransport::drain_frames()
{
    std::vector<MediaFrame> drained;
    // Frames beyond the limit stay queued for the next call.
    while (!m_frames.empty() && drained.size() < max_drained_frames) {
        drained.push_back(std::move(m_frames.front()));
        m_frames.pop_front();
    }
    return drained;
}

} // namespace calls
