#pragma once

#include <cstdint>

namespace actions {

// What kind of operation a caller asks for. The numeric values travel as one
// byte between the framework and applications.
enum class OperationType : std::uint8_t {
    Other = 0,
    Effect = 1, // starts work with an effect outside the view (an import)
    View = 2,   // only moves what the user sees
};

} // namespace actions
