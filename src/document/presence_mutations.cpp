/*
 * Writes people, drafts, read markers and call membership into maps nested under fixed root keys,
 * and hands the first rejected write back through TRY. Setters walk down with ensure_map and then
 * write single fields, so the path to a record need not exist beforehand. Removal, and clearing a
 * draft that was never written, look with get_map first and leave an absent path absent. The call
 * setters share ensure_member, so the presence of a user's map under a channel is what makes them
 * a member of its call.
 */
#include "src/document/presence_mutations.h"

#include "src/document/access.h"

#include <string>
#include <utility>
#include <vector>

namespace document {

namespace {

// The path is voice, then channel, then user. Calling this for someone outside the call creates
// their record, and read_voice_members lists such a map as a member. So a state, ticket or share
// update that runs after remove_voice_member puts the user back into the call.
Result<crdt::ObjId> ensure_member(crdt::Document& doc, std::string_view channel, std::string_view user)
{
    auto voice = TRY(ensure_map(doc, crdt::ObjId::root(), root_key::voice));
    auto members = TRY(ensure_map(doc, voice, channel));
    return ensure_map(doc, members, user);
}

} // namespace

Result<void> upsert_user(crdt::Document& doc, std::string_view id, std::string_view name, std::string_view initials,
    std::int64_t color_idx, PersonStatus status)
{
    auto users = TRY(ensure_map(doc, crdt::ObjId::root(), root_key::users));
    auto map = TRY(ensure_map(doc, users, id));
    TRY(put_if_changed(doc, map, "name", std::string(name)));
    TRY(put_if_changed(doc, map, "initials", std::string(initials)));
    TRY(put_if_changed(doc, map, "color_idx", color_idx));
    // Status is stored by name, and read_people turns it back with status_from_name. The "agent"
    // field that read_people also knows is left untouched here.
    return put_if_changed(doc, map, "status", std::string(status_name(status)));
}

Result<void> refresh_user(crdt::Document& doc, std::string_view id, std::string_view name, std::string_view initials,
    std::int64_t color_idx, PersonStatus status)
{
    // upsert_user already writes only the fields that differ.
    return upsert_user(doc, id, name, initials, color_idx, status);
}

Result<void> set_draft(crdt::Document& doc, std::string_view user, std::string_view key, std::string_view text)
{
    // Looks without creating, so that the early return below leaves the document as it was.
    auto drafts = get_map(doc, crdt::ObjId::root(), root_key::drafts);
    auto mine = drafts ? get_map(doc, *drafts, user) : std::nullopt;
    // Clearing a draft that was never written needs no objects at all.
    if (text.empty() && (!mine || !get_text_obj(doc, *mine, key)))
        return {};
    // Reached with new text, or with empty text over an existing draft. The second case empties
    // the text object but keeps its key, which read_draft reports as an empty string just like a
    // missing one.
    auto map = TRY(ensure_map(doc, crdt::ObjId::root(), root_key::drafts));
    auto user_map = TRY(ensure_map(doc, map, user));
    auto draft = TRY(ensure_text(doc, user_map, key));
    if (!crdt::splice_text_diffed(doc, draft, text))
        return base::unexpected(Error::Splice);
    return {};
}

Result<void> clear_draft(crdt::Document& doc, std::string_view user, std::string_view key)
{
    return set_draft(doc, user, key, "");
}

Result<void> adopt_shared_drafts(crdt::Document& doc, std::string_view user)
{
    // Both layouts live under the same root key and are told apart by type: a shared draft is a
    // Text directly under its key, a per-user entry is a Map.
    auto drafts = get_map(doc, crdt::ObjId::root(), root_key::drafts);
    if (!drafts)
        return {};
    // Collected before anything is changed, because the second loop adds and removes entries of
    // the map being listed here.
    std::vector<std::pair<std::string, std::string>> shared;
    for (auto const& [key, value] : doc.map_entries(*drafts)) {
        if (auto text = value_object(value, crdt::ObjType::Text))
            shared.emplace_back(key, doc.text(*text));
    }
    for (auto const& [key, text] : shared) {
        // Looked up again for each key, since set_draft may have created the user's map in an
        // earlier round.
        auto mine = get_map(doc, *drafts, user);
        // A draft the user has emptied counts as none, so the shared text replaces it.
        bool have_own = mine && !get_text(doc, *mine, key).empty();
        if (!have_own && !text.empty())
            TRY(set_draft(doc, user, key, text));
        // Runs after the copy, so a failed set_draft leaves the shared text in place. It also
        // drops entries that lost to the user's own draft.
        TRY(remove_key(doc, *drafts, key));
    }
    return {};
}

Result<void> mark_read(crdt::Document& doc, std::string_view channel, std::string_view user, std::int64_t count)
{
    // Here the user comes before the channel, the reverse of the voice path. The count is stored
    // as given, so a lower one replaces a higher one.
    auto read = TRY(ensure_map(doc, crdt::ObjId::root(), root_key::read));
    auto markers = TRY(ensure_map(doc, read, user));
    return put_if_changed(doc, markers, channel, count);
}

Result<void> add_voice_member(crdt::Document& doc, std::string_view channel, std::string_view user)
{
    auto voice = get_map(doc, crdt::ObjId::root(), root_key::voice);
    auto members = voice ? get_map(doc, *voice, channel) : std::nullopt;
    // Must be taken before ensure_member, which creates the record and would make every user look
    // present.
    bool present = members && get_map(doc, *members, user);
    auto member = TRY(ensure_member(doc, channel, user));
    // A record without "talking" has not been through this setup, for instance one created by
    // set_call_ticket alone, so it is still initialised below.
    if (present && doc.get(member, "talking"))
        return {};
    // A user who was in this call before gets their old member record back
    // (a map key names one record): a new stay starts from clear flags and no
    // ticket, not from how the last one ended.
    for (std::string_view flag : { "talking", "muted", "deafened", "audio_only", "sharing" })
        TRY(put_if_changed(doc, member, flag, false));
    if (!get_str(doc, member, "ticket").empty())
        TRY(put_if_changed(doc, member, "ticket", std::string()));
    return {};
}

Result<void> set_call_state(crdt::Document& doc, std::string_view channel, std::string_view user, CallFlags flags)
{
    auto member = TRY(ensure_member(doc, channel, user));
    TRY(put_if_changed(doc, member, "talking", flags.talking));
    TRY(put_if_changed(doc, member, "muted", flags.muted));
    TRY(put_if_changed(doc, member, "deafened", flags.deafened));
    return put_if_changed(doc, member, "audio_only", flags.audio_only);
}

Result<void> set_call_ticket(crdt::Document& doc, std::string_view channel, std::string_view user,
    std::string_view ticket)
{
    auto member = TRY(ensure_member(doc, channel, user));
    // An absent ticket reads as empty, so setting an empty one on a fresh record adds no key.
    if (get_str(doc, member, "ticket") == ticket)
        return {};
    return put_if_changed(doc, member, "ticket", std::string(ticket));
}

Result<void> set_screen_share(crdt::Document& doc, std::string_view channel, std::string_view user, bool sharing)
{
    auto member = TRY(ensure_member(doc, channel, user));
    if (get_bool(doc, member, "sharing") == sharing)
        return {};
    return put_if_changed(doc, member, "sharing", sharing);
}

Result<void> remove_voice_member(crdt::Document& doc, std::string_view channel, std::string_view user)
{
    // Uses get_map throughout, so leaving a call that was never recorded creates nothing. Removing
    // the key takes the flags and the ticket with it.
    auto voice = get_map(doc, crdt::ObjId::root(), root_key::voice);
    if (!voice)
        return {};
    auto members = get_map(doc, *voice, channel);
    if (!members)
        return {};
    return remove_key(doc, *members, user);
}

} // namespace document
