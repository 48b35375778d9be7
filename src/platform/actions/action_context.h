#pragma once

// The description of one dispatch: who dispatched it, how to label it and what
// it targets; the framework adds what it recorded while dispatching.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace actions {

struct ResourceTarget {
    std::string kind;
    std::string id;
    std::string address; // kind, ':' and id
    std::string title;
};

// What the framework records with every dispatch.
struct DispatchFacts {
    std::uint64_t sequence = 0;            // 1 for the first dispatch of a log
    std::int64_t time = 0;                 // seconds since the Unix epoch
    std::string kind;                      // action kind
    std::string actor_id;                  // the document's local actor, hexadecimal
    std::vector<std::string> heads_before; // document heads, hexadecimal, sorted
    std::vector<std::string> heads_after;
};

struct ActionContext {
    std::string app_id;
    std::string app_label;
    std::string action_label;
    std::optional<ResourceTarget> target;
    std::optional<DispatchFacts> dispatch;

    // A copy carrying the framework's record of the dispatch.
    ActionContext enriched_by(DispatchFacts facts) const;
};

namespace context {

// A readable label for an identifier: "mark-read" → "Mark read",
// "chat.channel" → "Chat channel", "audioOnly" → "Audio only".
std::string humanize_identifier(std::string_view identifier);

} // namespace context

} // namespace actions
