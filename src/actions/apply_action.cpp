/*
 * Applies one ChatAction by calling the document mutation that belongs to its alternative. The
 * visit picks the matching lambda, which passes the fields on and gives back the outcome; nothing
 * is kept between calls. Sending a message takes a longer path through send(), which settles the
 * parent, runs the send check and only then builds the record to insert.
 */
#include "src/actions/apply_action.h"

#include "src/document/agent_work_store.h"
#include "src/document/message_mutations.h"
#include "src/document/presence_mutations.h"
#include "src/document/structure_mutations.h"

namespace chat_actions {

namespace {

// Merges several lambdas into one callable, so that overload resolution picks the one whose
// parameter type fits the held alternative. The set passed below has no catch-all, so a new
// ChatAction alternative without its own lambda fails to compile.
template <typename... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};

document::Result<void> send(crdt::Document& doc, SendMessage const& send)
{
    // An empty parent names no thread.
    std::optional<std::string> parent = send.parent;
    if (parent && parent->empty())
        parent.reset();
    // The check sees the parent after the reset, so a parent of "" is judged the same way as an
    // absent one.
    auto check = document::validate_send_message(doc, send.channel, send.id, send.text.size(), parent, send.attachment);
    // The caller gets the same empty result as for an inserted message, so the return value does
    // not reveal a refusal.
    if (check != document::SendCheck::Ok)
        return {};
    document::NewMessage message;
    message.author = send.author;
    message.ts = send.ts;
    // Moved only after the check has read it. It is a local copy, so the action itself stays
    // unchanged.
    message.parent = std::move(parent);
    message.text = send.text;
    message.mentions = send.mentions;
    message.attachment = send.attachment;
    message.reference = send.reference;
    return document::insert_message(doc, send.channel, send.id, message);
}

} // namespace

document::Result<void> apply_action(crdt::Document& doc, ChatAction const& action)
{
    using namespace document;
    return std::visit(
        Overloaded {
            [&](SendMessage const& a) { return send(doc, a); },
            [&](EditMessage const& a) { return edit_message(doc, a.channel, a.id, a.text, a.ts); },
            [&](DeleteMessage const& a) { return delete_message(doc, a.channel, a.id); },
            [&](AddReaction const& a) { return add_reaction(doc, a.channel, a.msg, a.emoji, a.user); },
            [&](RemoveReaction const& a) { return remove_reaction(doc, a.channel, a.msg, a.emoji, a.user); },
            [&](PinMessage const& a) { return set_pinned(doc, a.channel, a.msg, a.pinned); },
            [&](CreateChannel const& a) { return create_channel(doc, a.id, a.workspace, a.category, a.name, a.kind); },
            [&](CreateCategory const& a) { return create_category(doc, a.id, a.workspace, a.name); },
            [&](RenameCategory const& a) { return rename_category(doc, a.id, a.name); },
            [&](DeleteCategory const& a) { return delete_category(doc, a.id); },
            [&](SetCategoryCollapsed const& a) { return set_category_collapsed(doc, a.id, a.collapsed); },
            [&](ReorderChannel const& a) {
                return reorder_channel(doc, a.id, a.up ? MoveDirection::Up : MoveDirection::Down);
            },
            [&](RenameChannel const& a) { return rename_channel(doc, a.id, a.name); },
            [&](DeleteChannel const& a) { return delete_channel(doc, a.id); },
            [&](ArchiveChannel const& a) { return set_channel_archived(doc, a.id, a.archived); },
            [&](MarkRead const& a) { return mark_read(doc, a.channel, a.user, a.count); },
            [&](SetAgentWork const& a) -> Result<void> {
                // TRY returns early with the error; on success the empty result gives this lambda
                // the return type that std::visit needs to be the same for every alternative. An
                // absent say becomes "", so the mutation cannot tell the two apart.
                TRY(set_agent_work(doc, a.channel, a.msg, a.work, a.say.value_or(std::string())));
                return {};
            },
            [&](JoinCall const& a) { return add_voice_member(doc, a.channel, a.user); },
            [&](LeaveCall const& a) { return remove_voice_member(doc, a.channel, a.user); },
            [&](SetCallState const& a) {
                // CallFlags is filled by position and all four values are bools, so a changed
                // order would still compile while mixing up the flags.
                return set_call_state(doc, a.channel, a.user,
                    CallFlags { a.talking, a.muted, a.deafened, a.audio_only });
            },
            [&](SetScreenShare const& a) { return set_screen_share(doc, a.channel, a.user, a.sharing); },
            [&](SetCallTicket const& a) { return set_call_ticket(doc, a.channel, a.user, a.ticket); },
        },
        action);
}

} // namespace chat_actions
