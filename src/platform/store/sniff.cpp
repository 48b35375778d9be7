// Content sniffing with stb_image's header readers. The implementation is
// compiled here privately (static functions), so it cannot clash with the
// user-interface library's own copy.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#include <stb_image.h>
#pragma GCC diagnostic pop

#include "src/platform/store/sniff.h"

#include <climits>

namespace store {

SniffResult sniff_image(std::span<std::uint8_t const> bytes, std::uint64_t window)
{
    std::size_t length = bytes.size();
    if (length > window)
        length = static_cast<std::size_t>(window);
    if (length == 0 || length > static_cast<std::size_t>(INT_MAX))
        return {};
    int width = 0, height = 0, components = 0;
    if (!stbi_info_from_memory(bytes.data(), static_cast<int>(length), &width, &height, &components))
        return {};
    if (width <= 0 || height <= 0)
        return {};
    return { static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height) };
}

} // namespace store
