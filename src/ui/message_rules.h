#pragma once

// Rules of the message list that do not draw: which messages share a header,
// how times and days read, and what name a person id shows as.

#include "src/document/records.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace chat_ui {

// Messages of one author closer together than this share one header.
inline constexpr std::int64_t group_window_seconds = 300;
// The day label is measured against this fixed instant (2026-06-26 12:40 UTC).
inline constexpr std::int64_t day_reference = 1782477600;

struct ListedMessage {
    std::size_t index = 0; // into the channel's messages
    bool first_of_group = false;
};

// Top-level messages in document order (thread replies skipped), each marked
// when it starts a new author group.
std::vector<ListedMessage> group_messages(std::span<document::Message const> messages);

// "HH:MM" of the timestamp modulo one day (UTC).
std::string time_of_day(std::int64_t ts);
// "Today", "Yesterday" or "{} days ago".
std::string day_label(std::int64_t ts, std::int64_t reference);

struct NameContext {
    std::string_view me;
    std::span<std::string const> alias_ids;
    std::span<document::Person const> people;
};
// "You", the person's name, or "Someone (xxxx)" from the id's last segment.
std::string display_name(NameContext const& names, std::string_view id);
document::Person const* find_person(std::span<document::Person const> people, std::string_view id);

// The unread badge: the number, or "99+" from 100 on.
std::string badge_text(std::uint64_t total);

// The full Unicode upper-case form of valid UTF-8.
std::string upper_case(std::string_view text);

// "1 reply" / "3 replies".
std::string reply_count_text(std::size_t count);

} // namespace chat_ui
