#include "src/platform/shell/large_pages.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace shell {

namespace {

constexpr char tunables_variable[] = "GLIBC_TUNABLES";
constexpr std::string_view huge_pages = "glibc.malloc.hugetlb=1";

bool huge_pages_available()
{
    std::ifstream file("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string mode;
    std::getline(file, mode);
    return !mode.empty() && mode.find("[never]") == std::string::npos;
}

} // namespace

void start_with_large_pages()
{
    char const* current = std::getenv(tunables_variable);
    std::string tunables = current ? current : "";
    // Set already (by the first start, or by the user, who may also have
    // turned it off): nothing to do.
    if (tunables.find("glibc.malloc.hugetlb") != std::string::npos || !huge_pages_available())
        return;
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    std::string command_line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (command_line.empty())
        return;
    std::vector<char*> arguments;
    for (std::size_t at = 0; at < command_line.size(); at = command_line.find('\0', at) + 1) {
        arguments.push_back(command_line.data() + at);
        if (command_line.find('\0', at) == std::string::npos)
            break;
    }
    arguments.push_back(nullptr);
    tunables = tunables.empty() ? std::string(huge_pages) : tunables + ":" + std::string(huge_pages);
    if (::setenv(tunables_variable, tunables.c_str(), 1) != 0)
        return;
    ::execv("/proc/self/exe", arguments.data());
    // Could not start again: go on with the heap as it is. The variable now
    // names the tunable, so a second attempt is never made.
}

} // namespace shell
