/*
 * Settles which id, name, initials and colour the local user has, then keeps them in step with the
 * session. load_local_identity tries the runtime's identity, then the id stored in the data
 * directory, then a hash of the login and host names; the last two share one helper that fills in
 * name and colour. apply_presence later changes that loaded identity in place and moves each
 * replaced id into the alias list, which is_local_user searches. The same hash feeds derived ids
 * and palette indexes, so changing it would give existing users new ids as well as new colours.
 */
#include "src/core/local_identity.h"

#include "src/core/data_dir.h"
#include "src/core/unicode_text.h"
#include "src/platform/base/atomic_file.h"
#include "src/platform/base/hex.h"
#include "src/platform/base/trim.h"
#include "src/platform/base/utf8.h"
#include "src/platform/identity/runtime_identity.h"
#include "src/platform/ui/avatar.h"
#include "src/platform/ui/text_renderer.h"

#include <uuid/uuid.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <system_error>

namespace core {

namespace {

// A peer-id or hostname file is a line of text; larger files are not one.
constexpr std::uintmax_t max_small_file_bytes = 64 * 1024;

// Sixteen digits, most significant first.
std::string hex64(std::uint64_t value)
{
    std::array<std::uint8_t, 8> bytes;
    // Shifts run 56, 48, down to 0, so the digits do not depend on the machine's byte order.
    // Leading zeros stay: the value 1 becomes 0000000000000001.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(value >> (56 - 8 * i));
    return base::hex_encode(bytes);
}

// An environment variable's value when it is set and valid UTF-8.
std::optional<std::string> env_text(char const* name)
{
    char const* value = std::getenv(name);
    if (!value || !base::is_valid_utf8(value))
        return std::nullopt;
    // Copied because a later change to the environment may invalidate the pointer getenv returned.
    // A variable that is set but empty comes back as an empty string, not as nothing.
    return std::string(value);
}

std::optional<std::string> login_name()
{
    // USERNAME is consulted only when USER is unset or not valid UTF-8. A USER set to the empty
    // string still wins and gives an empty login name.
    if (auto user = env_text("USER"))
        return user;
    return env_text("USERNAME");
}

std::optional<std::string> read_small_text_file(std::filesystem::path const& file)
{
    std::error_code error;
    // A missing file, a directory or a device all end here, as the error code overload does not
    // throw.
    if (!std::filesystem::is_regular_file(file, error))
        return std::nullopt;
    auto size = std::filesystem::file_size(file, error);
    if (error || size > max_small_file_bytes)
        return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text(static_cast<std::size_t>(size), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // The file may shrink between the size query and the read; the short count then rejects it. An
    // empty file passes and yields an empty string, which callers must tell apart from nothing.
    if (in.gcount() != static_cast<std::streamsize>(text.size()))
        return std::nullopt;
    // A text file holds no NUL bytes, though UTF-8 allows them.
    if (!base::is_valid_utf8(text) || text.find('\0') != std::string::npos)
        return std::nullopt;
    return text;
}

LocalIdentity identity_with_login_name(std::string user_id)
{
    LocalIdentity identity;
    // The colour must be taken before the next line moves the id away.
    identity.color_idx = color_index_for(user_id);
    identity.user_id = std::move(user_id);
    identity.display_name = name_from_login();
    identity.initials = initials_for(identity.display_name);
    return identity;
}

std::optional<LocalIdentity> identity_from_runtime()
{
    auto loaded = identity::unix::load();
    if (!loaded)
        return std::nullopt;
    auto const& key = loaded->public_key;

    LocalIdentity identity;
    // Eight key bytes give sixteen hex digits, so this id has the same length as a derived one,
    // while a random id has thirty-two digits.
    identity.user_id = "u_" + base::hex_encode(std::span(key).first(8));
    auto name = ui::valid_utf8(loaded->display_name);
    auto trimmed = base::trim_unicode_space(name);
    identity.display_name = trimmed.empty() ? name_from_login() : std::string(trimmed);
    identity.initials = initials_for(identity.display_name);
    // Hashes the whole key, unlike the other paths, which hash the id text. The index can
    // therefore change once apply_presence adopts another id.
    identity.color_idx = static_cast<std::uint8_t>(fnv1a_64(key) % 8);
    return identity;
}

// The id kept in the data directory, created there on first start. Nothing
// when the directory or the file cannot be written.
std::optional<std::string> stored_peer_id(std::filesystem::path const& data_dir)
{
    auto file = data_dir / peer_id_file_name;
    if (auto content = read_small_text_file(file)) {
        auto trimmed = base::trim(*content);
        // Any text that is not blank is taken as the id, without checking its form. A blank or
        // unreadable file falls through and a new id is written in its place.
        if (!trimmed.empty())
            return std::string(trimmed);
    }

    auto id = new_user_id();
    std::error_code error;
    // An empty directory path (VUMA_CHAT_DATA="") is the working directory,
    // which exists.
    if (!data_dir.empty())
        std::filesystem::create_directories(data_dir, error);
    if (error)
        return std::nullopt;
    // A crash leaves either no file or the whole id, never half of one.
    auto written = base::write_file_atomically(file, id);
    // An error that still reports the file as replaced counts as stored, since the new id is then
    // what the next start will read.
    if (!written && !written.error().replaced())
        return std::nullopt;
    return id;
}

std::string host_name(IdentitySources const& sources)
{
    if (auto host = env_text("HOSTNAME"); host && !host->empty())
        return *host;
    // Trimming matters because the name goes into a hash: a trailing newline would give a
    // different id from the same name in HOSTNAME.
    if (auto content = read_small_text_file(sources.hostname_file))
        return std::string(base::trim(*content));
    return {};
}

} // namespace

bool LocalPresence::is_local_user(std::string_view user_id) const
{
    if (user_id == identity.user_id)
        return true;
    return std::find(alias_ids.begin(), alias_ids.end(), user_id) != alias_ids.end();
}

std::uint64_t fnv1a_64(std::span<std::uint8_t const> bytes)
{
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (auto byte : bytes) {
        hash ^= byte;
        // The product wraps modulo 2^64, which unsigned arithmetic defines and FNV relies on.
        // Empty input skips the loop and returns the starting value.
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

std::uint64_t fnv1a_64(std::string_view bytes)
{
    return fnv1a_64(std::span(reinterpret_cast<std::uint8_t const*>(bytes.data()), bytes.size()));
}

std::uint8_t color_index_for(std::string_view bytes)
{
    // The remainder keeps the index in 0..7. For empty input the hash ends in hex 25, which is 37,
    // and 37 % 8 gives 5.
    return static_cast<std::uint8_t>(fnv1a_64(bytes) % 8);
}

std::string new_user_id()
{
    uuid_t uuid;
    uuid_generate_random(uuid);
    return "u_" + base::hex_encode(std::span<std::uint8_t const>(uuid, sizeof uuid));
}

std::string derived_user_id(std::string_view user, std::string_view host)
{
    // One missing part is still hashed, as in "ada@"; only when both are missing is there nothing
    // to tell machines apart.
    if (user.empty() && host.empty())
        return new_user_id();
    std::string key;
    key.reserve(user.size() + 1 + host.size());
    key.append(user);
    // The separator keeps the pairs "ab", "c" and "a", "bc" apart, as "ab@c" and "a@bc".
    key.push_back('@');
    key.append(host);
    return "u_" + hex64(fnv1a_64(key));
}

std::string name_from_login()
{
    auto login = login_name();
    if (!login)
        return "You";
    auto trimmed = base::trim_unicode_space(*login);

    std::string name;
    std::size_t piece_start = 0;
    auto add_piece = [&](std::string_view piece) {
        // Doubled, leading or trailing separators produce empty pieces; skipping them avoids stray
        // spaces in the name.
        if (piece.empty())
            return;
        if (!name.empty())
            name.push_back(' ');
        // Splitting by code point keeps a multi-byte first letter whole. The rest of the piece
        // keeps its case, so "mcKay" becomes "McKay".
        auto split = split_first_code_point(piece);
        name += to_upper(split.first);
        name.append(split.rest);
    };
    for (std::size_t i = 0; i < trimmed.size(); ++i) {
        char c = trimmed[i];
        // Comparing single bytes works on UTF-8 because an ASCII byte never occurs inside a
        // multi-byte character.
        if (c == '.' || c == '_' || c == '-' || c == ' ') {
            add_piece(trimmed.substr(piece_start, i - piece_start));
            piece_start = i + 1;
        }
    }
    // The loop adds a piece only on meeting a separator, so the last one is added here. For
    // "ada.lovelace" the loop adds "ada" at index 3 and this call adds "lovelace" from index 4.
    add_piece(trimmed.substr(piece_start));
    return name.empty() ? "You" : name;
}

std::string initials_for(std::string_view name)
{
    auto initials = ui::Avatar::initials_for_name(name);
    return initials.empty() ? "Y" : initials;
}

LocalIdentity load_local_identity(IdentitySources const& sources)
{
    if (auto runtime = identity_from_runtime())
        return *runtime;

    if (auto data_dir = chat_data_dir()) {
        if (auto id = stored_peer_id(*data_dir))
            return identity_with_login_name(std::move(*id));
    }

    // Reached when there is no data directory or the id could not be stored. With neither login
    // nor host name the id is random and differs at each start.
    auto user = login_name().value_or(std::string());
    return identity_with_login_name(derived_user_id(user, host_name(sources)));
}

void apply_presence(LocalPresence& presence, ui::PresenceCtx const& ctx)
{
    auto& identity = presence.identity;
    // An empty id or a blank name says nothing about who the user is.
    if (!ctx.self_id().empty() && ctx.self_id() != identity.user_id) {
        auto& aliases = presence.alias_ids;
        // The old id must be recorded before it is overwritten. Going from A to B and back to A
        // leaves the aliases A, B; the search stops a second A from being added when the id
        // changes again.
        if (std::find(aliases.begin(), aliases.end(), identity.user_id) == aliases.end())
            aliases.push_back(identity.user_id);
        identity.user_id = std::string(ctx.self_id());
        identity.color_idx = color_index_for(identity.user_id);
    }
    auto self_name = ctx.self_name();
    if (self_name && !base::trim_unicode_space(ui::valid_utf8(*self_name)).empty()
        && *self_name != identity.display_name) {
        identity.display_name = std::string(*self_name);
        identity.initials = initials_for(identity.display_name);
    }

    auto const& peers = ctx.peers();
    auto is_present = [&](std::string const& user_id) {
        return std::any_of(peers.begin(), peers.end(),
            [&](ui::PresencePeer const& peer) { return peer.id == user_id; });
    };
    // Entries of people who left are dropped first; the loop below then only adds or overwrites.
    std::erase_if(presence.peer_names, [&](auto const& entry) { return !is_present(entry.first); });
    std::erase_if(presence.peer_colors, [&](auto const& entry) { return !is_present(entry.first); });

    for (auto const& peer : peers) {
        auto name = ui::valid_utf8(peer.name);
        auto trimmed = base::trim_unicode_space(name);
        // A peer who is present with a blank name keeps the name and colour recorded earlier, if
        // there are any.
        if (trimmed.empty())
            continue;
        presence.peer_names[peer.id] = std::string(trimmed);
        presence.peer_colors[peer.id] = ctx.color_for(peer.id);
    }
}

} // namespace core
