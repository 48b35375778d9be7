#pragma once

// Workspace documents shaped like the ones big teams end up with, for the
// benchmarks that measure what such a team's members feel.
//
// 40 people, each writing from their own replica; 3 workspaces; 16 text
// channels and 4 voice channels. The channel the app opens first ("general",
// the home workspace's first text channel) holds about 28 % of the messages
// and "engineering" about 9 % (some 9 000 at 100 000). Bodies range from
// one-word answers to multi-line paragraphs, with emoji and @mentions; about
// 12 % are thread replies, about 15 % carry 1–4 reactions, a few are edited.
//
// Every message, reaction, edit and read marker is its own change, committed
// by its author's actor at a plausible, increasing time — the history that
// replicas exchanging changes produce, not one big batch. The first
// workspace is the one the founder's app seeded on its first run, so the
// app finds the document already seeded and writes no home content of its
// own.
//
// Building a document of 100 000 messages takes a while, so each size is
// saved once under the build tree and later runs load it. Generation is
// deterministic.

#include "src/document/records.h"
#include "src/platform/crdt/document.h"

#include <cstdint>
#include <filesystem>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bench_support {

// Raised whenever what the generator writes changes, so that files written
// by an older generator are built again instead of being reused. (3: files
// hold the document's state beside its history, as the app now saves them.)
inline constexpr int realistic_generator_version = 3;

struct RealisticPerson {
    std::string id;
    std::string name;
    std::string initials;
    std::int64_t color_idx = 0;
    document::PersonStatus status = document::PersonStatus::Online;
    crdt::ActorId actor {};
};

// Everyone who writes in the generated workspaces.
std::span<RealisticPerson const> realistic_people();
// The person whose app the benchmarks run: a member of every workspace.
RealisticPerson const& realistic_local_person();
// Someone else, for changes that arrive from a peer.
RealisticPerson const& realistic_peer(std::size_t index);

inline constexpr std::string_view realistic_home_workspace = "ws_home";
// The channel the app opens first.
inline constexpr std::string_view realistic_open_channel = "c_general";
// The other big channel of the home workspace (about 9 000 messages at 100 000).
inline constexpr std::string_view realistic_big_channel = "c_engineering";

// Builds the document afresh: seconds at 20 000 messages, minutes at 100 000,
// most of it in the document layer finding each message by id as it writes.
crdt::Document build_realistic_workspace(int messages);

// Where the saved document of that size is kept (under the build tree).
std::filesystem::path realistic_workspace_path(int messages);
// That path, the document built and saved there first when it is missing or
// no longer loads.
std::filesystem::path realistic_workspace_file(int messages);
// The cached document, loaded (building it first when needed).
crdt::Document load_realistic_workspace(int messages);

std::vector<std::uint8_t> read_whole_file(std::filesystem::path const& path);

// Chat content as the generator writes it, for benchmarks that add to a
// generated document.
class ChatText {
public:
    explicit ChatText(std::uint64_t seed);

    // A message id as the app makes them: "m_" and 32 hex digits.
    std::string message_id();
    // A body: a short answer, a sentence or two, a paragraph or a few lines;
    // sometimes with emoji.
    std::string body();
    // A top-level message by `author` at `ts`, now and then mentioning one of
    // `mentionable` (with its mention record).
    document::NewMessage message(RealisticPerson const& author, std::int64_t ts,
        std::span<RealisticPerson const> mentionable);
    // A reaction emoji, the common ones most often.
    std::string emoji();

    std::mt19937_64& random() { return m_random; }

private:
    std::mt19937_64 m_random;
};

// Runs `write` as `person`'s replica and seals it as one change dated `ts`;
// the document's own actor is put back afterwards.
template <typename Write>
void write_as(crdt::Document& doc, RealisticPerson const& person, std::int64_t ts, Write&& write)
{
    doc.commit();
    auto own = doc.actor_id();
    doc.set_actor_id(person.actor);
    write();
    doc.commit({}, ts);
    doc.set_actor_id(own);
}

} // namespace bench_support
