#pragma once

// Changes to people, drafts, read markers and call membership. Every
// mutation compares before it writes, so repeating it writes nothing. An
// error means the engine rejected a write.

#include "src/document/error.h"
#include "src/document/records.h"
#include "src/platform/crdt/document.h"

#include <cstdint>
#include <string_view>

namespace document {

// A participant's published call state.
struct CallFlags {
    bool talking = false;
    bool muted = false;
    bool deafened = false;
    bool audio_only = false;
    bool operator==(CallFlags const&) const = default;
};

Result<void> upsert_user(crdt::Document& doc, std::string_view id, std::string_view name, std::string_view initials,
    std::int64_t color_idx, PersonStatus status);
// The local user's record, called every frame: writes only fields that
// differ, so in steady state it writes nothing.
Result<void> refresh_user(crdt::Document& doc, std::string_view id, std::string_view name, std::string_view initials,
    std::int64_t color_idx, PersonStatus status);

// A user's composer draft under `key` (a channel id, or a channel's thread
// key), changed by the smallest splice. Drafts are the user's own: they
// follow the user to their other devices and nobody else sees them.
Result<void> set_draft(crdt::Document& doc, std::string_view user, std::string_view key, std::string_view text);
Result<void> clear_draft(crdt::Document& doc, std::string_view user, std::string_view key);
// Drafts written before they were kept per user sit directly under
// "drafts", one text per key, seen by everyone; they become `user`'s (where
// the user has no draft of their own there) and the shared entries go.
Result<void> adopt_shared_drafts(crdt::Document& doc, std::string_view user);

// Stores `count` (top-level messages seen) as the user's marker.
Result<void> mark_read(crdt::Document& doc, std::string_view channel, std::string_view user, std::int64_t count);

// Adds the user to the channel's call with every flag false; a member already
// present keeps its flags.
Result<void> add_voice_member(crdt::Document& doc, std::string_view channel, std::string_view user);
Result<void> set_call_state(crdt::Document& doc, std::string_view channel, std::string_view user, CallFlags flags);
Result<void> set_call_ticket(crdt::Document& doc, std::string_view channel, std::string_view user,
    std::string_view ticket);
Result<void> set_screen_share(crdt::Document& doc, std::string_view channel, std::string_view user, bool sharing);
Result<void> remove_voice_member(crdt::Document& doc, std::string_view channel, std::string_view user);

} // namespace document
