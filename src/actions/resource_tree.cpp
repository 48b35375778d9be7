/*
 * Builds the tree of resources through which other software sees and acts on the document:
 * workspaces with their channels and categories, a people list, and single messages, attachments,
 * reactions and calls reached by address. A request first reads the lists into a Snapshot;
 * list_roots or resolve then turns its records into resources, and finished marks the destructive
 * actions. The free functions search the document for messages directly, while ResourceTree keeps
 * an index between requests and reuses it as long as the document's heads stay the same. Resources
 * describe the document as it was when they were built.
 */
#include "src/actions/resource_tree.h"

#include "src/actions/action_clock.h"
#include "src/actions/action_context.h"
#include "src/actions/action_json.h"
#include "src/actions/mentions.h"
#include "src/document/access.h"
#include "src/document/ids.h"
#include "src/document/readers.h"
#include "src/platform/base/trim.h"

#include <algorithm>
#include <unordered_map>

namespace chat_actions {

namespace {

using actions::ActionSpec;
using actions::Resource;
using actions::TextParameter;

// These strings serve both ways: make_resource builds addresses from them and resolve takes
// addresses apart with them, so changing one breaks addresses already handed out. The people list
// is a single resource and has no colon or id.
constexpr std::string_view people_address = "chat.people";
constexpr std::string_view workspace_prefix = "chat.workspace:";
constexpr std::string_view channel_prefix = "chat.channel:";
constexpr std::string_view category_prefix = "chat.category:";
constexpr std::string_view person_prefix = "chat.person:";
constexpr std::string_view call_prefix = "chat.call:";
constexpr std::string_view attachment_prefix = "chat.attachment:";
constexpr std::string_view reaction_prefix = "chat.reaction:";
constexpr std::string_view message_prefix = "chat.message:";

// Counted in code points by first_chars, not in bytes, so a preview is not cut inside a character.
constexpr std::size_t message_preview_chars = 72;

// Derives the kind by dropping the prefix's final colon: "chat.channel:" with id "c1" gives kind
// "chat.channel" and address "chat.channel:c1".
Resource make_resource(std::string_view prefix_or_kind, std::string const& id, std::string label)
{
    std::string kind(
        prefix_or_kind.ends_with(':') ? prefix_or_kind.substr(0, prefix_or_kind.size() - 1) : prefix_or_kind);
    Resource resource;
    resource.address = kind + ":" + id;
    resource.kind = std::move(kind);
    resource.label = std::move(label);
    return resource;
}

// `build` runs on the text handed to the action, not while the tree is built, so ids and times
// made inside it belong to that call. It must capture by value, because the action outlives the
// Snapshot it was made from.
ActionSpec text_action(std::string name, std::string label, std::string param_label, std::string placeholder,
    std::function<ChatAction(std::string const&)> build)
{
    return ActionSpec::with_text(std::move(name), std::move(label),
        TextParameter { std::move(param_label), std::move(placeholder) },
        [build = std::move(build)](std::string const& text) { return encode_action(build(text)); });
}

std::string trimmed(std::string const& text)
{
    return std::string(base::trim_unicode_space(text));
}

} // namespace

// Message lookup for one committed state of the document, sparing a search through the channels
// for each address and a count for each channel listed.
struct ResourceTree::MessageIndex {
    // The state the index was built from; it is usable only while the document reports equal
    // heads.
    std::vector<crdt::ChangeHash> heads;
    struct Place {
        // Refers to the list the index was built with. Equal heads mean equal content, so the list
        // a later request reads has the same channel at this position.
        std::size_t channel = 0; // position in the channel list
        crdt::ObjId message;
    };
    std::unordered_map<std::string, Place> messages;         // first place in channel-list order
    // Counts the messages without a parent, that is, those that are not thread replies.
    std::unordered_map<std::string, std::int64_t> top_level; // by channel id
};

namespace {

// Everything one request reads once.
struct Snapshot {
    // The document and the request are held by reference, so a Snapshot must not outlive the call
    // that made it.
    crdt::Document const& doc;
    TreeRequest const& request;
    // Null makes message lookups and counts go to the document instead; the caller sets it after
    // construction because building the index needs `channels`.
    ResourceTree::MessageIndex const* index = nullptr;
    std::vector<document::Workspace> workspaces;
    std::vector<document::Channel> channels;
    std::vector<document::Category> categories;
    std::vector<document::Person> people;

    Snapshot(crdt::Document const& document, TreeRequest const& req)
        : doc(document)
        , request(req)
        , workspaces(document::read_workspaces(document))
        , channels(document::read_channels(document))
        , categories(document::read_categories(document))
        , people(document::read_people(document))
    {
    }

    // Linear search; the pointer refers into the Snapshot's own list, and null means there is no
    // such id.
    template <typename T>
    static T const* find(std::vector<T> const& list, std::string_view id)
    {
        auto it = std::find_if(list.begin(), list.end(), [&](T const& item) { return item.id == id; });
        return it == list.end() ? nullptr : &*it;
    }

    // An author who is not in the people list is shown by the raw user id.
    std::string author_name(std::string const& user) const
    {
        auto const* person = find(people, user);
        return person ? person->name : user;
    }
};

// A name of only whitespace counts as empty, so a text channel called "  " is labelled "#
// channel".
std::string channel_label(document::Channel const& channel)
{
    std::string name = trimmed(channel.name);
    return std::string(channel.kind == document::ChannelKind::Voice ? "🔊" : "#") + " "
        + (name.empty() ? "channel" : name);
}

Resource workspace_resource(document::Workspace const& workspace)
{
    // Copied so that the lambdas below can own the id after the workspace record is gone.
    std::string ws = workspace.id;
    return make_resource(workspace_prefix, ws, workspace.name.empty() ? "Workspace" : workspace.name)
        .with_action(publish_operation("open", "Open workspace", OpenWorkspace { ws }))
        .with_action(text_action("new-channel", "New channel", "Name", "channel name…",
            [ws](std::string const& text) {
                // The channel id is made together with the name, inside the callback, so using the
                // same action twice creates two channels rather than reusing one id.
                std::string name = trimmed(text);
                return CreateChannel { ws, "", document::new_id(document::channel_id_prefix),
                    name.empty() ? "new-channel" : name, ChannelKind::Text };
            }))
        .with_action(
            text_action("new-category", "New category", "Name", "category name…", [ws](std::string const& text) {
                std::string name = trimmed(text);
                return CreateCategory { ws, document::new_id(document::category_id_prefix),
                    name.empty() ? "New Category" : name };
            }));
}

// The actions depend on whether the requesting user is among the call's members: an outsider can
// open or join, a member can open, leave or switch a setting.
Resource call_resource(Snapshot const& s, document::Channel const& channel)
{
    std::string ch = channel.id;
    std::string me = s.request.me;
    Resource call = make_resource(call_prefix, ch, "Call: " + channel_label(channel))
                        .with_action(
                            publish_operation("open", "Open call conversation", OpenChannel { channel.workspace, ch }));
    auto members = document::read_voice_members(s.doc, ch);
    auto mine = std::find_if(members.begin(), members.end(), [&](auto const& member) { return member.user == me; });
    if (mine == members.end())
        return std::move(call).with_action(publish_action("join", "Join call", JoinCall { ch, me }));

    // SetCallState carries the whole state, so each switch flips one value and repeats the other
    // two as read. For a member who is muted but not deafened, "unmute" sends muted false and
    // deafened false, while "deafen" sends muted true and deafened true. The third field is the
    // opposite of muted.
    auto state_with = [&](bool muted, bool deafened, bool audio_only) {
        return SetCallState { ch, me, !muted, muted, deafened, audio_only };
    };
    bool muted = mine->muted;
    bool deafened = mine->deafened;
    bool audio_only = mine->audio_only;
    return std::move(call)
        .with_action(publish_action("leave", "Leave call", LeaveCall { ch, me }))
        .with_action(publish_action(muted ? "unmute" : "mute", muted ? "Unmute" : "Mute",
            state_with(!muted, deafened, audio_only)))
        .with_action(publish_action(deafened ? "undeafen" : "deafen", deafened ? "Undeafen" : "Deafen",
            state_with(muted, !deafened, audio_only)))
        .with_action(publish_action(audio_only ? "enable-camera" : "audio-only",
            audio_only ? "Enable camera" : "Audio only", state_with(muted, deafened, !audio_only)));
}

Resource channel_resource(Snapshot const& s, document::Channel const& channel)
{
    std::string ch = channel.id;
    std::string me = s.request.me;
    // The post action keeps its own copy of the candidates, so mentions are matched against the
    // people known when the resource was built.
    auto candidates = mention_candidates(s.people);
    std::int64_t top_level = 0;
    // The index already holds the count; without one the document has to be counted for this
    // channel. A channel missing from the index counts as zero.
    if (s.index) {
        auto it = s.index->top_level.find(ch);
        top_level = it == s.index->top_level.end() ? 0 : it->second;
    } else {
        top_level = static_cast<std::int64_t>(document::count_top_level(s.doc, ch));
    }

    Resource resource = make_resource(channel_prefix, ch, channel_label(channel))
                            .with_action(
                                publish_operation("open", "Open conversation", OpenChannel { channel.workspace, ch }))
                            .with_action(text_action("post", "Post message", "Message", "type a message…",
                                [ch, me, candidates](std::string const& text) {
                                    // The text is passed on untrimmed, which keeps the byte
                                    // offsets from find_mentions valid for the message that is
                                    // sent.
                                    return SendMessage { ch, document::new_id(document::message_id_prefix), me,
                                        tree_now(), text, {}, {}, find_mentions(text, candidates), {} };
                                }))
                            .with_action(actions::resource::enforce_operation_type(
                                ActionSpec::with_text("attach", "Attach file",
                                    TextParameter { "File path", "/var/workspace/report.pdf" },
                                    [ch](std::string const& text) {
                                        // An import is an operation, not a document change, hence
                                        // encode_operation. The Effect type enforced around it is
                                        // the one perform_operation demands for imports; any other
                                        // type is refused there.
                                        return encode_operation(ImportAttachment { ch, text });
                                    }),
                                actions::OperationType::Effect))
                            .with_action(text_action("rename", "Rename channel", "Name", "channel name…",
                                [ch](std::string const& text) {
                                    return RenameChannel { ch, trimmed(text) };
                                }));
    // Only the action that would change the current state is offered.
    if (channel.archived)
        resource = std::move(resource).with_action(
            publish_action("unarchive", "Unarchive channel", ArchiveChannel { ch, false }));
    else
        resource = std::move(resource).with_action(
            publish_action("archive", "Archive channel", ArchiveChannel { ch, true }));
    // Carries the count taken when the resource was built, so messages that arrive before the
    // action is used are not included in it.
    resource = std::move(resource)
                   .with_action(publish_action("mark-read", "Mark as read", MarkRead { ch, me, top_level }))
                   .with_action(publish_action("delete", "Delete channel", DeleteChannel { ch }));
    // The same call is also reachable by its own address; resolve applies the same voice-only
    // condition there.
    if (channel.kind == document::ChannelKind::Voice)
        resource = std::move(resource).with_child(call_resource(s, channel));
    return resource;
}

// Has no channels as children: list_roots puts channels and categories side by side under the
// workspace.
Resource category_resource(document::Category const& category)
{
    std::string id = category.id;
    Resource resource = make_resource(category_prefix, id, category.name)
                            .with_action(
                                publish_operation("open", "Open category", OpenCategory { category.workspace, id }))
                            .with_action(text_action("rename", "Rename category", "Name", "category name…",
                                [id](std::string const& text) {
                                    return RenameCategory { id, trimmed(text) };
                                }));
    // As with archiving a channel, only the opposite of the present state is offered.
    if (category.collapsed)
        resource = std::move(resource).with_action(
            publish_action("expand", "Expand category", SetCategoryCollapsed { id, false }));
    else
        resource = std::move(resource).with_action(
            publish_action("collapse", "Collapse category", SetCategoryCollapsed { id, true }));
    return std::move(resource).with_action(publish_action("delete", "Delete category", DeleteCategory { id }));
}

Resource person_resource(document::Person const& person)
{
    return make_resource(person_prefix, person.id, person.name)
        .with_action(publish_operation("open", "Open person", OpenPerson { person.id }));
}

// A message found in a channel, with the channel it lives in.
struct Located {
    // An owned copy, whereas the channel below points into the Snapshot's list, so a Located must
    // not outlive that Snapshot.
    document::Message message;
    document::Channel const* channel = nullptr;
};

// Both routes take the first channel, in list order, that holds the id, so an address leads to the
// same channel with or without an index.
std::optional<Located> locate_message(Snapshot const& s, std::string_view id)
{
    if (s.index) {
        auto it = s.index->messages.find(std::string(id));
        if (it == s.index->messages.end())
            return std::nullopt;
        // Indexing directly is valid because index_for was given this Snapshot's channels, or
        // reused an index whose heads match.
        auto const& channel = s.channels[it->second.channel];
        return Located { document::read_message(s.doc, it->second.message, channel.id), &channel };
    }
    // Without an index the channels are searched one after another, and an unknown id costs a
    // search of them all.
    for (auto const& channel : s.channels) {
        auto found = document::find_message(s.doc, channel.id, id);
        if (found)
            return Located { document::read_message(s.doc, *found, channel.id), &channel };
    }
    return std::nullopt;
}

// Passes the parent along, so that a reply can be revealed inside its thread.
RevealMessage reveal_of(Located const& located)
{
    return RevealMessage { located.channel->workspace, located.channel->id, located.message.id,
        located.message.parent };
}

// Addressed by the id of the message that carries it, as a message has at most one attachment.
// Empty when it has none, which lets resolve return the result as it is.
std::optional<Resource> attachment_resource(Located const& located)
{
    if (!located.message.attachment)
        return std::nullopt;
    return make_resource(attachment_prefix, located.message.id, document::attachment_name(*located.message.attachment))
        .with_action(publish_operation("open-message", "Reveal shared message", reveal_of(located)));
}

// One resource per emoji on a message, labelled with the emoji and the number of users, as in "👍 ·
// 3". The address joins the message id and the emoji with a colon, which resolve splits again.
Resource reaction_resource(Snapshot const& s, Located const& located, document::ReactionGroup const& group)
{
    auto const& msg = located.message;
    std::string const& me = s.request.me;
    Resource resource = make_resource(reaction_prefix, msg.id + ":" + group.emoji,
        group.emoji + " · " + std::to_string(group.users.size()))
                            .with_action(publish_operation("open-message", "Reveal message", reveal_of(located)));
    // Decides between removing and adding, so the requesting user is not offered a reaction they
    // already gave.
    bool mine = std::find(group.users.begin(), group.users.end(), me) != group.users.end();
    if (mine)
        return std::move(resource).with_action(publish_action("remove", "Remove my reaction",
            RemoveReaction { located.channel->id, msg.id, group.emoji, me }));
    return std::move(resource).with_action(
        publish_action("add", "Add my reaction", AddReaction { located.channel->id, msg.id, group.emoji, me }));
}

std::string message_label(Snapshot const& s, document::Message const& msg)
{
    // Whitespace alone counts as no text; the label then falls back to the attachment's name, and
    // to a fixed word if there is no attachment either.
    std::string_view text = base::trim_unicode_space(msg.text);
    std::string preview;
    if (!text.empty())
        preview = first_chars(text, message_preview_chars);
    else if (msg.attachment)
        preview = first_chars(document::attachment_name(*msg.attachment), message_preview_chars);
    else
        preview = "Attachment";
    return s.author_name(msg.author) + ": " + preview;
}

// The children are the attachment, if there is one, followed by one resource per reaction group.
// Each can also be resolved alone through its own address.
Resource message_resource(Snapshot const& s, Located const& located)
{
    auto const& msg = located.message;
    std::string ch = located.channel->id;
    std::string id = msg.id;
    std::string me = s.request.me;
    Resource resource = make_resource(message_prefix, id, message_label(s, msg))
                            .with_action(publish_operation("open", "Reveal message", reveal_of(located)))
                            .with_action(text_action("edit", "Edit message", "Message", "new text…",
                                [ch, id](std::string const& text) {
                                    // The time is read when the new text is supplied, so it
                                    // records the edit and not the moment the tree was built.
                                    return EditMessage { ch, id, text, tree_now() };
                                }))
                            .with_action(text_action("react", "Add reaction", "Emoji", "👍",
                                [ch, id, me](std::string const& text) {
                                    return AddReaction { ch, id, trimmed(text), me };
                                }));
    if (msg.pinned)
        resource = std::move(resource).with_action(
            publish_action("unpin", "Unpin message", PinMessage { ch, id, false }));
    else
        resource = std::move(resource).with_action(publish_action("pin", "Pin message", PinMessage { ch, id, true }));
    resource = std::move(resource).with_action(publish_action("delete", "Delete message", DeleteMessage { ch, id }));
    if (auto attachment = attachment_resource(located))
        resource = std::move(resource).with_child(std::move(*attachment));
    for (auto const& group : msg.reactions)
        resource = std::move(resource).with_child(reaction_resource(s, located, group));
    return resource;
}

// With an empty id make_resource yields "chat.people:", so both callers replace the address with
// the plain one that resolve compares against.
Resource people_root()
{
    return make_resource(people_address, "", "People");
}

// Marking goes by action name, so the channel, category and message actions that delete must keep
// the name "delete". It runs last because an action added afterwards would be missed.
Resource finished(Resource resource)
{
    actions::resource::mark_destructive_named(resource, "delete");
    return resource;
}

// Tries the prefixes in turn; none is the start of another, so their order does not affect the
// result. An unknown prefix or id gives an empty result.
std::optional<Resource> resolve(Snapshot const& s, std::string_view address)
{
    if (address == people_address) {
        // Resolved by address, the people list comes without children; only list_roots fills it.
        Resource root = people_root();
        root.address = std::string(people_address);
        return root;
    }
    // The remainder is a view into `address`, valid while the caller's string is.
    auto rest_after = [&](std::string_view prefix) -> std::optional<std::string_view> {
        if (!address.starts_with(prefix))
            return std::nullopt;
        return address.substr(prefix.size());
    };
    if (auto id = rest_after(workspace_prefix)) {
        auto const* workspace = Snapshot::find(s.workspaces, *id);
        return workspace ? std::optional(workspace_resource(*workspace)) : std::nullopt;
    }
    if (auto id = rest_after(channel_prefix)) {
        auto const* channel = Snapshot::find(s.channels, *id);
        return channel ? std::optional(channel_resource(s, *channel)) : std::nullopt;
    }
    if (auto id = rest_after(category_prefix)) {
        auto const* category = Snapshot::find(s.categories, *id);
        return category ? std::optional(category_resource(*category)) : std::nullopt;
    }
    if (auto id = rest_after(person_prefix)) {
        auto const* person = Snapshot::find(s.people, *id);
        return person ? std::optional(person_resource(*person)) : std::nullopt;
    }
    if (auto id = rest_after(call_prefix)) {
        auto const* channel = Snapshot::find(s.channels, *id);
        // A text channel has no call, even though its id exists.
        if (!channel || channel->kind != document::ChannelKind::Voice)
            return std::nullopt;
        return call_resource(s, *channel);
    }
    if (auto id = rest_after(attachment_prefix)) {
        auto located = locate_message(s, *id);
        return located ? attachment_resource(*located) : std::nullopt;
    }
    if (auto rest = rest_after(reaction_prefix)) {
        // Splits at the first colon: "m1:👍" gives message "m1" and emoji "👍". A message id must
        // therefore contain no colon, while whatever follows the first one belongs to the emoji.
        auto colon = rest->find(':');
        if (colon == std::string_view::npos)
            return std::nullopt;
        auto located = locate_message(s, rest->substr(0, colon));
        if (!located)
            return std::nullopt;
        auto emoji = rest->substr(colon + 1);
        // The message may still exist after its last such reaction was taken back; the address
        // then resolves to nothing.
        for (auto const& group : located->message.reactions) {
            if (group.emoji == emoji)
                return reaction_resource(s, *located, group);
        }
        return std::nullopt;
    }
    if (auto id = rest_after(message_prefix)) {
        auto located = locate_message(s, *id);
        return located ? std::optional(message_resource(s, *located)) : std::nullopt;
    }
    return std::nullopt;
}

} // namespace

std::int64_t tree_now()
{
    return action_time_now(ActionBuilder::ResourceTree);
}

namespace {

std::vector<Resource> list_roots(Snapshot const& s)
{
    auto const& request = s.request;
    // Works on a copy because the Snapshot is const. Moving the current workspace to the front
    // keeps the limits below from cutting it off, and the others keep their order.
    auto workspaces = s.workspaces;
    std::stable_partition(workspaces.begin(), workspaces.end(),
        [&](auto const& workspace) { return workspace.id == request.current_workspace; });

    std::vector<Resource> roots;
    // One budget is shared by all workspaces and counts their channels and categories, but not
    // calls or people. With a limit of 5, a first workspace with 4 channels and 3 categories lists
    // the 4 channels and 1 category, and no further workspace follows.
    std::size_t budget = max_listed_children;
    std::size_t listed = 0;
    for (auto const& workspace : workspaces) {
        if (listed == max_listed_workspaces || budget == 0)
            break;
        Resource resource = workspace_resource(workspace);
        for (auto const& channel : s.channels) {
            if (budget == 0)
                break;
            if (channel.workspace != workspace.id)
                continue;
            resource = std::move(resource).with_child(channel_resource(s, channel));
            --budget;
        }
        for (auto const& category : s.categories) {
            if (budget == 0)
                break;
            if (category.workspace != workspace.id)
                continue;
            resource = std::move(resource).with_child(category_resource(category));
            --budget;
        }
        // Finished only once its children are attached, so that the whole subtree is passed for
        // marking.
        roots.push_back(finished(std::move(resource)));
        ++listed;
    }

    // Comes after the workspaces and is added even when there are no people. It has its own limit,
    // so a used-up budget does not shorten it.
    Resource people = people_root();
    people.address = std::string(people_address);
    for (std::size_t i = 0; i < s.people.size() && i < max_listed_people; ++i)
        people = std::move(people).with_child(person_resource(s.people[i]));
    roots.push_back(finished(std::move(people)));
    return roots;
}

// Applies the same finishing as the listing, so a resource reached by address has its destructive
// actions marked too.
std::optional<Resource> resolve_finished(Snapshot const& s, std::string_view address)
{
    auto resource = resolve(s, address);
    if (!resource)
        return std::nullopt;
    return finished(std::move(*resource));
}

} // namespace

// Works without an index, so each channel listed has its messages counted in the document;
// ResourceTree::roots avoids this for repeated requests.
std::vector<Resource> resource_roots(crdt::Document const& document, TreeRequest const& request)
{
    return list_roots(Snapshot(document, request));
}

std::optional<Resource> resolve_resource(crdt::Document const& document, TreeRequest const& request,
    std::string_view address)
{
    return resolve_finished(Snapshot(document, request), address);
}

// Defaulted here because MessageIndex is complete only in this source, and destroying or replacing
// an owned index needs the full type.
ResourceTree::ResourceTree() = default;
ResourceTree::~ResourceTree() = default;
ResourceTree::ResourceTree(ResourceTree&&) noexcept = default;
ResourceTree& ResourceTree::operator=(ResourceTree&&) noexcept = default;

// Returns the index for the document's present state, rebuilding it if the heads moved, or null
// while writes are pending. The pointer stays valid until the next rebuild or until the tree is
// moved from or destroyed. It replaces m_index without a lock, so calls on one tree must not
// overlap.
ResourceTree::MessageIndex const* ResourceTree::index_for(crdt::Document const& doc,
    std::vector<document::Channel> const& channels)
{
    // Reads see uncommitted writes, which the heads do not describe.
    if (doc.has_pending())
        return nullptr;
    auto heads = doc.heads();
    if (m_index && m_index->heads == heads)
        return m_index.get();
    // Filled separately and stored only when complete, so an exception on the way leaves the
    // previous index intact.
    auto index = std::make_unique<MessageIndex>();
    index->heads = std::move(heads);
    for (std::size_t c = 0; c < channels.size(); ++c) {
        // A channel without a message list still gets an entry, with a count of zero.
        auto list = document::find_message_list(doc, channels[c].id);
        std::int64_t top_level = 0;
        if (list) {
            for (auto const& item : doc.list_items(*list)) {
                auto message = document::value_object(item, crdt::ObjType::Map);
                if (!message)
                    continue;
                // try_emplace ignores an id already present, so a duplicate resolves to its first
                // place, as the channel-by-channel search would. The count below still includes
                // each copy that has no parent.
                index->messages.try_emplace(document::get_str(doc, *message, "id"),
                    MessageIndex::Place { c, *message });
                if (document::get_str(doc, *message, "parent").empty())
                    ++top_level;
            }
        }
        index->top_level.try_emplace(channels[c].id, top_level);
    }
    m_index = std::move(index);
    return m_index.get();
}

std::vector<Resource> ResourceTree::roots(crdt::Document const& document, TreeRequest const& request)
{
    // The order matters: the Snapshot reads the channels first, then the index is built from or
    // matched to that list.
    Snapshot s(document, request);
    s.index = index_for(document, s.channels);
    return list_roots(s);
}

std::optional<Resource> ResourceTree::resolve(crdt::Document const& document, TreeRequest const& request,
    std::string_view address)
{
    Snapshot s(document, request);
    s.index = index_for(document, s.channels);
    return resolve_finished(s, address);
}

} // namespace chat_actions
