#pragma once

// The "chat.action" decoder the application registers with the action
// framework at start, and the application's own way of dispatching.

#include "src/actions/chat_action.h"
#include "src/platform/actions/action_host.h"

namespace chat_actions {

// Registers the decoder for "chat.action". The decoded action applies itself
// with apply_action(); a write the engine rejects stops the program, naming
// the write.
base::Result<void, actions::ActionError> register_chat_action_decoder(actions::ActionRegistry& registry);

// Dispatches the action with its dispatch context under "chat.action". A
// failure is written to the log at warning level ("action dispatch failed"
// and the error) and otherwise dropped: nothing is shown, nothing retried.
void dispatch_action(actions::ActionHost& host, crdt::Document& document, ChatAction const& action);

} // namespace chat_actions
