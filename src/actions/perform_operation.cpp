#include "src/actions/perform_operation.h"

#include "src/actions/action_json.h"
#include "src/document/readers.h"

#include <algorithm>

namespace chat_actions {

namespace {

template <typename... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};

constexpr char const* conversation_gone = "conversation no longer exists";

template <typename T, typename Pred>
T const* find_if(std::span<T const> list, Pred&& pred)
{
    auto it = std::find_if(list.begin(), list.end(), pred);
    return it == list.end() ? nullptr : &*it;
}

document::Channel const* find_channel(OperationLists const& lists, std::string_view workspace, std::string_view channel)
{
    return find_if(lists.channels, [&](auto const& c) { return c.id == channel && c.workspace == workspace; });
}

void common_reset(ViewState& view)
{
    view.inbox_open = false;
    view.thread_parent.reset();
    view.revealed_message.reset();
    view.revealed_person.reset();
    view.reveal_pending = false;
    view.scroll_from_bottom = 0;
    view.last_content_height = 0;
    view.thread_composer_active = false;
    view.stick_to_latest = true;
}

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

OperationResult import_attachment(ImportAttachment const& import, actions::OperationType type, OperationLists const& lists,
    StartImport const& start_import)
{
    if (type != actions::OperationType::Effect)
        return OperationResult::failed("attachment import requires an Effect operation");
    if (import.path.empty())
        return OperationResult::failed("attachment path is empty");
    if (!find_if(lists.channels, [&](auto const& c) { return c.id == import.channel; }))
        return OperationResult::failed(conversation_gone);
    if (!start_import || start_import(import.channel, import.path) != ImportStart::Started)
        return OperationResult::failed("attachment import was not accepted");
    return OperationResult::handled();
}

OperationResult navigate(ChatOperation const& operation, crdt::Document const& doc, OperationLists const& lists, ViewState& view)
{
    return std::visit(
        Overloaded {
            [&](OpenWorkspace const& op) {
                if (!find_if(lists.workspaces, [&](auto const& w) { return w.id == op.workspace; }))
                    return OperationResult::failed("workspace no longer exists");
                view.current_workspace = op.workspace;
                view.current_channel.clear();
                common_reset(view);
                return OperationResult::handled();
            },
            [&](OpenChannel const& op) {
                if (!find_channel(lists, op.workspace, op.channel))
                    return OperationResult::failed(conversation_gone);
                view.current_workspace = op.workspace;
                view.current_channel = op.channel;
                common_reset(view);
                return OperationResult::handled();
            },
            [&](OpenCategory const& op) {
                if (!find_if(lists.categories, [&](auto const& c) { return c.id == op.category && c.workspace == op.workspace; }))
                    return OperationResult::failed("category no longer exists");
                document::Channel const* first = nullptr;
                for (auto const& channel : lists.channels) {
                    if (channel.workspace != op.workspace || channel.category != op.category || channel.archived)
                        continue;
                    // Orders compare as the sidebar sorts them (unsigned 32-bit);
                    // strictly smaller, so on equal order the earlier channel stays.
                    if (!first || static_cast<std::uint32_t>(channel.order) < static_cast<std::uint32_t>(first->order))
                        first = &channel;
                }
                view.current_workspace = op.workspace;
                view.current_channel = first ? first->id : std::string();
                common_reset(view);
                return OperationResult::handled();
            },
            [&](RevealMessage const& op) {
                if (!find_channel(lists, op.workspace, op.channel))
                    return OperationResult::failed(conversation_gone);
                if (!document::find_message(doc, op.channel, op.message))
                    return OperationResult::failed("message no longer exists");
                view.current_workspace = op.workspace;
                view.current_channel = op.channel;
                view.inbox_open = false;
                view.thread_parent = op.parent;
                view.revealed_message = op.message;
                view.reveal_pending = true;
                view.revealed_person.reset();
                view.last_content_height = 0;
                view.stick_to_latest = false;
                view.thread_composer_active = op.parent.has_value();
                if (op.parent)
                    view.right_flap_override_open = true;
                return OperationResult::handled();
            },
            [&](OpenPerson const& op) {
                auto people = document::read_people(doc);
                if (std::none_of(people.begin(), people.end(), [&](auto const& p) { return p.id == op.user; }))
                    return OperationResult::failed("person no longer exists");
                bool in_panel = find_if(lists.panel_people, [&](auto const& p) { return p.id == op.user; }) != nullptr;
                if (!in_panel) {
                    for (auto const& channel : lists.channels) {
                        auto messages = document::read_messages(doc, channel.id);
                        bool found = std::any_of(messages.begin(), messages.end(), [&](auto const& m) { return involves(m, op.user); });
                        if (found) {
                            view.current_workspace = channel.workspace;
                            view.current_channel = channel.id;
                            break;
                        }
                    }
                }
                view.inbox_open = false;
                view.thread_parent.reset();
                view.revealed_message.reset();
                view.revealed_person = op.user;
                view.thread_composer_active = false;
                view.right_flap_override_open = true;
                return OperationResult::handled();
            },
            [&](ImportAttachment const&) -> OperationResult { base::stop("import is not a navigation"); },
        },
        operation);
}

} // namespace

OperationResult perform_operation(actions::EncodedAction const& encoded, actions::OperationType request_type,
    crdt::Document const& document, OperationLists const& lists, ViewState& view, StartImport const& start_import)
{
    auto decoded = decode_operation(encoded);
    if (!decoded)
        return OperationResult::failed(decoded.error().message);
    if (!*decoded)
        return OperationResult::not_handled();
    auto const& operation = **decoded;

    if (auto const* import = std::get_if<ImportAttachment>(&operation))
        return import_attachment(*import, request_type, lists, start_import);
    if (request_type == actions::OperationType::Effect)
        return OperationResult::failed("Chat navigation requires a View operation");
    if (request_type != actions::OperationType::View)
        return OperationResult::not_handled();
    return navigate(operation, document, lists, view);
}

} // namespace chat_actions
