/*
 * The publishing tests push frames through publish_media_frame into an in-memory transport, then
 * drain that transport to see what was really sent. They check its three outcomes (sent, one kind
 * stopped, everything stopped) together with the status line and the shared sequence counter that
 * each call may change. The last two tests exercise the transport's queue limits and the
 * received-frame filter on their own. The filter keeps state between calls, so the order of its
 * steps is part of the test.
 */
#include "src/calls/media_publisher.h"
#include "src/calls/received_frame_filter.h"
#include "src/calls/simulated_media_transport.h"

#include <gtest/gtest.h>

#include <limits>

namespace calls {
namespace {

// The context works on the fixture's own members, so a test reads next_sequence and status_line
// directly after a publish to see what it changed. It is declared last because its initializer
// uses the members above it.
struct PublishFixture : ::testing::Test {
    SimulatedMediaTransport transport;
    std::string own_id = "u_me";
    uint64_t next_sequence = 0;
    std::optional<std::string> status_line;
    MediaPublishContext context { transport, own_id, next_sequence, status_line };

    // The timestamp is computed from the counter before the frame is published, so it belongs to
    // the sequence number that the frame will carry.
    MediaPublishResult publish(MediaKind kind, size_t payload_size)
    {
        return publish_media_frame(context, kind, std::vector<uint8_t>(payload_size, 1),
            media_timestamp_for(kind, next_sequence));
    }
};

TEST_F(PublishFixture, PayloadLimitIsTwoMebibytes)
{
    for (MediaKind kind : all_media_kinds)
        transport.start_publishing(kind);
    // The limit is inclusive: 2 * 1024 * 1024 = 2,097,152 bytes still goes out, and one byte more
    // stops the camera.
    EXPECT_EQ(publish(MediaKind::Camera, 2'097'152), MediaPublishResult::Sent);
    auto drained = transport.drain_frames();
    ASSERT_EQ(drained.size(), 1u);
    EXPECT_EQ(drained[0].payload.size(), 2'097'152u);
    EXPECT_FALSE(status_line);

    EXPECT_EQ(publish(MediaKind::Camera, 2'097'153), MediaPublishResult::KindStopped);
    EXPECT_EQ(status_line, "Camera stopped: encoded frame (2097153 bytes) exceeds Chat's 2097152 byte media limit");
    EXPECT_EQ(transport.published_kinds(), (std::vector<MediaKind> { MediaKind::Microphone, MediaKind::Screen }));
    // Only the first frame used up a number; the refused one left the counter at 1.
    EXPECT_EQ(next_sequence, 1u);

    EXPECT_EQ(publish(MediaKind::Screen, 3'000'000), MediaPublishResult::KindStopped);
    EXPECT_EQ(status_line,
        "Screen sharing stopped: encoded frame (3000000 bytes) exceeds Chat's 2097152 byte media limit");
    // Neither refused frame reached the queue.
    EXPECT_TRUE(transport.drain_frames().empty());
}

TEST_F(PublishFixture, ExhaustedSequenceStopsEveryKindEveryTime)
{
    for (MediaKind kind : all_media_kinds)
        transport.start_publishing(kind);
    // The highest number that can be sent is max - 1. Sending it moves the counter to max, which
    // marks the sequence as used up and is not sent itself.
    next_sequence = std::numeric_limits<uint64_t>::max() - 1;
    EXPECT_EQ(publish(MediaKind::Microphone, 10), MediaPublishResult::Sent);
    auto last = transport.drain_frames();
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].sequence, std::numeric_limits<uint64_t>::max() - 1);

    // The second attempt starts with nothing published and a cleared status line, and must still
    // report the stop again. The counter stays at max; wrapping to 0 would reuse numbers.
    for (int attempt = 0; attempt < 2; ++attempt) {
        status_line.reset();
        EXPECT_EQ(publish(MediaKind::Microphone, 10), MediaPublishResult::AllStopped);
        EXPECT_EQ(status_line, "Media stopped: stream sequence limit reached. Leave and rejoin to restart it.");
        EXPECT_TRUE(transport.published_kinds().empty());
        EXPECT_EQ(next_sequence, std::numeric_limits<uint64_t>::max());
    }
    EXPECT_TRUE(transport.drain_frames().empty());
}

TEST_F(PublishFixture, KindsShareOneCounter)
{
    // The microphone comes twice with a camera frame between, so a counter per kind would give 0,
    // 0, 1, 0 here instead of 0, 1, 2, 3.
    MediaKind order[] = { MediaKind::Microphone, MediaKind::Camera, MediaKind::Microphone, MediaKind::Screen };
    for (MediaKind kind : order)
        EXPECT_EQ(publish(kind, 5), MediaPublishResult::Sent);
    auto frames = transport.drain_frames();
    ASSERT_EQ(frames.size(), 4u);
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].sequence, i);
        EXPECT_EQ(frames[i].kind, static_cast<uint8_t>(order[i]));
        EXPECT_EQ(frames[i].user, own_id);
        EXPECT_EQ(frames[i].timestamp, media_timestamp_for(order[i], i));
    }
    EXPECT_EQ(frames[0].timestamp, (MediaTimestamp { 0, 0 }));
}

TEST(SimulatedMediaTransportTest, KeepsAtMost128AndDrainsAtMost64)
{
    SimulatedMediaTransport transport;
    EXPECT_FALSE(transport.is_networked());
    EXPECT_EQ(transport.local_ticket(), "sim://local");
    EXPECT_TRUE(transport.connect_peer("anything"));
    MediaFrame frame { "u_me", { 1 }, {}, 0, 0 };
    for (uint64_t i = 0; i < 128; ++i) {
        frame.sequence = i;
        EXPECT_TRUE(transport.send_frame(frame));
    }
    // This repeats sequence 127 on a full queue. The two drains of 64 and the empty one after them
    // show that it was not stored.
    EXPECT_FALSE(transport.send_frame(frame));
    MediaFrame invalid { std::string(257, 'u'), {}, {}, 0, 0 };
    auto first = transport.drain_frames();
    // The drain above has made room for 64 frames, so this refusal comes from the 257-character
    // user and not from a full queue.
    EXPECT_FALSE(transport.send_frame(invalid));
    ASSERT_EQ(first.size(), 64u);
    EXPECT_EQ(first.front().sequence, 0u);
    auto second = transport.drain_frames();
    ASSERT_EQ(second.size(), 64u);
    EXPECT_EQ(second.back().sequence, 127u);
    EXPECT_TRUE(transport.drain_frames().empty());

    transport.note_peer("u_a", 0);
    transport.note_peer("u_a", 0);
    transport.note_peer("u_b", 0);
    EXPECT_EQ(transport.known_peers().size(), 2u);
    transport.start_publishing(MediaKind::Camera);
    transport.start_publishing(MediaKind::Camera);
    EXPECT_EQ(transport.published_kinds().size(), 1u);
}

TEST(ReceivedFrameFilterTest, AcceptanceRules)
{
    ReceivedFrameFilter filter;
    // Deriving the timestamp from the sequence gives sequence 0 the zero timestamp that a fresh
    // start needs.
    auto frame = [](std::string user, uint64_t sequence, MediaKind kind) {
        return MediaFrame { std::move(user), {}, media_timestamp_for(kind, sequence), sequence,
            static_cast<uint8_t>(kind) };
    };
    struct Step {
        MediaFrame frame;
        bool accepted;
    };
    // One filter sees all the steps in order, so each result depends on the steps before it. After
    // the fresh start, microphone 2 passes although 7 was accepted earlier, while the camera still
    // needs a number above 6.
    std::vector<Step> steps = {
        { frame("u_me", 5, MediaKind::Microphone), false }, // own frames never play
        { frame("u_a", 5, MediaKind::Microphone), true },
        { frame("u_a", 5, MediaKind::Microphone), false }, // repeat
        { frame("u_a", 4, MediaKind::Microphone), false }, // older
        { frame("u_a", 6, MediaKind::Camera), true },      // kinds counted apart
        { frame("u_a", 7, MediaKind::Microphone), true },
        { frame("u_b", 1, MediaKind::Microphone), true }, // senders counted apart
        // u_a left and rejoined: only its fresh start passes at once...
        { frame("u_a", 0, MediaKind::Microphone), true },
        { frame("u_a", 1, MediaKind::Camera), false }, // ...camera still remembers 6
        { frame("u_a", 2, MediaKind::Microphone), true },
        { frame("u_a", 7, MediaKind::Camera), true },
    };
    for (size_t i = 0; i < steps.size(); ++i)
        EXPECT_EQ(filter.accept(steps[i].frame, "u_me"), steps[i].accepted) << "step " << i;

    // A sequence-0 frame with a non-zero timestamp is not a fresh start.
    MediaFrame odd = frame("u_b", 0, MediaKind::Microphone);
    // Microphone 1 from u_b was already accepted, so without the zero timestamp this frame is
    // merely an older one.
    odd.timestamp = { 1, 0 };
    EXPECT_FALSE(filter.accept(odd, "u_me"));
    filter.clear();
    // Camera 7 from u_a was the last one accepted, so 1 can pass only because clear forgot it.
    EXPECT_TRUE(filter.accept(frame("u_a", 1, MediaKind::Camera), "u_me"));
}

} // namespace
} // namespace calls
