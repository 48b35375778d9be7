/*
 * Settles the base path by early return: an explicit override ends the search before the home
 * lookup is even tried.
 */
#include "src/core/data_dir.h"

#include "src/platform/base/home_dir.h"

#include <cstdlib>

namespace core {

std::optional<std::filesystem::path> chat_data_dir()
{
    if (char const* explicit_dir = std::getenv("VUMA_CHAT_DATA"))
        return std::filesystem::path(explicit_dir);
    if (auto data_home = base::xdg_data_home())
        return *data_home / "vuma-chat";
    return std::nullopt;
}

} // namespace core
