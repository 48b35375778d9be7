// libFuzzer target for the media frame decoder and the stream reader: any
// bytes must decode or be rejected without a crash, whatever decodes must
// re-encode to the same bytes, and the reader must only yield valid frames.
// Built with Clang only (cmake -DCMAKE_CXX_COMPILER=clang++); the same checks
// run in a seeded loop in media_stream_reader_test.cpp with every compiler.

#include "src/calls/media_stream_reader.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    std::span<uint8_t const> input(data, size);
    auto decoded = calls::decode_media_frame(input);
    if (decoded) {
        auto again = calls::encode_media_frame(*decoded);
        if (!again || !std::equal(again->begin(), again->end(), input.begin(), input.end()))
            std::abort();
    }
    calls::MediaStreamReader reader;
    // Feed in two pieces so a split inside a length prefix is exercised too.
    size_t split = size > 0 ? data[0] % (size + 1) : 0;
    reader.append(input.first(split));
    while (auto step = reader.next()) {
        if (auto const* frame = std::get_if<calls::MediaFrame>(&*step); frame && !calls::is_valid_media_frame(*frame))
            std::abort();
    }
    reader.append(input.subspan(split));
    while (auto step = reader.next()) {
        if (auto const* frame = std::get_if<calls::MediaFrame>(&*step); frame && !calls::is_valid_media_frame(*frame))
            std::abort();
    }
    return 0;
}
