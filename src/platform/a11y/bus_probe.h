#pragma once

// Whether this session has a desktop accessibility bus, found the way
// AT-SPI clients find it: AT_SPI_BUS_ADDRESS, else the session bus's
// org.a11y.Bus service. NO_AT_BRIDGE=1 turns publishing off, as it does for
// GTK applications.

#include <chrono>
#include <optional>
#include <string>

namespace a11y {

// The bus's address, or none. Never starts a session bus of its own (no
// autolaunch) and says nothing when there is none; blocks for up to
// `timeout` while the session bus starts the accessibility bus.
std::optional<std::string> find_accessibility_bus(std::chrono::milliseconds timeout = std::chrono::seconds(2));

} // namespace a11y
