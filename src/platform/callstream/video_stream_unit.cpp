/*
 * Packs one part of an encoded picture behind a fixed header and takes such a unit apart again.
 * Both directions go through put and get, where the field's type alone sets how many bytes it
 * takes, so field widths and offsets must change together. The decoded payload borrows the
 * caller's bytes.
 */
#include "src/platform/callstream/video_stream_unit.h"

namespace callstream {

namespace {

constexpr std::uint8_t key_frame_flag = 0x01;

template <typename T>
void put(std::vector<std::uint8_t>& out, T value)
{
    for (std::size_t i = 0; i < sizeof(T); ++i)
        out.push_back(std::uint8_t(value >> (8 * i)));
}

template <typename T>
T get(std::span<std::uint8_t const> bytes, std::size_t at)
{
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        value = T(value | T(bytes[at + i]) << (8 * i));
    return value;
}

} // namespace

std::vector<std::uint8_t> encode_stream_unit(StreamUnitHeader const& header, std::span<std::uint8_t const> payload)
{
    std::vector<std::uint8_t> unit;
    unit.reserve(stream_unit_header_bytes + payload.size());
    unit.push_back(stream_unit_version);
    unit.push_back(header.key_frame ? key_frame_flag : 0);
    put(unit, header.stream_id);
    put(unit, header.picture_number);
    put(unit, header.part_index);
    put(unit, header.part_count);
    unit.insert(unit.end(), payload.begin(), payload.end());
    return unit;
}

std::optional<StreamUnitView> decode_stream_unit(std::span<std::uint8_t const> unit)
{
    // The size test comes first so that reading unit[0] and unit[1] stays in range; a bare header
    // is refused too, as it leaves no payload.
    if (unit.size() <= stream_unit_header_bytes || unit[0] != stream_unit_version || (unit[1] & ~key_frame_flag))
        return std::nullopt;
    StreamUnitView view;
    view.header.key_frame = unit[1] & key_frame_flag;
    view.header.stream_id = get<std::uint32_t>(unit, 2);
    view.header.picture_number = get<std::uint32_t>(unit, 6);
    view.header.part_index = get<std::uint16_t>(unit, 10);
    view.header.part_count = get<std::uint16_t>(unit, 12);
    // Refuses a part count of 0 as well, since no index is below it.
    if (view.header.part_index >= view.header.part_count)
        return std::nullopt;
    view.payload = unit.subspan(stream_unit_header_bytes);
    return view;
}

} // namespace callstream
