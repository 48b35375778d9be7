#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace base {

// A transparent string hash: hashed containers keyed by std::string look up
// string_views without building a string.
struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view> {}(text); }
};

} // namespace base
