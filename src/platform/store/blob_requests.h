#pragma once

// Shared content this replica shows but does not hold yet. The user interface
// asks for a key when it draws a message whose bytes are missing; the sync
// layer fetches wanted keys from connected peers, verifies each against its
// key and stores it, and reports arrivals so that the interface can redraw.
//
// The replica tracks at most StoreLimits::max_tracked_keys keys as wanted or
// known (see blob_registry.h); past that, a new want reads as Unavailable.
//
// Threads: every function may be called from any thread.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace store {

// How far a key's content is from being shown.
enum class LoadState : std::uint8_t {
    Held = 0,        // in the local store; only decoding is left
    Fetching = 1,    // wanted, and a peer may still deliver it
    Unavailable = 2, // no connected peer holds it, or what came did not match
};

// Marks `key` as wanted. Cheap and idempotent; ignored for invalid keys and
// keys the store already holds.
void request_blob(std::string_view key);

// Where `key` stands. Answers from memory after the first call for a key, so
// it may be asked every frame. A key neither held nor tracked becomes wanted,
// as by request_blob; an invalid key is Unavailable.
LoadState blob_state(std::string_view key);

// Keys stored from peers since the last call, oldest first.
std::vector<std::string> take_arrived_blobs();

// Called (from any thread) whenever a wanted key arrives or becomes
// unavailable, so that an idle event loop wakes up to redraw. One waker; a new
// one replaces the old.
void set_blob_waker(std::function<void()> waker);

} // namespace store
