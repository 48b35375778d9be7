/*
 * Finds the base folders for the user's files, asking the environment first; xdg_data_home() falls
 * back on home_dir(), which falls back on the account database.
 */
#include "src/platform/base/home_dir.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace base {

std::optional<std::filesystem::path> home_dir()
{
    char const* home = std::getenv("HOME");
    if (home && home[0] != '\0')
        return std::filesystem::path(home);

    // Without HOME (e.g. started by a service manager) the account database
    // still knows where the home directory is.
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it knows no limit. The buffer holds the strings that entry points to.
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd entry {};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    if (!found->pw_dir || found->pw_dir[0] == '\0')
        return std::nullopt;
    // pw_dir points into buffer, so the path takes its own copy before the buffer goes.
    return std::filesystem::path(found->pw_dir);
}

std::optional<std::filesystem::path> xdg_data_home()
{
    char const* value = std::getenv("XDG_DATA_HOME");
    if (value && value[0] == '/')
        return std::filesystem::path(value);
    auto home = home_dir();
    if (!home)
        return std::nullopt;
    return *home / ".local" / "share";
}

} // namespace base
