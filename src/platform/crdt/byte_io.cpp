/*
 * Turns numbers, strings and raw bytes into a compact byte sequence and reads them back in the
 * same order. The composite forms rest on a few primitives: signed numbers and string lengths go
 * through varint, doubles through u64le by their bit pattern. On the reading side the position
 * moves only after a bounds check, and a failure sticks, so a caller may read several fields
 * before asking ok().
 */
#include "src/platform/crdt/byte_io.h"

#include <bit>
#include <cstring>

namespace crdt {

void ByteWriter::varint(std::uint64_t value)
{
    if (value < 0x80) {
        m_bytes.push_back(static_cast<std::uint8_t>(value));
        return;
    }
    // Gathered first and appended at once: one size check, not one a byte.
    std::uint8_t bytes[10];
    std::size_t size = 0;
    // Seven bits a byte, lowest first, with the top bit set on all but the last: 300 becomes 0xAC
    // 0x02.
    while (value >= 0x80) {
        bytes[size++] = static_cast<std::uint8_t>(value | 0x80);
        value >>= 7;
    }
    bytes[size++] = static_cast<std::uint8_t>(value);
    m_bytes.insert(m_bytes.end(), bytes, bytes + size);
}

void ByteWriter::zigzag(std::int64_t value)
{
    auto bits = static_cast<std::uint64_t>(value);
    // Interleaves the signs so that small negatives stay short: -1 becomes 1, 1 becomes 2, -3
    // becomes 5.
    varint((bits << 1) ^ (value < 0 ? ~std::uint64_t(0) : 0));
}

void ByteWriter::string(std::string_view text)
{
    varint(text.size());
    auto const* data = reinterpret_cast<std::uint8_t const*>(text.data());
    m_bytes.insert(m_bytes.end(), data, data + text.size());
}

void ByteWriter::u32le(std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        m_bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void ByteWriter::u64le(std::uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        m_bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void ByteWriter::f64(double value)
{
    u64le(std::bit_cast<std::uint64_t>(value));
}

std::uint8_t ByteReader::u8()
{
    if (m_failed || m_pos >= m_bytes.size()) {
        m_failed = true;
        return 0;
    }
    return m_bytes[m_pos++];
}

std::span<std::uint8_t const> ByteReader::raw(std::size_t n)
{
    // m_pos never passes the size, so this subtraction can't wrap, whereas m_pos + n could for a
    // huge n.
    if (m_failed || n > m_bytes.size() - m_pos) {
        m_failed = true;
        return {};
    }
    auto out = m_bytes.subspan(m_pos, n);
    m_pos += n;
    return out;
}

std::uint64_t ByteReader::varint_slow()
{
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        std::uint8_t byte = u8();
        if (m_failed)
            return 0;
        // The tenth byte has room for bit 63 alone; anything above 1 would overflow or ask for an
        // eleventh byte.
        if (shift == 63 && byte > 1) {
            m_failed = true;
            return 0;
        }
        value |= std::uint64_t(byte & 0x7f) << shift;
        if (!(byte & 0x80))
            return value;
    }
    m_failed = true;
    return 0;
}

std::int64_t ByteReader::zigzag()
{
    std::uint64_t bits = varint();
    // The parenthesis is all ones for odd bits and zero for even ones: 5 gives 2 with every bit
    // flipped, which is -3.
    return static_cast<std::int64_t>((bits >> 1) ^ (~(bits & 1) + 1));
}

std::string ByteReader::string()
{
    std::uint64_t size = varint();
    if (size > remaining()) {
        m_failed = true;
        return {};
    }
    auto bytes = raw(size);
    return std::string(reinterpret_cast<char const*>(bytes.data()), bytes.size());
}

std::uint32_t ByteReader::u32le()
{
    auto bytes = raw(4);
    // raw gives all four bytes or none, so the empty case is the only short one.
    if (bytes.empty())
        return 0;
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= std::uint32_t(bytes[i]) << (8 * i);
    return value;
}

std::uint64_t ByteReader::u64le()
{
    auto bytes = raw(8);
    if (bytes.empty())
        return 0;
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value |= std::uint64_t(bytes[i]) << (8 * i);
    return value;
}

double ByteReader::f64()
{
    return std::bit_cast<double>(u64le());
}

} // namespace crdt
