/*
 * The tests build byte streams of length-prefixed media frames, feed them to MediaStreamReader in
 * pieces of various sizes and compare the steps it returns. Damaged or empty frames must each give
 * one step and leave the reader in place for the next frame, while a length above the limit must
 * end the stream. A seeded fuzz test then runs changed and random bytes through both the decoder
 * and the reader.
 */
#include "src/calls/media_stream_reader.h"

#include <gtest/gtest.h>

#include <random>

namespace calls {
namespace {

// The kind cycles with the sequence and the payload repeats its low byte, so frames with different
// numbers differ in content too. Sequence 4, for example, gives kind 1 and a payload of 4s.
MediaFrame frame_with(uint64_t sequence, size_t payload_size)
{
    MediaFrame frame;
    frame.user = "u_peer";
    frame.sequence = sequence;
    frame.kind = static_cast<uint8_t>(sequence % 3);
    frame.timestamp = media_timestamp_for(static_cast<MediaKind>(frame.kind), sequence);
    frame.payload.assign(payload_size, static_cast<uint8_t>(sequence));
    return frame;
}

// Writes the length as four bytes, lowest first, and then the body: a body of 300 bytes starts
// with 44, 1, 0, 0.
void append_framed(std::vector<uint8_t>& stream, std::vector<uint8_t> const& bytes)
{
    uint32_t length = static_cast<uint32_t>(bytes.size());
    for (int i = 0; i < 4; ++i)
        stream.push_back(static_cast<uint8_t>(length >> (8 * i)));
    stream.insert(stream.end(), bytes.begin(), bytes.end());
}

// Writes a prefix alone, so that a test can announce a length with no matching body behind it.
void append_length(std::vector<uint8_t>& stream, uint32_t length)
{
    for (int i = 0; i < 4; ++i)
        stream.push_back(static_cast<uint8_t>(length >> (8 * i)));
}

// Takes every step that is ready after each piece, as one piece may complete several frames or
// none. The piece size must be above zero, or the loop would not advance.
std::vector<MediaStreamStep> read_all(std::vector<uint8_t> const& stream, size_t piece)
{
    MediaStreamReader reader;
    std::vector<MediaStreamStep> steps;
    for (size_t at = 0; at < stream.size(); at += piece) {
        size_t end = std::min(stream.size(), at + piece);
        reader.append(std::span<uint8_t const>(stream.data() + at, end - at));
        while (auto step = reader.next())
            steps.push_back(std::move(*step));
    }
    return steps;
}

std::vector<uint64_t> frame_sequences(std::vector<MediaStreamStep> const& steps)
{
    std::vector<uint64_t> sequences;
    for (auto const& step : steps) {
        if (auto const* frame = std::get_if<MediaFrame>(&step))
            sequences.push_back(frame->sequence);
    }
    return sequences;
}

TEST(MediaStreamReaderTest, MalformedAndEmptyFramesAreSkippedAndLaterFramesStillArrive)
{
    std::vector<uint8_t> stream;
    append_framed(stream, *encode_media_frame(frame_with(1, 10)));
    append_length(stream, 0);
    auto trailing = *encode_media_frame(frame_with(2, 3));
    // The extra byte is counted in the prefix, so the fault lies inside the frame and the next
    // prefix is still found where it should be.
    trailing.push_back(0);
    append_framed(stream, trailing);
    auto bad_kind = *encode_media_frame(frame_with(3, 3));
    // The first encoded byte is the kind, and 7 is not a known one.
    bad_kind[0] = 7;
    append_framed(stream, bad_kind);
    append_framed(stream, { 0, 1, 2 });
    append_framed(stream, *encode_media_frame(frame_with(4, max_media_payload_bytes)));
    append_framed(stream, *encode_media_frame(frame_with(5, 0)));

    // Pieces of one byte split every prefix and body, while the last size delivers the whole
    // stream at once. The steps must not depend on where the cuts fall.
    for (size_t piece : { size_t(1), size_t(7), size_t(4096), stream.size() }) {
        auto steps = read_all(stream, piece);
        ASSERT_EQ(steps.size(), 7u) << piece;
        EXPECT_EQ(frame_sequences(steps), (std::vector<uint64_t> { 1, 4, 5 })) << piece;
        EXPECT_TRUE(std::holds_alternative<EmptyStreamFrame>(steps[1]));
        EXPECT_EQ(std::get<FrameDecodeError>(steps[2]), FrameDecodeError::TrailingBytes);
        EXPECT_EQ(std::get<FrameDecodeError>(steps[3]), FrameDecodeError::UnknownKind);
        EXPECT_EQ(std::get<FrameDecodeError>(steps[4]), FrameDecodeError::TooShort);
        EXPECT_EQ(std::get<MediaFrame>(steps[5]).payload.size(), max_media_payload_bytes);
    }
}

TEST(MediaStreamReaderTest, LengthAboveTheLimitStopsTheStream)
{
    // 2 097 431 is the largest accepted length; one more ends the stream.
    std::vector<uint8_t> at_limit;
    append_length(at_limit, max_encoded_media_frame_bytes);
    at_limit.resize(at_limit.size() + max_encoded_media_frame_bytes, 0);
    auto steps = read_all(at_limit, 65536);
    // The zero-filled body is a decode error and not an oversize step, which shows that a length
    // exactly at the limit is still read as a frame.
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<FrameDecodeError>(steps[0]));

    std::vector<uint8_t> stream;
    append_framed(stream, *encode_media_frame(frame_with(1, 10)));
    append_length(stream, max_encoded_media_frame_bytes + 1);
    append_framed(stream, *encode_media_frame(frame_with(2, 10)));
    steps = read_all(stream, 3);
    // Frame 2 follows the bad prefix but gives no step: nothing is read once the stream has ended.
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(frame_sequences(steps), (std::vector<uint64_t> { 1 }));
    auto const& oversize = std::get<OversizeStreamFrame>(steps[1]);
    EXPECT_EQ(oversize.length, 2'097'432u);
    EXPECT_EQ(oversize.message(), "media frame too large: 2097432");
}

// Fuzz target for the frame decoder and the stream reader: random streams and
// mutated valid frames must never crash, and whatever decodes must re-encode
// to the same bytes.
void fuzz_one(std::vector<uint8_t> const& input)
{
    auto decoded = decode_media_frame(input);
    if (decoded) {
        auto again = encode_media_frame(*decoded);
        // A failed ASSERT returns from this function only, so the rounds in the caller go on.
        ASSERT_TRUE(again);
        ASSERT_EQ(*again, input);
    }
    // The reader gets the same bytes as a stream, so the first four are taken as a length.
    MediaStreamReader reader;
    reader.append(input);
    while (auto step = reader.next()) {
        if (auto const* frame = std::get_if<MediaFrame>(&*step)) {
            ASSERT_TRUE(is_valid_media_frame(*frame));
        }
    }
}

TEST(MediaStreamReaderTest, FuzzDecoder)
{
    // The fixed seed makes every run use the same inputs, so a failure can be repeated.
    std::mt19937_64 random(20261215);
    auto valid = *encode_media_frame(frame_with(9, 40));
    for (int round = 0; round < 20000; ++round) {
        std::vector<uint8_t> input;
        if (round % 2 == 0) {
            input = valid;
            // Overwrites one to four bytes; a position may be hit twice or get the value it
            // already had.
            int flips = 1 + static_cast<int>(random() % 4);
            for (int i = 0; i < flips; ++i)
                input[random() % input.size()] = static_cast<uint8_t>(random());
            // About one round in four also gets a new length, from 0 to 7 bytes more than before.
            // Growth adds zeros.
            if (random() % 4 == 0)
                input.resize(random() % (input.size() + 8));
        } else {
            input.resize(random() % 96);
            // Three bytes in four are kept to 0, 1 or 2, so that valid kinds and small lengths
            // turn up often. With uniform bytes only about one prefix in 2048 would be within the
            // limit.
            for (auto& byte : input)
                byte = static_cast<uint8_t>(random() % 4 == 0 ? random() : random() % 3);
        }
        fuzz_one(input);
        // With a correct prefix in front, the same input gets past the length check and reaches
        // the decoder through the reader.
        std::vector<uint8_t> framed;
        append_framed(framed, input);
        fuzz_one(framed);
    }
}

} // namespace
} // namespace calls
