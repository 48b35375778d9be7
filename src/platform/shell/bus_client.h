#pragma once

// A command-line client of a running application's bus interface
// (so.vuma.App1, app_bus.h), so that people and scripts need no D-Bus code:
//
//   PROGRAM [--bus ADDRESS] [--timeout SECONDS] METHOD [ARGUMENT…]
//
// METHOD names a method of the interface (ListRoots, or list-roots); the
// arguments follow in the method's order, texts as they are and numbers in
// decimal; arguments left off at the end are empty texts and zeros. The
// answer's JSON text goes to standard output. A failure goes to standard
// error as the error's name and message.
//
// Exit status: 0 answered; 1 the application answered with an error; 2 the
// command line was wrong or the application could not be reached.

#include <string>
#include <string_view>
#include <vector>

namespace shell {

int run_bus_client(std::string_view app_id, std::string_view program, std::vector<std::string> const& arguments);

} // namespace shell
