/*
 * Joins and splits the text form of an action address.
 */
#include "src/platform/actions/action_address.h"

namespace actions {

std::string ActionAddress::encode() const
{
    return resource + "#" + action;
}

base::Result<ActionAddress, ActionError> ActionAddress::decode(std::string_view text)
{
    // Searching from the end lets the resource hold '#': "a#b#open" gives "a#b" and "open". An
    // action name with '#' would not survive the round trip.
    auto hash = text.rfind('#');
    if (hash == std::string_view::npos || hash == 0 || hash + 1 == text.size())
        return base::unexpected(ActionError { ActionErrorCode::InvalidAddress, {},
            "expected resource#action, got \"" + std::string(text) + "\"" });
    return ActionAddress { std::string(text.substr(0, hash)), std::string(text.substr(hash + 1)) };
}

} // namespace actions
