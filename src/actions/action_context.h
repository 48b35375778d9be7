#pragma once

// How the application describes its own dispatches and publishes its actions.

#include "src/actions/chat_action.h"
#include "src/actions/chat_operation.h"
#include "src/platform/actions/action_context.h"
#include "src/platform/actions/action_spec.h"

#include <string>

namespace chat_actions {

inline constexpr char const* context_app_id = "org.vuma.Chat";
inline constexpr char const* context_app_label = "Chat";

// "Send message", "Unpin message", "Move channel down", …
std::string action_label(ChatAction const& action);
// The resource the action is about: kind, id, address "kind:id", and the
// title "Message" for messages, else the id.
actions::ResourceTarget action_target(ChatAction const& action);
actions::ActionContext dispatch_context(ChatAction const& action);

// A published action carrying the encoded ChatAction; the three delete
// actions are marked destructive.
actions::ActionSpec publish_action(std::string name, std::string label, ChatAction const& action);
// A published operation of request type View.
actions::ActionSpec publish_operation(std::string name, std::string label, ChatOperation const& operation);

} // namespace chat_actions
