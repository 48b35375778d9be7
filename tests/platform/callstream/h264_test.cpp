#include "src/platform/callstream/annex_b.h"
#include "src/platform/callstream/h264_decoder.h"
#include "src/platform/callstream/h264_encoder.h"
#include "tests/support/synthetic_video.h"

#include <gtest/gtest.h>

#include <random>

namespace callstream {
namespace {

using synthetic_video::camera_frame;
using synthetic_video::rgb_psnr;

constexpr std::uint32_t width = 640;
constexpr std::uint32_t height = 480;

H264Encoder camera_encoder()
{
    auto encoder = H264Encoder::create(width, height, 30);
    if (!encoder)
        ADD_FAILURE() << encoder.error().message;
    return std::move(encoder).value();
}

// Encoded units of `count` consecutive camera pictures from `first`.
std::vector<std::vector<std::uint8_t>> encode_frames(H264Encoder& encoder, int first, int count)
{
    std::vector<std::vector<std::uint8_t>> units;
    for (int t = first; t < first + count; ++t) {
        auto unit = encoder.encode(camera_frame(encoder.width(), encoder.height(), t));
        EXPECT_TRUE(unit) << unit.error().message;
        units.push_back(std::move(unit).value());
    }
    return units;
}

bool is_idr(std::vector<std::uint8_t> const& unit)
{
    auto info = inspect_access_unit(unit);
    return info && info->has_idr;
}

TEST(H264, CameraRoundTripKeepsThePicture)
{
    H264Encoder encoder = camera_encoder();
    H264Decoder decoder;
    std::size_t total_bytes = 0;
    double worst = 100;
    constexpr int frames = 45;
    for (int t = 0; t < frames; ++t) {
        auto source = camera_frame(width, height, t);
        auto unit = encoder.encode(source);
        ASSERT_TRUE(unit) << unit.error().message;
        ASSERT_FALSE(unit->empty()) << "picture " << t << " was skipped";
        EXPECT_EQ(is_idr(*unit), t == 0) << "picture " << t;
        total_bytes += unit->size();
        auto picture = decoder.decode(*unit);
        ASSERT_TRUE(picture) << "picture " << t << " did not decode";
        ASSERT_EQ(picture->width, width);
        ASSERT_EQ(picture->height, height);
        ASSERT_EQ(picture->rgba.size(), source.size());
        EXPECT_EQ(picture->rgba[3], 255);
        worst = std::min(worst, rgb_psnr(source, picture->rgba));
    }
    EXPECT_GT(worst, 30.0);
    // The rate control holds a camera-sized bitrate (1.2 Mbit/s aimed at),
    // allowing for the intra picture at the start.
    double bits_per_second = double(total_bytes) * 8 * 30 / frames;
    EXPECT_LT(bits_per_second, 2'000'000);
    EXPECT_GT(bits_per_second, 400'000);
}

TEST(H264, LateDecoderShowsNothingUntilAKeyFrameThenRecovers)
{
    H264Encoder encoder = camera_encoder();
    auto early = encode_frames(encoder, 0, 10);
    H264Decoder late;
    // Joined after the IDR: predicted pictures alone give nothing.
    for (std::size_t i = 1; i < early.size(); ++i)
        EXPECT_FALSE(late.decode(early[i])) << "picture " << i;
    EXPECT_TRUE(late.awaiting_key_frame());

    encoder.request_key_frame();
    auto after = encode_frames(encoder, 10, 5);
    ASSERT_TRUE(is_idr(after[0]));
    for (std::size_t i = 0; i < after.size(); ++i) {
        auto picture = late.decode(after[i]);
        ASSERT_TRUE(picture) << "picture " << i << " after the key frame";
        EXPECT_GT(rgb_psnr(camera_frame(width, height, 10 + int(i)), picture->rgba), 30.0);
    }
    EXPECT_FALSE(late.awaiting_key_frame());
}

TEST(H264, KeyFramesComeEveryTwoSecondsUnasked)
{
    auto encoder = H264Encoder::create(160, 120, 30);
    ASSERT_TRUE(encoder);
    auto units = encode_frames(*encoder, 0, 121);
    std::vector<int> idrs;
    for (std::size_t i = 0; i < units.size(); ++i)
        if (is_idr(units[i]))
            idrs.push_back(int(i));
    EXPECT_EQ(idrs, (std::vector<int> { 0, 60, 120 }));
}

TEST(H264, RejectsUnusableSettingsAndWrongPictureSizes)
{
    struct Case {
        std::uint32_t width, height;
        double fps;
    };
    for (Case c : { Case { 641, 480, 30 }, Case { 640, 481, 30 }, Case { 0, 480, 30 }, Case { 8192, 480, 30 },
             Case { 640, 480, 0 }, Case { 640, 480, -5 }, Case { 640, 480, 1000 } }) {
        auto encoder = H264Encoder::create(c.width, c.height, c.fps);
        ASSERT_FALSE(encoder) << c.width << " x " << c.height << " at " << c.fps;
        EXPECT_EQ(encoder.error().kind, ErrorKind::InvalidSettings);
        EXPECT_FALSE(encoder.error().message.empty());
    }

    H264Encoder encoder = camera_encoder();
    for (std::size_t size : { std::size_t(0), std::size_t(width * height * 3), std::size_t(width * height * 4 - 1),
             std::size_t(width * height * 4 + 4) }) {
        std::vector<std::uint8_t> rgba(size, 128);
        auto unit = encoder.encode(rgba);
        ASSERT_FALSE(unit) << size << " bytes";
        EXPECT_EQ(unit.error().kind, ErrorKind::InputSize);
        EXPECT_NE(unit.error().message.find("640 x 480"), std::string::npos) << unit.error().message;
    }
    // A refused picture leaves the encoder working.
    EXPECT_TRUE(encoder.encode(camera_frame(width, height, 0)));
}

TEST(H264, DamagedUnitsGiveNothingAndTheStreamRecoversAtTheNextKeyFrame)
{
    H264Encoder encoder = camera_encoder();
    auto units = encode_frames(encoder, 0, 4);
    std::mt19937 random(1234);
    // Each damaged unit comes in the middle of a stream that was decoding
    // fine, so even predicted pictures reach the decoder proper.
    H264Decoder decoder;
    auto decode_after_good_start = [&](std::vector<std::uint8_t> const& bytes) {
        EXPECT_TRUE(decoder.decode(units[0]));
        EXPECT_TRUE(decoder.decode(units[1]));
        return decoder.decode(bytes);
    };

    auto random_bytes = [&](std::size_t size) {
        std::vector<std::uint8_t> bytes(size);
        for (auto& b : bytes)
            b = std::uint8_t(random());
        return bytes;
    };
    std::vector<std::vector<std::uint8_t>> damaged;
    damaged.push_back({});
    damaged.push_back({ 0, 0, 1 });
    damaged.push_back({ 0, 0, 0, 1, 0x65 });
    for (std::size_t size : { 1, 3, 17, 4096 })
        damaged.push_back(random_bytes(size));
    // Start codes and plausible NAL headers in front of noise reach the
    // decoder's parsers.
    for (std::uint8_t header : { 0x67, 0x68, 0x65, 0x41, 0x06 }) {
        auto bytes = random_bytes(300);
        bytes[0] = 0, bytes[1] = 0, bytes[2] = 0, bytes[3] = 1, bytes[4] = header;
        damaged.push_back(bytes);
    }
    // Real units cut short: the IDR with its parameter sets, and a P picture.
    for (auto const* unit : { &units[0], &units[2] })
        for (std::size_t keep : { std::size_t(5), std::size_t(30), unit->size() / 4, unit->size() / 2 })
            damaged.push_back(std::vector<std::uint8_t>(unit->begin(), unit->begin() + std::ptrdiff_t(keep)));
    for (auto const& bytes : damaged) {
        EXPECT_FALSE(decode_after_good_start(bytes)) << bytes.size() << " bytes";
        // Whatever it was, picture 2 is lost, so 3 is not shown either and
        // the decoder waits for a key frame.
        EXPECT_FALSE(decoder.decode(units[3]));
        EXPECT_TRUE(decoder.awaiting_key_frame());
    }

    // Flipped bits and overwritten runs inside real units: whatever the
    // decoder makes of them, it does not crash, and a picture it gives has
    // the stream's size.
    for (int round = 0; round < 60; ++round) {
        auto bytes = units[round % 2 == 0 ? 0 : 2];
        for (int flips = 0; flips < 1 + round % 8; ++flips)
            bytes[random() % bytes.size()] ^= std::uint8_t(1u << (random() % 8));
        if (round % 5 == 0) {
            std::size_t at = random() % bytes.size();
            for (std::size_t i = at; i < std::min(bytes.size(), at + 40); ++i)
                bytes[i] = std::uint8_t(random());
        }
        if (auto picture = decode_after_good_start(bytes)) {
            EXPECT_EQ(picture->width, width);
            EXPECT_EQ(picture->height, height);
        }
    }

    // A key frame brings the stream back.
    encoder.request_key_frame();
    auto fresh = encode_frames(encoder, 4, 2);
    auto picture = decoder.decode(fresh[0]);
    ASSERT_TRUE(picture);
    EXPECT_GT(rgb_psnr(camera_frame(width, height, 4), picture->rgba), 30.0);
    EXPECT_TRUE(decoder.decode(fresh[1]));
}

TEST(AnnexB, AcceptsOnlyWellFormedUnitsOfPlainStreamTypes)
{
    struct Case {
        std::vector<std::uint8_t> bytes;
        bool ok, idr, slice;
    };
    Case const cases[] = {
        { { 0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x68, 3, 0, 0, 1, 0x65, 9 }, true, true, true },
        { { 0, 0, 1, 0x41, 9, 9, 0, 0 }, true, false, true }, // trailing zeros belong to the stream
        { { 0, 0, 1, 0x67, 5 }, true, false, false },
        { { 0, 0, 1, 0x09, 0x10, 0, 0, 1, 0x41, 1 }, true, false, true },
        { { 1, 0, 0, 1, 0x65 }, false, false, false },          // no start code first
        { { 0, 0, 1 }, false, false, false },                   // nothing after it
        { { 0, 0, 1, 0x65, 1, 0, 0, 1 }, false, false, false }, // a start code at the very end
        { { 0, 0, 1, 0xe5, 1 }, false, false, false },          // forbidden bit
        { { 0, 0, 1, 0x74, 1 }, false, false, false },          // scalable extension
        { { 0, 0, 1, 0x41, 1, 0, 0, 1, 0x0e, 1 }, false, false, false },
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto info = inspect_access_unit(cases[i].bytes);
        ASSERT_EQ(info.has_value(), cases[i].ok) << "case " << i;
        if (info) {
            EXPECT_EQ(info->has_idr, cases[i].idr) << "case " << i;
            EXPECT_EQ(info->has_slice, cases[i].slice) << "case " << i;
        }
    }
}

} // namespace
} // namespace callstream
