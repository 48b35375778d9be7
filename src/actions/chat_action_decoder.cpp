/*
 * Connects ChatAction to the action framework in both directions. dispatch_action() encodes a
 * value and hands it to the host with its context, while the registered decoder parses such JSON
 * into a typed action whose apply() writes to the document.
 */
#include "src/actions/chat_action_decoder.h"

#include "src/actions/action_context.h"
#include "src/actions/action_json.h"
#include "src/actions/apply_action.h"

#include <glib.h>

namespace chat_actions {

namespace {

class DecodedChatAction final : public actions::TypedAction {
public:
    explicit DecodedChatAction(ChatAction action)
        : m_action(std::move(action))
    {
    }

    base::Result<void, actions::ActionError> apply(crdt::Document& document) override
    {
        auto applied = apply_action(document, m_action);
        // An engine error is not turned into an ActionError, so success is the only value this
        // method returns.
        if (!applied)
            base::stop(document::describe(applied.error()));
        return {};
    }

private:
    ChatAction m_action;
};

} // namespace

base::Result<void, actions::ActionError> register_chat_action_decoder(actions::ActionRegistry& registry)
{
    return registry.register_decoder(chat_action_kind,
        [](std::string_view json) -> base::Result<std::unique_ptr<actions::TypedAction>, actions::ActionError> {
            auto decoded = action_from_json(json);
            // Text that does not parse ends here as a Decode error with the parser's message, so
            // no typed action exists that could be applied.
            if (!decoded)
                return base::unexpected(actions::ActionError { actions::ActionErrorCode::Decode, chat_action_kind,
                    decoded.error().message });
            return std::unique_ptr<actions::TypedAction>(
                std::make_unique<DecodedChatAction>(std::move(decoded).value()));
        });
}

void dispatch_action(actions::ActionHost& host, crdt::Document& document, ChatAction const& action)
{
    auto dispatched = host.dispatch_with_context(document, encode_action(action), dispatch_context(action));
    if (!dispatched)
        g_log("vuma-chat", G_LOG_LEVEL_WARNING, "action dispatch failed: %s", dispatched.error().display().c_str());
}

} // namespace chat_actions
