#pragma once

// Running an application: the interactive window, the pump without a window
// (an always-on replica that keeps the document in sync with its peers until
// SIGINT or SIGTERM), or screenshots without a display:
//   PROGRAM --headless
//   PROGRAM --screenshot SCENE --output FILE [--size WxH] [--scale S] [--theme dark|light]
//   PROGRAM --screenshots DIR [--size WxH] [--scale S] [--theme dark|light]
// The second renders every scene of the description into DIR/SCENE.png; the
// screenshot writer prints one line per file it writes.

#include "src/platform/shell/launch_description.h"
#include "src/platform/ui/theme.h"

#include <string>
#include <vector>

namespace shell {

// Runs the description with the process's own command line. Returns 0 after
// the window was closed or the screenshots were written; on any failure it
// prints one line to stderr and exits the process with a non-zero status.
int run_or_exit(LaunchDescription description);

// As run_or_exit with explicit arguments (without the program name), and
// returning the exit status instead of exiting.
int run_with_arguments(LaunchDescription const& description, std::vector<std::string> const& arguments);

// The theme a screenshot is drawn with.
ui::Theme shot_theme(ScreenshotRequest const& request);

} // namespace shell
