#include "src/platform/docsync/wire.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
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

std::string key_of(char digit)
{
    return std::string(64, digit);
}

TEST(SyncWire, BlobMessagesRoundTripAndSplitKeyLists)
{
    std::vector<std::string> keys;
    for (int i = 0; i < 300; ++i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", i % 256);
        keys.push_back(std::string(62, 'a') + hex);
    }
    keys.push_back("../../etc/passwd"); // not a key: never sent
    auto messages = encode_blob_keys(MessageType::BlobWant, keys);
    ASSERT_EQ(messages.size(), 2u);
    std::vector<std::string> decoded;
    for (auto const& message : messages) {
        auto frames = read_all(message, message.size());
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].type, MessageType::BlobWant);
        auto keys_message = decode_blob_keys(frames[0].payload);
        ASSERT_TRUE(keys_message);
        decoded.insert(decoded.end(), keys_message->keys.begin(), keys_message->keys.end());
    }
    keys.pop_back();
    EXPECT_EQ(decoded, keys);

    std::vector<std::uint8_t> bytes(1000, 0x5a);
    auto frames = read_all(encode_blob_chunk(key_of('c'), 5000, 4000, bytes), 7);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].type, MessageType::BlobChunk);
    auto chunk = decode_blob_chunk(frames[0].payload);
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->key, key_of('c'));
    EXPECT_EQ(chunk->total, 5000u);
    EXPECT_EQ(chunk->offset, 4000u);
    EXPECT_TRUE(std::equal(chunk->bytes.begin(), chunk->bytes.end(), bytes.begin(), bytes.end()));
    // The empty blob is one empty chunk.
    auto empty = read_all(encode_blob_chunk(key_of('e'), 0, 0, {}), 1);
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_TRUE(decode_blob_chunk(empty[0].payload));
}

TEST(SyncWire, BadBlobPayloadsAreRefused)
{
    std::vector<std::uint8_t> key(32, 0xab);
    auto chunk = [&](std::initializer_list<int> header, std::size_t length) {
        auto payload = key;
        auto tail = bytes_of(header);
        payload.insert(payload.end(), tail.begin(), tail.end());
        payload.resize(payload.size() + length, 1);
        return payload;
    };
    auto keys = [&](int count, std::size_t key_bytes) {
        auto payload = bytes_of({ count });
        payload.resize(1 + key_bytes, 7);
        return payload;
    };
    struct Case {
        char const* name;
        MessageType type;
        std::vector<std::uint8_t> payload;
    };
    std::vector<Case> cases = {
        { "keys: empty", MessageType::BlobWant, {} },
        { "keys: a key cut short", MessageType::BlobWant, keys(1, 31) },
        { "keys: trailing bytes", MessageType::BlobNone, keys(1, 33) },
        { "keys: count past the bytes", MessageType::BlobNone, keys(2, 32) },
        { "keys: past the per-message limit", MessageType::BlobWant,
            [] {
                auto payload = bytes_of({ 0x81, 0x02 }); // 257
                payload.resize(2 + 257 * 32, 7);
                return payload;
            }() },
        { "chunk: key cut short", MessageType::BlobChunk, std::vector<std::uint8_t>(20, 1) },
        { "chunk: no offset", MessageType::BlobChunk, chunk({ 4 }, 0) },
        { "chunk: past its total", MessageType::BlobChunk, chunk({ 4, 2 }, 3) },
        { "chunk: offset past its total", MessageType::BlobChunk, chunk({ 4, 5 }, 0) },
        { "chunk: empty piece of a non-empty blob", MessageType::BlobChunk, chunk({ 4, 0 }, 0) },
        { "chunk: total past 32 MiB", MessageType::BlobChunk, chunk({ 0x81, 0x80, 0x80, 0x10, 0 }, 1) },
        { "chunk: piece past 1 MiB", MessageType::BlobChunk,
            chunk({ 0x80, 0x80, 0x80, 0x01, 0 }, max_blob_chunk_bytes + 1) },
        { "chunk: overlong total", MessageType::BlobChunk,
            chunk({ 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f, 0 }, 1) },
    };
    for (auto const& c : cases) {
        if (c.type == MessageType::BlobChunk)
            EXPECT_FALSE(decode_blob_chunk(c.payload)) << c.name;
        else
            EXPECT_FALSE(decode_blob_keys(c.payload)) << c.name;
    }
    // The limits themselves pass.
    EXPECT_TRUE(decode_blob_chunk(chunk({ 0x80, 0x80, 0x80, 0x10, 0 }, 1)));
    EXPECT_TRUE(decode_blob_chunk(chunk({ 0x80, 0x80, 0x80, 0x01, 0x80, 0x80, 0x40 }, max_blob_chunk_bytes)));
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

// The same for blob messages, starting from valid ones with bytes flipped,
// cut or appended, so that the decoders get past their first checks.
TEST(SyncWire, DamagedBlobMessagesNeverCrashTheDecoders)
{
    std::mt19937 random(99);
    std::vector<std::string> keys = { key_of('1'), key_of('2'), key_of('3') };
    std::vector<std::uint8_t> piece(300, 0x11);
    std::vector<std::vector<std::uint8_t>> seeds = {
        encode_blob_keys(MessageType::BlobWant, keys).front(),
        encode_blob_keys(MessageType::BlobNone, keys).front(),
        encode_blob_chunk(key_of('4'), 1000, 600, piece),
        encode_blob_chunk(key_of('5'), 0, 0, {}),
    };
    for (int round = 0; round < 4000; ++round) {
        auto message = seeds[round % seeds.size()];
        switch (random() % 3) {
        case 0:
            for (int flips = 1 + random() % 4; flips > 0; --flips)
                message[random() % message.size()] ^= static_cast<std::uint8_t>(1 + random() % 255);
            break;
        case 1:
            message.resize(random() % message.size());
            break;
        default:
            message.resize(message.size() + 1 + random() % 40, static_cast<std::uint8_t>(random()));
        }
        WireFrameReader reader;
        if (!reader.feed(message))
            continue;
        while (auto frame = reader.next()) {
            if (auto chunk = decode_blob_chunk(frame->payload)) {
                EXPECT_LE(chunk->offset + chunk->bytes.size(), chunk->total);
                EXPECT_EQ(chunk->key.size(), 64u);
            }
            if (auto decoded = decode_blob_keys(frame->payload)) {
                for (auto const& key : decoded->keys)
                    EXPECT_EQ(key.size(), 64u);
            }
        }
    }
}

} // namespace
} // namespace docsync
