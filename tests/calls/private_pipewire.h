#pragma once

// A PipeWire daemon of the test's own: a child process listening in a
// temporary directory, loaded with only the modules that clients exchanging
// video need and a timer to drive the graph, so it wants no audio hardware,
// camera, session bus or session manager, and never meets the desktop's own
// daemon.
//
// Without a session manager nothing links a capture stream to the node it
// asks for; link_capture_stream() does that job the way WirePlumber would
// on a desktop, going by the target the stream names and nothing else.

#include "src/platform/base/result.h"
#include "tests/support/temp_dir.h"

#include <glib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pipewire_test {

using Clock = std::chrono::steady_clock;

struct Link {
    std::uint32_t stream = 0; // the capture stream's node
    std::uint32_t target = 0; // the node it asked for, now feeding it
};

class PrivatePipeWire {
public:
    // Nothing when the daemon and its tools are installed; otherwise why
    // not, for GTEST_SKIP.
    static std::optional<std::string> unavailable();

    // Starts the daemon and waits until it answers.
    PrivatePipeWire();
    // Stops the daemon's process group and removes its directory.
    ~PrivatePipeWire();
    PrivatePipeWire(PrivatePipeWire const&) = delete;
    PrivatePipeWire& operator=(PrivatePipeWire const&) = delete;

    // Empty once the daemon answers; otherwise what went wrong, with the
    // daemon's own words.
    std::string const& failure() const { return m_failure; }

    // What a client needs in its environment to reach this daemon (and no
    // other): every GStreamer PipeWire element of the process connects
    // through these.
    std::vector<std::pair<std::string, std::string>> client_environment() const;

    // Every object of the daemon as pw-dump lists it; an empty array when
    // pw-dump failed.
    nlohmann::json objects() const;

    // The id of the node called `name` once it has an output port to link.
    std::optional<std::uint32_t> wait_for_node(std::string const& name, Clock::duration limit) const;

    // Waits for a video capture stream and links it to the node it names as
    // its target. An error when none comes in time, or when the stream names
    // no target or one that does not exist.
    base::Result<Link, std::string> link_capture_stream(Clock::duration limit) const;

private:
    struct Run {
        bool succeeded = false;
        std::string out;
        std::string err;
    };
    // Runs one of PipeWire's tools against this daemon; a tool that hangs is
    // stopped after a few seconds.
    Run run_tool(std::vector<std::string> const& argv) const;
    std::string log() const;

    test_support::TempDir m_dir;
    GPid m_pid = 0;
    std::string m_failure;
};

} // namespace pipewire_test
