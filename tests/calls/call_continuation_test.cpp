/*
 * Tests the validity rules of a call continuation, how one is built from a CallState, and how
 * strictly its JSON is read. The first test alters a valid sample and asks is_valid about the
 * result. The second builds a value from local state and passes it through to_json and
 * continuation_from_json, and the third feeds the parser hand-written text. The tests share no
 * mutable state, so their order does not matter.
 */
#include "src/calls/call_continuation.h"

#include <gtest/gtest.h>

namespace calls {
namespace {

ChatCallContinuation sample()
{
    return { "ws_home", "c_lounge", { true, true, false, false }, { false, false, false, true } };
}

TEST(CallContinuation, ValidityRules)
{
    struct Case {
        std::string name;
        void (*change)(ChatCallContinuation&);
        bool valid;
    };
    std::vector<Case> cases {
        { "as made", [](auto&) {}, true },
        { "every allowed character", [](auto& c) { c.channel_id = "aZ09-.:_"; }, true },
        { "256 characters", [](auto& c) { c.workspace_id = std::string(256, 'w'); }, true },
        { "257 characters", [](auto& c) { c.workspace_id = std::string(257, 'w'); }, false },
        { "empty workspace", [](auto& c) { c.workspace_id.clear(); }, false },
        { "empty channel", [](auto& c) { c.channel_id.clear(); }, false },
        { "a space", [](auto& c) { c.channel_id = "c lounge"; }, false },
        { "a slash", [](auto& c) { c.workspace_id = "ws/home"; }, false },
        { "non-ASCII", [](auto& c) { c.channel_id = "c_lounge\xc3\xa9"; }, false },
        { "no microphone", [](auto& c) { c.media.microphone = false; }, false },
        { "shared audio", [](auto& c) { c.media.share_audio = true; }, false },
        { "no camera, presenting, muted", [](auto& c) {
             // Camera, screen share and controls can change together and the value stays valid;
             // the media flags that break it in this table are a missing microphone and shared
             // audio.
             c.media.camera = false;
             c.media.screen_share = true;
             c.controls = { true, true, true, false };
         },
            true },
    };
    for (auto const& k : cases) {
        SCOPED_TRACE(k.name);
        // A fresh sample per case keeps one change from leaking into the next.
        auto c = sample();
        k.change(c);
        EXPECT_EQ(is_valid(c), k.valid);
    }
}

TEST(CallContinuation, BuiltFromTheLocalStateAndRoundTripsThroughJson)
{
    CallState state;
    state.channel = "c_lounge";
    state.in_call = true;
    state.muted = true;
    state.audio_only = true;
    state.sharing = true;
    auto c = continuation_of(state, "ws_home");
    // audio_only turns the camera off and sets the second control, sharing turns screen_share on,
    // and muted sets the first control.
    EXPECT_EQ(c, (ChatCallContinuation { "ws_home", "c_lounge", { true, false, true, false }, { true, true, false, true } }));
    EXPECT_EQ(continuation_from_json(to_json(c)), c);
}

TEST(CallContinuation, ReadsOnlyTheExactFourFieldObject)
{
    std::string media = R"("media":{"microphone":true,"camera":true,"screen_share":false,"share_audio":false})";
    std::string controls = R"("controls":{"microphone_muted":false,"camera_muted":false,"screen_share_paused":false,"share_audio_muted":true})";
    std::string ids = R"("workspace_id":"ws","channel_id":"c")";
    EXPECT_TRUE(continuation_from_json("{" + ids + "," + media + "," + controls + "}"));
    // After the first two, each text differs from the accepted object in one respect, so a wrongly
    // accepted one points to the rule that was lost.
    for (std::string text : {
             std::string("not json"),
             std::string("[]"),
             "{" + ids + "," + media + "}",
             "{" + ids + "," + media + "," + controls + R"(,"extra":1})",
             R"({"workspace_id":7,"channel_id":"c",)" + media + "," + controls + "}",
             "{" + ids + R"(,"media":{"microphone":"yes","camera":true,"screen_share":false,"share_audio":false},)"
                 + controls + "}",
             "{" + ids + R"(,"media":{"microphone":true,"camera":true,"screen_share":false},)" + controls + "}",
         }) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(continuation_from_json(text));
    }
}

} // namespace
} // namespace calls
