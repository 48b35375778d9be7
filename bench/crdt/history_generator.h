#pragma once

// A workspace history shaped like the one a real workspace accumulates:
// every message, reaction and edit is its own change, written by one of 40
// authors (each with an actor of their own) on one of two replicas that
// exchange what they wrote every few changes, so that some changes are
// concurrent and depend on two heads, as syncing replicas make them.
//
// Messages are maps {id, author, ts, edited, text (a text object),
// reactions (a list of {emoji, user} maps, made by the first reaction)} in
// per-channel lists under the root's "messages" map.

#include <cstdint>
#include <filesystem>
#include <vector>

namespace bench_crdt {

// Every change of a generated history of `messages` messages, encoded, in
// causal order. Deterministic for a given count.
std::vector<std::vector<std::uint8_t>> generate_history(int messages);

// The same history as a file of changes that every version of the engine
// reads (each change replays), cached under `cache_dir`: generating the
// 100 000-message history takes a while.
std::vector<std::uint8_t> cached_history_file(int messages, std::filesystem::path const& cache_dir);

} // namespace bench_crdt
