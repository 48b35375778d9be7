#pragma once

// Who the local user is: the id under which their messages, reactions, read
// markers and voice presence are stored in the shared document, and how their
// avatar looks.

#include "src/platform/ui/color.h"
#include "src/platform/ui/presence.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace core {

struct LocalIdentity {
    // A fresh application object shows this placeholder until the real
    // identity has been loaded.
    std::string user_id = "u_me";
    std::string display_name = "You";
    std::string initials = "YU";
    std::uint8_t color_idx = 0; // avatar palette index, 0..7

    bool operator==(LocalIdentity const&) const = default;
};

// The identity as it evolves during a run: the session may rename the local
// user or give them another id, and the ids held before must keep counting as
// the local user's so that earlier content stays theirs.
struct LocalPresence {
    LocalIdentity identity;
    std::vector<std::string> alias_ids; // earlier ids of this run, oldest first, each once
    std::map<std::string, std::string> peer_names;
    std::map<std::string, ui::Color> peer_colors; // as the session colours them

    // Whether `user_id` is the local user now or was earlier in this run
    // (compared byte for byte).
    bool is_local_user(std::string_view user_id) const;
};

// Where branch-three identity derivation reads the machine's name when
// HOSTNAME is not set. Only tests point it elsewhere.
struct IdentitySources {
    std::filesystem::path hostname_file = "/etc/hostname";
};

// Builds the local identity, first that works: the desktop runtime's identity;
// an id kept in the data directory's "peer-id" file (created on first start);
// an id derived from the login and host names. Never fails. Reads the
// environment and a few small files; may create the data directory.
LocalIdentity load_local_identity(IdentitySources const& sources = {});

// A display name from the login name: "ada.lovelace" → "Ada Lovelace"; "You"
// when there is no usable login name.
std::string name_from_login();

// Avatar initials for a display name, by the framework's avatar rule; "Y" when
// the name yields none.
std::string initials_for(std::string_view name);

// Follows the session's view of who is present: adopts its id for the local
// user (keeping the previous id as an alias) and its name, and replaces the
// known names and colours of other people.
void apply_presence(LocalPresence& presence, ui::PresenceCtx const& ctx);

// 64-bit FNV-1a: stable across runs and machines, used for derived ids and
// avatar colours.
std::uint64_t fnv1a_64(std::span<std::uint8_t const> bytes);
std::uint64_t fnv1a_64(std::string_view bytes);

// The avatar palette index for some bytes (the lowest three bits of FNV-1a).
std::uint8_t color_index_for(std::string_view bytes);

// "u_" + a new random UUID version 4 as 32 lower-case hex digits.
std::string new_user_id();

// The id derived from the login and host names: "u_" + FNV-1a of
// "user@host" as 16 lower-case hex digits, or a new random id when both are
// empty (an id shared by every nameless machine would merge strangers).
std::string derived_user_id(std::string_view user, std::string_view host);

} // namespace core
