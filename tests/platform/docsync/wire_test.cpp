#include "src/platform/docsync/wire.h"

#include <gtest/gtest.h>

#include <random>

namespace docsync {
namespace {

std::vector<std::uint8_t> bytes_of(std::initializer_list<int> values)
{
    std::vector<std::uint8_t> out;
    for (int value : values)
        out.push_back(static_cast<std::uint8_t>(value));
    return out;
}

std::vector<WireFrame> read_all(std::vector<std::uint8_t> const& stream, std::size_t piece)
{
    WireFrameReader reader;
    std::vector<WireFrame> frames;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        auto end = std::min(stream.size(), at + piece);
        EXPECT_TRUE(reader.feed(std::span(stream).subspan(at, end - at)));
        while (auto frame = reader.next())
            frames.push_back(std::move(*frame));
    }
    return frames;
}

TEST(SyncWire, MessagesSurviveAnySplitOfTheStream)
{
    HeadsMessage heads;
    heads.heads.push_back({});
    heads.heads.back().fill(7);
    heads.clock.push_back({ {}, 300 });
    heads.clock.back().actor.fill(3);
    std::vector<std::vector<std::uint8_t>> changes = { bytes_of({ 1, 2, 3 }), std::vector<std::uint8_t>(200, 9) };

    auto stream = encode_heads(heads);
    for (auto const& message : encode_changes(changes))
        stream.insert(stream.end(), message.begin(), message.end());

    for (std::size_t piece : { std::size_t(1), std::size_t(2), std::size_t(7), stream.size() }) {
        auto frames = read_all(stream, piece);
        ASSERT_EQ(frames.size(), 2u) << "piece " << piece;
        ASSERT_EQ(frames[0].type, MessageType::Heads);
        auto decoded_heads = decode_heads(frames[0].payload);
        ASSERT_TRUE(decoded_heads);
        EXPECT_EQ(decoded_heads->heads, heads.heads);
        EXPECT_EQ(decoded_heads->clock, heads.clock);
        ASSERT_EQ(frames[1].type, MessageType::Changes);
        auto decoded_changes = decode_changes(frames[1].payload);
        ASSERT_TRUE(decoded_changes);
        EXPECT_EQ(decoded_changes->changes, changes);
    }
}

TEST(SyncWire, LargeCatchUpIsSplitIntoBoundedMessagesInOrder)
{
    std::vector<std::vector<std::uint8_t>> changes;
    for (int i = 0; i < 300; ++i)
        changes.push_back(std::vector<std::uint8_t>(10000, static_cast<std::uint8_t>(i)));
    auto messages = encode_changes(changes);
    EXPECT_GT(messages.size(), 2u);
    std::vector<std::vector<std::uint8_t>> joined;
    for (auto const& message : messages) {
        EXPECT_LE(message.size(), changes_batch_bytes + 64);
        auto frames = read_all(message, message.size());
        ASSERT_EQ(frames.size(), 1u);
        auto decoded = decode_changes(frames[0].payload);
        ASSERT_TRUE(decoded);
        joined.insert(joined.end(), decoded->changes.begin(), decoded->changes.end());
    }
    EXPECT_EQ(joined, changes);
    EXPECT_TRUE(encode_changes({}).empty());
}

TEST(SyncWire, BadStreamsAreRefused)
{
    struct Case {
        char const* name;
        std::vector<std::uint8_t> stream;
        WireError error;
    };
    std::vector<Case> cases = {
        { "unknown type", bytes_of({ 9, 0 }), WireError::UnknownMessage },
        { "zero type", bytes_of({ 0, 0 }), WireError::UnknownMessage },
        { "length past the limit", bytes_of({ 2, 0x80, 0x80, 0x80, 0x80, 0x01 }), WireError::TooLarge },
        { "overlong varint", bytes_of({ 1, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f }),
            WireError::Malformed },
    };
    for (auto const& c : cases) {
        WireFrameReader reader;
        auto fed = reader.feed(c.stream);
        ASSERT_FALSE(fed) << c.name;
        EXPECT_EQ(fed.error(), c.error) << c.name;
        // A failed reader stays failed.
        EXPECT_FALSE(reader.feed(bytes_of({ 1, 0 }))) << c.name;
    }
}

TEST(SyncWire, BadPayloadsAreRefused)
{
    struct Case {
        char const* name;
        MessageType type;
        std::vector<std::uint8_t> payload;
    };
    std::vector<Case> cases = {
        { "heads: empty", MessageType::Heads, {} },
        { "heads: count past the bytes", MessageType::Heads, bytes_of({ 5, 1, 2, 3 }) },
        { "heads: clock cut short", MessageType::Heads, bytes_of({ 0, 1, 1, 2 }) },
        { "heads: trailing bytes", MessageType::Heads, bytes_of({ 0, 0, 0 }) },
        { "changes: length past the bytes", MessageType::Changes, bytes_of({ 1, 10, 1 }) },
        { "changes: empty change", MessageType::Changes, bytes_of({ 1, 0 }) },
        { "changes: huge count", MessageType::Changes, bytes_of({ 0xff, 0xff, 0xff, 0xff, 0x0f }) },
        { "changes: trailing bytes", MessageType::Changes, bytes_of({ 1, 1, 5, 6 }) },
    };
    for (auto const& c : cases) {
        if (c.type == MessageType::Heads)
            EXPECT_FALSE(decode_heads(c.payload)) << c.name;
        else
            EXPECT_FALSE(decode_changes(c.payload)) << c.name;
    }
}

// Random bytes from a peer: every outcome is an error value or a message,
// never a crash or a read past the end (checked under the sanitizers).
TEST(SyncWire, RandomBytesNeverCrashTheReader)
{
    std::mt19937 random(1234);
    for (int round = 0; round < 2000; ++round) {
        std::vector<std::uint8_t> stream(random() % 64);
        for (auto& byte : stream)
            byte = static_cast<std::uint8_t>(random());
        if (!stream.empty() && round % 2 == 0)
            stream[0] = static_cast<std::uint8_t>(1 + round % 4 / 2);
        WireFrameReader reader;
        if (!reader.feed(stream))
            continue;
        while (auto frame = reader.next()) {
            (void)decode_heads(frame->payload);
            (void)decode_changes(frame->payload);
        }
    }
}

} // namespace
} // namespace docsync
