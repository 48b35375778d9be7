/*
 * Carries out one encoded operation in stages: decode it, check that the request type suits it,
 * then either start an import or work out a destination. perform_operation is the entry point and
 * hands imports to import_attachment and the rest to navigate. Workspaces, channels and categories
 * are checked against the cached lists, while messages and people are looked up in the document
 * itself. No view is moved here; the caller receives the destination.
 */
#include "src/actions/perform_operation.h"

#include "src/actions/action_json.h"
#include "src/document/readers.h"

#include <algorithm>

namespace chat_actions {

namespace {

// Joins the lambdas into one callable, so that std::visit picks the overload for the alternative
// held. An alternative without a matching lambda fails to compile.
template <typename... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};

constexpr char const* conversation_gone = "conversation no longer exists";

// The pointer refers into the caller's list and lasts only as long as that does; null means no
// match.
template <typename T, typename Pred>
T const* find_if(std::span<T const> list, Pred&& pred)
{
    auto it = std::find_if(list.begin(), list.end(), pred);
    return it == list.end() ? nullptr : &*it;
}

// Both ids must match, so a channel now in another workspace counts as gone for an operation that
// names the old one.
document::Channel const* find_channel(OperationLists const& lists, std::string_view workspace, std::string_view channel)
{
    return find_if(lists.channels, [&](auto const& c) { return c.id == channel && c.workspace == workspace; });
}

// Taking part means having written the message, being mentioned in it or having reacted to it.
bool involves(document::Message const& message, std::string_view user)
{
    if (message.author == user)
        return true;
    for (auto const& mention : message.mentions) {
        if (mention.user == user)
            return true;
    }
    for (auto const& group : message.reactions) {
        if (std::find(group.users.begin(), group.users.end(), user) != group.users.end())
            return true;
    }
    return false;
}

// The importer is called only after the type, path and channel checks pass. A handled result means
// the import has started, not that it has finished.
OperationResult import_attachment(ImportAttachment const& import, actions::OperationType type,
    OperationLists const& lists, StartImport const& start_import)
{
    if (type != actions::OperationType::Effect)
        return OperationResult::failed("attachment import requires an Effect operation");
    if (import.path.empty())
        return OperationResult::failed("attachment path is empty");
    if (!find_if(lists.channels, [&](auto const& c) { return c.id == import.channel; }))
        return OperationResult::failed(conversation_gone);
    // The empty test comes first because calling an empty std::function throws.
    if (!start_import || start_import(import.channel, import.path) != ImportStart::Started)
        return OperationResult::failed("attachment import was not accepted");
    return OperationResult::handled();
}

// Where `operation` leads, or why it cannot go there.
base::Result<Navigation, std::string> navigate(ChatOperation const& operation, crdt::Document const& doc,
    OperationLists const& lists)
{
    using Kind = Navigation::Kind;
    using Outcome = base::Result<Navigation, std::string>;
    // Each lambda spells out Outcome because std::visit needs one common return type.
    return std::visit(
        Overloaded {
            [&](OpenWorkspace const& op) -> Outcome {
                if (!find_if(lists.workspaces, [&](auto const& w) { return w.id == op.workspace; }))
                    return base::unexpected(std::string("workspace no longer exists"));
                return Navigation { Kind::Open, op.workspace, {}, {}, {} };
            },
            [&](OpenChannel const& op) -> Outcome {
                if (!find_channel(lists, op.workspace, op.channel))
                    return base::unexpected(std::string(conversation_gone));
                return Navigation { Kind::Open, op.workspace, op.channel, {}, {} };
            },
            [&](OpenCategory const& op) -> Outcome {
                if (!find_if(lists.categories,
                        [&](auto const& c) { return c.id == op.category && c.workspace == op.workspace; }))
                    return base::unexpected(std::string("category no longer exists"));
                // Picks the open channel with the lowest order. With orders 1 (archived), 3, 2 and
                // 2, the first channel of order 2 is chosen; a negative order such as -1 compares
                // as 4294967295 and so comes late.
                document::Channel const* first = nullptr;
                for (auto const& channel : lists.channels) {
                    if (channel.workspace != op.workspace || channel.category != op.category || channel.archived)
                        continue;
                    // Orders compare as the sidebar sorts them (unsigned 32-bit);
                    // strictly smaller, so on equal order the earlier channel stays.
                    if (!first || static_cast<std::uint32_t>(channel.order) < static_cast<std::uint32_t>(first->order))
                        first = &channel;
                }
                // A category without an open channel still succeeds: the empty channel leads to
                // its workspace with no conversation open.
                return Navigation { Kind::Open, op.workspace, first ? first->id : std::string(), {}, {} };
            },
            [&](RevealMessage const& op) -> Outcome {
                if (!find_channel(lists, op.workspace, op.channel))
                    return base::unexpected(std::string(conversation_gone));
                if (!document::find_message(doc, op.channel, op.message))
                    return base::unexpected(std::string("message no longer exists"));
                return Navigation { Kind::Reveal, op.workspace, op.channel, op.parent, op.message };
            },
            [&](OpenPerson const& op) -> Outcome {
                // Existence is judged by the document, since the panel's list may lack someone the
                // document still knows.
                auto people = document::read_people(doc);
                if (std::none_of(people.begin(), people.end(), [&](auto const& p) { return p.id == op.user; }))
                    return base::unexpected(std::string("person no longer exists"));
                // The absent workspace keeps the view where it is. It is filled in below only for
                // someone outside the panel.
                Navigation shown { Kind::ShowPerson, std::nullopt, {}, {}, op.user };
                bool in_panel = find_if(lists.panel_people, [&](auto const& p) { return p.id == op.user; }) != nullptr;
                if (in_panel)
                    return shown;
                // Someone outside the panel is shown where they took part.
                for (auto const& channel : lists.channels) {
                    // Reads a channel's whole message list at a time, in list order, and stops at
                    // the first channel where the person took part. This is the costly path, taken
                    // only for people the panel does not show.
                    auto messages = document::read_messages(doc, channel.id);
                    bool found = std::any_of(messages.begin(), messages.end(),
                        [&](auto const& m) { return involves(m, op.user); });
                    if (found) {
                        shown.workspace = channel.workspace;
                        shown.channel = channel.id;
                        break;
                    }
                }
                // Someone who took part nowhere is still shown, with no change of selection.
                return shown;
            },
            [&](ImportAttachment const&) -> Outcome { base::stop("import is not a navigation"); },
        },
        operation);
}

} // namespace

OperationResult perform_operation(actions::EncodedAction const& encoded, actions::OperationType request_type,
    crdt::Document const& document, OperationLists const& lists, std::optional<Navigation>& navigation,
    StartImport const& start_import)
{
    // Cleared before anything can return, so a destination left from an earlier call cannot be
    // mistaken for this one's.
    navigation.reset();
    auto decoded = decode_operation(encoded);
    if (!decoded)
        return OperationResult::failed(decoded.error().message);
    // Two layers are unwrapped: an error means the operation could not be decoded, while an empty
    // value means it is not one for this application.
    if (!*decoded)
        return OperationResult::not_handled();
    auto const& operation = **decoded;

    // Imports branch off before the type checks below, because they need Effect while navigations
    // need View.
    if (auto const* import = std::get_if<ImportAttachment>(&operation))
        return import_attachment(*import, request_type, lists, start_import);
    // A navigation sent as an Effect gets an explanation; any other type besides View is merely
    // reported as not handled.
    if (request_type == actions::OperationType::Effect)
        return OperationResult::failed("Chat navigation requires a View operation");
    if (request_type != actions::OperationType::View)
        return OperationResult::not_handled();
    auto destination = navigate(operation, document, lists);
    if (!destination)
        return OperationResult::failed(std::move(destination.error()));
    navigation = std::move(*destination);
    return OperationResult::handled();
}

} // namespace chat_actions
