/*
 * Copies a file's raw bytes into a string; one that cannot be opened gives nothing, an empty one
 * an empty string.
 */
#include "src/platform/docsync/small_file.h"

#include <fstream>
#include <sstream>

namespace docsync {

std::optional<std::string> read_small_file(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    return content.str();
}

} // namespace docsync
