#pragma once

// The address of one action of one resource, e.g. resource "chat.channel:c_1"
// and action "open". Its text form is the resource address, '#', and the
// action name; action names never hold '#', resource addresses may.

#include "src/platform/actions/action_error.h"
#include "src/platform/base/result.h"

#include <string>
#include <string_view>

namespace actions {

struct ActionAddress {
    std::string resource;
    std::string action;

    std::string encode() const;
    // Splits at the last '#'; both parts must be non-empty.
    static base::Result<ActionAddress, ActionError> decode(std::string_view text);

    bool operator==(ActionAddress const&) const = default;
};

} // namespace actions
