/*
 * Turns an action address into a result's identifier and back; text without the prefix, or whose
 * remainder does not decode, gives no address.
 */
#include "src/platform/search/search_result.h"

namespace search {

// Split because a hex escape takes in every hex digit after it: unsplit, it would swallow the "ac"
// of "action".
static constexpr std::string_view identifier_prefix = "\x01"
                                                      "action"
                                                      "\x1f";

std::string SearchResult::identifier_for(actions::ActionAddress const& address)
{
    return std::string(identifier_prefix) + address.encode();
}

std::optional<actions::ActionAddress> SearchResult::action_address() const
{
    std::string_view text = identifier;
    if (!text.starts_with(identifier_prefix))
        return std::nullopt;
    auto decoded = actions::ActionAddress::decode(text.substr(identifier_prefix.size()));
    if (!decoded)
        return std::nullopt;
    return std::move(decoded).value();
}

} // namespace search
