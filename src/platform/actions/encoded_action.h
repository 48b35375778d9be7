#pragma once

// An action in transit: the kind that selects its decoder plus the JSON text of
// one value. Owned by whoever holds it.

#include <string>

namespace actions {

struct EncodedAction {
    std::string kind;
    std::string json;

    bool operator==(EncodedAction const&) const = default;
};

} // namespace actions
