#pragma once

// Little helpers to write and read the engine's binary encodings.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace crdt {

class ByteWriter {
public:
    void u8(std::uint8_t value) { m_bytes.push_back(value); }
    void raw(std::span<std::uint8_t const> bytes) { m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end()); }
    void varint(std::uint64_t value);
    void zigzag(std::int64_t value);
    void string(std::string_view text);
    void u32le(std::uint32_t value);
    void u64le(std::uint64_t value);
    void f64(double value);

    std::vector<std::uint8_t>& bytes() { return m_bytes; }
    std::vector<std::uint8_t> take() { return std::move(m_bytes); }

private:
    std::vector<std::uint8_t> m_bytes;
};

// Reads from a borrowed span. The first read past the end or of a malformed
// number marks the reader failed; later reads return zeros, so a decoder checks
// ok() where it matters instead of after every read.
class ByteReader {
public:
    explicit ByteReader(std::span<std::uint8_t const> bytes)
        : m_bytes(bytes)
    {
    }

    bool ok() const { return !m_failed; }
    void fail() { m_failed = true; }
    std::size_t remaining() const { return m_failed ? 0 : m_bytes.size() - m_pos; }
    bool at_end() const { return m_pos == m_bytes.size(); }
    std::size_t position() const { return m_pos; }

    std::uint8_t u8();
    // `n` bytes, or an empty span (and failure) when fewer remain.
    std::span<std::uint8_t const> raw(std::size_t n);
    std::uint64_t varint()
    {
        // Most numbers a document holds take one byte.
        if (!m_failed && m_pos < m_bytes.size() && m_bytes[m_pos] < 0x80)
            return m_bytes[m_pos++];
        return varint_slow();
    }
    std::int64_t zigzag();
    std::string string();
    std::uint32_t u32le();
    std::uint64_t u64le();
    double f64();

private:
    std::uint64_t varint_slow();

    std::span<std::uint8_t const> m_bytes;
    std::size_t m_pos = 0;
    bool m_failed = false;
};

} // namespace crdt
