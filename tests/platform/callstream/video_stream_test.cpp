/*
 * Runs synthetic screen pictures through a VideoStreamSender and hands the resulting units to a
 * VideoStreamReceiver, checking pacing, splitting, loss and restarts along the way. The helpers
 * keep one list of units per picture, so a test can drop, reorder or damage single parts before
 * pushing them. Time is passed in as an Instant, so pacing is tested without sleeping. Sender and
 * receiver both carry state from one picture to the next, which makes the order of calls part of
 * each scenario. The last test covers the unit header alone.
 */
#include "src/calls/media_frame.h"
#include "src/platform/callstream/video_stream_receiver.h"
#include "src/platform/callstream/video_stream_sender.h"
#include "src/platform/callstream/video_stream_unit.h"
#include "tests/support/synthetic_video.h"

#include <gtest/gtest.h>

namespace callstream {
namespace {

using namespace std::chrono_literals;
using synthetic_video::rgb_psnr;
using synthetic_video::screen_frame;
using Units = std::vector<std::vector<std::uint8_t>>;

static_assert(default_max_unit_bytes <= calls::max_media_payload_bytes,
    "every unit the sender makes must fit in one media frame");

VideoStreamSender make_sender(std::uint32_t width, std::uint32_t height, double fps,
    std::size_t max_unit_bytes = default_max_unit_bytes)
{
    auto sender = VideoStreamSender::create(width, height, fps, max_unit_bytes);
    if (!sender)
        ADD_FAILURE() << sender.error().message;
    return std::move(sender).value();
}

// An empty list is a normal answer and means the picture was not due. An error also comes back as
// an empty list, but it is recorded as a test failure first.
Units offer(VideoStreamSender& sender, std::vector<std::uint8_t> const& rgba, Instant now)
{
    auto units = sender.offer_frame(rgba, now);
    EXPECT_TRUE(units) << units.error().message;
    return units ? std::move(units).value() : Units {};
}

// Sends pictures `first`.. of a small desktop at 30 per second, one unit list
// per picture.
std::vector<Units> send_pictures(VideoStreamSender& sender, std::uint32_t width, std::uint32_t height, int first,
    int count)
{
    std::vector<Units> pictures;
    Instant start {};
    // 34 ms is just over the 33.3 ms frame interval, so no picture is skipped as too early. Times
    // follow the picture number, so a later call with first = 6 starts at 204 ms, after picture 5
    // at 170 ms.
    for (int t = first; t < first + count; ++t) {
        pictures.push_back(offer(sender, screen_frame(width, height, t), start + t * 34ms));
        EXPECT_FALSE(pictures.back().empty()) << "picture " << t;
    }
    return pictures;
}

// The receiver remembers earlier units, so calls must follow the order in which the units are
// meant to arrive.
int pictures_from(VideoStreamReceiver& receiver, Units const& units)
{
    int pictures = 0;
    for (auto const& unit : units)
        pictures += int(receiver.push(unit).size());
    return pictures;
}

TEST(VideoStream, ScreenRoundTripAtFullSize)
{
    constexpr std::uint32_t width = 1280, height = 960;
    VideoStreamSender sender = make_sender(width, height, 15);
    VideoStreamReceiver receiver;
    Instant start {};
    double worst = 100;
    for (int t = 0; t < 12; ++t) {
        auto source = screen_frame(width, height, t);
        // 67 ms is just over the 66.7 ms interval at 15 per second, so each picture is due.
        Units units = offer(sender, source, start + t * 67ms);
        ASSERT_EQ(units.size(), 1u) << "picture " << t;
        EXPECT_LE(units[0].size(), default_max_unit_bytes);
        auto pictures = receiver.push(units[0]);
        ASSERT_EQ(pictures.size(), 1u) << "picture " << t;
        ASSERT_EQ(pictures[0].width, width);
        ASSERT_EQ(pictures[0].height, height);
        worst = std::min(worst, rgb_psnr(source, pictures[0].rgba));
    }
    EXPECT_GT(worst, 30.0);
}

TEST(VideoStream, SenderPacesPicturesToItsFrameRate)
{
    VideoStreamSender sender = make_sender(160, 120, 30);
    auto rgba = screen_frame(160, 120, 0);
    Instant start = Instant {} + 1h;
    // Offered at 60 per second for a second, with a little jitter.
    int sent = 0;
    // The jitter runs from -1000 to 999 microseconds; for i = 1, 7919 % 2000 is 1919, which gives
    // +919. The 60 offers span about 983 ms, in which some 30 pictures are due, and the checks
    // allow one either way.
    for (int i = 0; i < 60; ++i) {
        auto jitter = std::chrono::microseconds((i * 7919) % 2000) - 1ms;
        sent += !offer(sender, rgba, start + i * 16667us + jitter).empty();
    }
    EXPECT_GE(sent, 29);
    EXPECT_LE(sent, 31);

    // A picture right after one that was sent waits; one after a long pause
    // goes at once, and the pause sends no burst of catching up.
    Instant later = start + 10s;
    // The first offer takes the slot, 5 ms later is too soon, 34 ms is past the 33.3 ms interval,
    // and 40 ms is only 6 ms after the last one sent.
    EXPECT_FALSE(offer(sender, rgba, later).empty());
    EXPECT_TRUE(offer(sender, rgba, later + 5ms).empty());
    EXPECT_FALSE(offer(sender, rgba, later + 34ms).empty());
    EXPECT_TRUE(offer(sender, rgba, later + 40ms).empty());

    // Wrong sizes are errors, not skips, even when a picture is not due.
    auto wrong = sender.offer_frame(std::vector<std::uint8_t>(100), later + 41ms);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().kind, ErrorKind::InputSize);
    // A limit equal to the header size leaves no room for payload, so creation fails, as it does
    // for an odd width.
    EXPECT_FALSE(VideoStreamSender::create(160, 120, 30, stream_unit_header_bytes));
    EXPECT_FALSE(VideoStreamSender::create(161, 120, 30));
}

TEST(VideoStream, LargePicturesAreSplitAndReassembled)
{
    constexpr std::size_t limit = 600;
    VideoStreamSender sender = make_sender(320, 240, 30, limit);
    VideoStreamReceiver receiver;
    auto pictures = send_pictures(sender, 320, 240, 0, 6);
    ASSERT_GT(pictures[0].size(), 3u) << "the key frame should need several units";
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        for (std::size_t part = 0; part < pictures[i].size(); ++part) {
            EXPECT_LE(pictures[i][part].size(), limit);
            // One push can return several pictures or none, so the exact count is checked after
            // each part.
            auto got = receiver.push(pictures[i][part]);
            // The picture appears with its last part, not before.
            ASSERT_EQ(got.size(), part + 1 == pictures[i].size() ? 1u : 0u) << "picture " << i << " part " << part;
            if (!got.empty()) {
                EXPECT_GT(rgb_psnr(screen_frame(320, 240, int(i)), got[0].rgba), 30.0);
            }
        }
    }
}

TEST(VideoStream, APictureBeyondWhatTheUnitsCanCountIsAnError)
{
    // One payload byte a unit: the desktop's intra picture needs more than
    // the 65535 parts a header counts.
    VideoStreamSender sender = make_sender(1280, 960, 30, stream_unit_header_bytes + 1);
    auto units = sender.offer_frame(screen_frame(1280, 960, 0), Instant {});
    ASSERT_FALSE(units);
    EXPECT_EQ(units.error().kind, ErrorKind::FrameTooLarge);
}

TEST(VideoStream, LossDropsPicturesUntilTheNextKeyFrame)
{
    // Small enough that even the predicted picture 2 takes at least two units, which the
    // part-level damage below needs.
    constexpr std::size_t limit = 400;
    // Each case damages picture 2 of a stream whose picture 0 is the IDR.
    struct Case {
        char const* what;
        // Gets the whole sequence and not just picture 2, so that a case can also exchange
        // neighbouring pictures.
        void (*damage)(std::vector<Units>&);
    };
    Case const cases[] = {
        { "picture lost", [](std::vector<Units>& p) { p[2].clear(); } },
        { "last part lost", [](std::vector<Units>& p) { p[2].pop_back(); } },
        { "first part lost", [](std::vector<Units>& p) { p[2].erase(p[2].begin()); } },
        { "parts swapped", [](std::vector<Units>& p) { std::swap(p[2][0], p[2][1]); } },
        { "part repeated", [](std::vector<Units>& p) { p[2].insert(p[2].begin() + 1, p[2][0]); } },
        { "pictures swapped", [](std::vector<Units>& p) { std::swap(p[2], p[3]); } },
        { "garbage instead", [](std::vector<Units>& p) { p[2] = { std::vector<std::uint8_t>(50, 0xee) }; } },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        VideoStreamSender sender = make_sender(320, 240, 30, limit);
        auto pictures = send_pictures(sender, 320, 240, 0, 6);
        // Must hold before the damage is done, since swapping the parts reads p[2][1].
        ASSERT_GE(pictures[2].size(), 2u);
        c.damage(pictures);

        VideoStreamReceiver receiver;
        EXPECT_EQ(pictures_from(receiver, pictures[0]), 1);
        EXPECT_EQ(pictures_from(receiver, pictures[1]), 1);
        // With picture 2 lost its list is empty and nothing is pushed for it, so the gap can only
        // show at picture 3. In the swapped case picture 3 arrives first and the late picture 2
        // does not repair the stream.
        for (std::size_t i = 2; i < pictures.size(); ++i)
            EXPECT_EQ(pictures_from(receiver, pictures[i]), 0) << "picture " << i;
        EXPECT_TRUE(receiver.awaiting_key_frame());

        // The same sender and receiver carry on, so recovery needs only a key frame and no reset
        // on either side.
        sender.request_key_frame();
        auto after = send_pictures(sender, 320, 240, 6, 2);
        EXPECT_EQ(pictures_from(receiver, after[0]), 1);
        EXPECT_EQ(pictures_from(receiver, after[1]), 1);
        EXPECT_FALSE(receiver.awaiting_key_frame());
    }
}

TEST(VideoStream, ReceiverJoinsAtAKeyFrameAndFollowsARestartedSender)
{
    VideoStreamSender first = make_sender(320, 240, 30);
    auto pictures = send_pictures(first, 320, 240, 0, 4);
    VideoStreamReceiver receiver;
    EXPECT_EQ(pictures_from(receiver, pictures[2]), 0); // joined mid-stream
    EXPECT_EQ(pictures_from(receiver, pictures[3]), 0);

    // The sender starts over (sharing stopped and started): its numbers
    // start again, its first picture is an IDR and is shown.
    VideoStreamSender second = make_sender(320, 240, 30);
    // Both streams number their pictures from the start, so the id is what tells them apart.
    ASSERT_NE(first.stream_id(), second.stream_id());
    auto again = send_pictures(second, 320, 240, 0, 3);
    EXPECT_EQ(pictures_from(receiver, again[0]), 1);
    EXPECT_EQ(pictures_from(receiver, again[1]), 1);
    // A stray predicted picture of the old stream is not mistaken for the
    // next one of the new.
    VideoStreamReceiver other;
    EXPECT_EQ(pictures_from(other, again[0]), 1);
    // pictures[1] is the second picture of its own stream, just the position this receiver expects
    // next, so only the stream id can rule it out.
    EXPECT_EQ(pictures_from(other, pictures[1]), 0);
}

TEST(VideoStreamUnit, HeaderRoundTripsAndMalformedUnitsAreRefused)
{
    // Index 2 of count 3 is the last valid part, so raising the index by one below is enough to
    // make it invalid.
    StreamUnitHeader header { true, 0xa1b2c3d4, 0xfffffffe, 2, 3 };
    std::vector<std::uint8_t> payload { 0, 0, 1, 0x65 };
    auto unit = encode_stream_unit(header, payload);
    ASSERT_EQ(unit.size(), stream_unit_header_bytes + payload.size());
    auto view = decode_stream_unit(unit);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->header, header);
    EXPECT_EQ(std::vector<std::uint8_t>(view->payload.begin(), view->payload.end()), payload);

    struct Case {
        char const* what;
        std::size_t at;
        std::uint8_t value;
    };
    // Each case overwrites one byte of a good unit. The low byte of a number comes first, so byte
    // 10 turns index 2 into 3 and byte 12 turns count 3 into 0.
    for (Case c : { Case { "version", 0, 2 }, Case { "unknown flag", 1, 0x03 }, Case { "index past count", 10, 3 },
             Case { "zero count", 12, 0 } }) {
        auto bad = unit;
        bad[c.at] = c.value;
        EXPECT_FALSE(decode_stream_unit(bad)) << c.what;
    }
    EXPECT_FALSE(decode_stream_unit(std::span(unit).first(stream_unit_header_bytes))) << "no payload";
    EXPECT_FALSE(decode_stream_unit({}));
}

} // namespace
} // namespace callstream
