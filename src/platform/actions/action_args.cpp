/*
 * Looks arguments up by string_view without building a key string, thanks to the map's transparent
 * comparator.
 */
#include "src/platform/actions/action_args.h"

namespace actions {

std::optional<std::string> ActionArgs::text(std::string_view key) const
{
    auto it = m_values.find(key);
    if (it == m_values.end())
        return std::nullopt;
    return it->second;
}

} // namespace actions
