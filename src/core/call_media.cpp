// The call's share of every pump: reaching the peers and, while in a call,
// the media step; out of a call, releasing everything the call held.

#include "src/core/area_effects.h"
#include "src/core/chat_app.h"

namespace core {

void ChatApp::run_call(crdt::Document& doc)
{
    if (!call.in_call) {
        call_members.clear();
        call_media.clear();
        call_status.reset();
        // Frames peers still send after a leave are of no use; they must
        // not wait in the queue for the next call.
        if (media)
            media->drain_frames();
        return;
    }
    connect_call_peers(*this, doc);
}

int ChatApp::wake_fd() const
{
    return call.in_call && media ? media->wake_fd() : -1;
}

void ChatApp::play_cue(CallCue cue)
{
    last_cue = cue;
}

} // namespace core
