#pragma once

// Recognising mentions in a message text: an at sign at the start of the
// text or after a character that is not a letter or digit, directly followed
// by a person's display name (compared case-insensitively) that is not itself
// followed by a letter or digit. Longer names win over their prefixes.

#include "src/document/records.h"

#include <string>
#include <string_view>
#include <vector>

namespace chat_actions {

struct MentionCandidate {
    std::string user;
    std::string name;
    bool is_agent = false;
};

// `candidates` in any order; they are tried longest name first (stable).
// Offsets and lengths are in bytes of `text`; the result is in text order.
std::vector<document::Mention> find_mentions(std::string_view text, std::vector<MentionCandidate> candidates);

// The candidates for a list of people.
std::vector<MentionCandidate> mention_candidates(std::vector<document::Person> const& people);

// The first `count` Unicode scalar values of valid UTF-8 `text`.
std::string_view first_chars(std::string_view text, std::size_t count);

} // namespace chat_actions
