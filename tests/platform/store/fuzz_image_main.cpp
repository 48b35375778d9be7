// libFuzzer target for what a peer's or a file's bytes go through before
// they are shown: the header sniffer and the image decoder.
//   ./fuzz_image -max_total_time=300 corpus/

#include "src/platform/store/sniff.h"
#include "src/platform/ui/image.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::span<std::uint8_t const> bytes(data, size);
    auto sniffed = store::sniff_image(bytes);
    auto image = ui::Image::decode(bytes);
    // Whatever decodes has pixels to paint.
    if (image && ((*image)->width() <= 0 || (*image)->height() <= 0))
        __builtin_trap();
    (void)sniffed;
    return 0;
}
