/*
 * Validates messages and writes them into the document, and edits, deletes, pins and reacts to
 * stored ones. A new message goes from post_message through insert_message, which appends an empty
 * map to the channel's list, to write_message, which fills that map. Neither of the first two
 * calls validate_send_message, so a caller that needs the limits enforced runs it beforehand.
 * Changes aimed at a message that cannot be found succeed without writing. A rejected write
 * returns the Error of its step, and the writes made before it in the same call are not undone
 * here.
 */
#include "src/document/message_mutations.h"

#include "src/document/access.h"
#include "src/document/agent_work_store.h"
#include "src/document/ids.h"
#include "src/document/readers.h"

#include <algorithm>
#include <limits>

namespace document {

namespace {

// The ranges are spelled out in ASCII, so the result does not depend on the locale as std::isalnum
// would.
bool is_id_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool is_valid_message_id(std::string_view id)
{
    // The empty test is needed because all_of is true for an empty range.
    return !id.empty() && id.size() <= max_message_id_bytes && std::all_of(id.begin(), id.end(), is_id_char);
}

// Controls are U+0000–U+001F and U+007F–U+009F; in UTF-8 the upper block is
// 0xC2 followed by 0x80–0x9F.
bool has_control_character(std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Plain char may be signed. Without the cast, bytes from 0x80 up could be negative,
        // compare below 0x20 and make ordinary non-ASCII names count as control characters.
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7f)
            return true;
        // The second byte decides: C2 85 is a control character, while C2 A0, the no-break space,
        // is allowed. A 0xC2 at the very end has no partner and is not counted.
        if (byte == 0xc2 && i + 1 < text.size()) {
            auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9f)
                return true;
        }
    }
    return false;
}

// Accepts exactly 64 hexadecimal digits in either case. It checks the form alone, not whether
// content exists under that key.
bool is_content_key(std::string_view blob)
{
    return blob.size() == 64 && std::all_of(blob.begin(), blob.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

// Both ends are inclusive. The minimum is a parameter because check_attachment demands at least 1
// for images but accepts 0 for videos.
bool dimension_in_range(std::uint32_t value, std::uint32_t minimum)
{
    return value >= minimum && value <= max_attachment_dimension;
}

bool byte_size_in_range(std::uint64_t size)
{
    return size >= 1 && size <= max_attachment_bytes;
}

// Reports the first problem in the order name, blob, size, so an attachment with a bad name and a
// bad size gives BadAttachmentName.
SendCheck check_attachment(Attachment const& attachment)
{
    std::string const& name = attachment_name(attachment);
    if (name.empty() || name.size() > max_attachment_name_bytes || has_control_character(name))
        return SendCheck::BadAttachmentName;
    if (!is_content_key(attachment_blob(attachment)))
        return SendCheck::BadAttachmentBlob;
    // Which numbers are checked depends on the variant: an image by its dimensions, a video by
    // byte size and dimensions, and a plain file by byte size alone.
    bool sized = std::visit(
        [](auto const& variant) {
            using T = std::decay_t<decltype(variant)>;
            if constexpr (std::is_same_v<T, ImageAttachment>)
                return dimension_in_range(variant.w, 1) && dimension_in_range(variant.h, 1);
            else if constexpr (std::is_same_v<T, VideoAttachment>)
                return byte_size_in_range(variant.size) && dimension_in_range(variant.w, 0)
                    && dimension_in_range(variant.h, 0);
            else
                return byte_size_in_range(variant.size);
        },
        attachment);
    return sized ? SendCheck::Ok : SendCheck::BadAttachmentSize;
}

// Clamps instead of wrapping, since stored integers are signed: 2^63 becomes 2^63 - 1, where a
// bare cast would give a negative number.
std::int64_t to_stored(std::uint64_t value)
{
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(std::min(value, max));
}

// A write that must succeed, mapped to the step's error on rejection.
Result<void> put(crdt::Document& doc, crdt::ObjId map, std::string_view key, crdt::ScalarValue value, Error step)
{
    if (!doc.put(map, key, std::move(value)))
        return base::unexpected(step);
    return {};
}

// Inserting at the current length puts the new map last. The map starts empty, and the caller
// fills it through the returned object id.
Result<crdt::ObjId> append_map(crdt::Document& doc, crdt::ObjId list, Error step)
{
    auto map = doc.insert_object(list, doc.length(list), crdt::ObjType::Map);
    if (!map)
        return base::unexpected(step);
    return *map;
}

Result<crdt::ObjId> new_child(crdt::Document& doc, crdt::ObjId map, std::string_view key, crdt::ObjType type,
    Error step)
{
    auto child = doc.put_object(map, key, type);
    if (!child)
        return base::unexpected(step);
    return *child;
}

// Readers can tell the variants apart by "kind". The keys after it differ: an image has "w" and
// "h", a file has "size", and a video has all three.
Result<void> write_attachment(crdt::Document& doc, crdt::ObjId message, Attachment const& attachment)
{
    auto map = TRY(new_child(doc, message, "attachment", crdt::ObjType::Map, Error::Attachment));
    // Binds the attachment map and its error, so that any failed field is reported as the
    // attachment step.
    auto write = [&](std::string_view key, crdt::ScalarValue value) {
        return put(doc, map, key, std::move(value), Error::Attachment);
    };
    char const* kind = std::holds_alternative<ImageAttachment>(attachment) ? "image"
        : std::holds_alternative<VideoAttachment>(attachment)              ? "video"
                                                                           : "file";
    TRY(write("kind", std::string(kind)));
    TRY(write("name", attachment_name(attachment)));
    TRY(write("blob", attachment_blob(attachment)));
    if (auto const* image = std::get_if<ImageAttachment>(&attachment)) {
        TRY(write("w", std::int64_t { image->w }));
        TRY(write("h", std::int64_t { image->h }));
    } else if (auto const* video = std::get_if<VideoAttachment>(&attachment)) {
        TRY(write("w", std::int64_t { video->w }));
        TRY(write("h", std::int64_t { video->h }));
        TRY(write("size", to_stored(video->size)));
    } else if (auto const* file = std::get_if<FileAttachment>(&attachment)) {
        TRY(write("size", to_stored(file->size)));
    }
    return {};
}

// Expects a map that is already in the list. Optional parts get a key only when they are present,
// so a plain message has no "reactions", "mentions" or "history" at all; add_reaction and
// edit_message create those lists later when they need them.
Result<void> write_message(crdt::Document& doc, crdt::ObjId map, std::string_view id, NewMessage const& message)
{
    TRY(put(doc, map, "id", std::string(id), Error::InsertMessage));
    TRY(put(doc, map, "author", message.author, Error::InsertMessage));
    TRY(put(doc, map, "ts", message.ts, Error::InsertMessage));
    if (message.parent)
        TRY(put(doc, map, "parent", *message.parent, Error::InsertMessage));
    TRY(put(doc, map, "edited", message.edited, Error::InsertMessage));
    // The body is a text object, not a scalar string, because edit_message later changes it in
    // place. It is created even for an empty text; only the splice is skipped then.
    auto text = TRY(new_child(doc, map, "text", crdt::ObjType::Text, Error::Text));
    if (!message.text.empty() && !doc.splice_text(text, 0, 0, message.text))
        return base::unexpected(Error::Text);

    if (!message.reactions.empty()) {
        auto list = TRY(new_child(doc, map, "reactions", crdt::ObjType::List, Error::Reactions));
        for (Reaction const& reaction : message.reactions) {
            auto entry = TRY(append_map(doc, list, Error::Reaction));
            TRY(put(doc, entry, "emoji", reaction.emoji, Error::Reaction));
            TRY(put(doc, entry, "user", reaction.user, Error::Reaction));
        }
    }
    if (!message.mentions.empty()) {
        auto list = TRY(new_child(doc, map, "mentions", crdt::ObjType::List, Error::Mentions));
        for (Mention const& mention : message.mentions) {
            auto entry = TRY(append_map(doc, list, Error::Mention));
            TRY(put(doc, entry, "user", mention.user, Error::Mention));
            // Offsets are unsigned in memory and pass through to_stored, as attachment sizes do.
            TRY(put(doc, entry, "start", to_stored(mention.start), Error::Mention));
            TRY(put(doc, entry, "len", to_stored(mention.len), Error::Mention));
            TRY(put(doc, entry, "agent", mention.is_agent, Error::Mention));
        }
    }
    if (message.work)
        TRY(write_agent_work(doc, map, *message.work));
    if (!message.history.empty()) {
        auto list = TRY(new_child(doc, map, "history", crdt::ObjType::List, Error::History));
        for (HistoryEntry const& version : message.history) {
            auto entry = TRY(append_map(doc, list, Error::HistoryEntry));
            TRY(put(doc, entry, "ts", version.ts, Error::HistoryEntry));
            // Old versions are plain strings, unlike the body.
            TRY(put(doc, entry, "text", version.text, Error::HistoryEntry));
        }
    }
    if (message.attachment)
        TRY(write_attachment(doc, map, *message.attachment));
    if (message.reference)
        TRY(put(doc, map, "reference", resource_ref_to_json(*message.reference), Error::InsertMessage));
    return {};
}

} // namespace

// Reads without changing the document and returns the first failure in a fixed order: channel, id
// form, duplicate id, text length, attachment, parent. The result holds for the document as it is
// now, so the insert should follow before other changes come in.
SendCheck validate_send_message(crdt::Document const& doc, std::string_view channel, std::string_view id,
    std::size_t text_bytes, std::optional<std::string> const& parent, std::optional<Attachment> const& attachment)
{
    auto channels = get_map(doc, crdt::ObjId::root(), root_key::channels);
    if (!channels || !get_map(doc, *channels, channel))
        return SendCheck::NoSuchChannel;
    if (!is_valid_message_id(id))
        return SendCheck::BadId;
    // The search covers every channel, matching the test in insert_message. Without it a reused id
    // would pass here and then be dropped there in silence.
    if (message_exists_anywhere(doc, id))
        return SendCheck::DuplicateId;
    // The limit counts bytes, not characters, and is inclusive: an emoji of four UTF-8 bytes uses
    // four.
    if (text_bytes > max_message_text_bytes)
        return SendCheck::TextTooLong;
    if (attachment) {
        if (SendCheck check = check_attachment(*attachment); check != SendCheck::Ok)
            return check;
    }
    if (parent && !parent->empty()) {
        // Threads are one level deep: the root must be a top-level message here.
        auto root = find_message(doc, channel, *parent);
        // With the demo data, "m_concept" is a valid parent in c_crit, but a reply to it is not,
        // because that reply has a parent of its own. A parent in another channel is not found and
        // is refused too.
        if (!root || !get_str(doc, *root, "parent").empty())
            return SendCheck::BadParent;
    }
    return SendCheck::Ok;
}

// Appends a message under an id chosen by the caller. The channel itself is not looked up: its
// message list is created if it is not there yet.
Result<void> insert_message(crdt::Document& doc, std::string_view channel, std::string_view id,
    NewMessage const& message)
{
    // An id already in use in any channel counts as done, so repeating an insert adds no second
    // copy and leaves the stored message as it is.
    if (message_exists_anywhere(doc, id))
        return {};
    auto messages = TRY(ensure_map(doc, crdt::ObjId::root(), root_key::messages));
    auto list = TRY(ensure_list(doc, messages, channel));
    auto map = TRY(append_map(doc, list, Error::InsertMessage));
    return write_message(doc, map, id, message);
}

// Returns the generated id, so the caller can refer to the new message afterwards.
Result<std::string> post_message(crdt::Document& doc, std::string_view channel, NewMessage const& message)
{
    std::string id = new_id(message_id_prefix);
    TRY(insert_message(doc, channel, id, message));
    return id;
}

Result<void> edit_message(crdt::Document& doc, std::string_view channel, std::string_view id, std::string_view text,
    std::int64_t edit_ts)
{
    auto message = find_message(doc, channel, id);
    if (!message)
        return {};
    // The old text is read before anything is written, since it is both compared with the new text
    // and kept as the history entry.
    std::string current = get_text(doc, *message, "text");
    // An edit that changes nothing adds no history entry and does not mark the message as edited.
    if (current == text)
        return {};
    auto history = TRY(ensure_list(doc, *message, "history"));
    auto entry = TRY(append_map(doc, history, Error::HistoryEntry));
    // The entry pairs the replaced text with the time of the edit: changing "cat" to "cart" at
    // time T stores T and "cat".
    TRY(put(doc, entry, "ts", edit_ts, Error::HistoryEntry));
    TRY(put(doc, entry, "text", std::move(current), Error::HistoryEntry));
    // The body is changed only after the old text is in the history, so a rejected history write
    // leaves the message text untouched.
    auto body = TRY(ensure_text(doc, *message, "text"));
    if (!crdt::splice_text_diffed(doc, body, text))
        return base::unexpected(Error::Splice);
    return put_if_changed(doc, *message, "edited", true);
}

Result<void> delete_message(crdt::Document& doc, std::string_view channel, std::string_view id)
{
    auto list = find_message_list(doc, channel);
    if (!list)
        return {};
    // The list is walked here instead of using find_message, because removal needs an index and
    // not the message's map.
    auto items = doc.list_items(*list);
    for (std::size_t index = 0; index < items.size(); ++index) {
        auto message = value_object(items[index], crdt::ObjType::Map);
        // Skipped entries still advance the index, which keeps it equal to the position in the
        // document's list.
        if (!message || get_str(doc, *message, "id") != id)
            continue;
        if (!doc.remove(*list, index))
            return base::unexpected(Error::Remove);
        // Stops after the first match, so the items read earlier are not used once the list has
        // changed. Replies that name this id as their parent stay in the list.
        return {};
    }
    return {};
}

namespace {

// Index of the first (emoji, user) entry of a reaction list.
std::optional<std::size_t> find_reaction(crdt::Document const& doc, crdt::ObjId list, std::string_view emoji,
    std::string_view user)
{
    // Both fields have to match, so one user may react with several emoji and several users with
    // the same one.
    auto items = doc.list_items(list);
    for (std::size_t index = 0; index < items.size(); ++index) {
        auto entry = value_object(items[index], crdt::ObjType::Map);
        if (entry && get_str(doc, *entry, "emoji") == emoji && get_str(doc, *entry, "user") == user)
            return index;
    }
    return std::nullopt;
}

} // namespace

// Adding the same emoji for the same user twice leaves one entry, so a repeated call is harmless.
Result<void> add_reaction(crdt::Document& doc, std::string_view channel, std::string_view id, std::string_view emoji,
    std::string_view user)
{
    auto message = find_message(doc, channel, id);
    if (!message)
        return {};
    // Creates the list for a message that has had no reactions so far, since write_message leaves
    // the key out.
    auto list = TRY(ensure_list(doc, *message, "reactions"));
    if (find_reaction(doc, list, emoji, user))
        return {};
    auto entry = TRY(append_map(doc, list, Error::Reaction));
    TRY(put(doc, entry, "emoji", std::string(emoji), Error::Reaction));
    TRY(put(doc, entry, "user", std::string(user), Error::Reaction));
    return {};
}

Result<void> remove_reaction(crdt::Document& doc, std::string_view channel, std::string_view id, std::string_view emoji,
    std::string_view user)
{
    auto message = find_message(doc, channel, id);
    if (!message)
        return {};
    // Uses get_list, not ensure_list, so that a removal with nothing to remove does not create an
    // empty list.
    auto list = get_list(doc, *message, "reactions");
    if (!list)
        return {};
    auto index = find_reaction(doc, *list, emoji, user);
    if (!index)
        return {};
    // Takes out the one entry found; the list itself remains even when this was its last entry.
    if (!doc.remove(*list, *index))
        return base::unexpected(Error::Remove);
    return {};
}

// Writes only when the stored flag differs from the requested one, so pinning a pinned message
// adds no change to the document.
Result<void> set_pinned(crdt::Document& doc, std::string_view channel, std::string_view id, bool pinned)
{
    auto message = find_message(doc, channel, id);
    if (!message || get_bool(doc, *message, "pinned") == pinned)
        return {};
    return put(doc, *message, "pinned", pinned, Error::Put);
}

} // namespace document
