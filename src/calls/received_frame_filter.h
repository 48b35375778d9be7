#pragma once

#include "src/calls/media_frame.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace calls {

// Decides which received frames are played: never the local user's own, and
// per (sender, kind) only frames newer than the last one taken. A frame with
// sequence 0 and timestamp 0 (a sender that just joined) always passes and
// restarts that sender's count for its kind.
class ReceivedFrameFilter {
public:
    bool accept(MediaFrame const& frame, std::string_view own_user_id);
    // Forgets every sender (the local user left the call).
    void clear() { m_last_sequence.clear(); }
    bool empty() const { return m_last_sequence.empty(); }

private:
    std::map<std::pair<std::string, uint8_t>, uint64_t> m_last_sequence;
};

} // namespace calls
