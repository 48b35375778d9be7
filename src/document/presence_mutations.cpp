#include "src/document/presence_mutations.h"

#include "src/document/access.h"

namespace document {

namespace {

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
    return put_if_changed(doc, map, "status", std::string(status_name(status)));
}

Result<void> refresh_user(crdt::Document& doc, std::string_view id, std::string_view name, std::string_view initials,
    std::int64_t color_idx, PersonStatus status)
{
    // upsert_user already writes only the fields that differ.
    return upsert_user(doc, id, name, initials, color_idx, status);
}

Result<void> set_draft(crdt::Document& doc, std::string_view channel, std::string_view text)
{
    auto drafts = get_map(doc, crdt::ObjId::root(), root_key::drafts);
    // Clearing a draft that was never written needs no objects at all.
    if (text.empty() && (!drafts || !get_text_obj(doc, *drafts, channel)))
        return {};
    auto map = TRY(ensure_map(doc, crdt::ObjId::root(), root_key::drafts));
    auto draft = TRY(ensure_text(doc, map, channel));
    if (!crdt::splice_text_diffed(doc, draft, text))
        return base::unexpected(Error::Splice);
    return {};
}

Result<void> clear_draft(crdt::Document& doc, std::string_view channel)
{
    return set_draft(doc, channel, "");
}

Result<void> mark_read(crdt::Document& doc, std::string_view channel, std::string_view user, std::int64_t count)
{
    auto read = TRY(ensure_map(doc, crdt::ObjId::root(), root_key::read));
    auto markers = TRY(ensure_map(doc, read, user));
    return put_if_changed(doc, markers, channel, count);
}

Result<void> add_voice_member(crdt::Document& doc, std::string_view channel, std::string_view user)
{
    auto member = TRY(ensure_member(doc, channel, user));
    if (doc.get(member, "talking"))
        return {};
    for (std::string_view flag : { "talking", "muted", "deafened", "audio_only", "sharing" })
        TRY(put_if_changed(doc, member, flag, false));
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

Result<void> set_call_ticket(crdt::Document& doc, std::string_view channel, std::string_view user, std::string_view ticket)
{
    auto member = TRY(ensure_member(doc, channel, user));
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
    auto voice = get_map(doc, crdt::ObjId::root(), root_key::voice);
    if (!voice)
        return {};
    auto members = get_map(doc, *voice, channel);
    if (!members)
        return {};
    return remove_key(doc, *members, user);
}

} // namespace document
