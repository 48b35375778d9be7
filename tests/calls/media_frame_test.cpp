/*
 * Pins the byte layout of an encoded media frame, the limits on its fields, the timestamps derived
 * from sequence numbers, and the error reported for each kind of malformed input. The tests start
 * from one small valid frame, alter either its fields or its encoded bytes, and pass the result
 * through encode_media_frame or decode_media_frame. Encoder and validity check must agree on what
 * is allowed, and what was encoded must decode to an equal frame. The byte offsets used throughout
 * follow from the layout asserted in the first test.
 */
#include "src/calls/media_frame.h"

#include <gtest/gtest.h>

#include <limits>

namespace calls {
namespace {

MediaFrame sample_frame()
{
    MediaFrame frame;
    frame.user = "u_0123456789abcdef0123456789abcdef";
    frame.payload = { 1, 2, 3, 4, 5 };
    frame.timestamp = media_timestamp_for(MediaKind::Camera, 7);
    frame.sequence = 7;
    frame.kind = 1;
    return frame;
}

// Overwrites two bytes in place, low byte first as in the encoded frame; the caller must make sure
// that at + 1 lies inside the vector.
void put_u16(std::vector<uint8_t>& bytes, size_t at, uint16_t value)
{
    bytes[at] = static_cast<uint8_t>(value);
    bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

void put_u32(std::vector<uint8_t>& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

TEST(MediaFrameTest, EncodingIsTheDocumentedLayout)
{
    MediaFrame frame = sample_frame();
    auto encoded = encode_media_frame(frame);
    ASSERT_TRUE(encoded);
    size_t n = frame.user.size();
    // The fixed part is 1 byte of kind, 8 of sequence, 8 of timestamp, 2 of user length and 4 of
    // payload length, 23 in total. With the 34-byte user and 5-byte payload the frame takes 62
    // bytes.
    ASSERT_EQ(encoded->size(), 23 + n + frame.payload.size());
    EXPECT_EQ((*encoded)[0], 1);
    EXPECT_EQ((*encoded)[1], 7);   // sequence, little-endian
    EXPECT_EQ((*encoded)[9], 231); // 7 × 33 ms = 231 ms
    EXPECT_EQ((*encoded)[17], n);
    EXPECT_EQ(std::string(encoded->begin() + 19, encoded->begin() + 19 + static_cast<long>(n)), frame.user);
    EXPECT_EQ((*encoded)[19 + n], 5);
    EXPECT_EQ((*encoded)[23 + n], 1);

    auto decoded = decode_media_frame(*encoded);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, frame);
}

TEST(MediaFrameTest, Validity)
{
    struct Case {
        char const* name;
        std::function<void(MediaFrame&)> change;
        bool valid;
    };
    std::vector<Case> cases = {
        { "sample", [](MediaFrame&) {}, true },
        { "empty user", [](MediaFrame& f) { f.user.clear(); }, false },
        { "256-byte user", [](MediaFrame& f) { f.user.assign(256, 'a'); }, true },
        { "257-byte user", [](MediaFrame& f) { f.user.assign(257, 'a'); }, false },
        { "2 MiB payload", [](MediaFrame& f) { f.payload.assign(max_media_payload_bytes, 9); }, true },
        { "2 MiB + 1 payload", [](MediaFrame& f) { f.payload.assign(max_media_payload_bytes + 1, 9); }, false },
        { "empty payload", [](MediaFrame& f) { f.payload.clear(); }, true },
        { "largest millisecond timestamp",
            [](MediaFrame& f) {
                f.timestamp = MediaTimestamp::from_milliseconds(std::numeric_limits<uint64_t>::max());
            },
            true },
        { "timestamp past u64 milliseconds",
            [](MediaFrame& f) {
                // One second more than fits: multiplied by 1000, this count of seconds exceeds the
                // largest u64.
                f.timestamp = { std::numeric_limits<uint64_t>::max() / 1000 + 1, 0 };
            },
            false },
        { "nanoseconds tip it over",
            [](MediaFrame& f) {
                // The u64 maximum ends in 615, so these whole seconds leave room for 615 ms more;
                // 999 ms goes past it although the seconds alone fit.
                f.timestamp = { std::numeric_limits<uint64_t>::max() / 1000, 999'000'000 };
            },
            false },
    };
    for (auto const& c : cases) {
        MediaFrame frame = sample_frame();
        c.change(frame);
        EXPECT_EQ(is_valid_media_frame(frame), c.valid) << c.name;
        EXPECT_EQ(encode_media_frame(frame).has_value(), c.valid) << c.name;
        // An invalid frame encodes to nothing, so the dereference below is allowed for valid cases
        // alone.
        if (c.valid) {
            auto decoded = decode_media_frame(*encode_media_frame(frame));
            ASSERT_TRUE(decoded) << c.name;
            EXPECT_EQ(*decoded, frame) << c.name;
        }
    }
}

TEST(MediaFrameTest, TimestampsFollowTheSequence)
{
    EXPECT_EQ(media_timestamp_for(MediaKind::Microphone, 0), (MediaTimestamp { 0, 0 }));
    // 51 packets of 20 ms make 1020 ms, which is 1 s and 20'000'000 ns.
    EXPECT_EQ(media_timestamp_for(MediaKind::Microphone, 51), (MediaTimestamp { 1, 20'000'000 }));
    // Screen frames are 33 ms apart like camera frames: 31 × 33 = 1023 ms.
    EXPECT_EQ(media_timestamp_for(MediaKind::Screen, 31), (MediaTimestamp { 1, 23'000'000 }));
    // The product with 33 ms does not fit in a u64, and the result must stay at the maximum
    // instead of wrapping round to a small time.
    auto saturated = media_timestamp_for(MediaKind::Camera, std::numeric_limits<uint64_t>::max() - 1);
    EXPECT_EQ(saturated.milliseconds(), std::numeric_limits<uint64_t>::max());
}

TEST(MediaFrameTest, DecoderRejectsEachMalformedShape)
{
    auto good = *encode_media_frame(sample_frame());
    size_t n = sample_frame().user.size();
    struct Case {
        char const* name;
        std::vector<uint8_t> bytes;
        FrameDecodeError error;
    };
    // Edits a copy, so each case starts again from the intact encoding.
    auto with = [&](auto change) {
        auto bytes = good;
        change(bytes);
        return bytes;
    };
    // Some cases also fix the order of the decoder's checks. A lone byte 255 is an unknown kind,
    // not a short frame, and a payload length over the limit is reported as too large although the
    // bytes are missing as well.
    std::vector<Case> cases = {
        { "empty", {}, FrameDecodeError::Empty },
        { "kind 3", with([](auto& b) { b[0] = 3; }), FrameDecodeError::UnknownKind },
        { "kind 255 short", { 255 }, FrameDecodeError::UnknownKind },
        { "18 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 18), FrameDecodeError::TooShort },
        { "user id past end", with([&](auto& b) { put_u16(b, 17, static_cast<uint16_t>(b.size())); }),
            FrameDecodeError::UserIdTruncated },
        { "user id length 0", with([&](auto& b) { put_u16(b, 17, 0); }), FrameDecodeError::UserIdLength },
        { "user id length 257",
            [&] {
                // The buffer has room for 257 user bytes and a payload length, 280 bytes in all,
                // so the decoder cannot blame truncation and has to reject the length itself.
                auto b = std::vector<uint8_t>(good.begin(), good.begin() + 19);
                b.resize(19 + 257 + 4, 'a');
                put_u16(b, 17, 257);
                return b;
            }(),
            FrameDecodeError::UserIdLength },
        { "user id not UTF-8", with([](auto& b) { b[19] = 0xff; }), FrameDecodeError::UserIdNotUtf8 },
        { "overlong UTF-8", with([](auto& b) { b[19] = 0xc0, b[20] = 0x80; }), FrameDecodeError::UserIdNotUtf8 },
        { "no payload length", std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(19 + n + 3)),
            FrameDecodeError::PayloadLengthTruncated },
        { "payload over 2 MiB", with([&](auto& b) { put_u32(b, 19 + n, max_media_payload_bytes + 1); }),
            FrameDecodeError::PayloadTooLarge },
        { "payload past end", with([&](auto& b) { put_u32(b, 19 + n, 6); }), FrameDecodeError::PayloadTruncated },
        { "trailing byte", with([](auto& b) { b.push_back(0); }), FrameDecodeError::TrailingBytes },
    };
    for (auto const& c : cases) {
        auto decoded = decode_media_frame(c.bytes);
        ASSERT_FALSE(decoded) << c.name;
        EXPECT_EQ(decoded.error(), c.error) << c.name << ": " << to_text(decoded.error());
    }
}

} // namespace
} // namespace calls
