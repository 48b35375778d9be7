#pragma once

// One search hit as the framework lists it: grouped, titled, and naming the
// published action that opens it.

#include "src/platform/actions/action_address.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace search {

struct SearchResult {
    std::string group; // section heading, e.g. "Messages"
    std::string title;
    std::optional<std::string> subtitle;
    // U+0001, "action", U+001F, then the encoded action address; see
    // identifier_for().
    std::string identifier;
    // Presentation hint passed through to the shell; 255 unless a provider
    // says otherwise.
    std::uint8_t hint = 255;

    // The identifier that names `address`.
    static std::string identifier_for(actions::ActionAddress const& address);
    // The action address carried by the identifier, or nothing.
    std::optional<actions::ActionAddress> action_address() const;

    bool operator==(SearchResult const&) const = default;
};

} // namespace search
