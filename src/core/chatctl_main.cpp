// vuma-chatctl: the running chat app's session-bus interface from the
// command line, for people and scripts (see the README).

#include "src/core/chat_launch.h"
#include "src/platform/shell/bus_client.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return shell::run_bus_client(core::app_id, "vuma-chatctl", arguments);
}
