#pragma once

// Requests of other software to move the user's view or to start an import.
// Like ChatAction, a plain value with a fixed JSON form (action_json.h).

#include <optional>
#include <string>
#include <variant>

namespace chat_actions {

struct OpenWorkspace {
    std::string workspace;
    bool operator==(OpenWorkspace const&) const = default;
};

struct OpenChannel {
    std::string workspace;
    std::string channel;
    bool operator==(OpenChannel const&) const = default;
};

struct OpenCategory {
    std::string workspace;
    std::string category;
    bool operator==(OpenCategory const&) const = default;
};

struct RevealMessage {
    std::string workspace;
    std::string channel;
    std::string message;
    std::optional<std::string> parent; // show inside this thread
    bool operator==(RevealMessage const&) const = default;
};

struct OpenPerson {
    std::string user;
    bool operator==(OpenPerson const&) const = default;
};

struct ImportAttachment {
    std::string channel;
    std::string path;
    bool operator==(ImportAttachment const&) const = default;
};

using ChatOperation = std::variant<OpenWorkspace, OpenChannel, OpenCategory, RevealMessage, OpenPerson,
    ImportAttachment>;

inline constexpr char const* chat_operation_names[] = { "OpenWorkspace", "OpenChannel", "OpenCategory", "RevealMessage",
    "OpenPerson", "ImportAttachment" };
static_assert(std::size(chat_operation_names) == std::variant_size_v<ChatOperation>);

inline constexpr char const* chat_operation_kind = "chat.operation";

} // namespace chat_actions
