#include "src/platform/callstream/annex_b.h"

#include <cstddef>

namespace callstream {

namespace {

enum NalType : std::uint8_t {
    Slice = 1,
    IdrSlice = 5,
    Sei = 6,
    SequenceParameterSet = 7,
    PictureParameterSet = 8,
    AccessUnitDelimiter = 9,
};

// Length of the start code at `at`, or 0.
std::size_t start_code_at(std::span<std::uint8_t const> bytes, std::size_t at)
{
    if (at + 3 <= bytes.size() && bytes[at] == 0 && bytes[at + 1] == 0 && bytes[at + 2] == 1)
        return 3;
    if (at + 4 <= bytes.size() && bytes[at] == 0 && bytes[at + 1] == 0 && bytes[at + 2] == 0 && bytes[at + 3] == 1)
        return 4;
    return 0;
}

} // namespace

std::optional<AccessUnitInfo> inspect_access_unit(std::span<std::uint8_t const> bytes)
{
    std::size_t at = start_code_at(bytes, 0);
    if (at == 0 || at == bytes.size())
        return std::nullopt;
    AccessUnitInfo info;
    for (;;) {
        std::uint8_t header = bytes[at];
        if (header & 0x80)
            return std::nullopt;
        switch (header & 0x1f) {
        case IdrSlice:
            info.has_idr = true;
            [[fallthrough]];
        case Slice:
            info.has_slice = true;
            break;
        case Sei:
        case SequenceParameterSet:
        case PictureParameterSet:
        case AccessUnitDelimiter:
            break;
        default:
            return std::nullopt;
        }
        // The next start code; a zero byte run before it is trailing padding
        // of this unit, allowed by the byte stream format.
        std::size_t next = at + 1;
        std::size_t code = 0;
        while (next + 2 < bytes.size()) {
            if (bytes[next + 2] > 1)
                next += 3;
            else if ((code = start_code_at(bytes, next)) != 0)
                break;
            else
                ++next;
        }
        if (code == 0)
            return info;
        at = next + code;
        if (at >= bytes.size())
            return std::nullopt; // a start code with no unit after it
    }
}

} // namespace callstream
