#pragma once

// Changes to the messages of a channel. Every mutation compares before it
// writes: applying it twice, or on a replica that already has the change,
// writes nothing. Mutations on missing messages do nothing. An error means
// the document engine rejected a write (a defect; the caller stops).

#include "src/document/error.h"
#include "src/document/records.h"
#include "src/platform/crdt/document.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace document {

// Why a message may not be sent, in the order the checks run.
enum class SendCheck : std::uint8_t {
    Ok,
    NoSuchChannel,     // the channel is not under "channels"
    BadId,             // not 1–128 bytes of ASCII letters, digits, '-', '_'
    DuplicateId,       // a message with this id exists in some channel
    TextTooLong,       // more than 65536 bytes
    BadAttachmentName, // not 1–255 bytes, or a control character
    BadAttachmentBlob, // not exactly 64 hex digits
    BadAttachmentSize, // dimensions or byte size out of range for its kind
    BadParent,         // parent missing from this channel, or itself a reply
};

inline constexpr std::size_t max_message_id_bytes = 128;
inline constexpr std::size_t max_message_text_bytes = 65536;
inline constexpr std::size_t max_attachment_name_bytes = 255;
inline constexpr std::uint32_t max_attachment_dimension = 16384;
inline constexpr std::uint64_t max_attachment_bytes = 33554432; // 32 MiB

// The only check on user-supplied content; run before insert_message.
SendCheck validate_send_message(crdt::Document const& doc, std::string_view channel, std::string_view id,
    std::size_t text_bytes, std::optional<std::string> const& parent, std::optional<Attachment> const& attachment);

// Appends the message to the channel's list unless a message with this id
// exists in any channel.
Result<void> insert_message(crdt::Document& doc, std::string_view channel, std::string_view id,
    NewMessage const& message);

// insert_message under a fresh "m_" id; returns that id.
Result<std::string> post_message(crdt::Document& doc, std::string_view channel, NewMessage const& message);

// Replaces the body (by the smallest splice), appending the old body to the
// history and marking the message edited; nothing when the text is equal.
Result<void> edit_message(crdt::Document& doc, std::string_view channel, std::string_view id, std::string_view text,
    std::int64_t edit_ts);

// Deletes the first entry with this id. Thread replies stay.
Result<void> delete_message(crdt::Document& doc, std::string_view channel, std::string_view id);

Result<void> add_reaction(crdt::Document& doc, std::string_view channel, std::string_view id, std::string_view emoji,
    std::string_view user);
// Deletes the first matching (emoji, user) entry.
Result<void> remove_reaction(crdt::Document& doc, std::string_view channel, std::string_view id, std::string_view emoji,
    std::string_view user);

Result<void> set_pinned(crdt::Document& doc, std::string_view channel, std::string_view id, bool pinned);

} // namespace document
