/*
 * Fills a document with fixed demo records and moves demo attachment references from an older key
 * to the current one. Constant tables describe the people, workspaces, categories, channels and
 * call members, small builder functions make the messages, and seed_demo writes them from parents
 * to children. Rows refer to each other by plain string ids, so an id changed in one table has to
 * change wherever it is used. fix_demo_attachments does not use the tables; it works on whatever
 * messages the document already holds. Both can be called again: the first stops at the seeded
 * flag, the second no longer finds the references it has moved.
 */
#include "src/document/demo_seed.h"

#include "src/document/access.h"
#include "src/document/message_mutations.h"
#include "src/document/presence_mutations.h"
#include "src/document/readers.h"
#include "src/document/structure_mutations.h"

#include <vector>

namespace document {

namespace {

// The text fields point at string literals, which lets the whole table be constexpr.
struct DemoPerson {
    char const* id;
    char const* name;
    char const* initials;
    std::int64_t color_idx;
    PersonStatus status;
};

constexpr DemoPerson demo_people[] = {
    { "u_me", "You", "YU", 0, PersonStatus::Online },
    { "u_nila", "Nila Brandt", "NB", 1, PersonStatus::Online },
    { "u_wren", "Wren Falk", "WF", 2, PersonStatus::Idle },
    { "u_kaia", "Kaia Lund", "KL", 3, PersonStatus::Online },
    { "u_jory", "Jory Vance", "JV", 5, PersonStatus::Dnd },
    { "u_pell", "Pell Marsh", "PM", 6, PersonStatus::Offline },
};

struct DemoWorkspace {
    char const* id;
    char const* name;
    char const* glyph;
    std::int64_t color_idx;
    std::int64_t order;
};

constexpr DemoWorkspace demo_workspaces[] = {
    { "ws_acme", "Acme Design", "AD", 0, 0 },
    { "ws_vuma", "Vuma Core", "VC", 1, 1 },
    { "ws_jam", "Weekend Jam", "WJ", 3, 2 },
};

struct DemoCategory {
    char const* id;
    char const* workspace;
    char const* name;
    // Counted from 0 within one workspace: "Channels" is 0 and "Voice" is 1 under ws_acme, and
    // ws_vuma starts at 0 again.
    std::int64_t order;
};

constexpr DemoCategory demo_categories[] = {
    { "cat_acme_main", "ws_acme", "Channels", 0 },
    { "cat_acme_voice", "ws_acme", "Voice", 1 },
    { "cat_vuma_eng", "ws_vuma", "Engineering", 0 },
    { "cat_vuma_voice", "ws_vuma", "Voice", 1 },
    { "cat_jam_main", "ws_jam", "Hangout", 0 },
};

struct DemoChannel {
    char const* id;
    char const* workspace;
    // Has to be a category of the workspace named just above, as in c_kernel with ws_vuma and
    // cat_vuma_eng. The two are written separately and not compared here.
    char const* category;
    char const* name;
    char const* topic;
    ChannelKind kind;
    // Counted per category, not per workspace, so c_general and c_standup both have 0 inside
    // ws_acme.
    std::int64_t order;
};

constexpr DemoChannel demo_channels[] = {
    { "c_general", "ws_acme", "cat_acme_main", "general", "Company-wide announcements", ChannelKind::Text, 0 },
    { "c_crit", "ws_acme", "cat_acme_main", "design-crit", "Share work, get sharp feedback", ChannelKind::Text, 1 },
    { "c_frontend", "ws_acme", "cat_acme_main", "frontend", "ui toolkit + app shells", ChannelKind::Text, 2 },
    { "c_random", "ws_acme", "cat_acme_main", "random", "Off-topic & watercooler", ChannelKind::Text, 3 },
    { "c_standup", "ws_acme", "cat_acme_voice", "Daily Standup", "", ChannelKind::Voice, 0 },
    { "c_huddle", "ws_acme", "cat_acme_voice", "Design Huddle", "", ChannelKind::Voice, 1 },
    { "c_kernel", "ws_vuma", "cat_vuma_eng", "kernel", "bootc + immutable base", ChannelKind::Text, 0 },
    { "c_compositor", "ws_vuma", "cat_vuma_eng", "compositor", "2D clusters & sandboxing", ChannelKind::Text, 1 },
    { "c_fssync", "ws_vuma", "cat_vuma_eng", "fs-sync", "tree projection + on-demand hydration", ChannelKind::Text, 2 },
    { "c_releases", "ws_vuma", "cat_vuma_eng", "releases", "ship logs", ChannelKind::Text, 3 },
    { "c_warroom", "ws_vuma", "cat_vuma_voice", "War Room", "", ChannelKind::Voice, 0 },
    { "c_ideas", "ws_jam", "cat_jam_main", "ideas", "weekend hacks", ChannelKind::Text, 0 },
    { "c_music", "ws_jam", "cat_jam_main", "music", "now playing", ChannelKind::Text, 1 },
};

struct DemoCallMember {
    char const* user;
    // A row names just the flags it turns on; the others keep the defaults of CallFlags.
    CallFlags flags;
};

constexpr DemoCallMember demo_call[] = {
    { "u_nila", { .talking = true } },
    { "u_wren", { .muted = true } },
    { "u_kaia", { .audio_only = true } },
};

// Has to name a Voice row of demo_channels, and the users in demo_call have to be rows of
// demo_people.
constexpr std::string_view demo_call_channel = "c_huddle";
constexpr std::string_view crit_channel = "c_crit";
constexpr std::string_view general_channel = "c_general";

// The demo notes file: a 13-byte stem naming the media transport, then ".md".
constexpr char const* transport_notes_stem = "quic-media-v0";

// Makes one entry per user, all with the same emoji: two users give two Reaction records, not one
// record with a count.
std::vector<Reaction> reactions(char const* emoji, std::initializer_list<char const*> users)
{
    std::vector<Reaction> out;
    for (char const* user : users)
        out.push_back(Reaction { emoji, user });
    return out;
}

// Joins reaction lists of different emoji. The left list is taken by value and extended, so its
// entries come first: three hearts plus one flame give four entries in that order.
std::vector<Reaction> operator+(std::vector<Reaction> a, std::vector<Reaction> const& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Fills the fields every demo message needs. Reactions, attachments, history and parent keep their
// defaults until the caller sets them on the result.
NewMessage text_message(char const* author, std::int64_t ts, char const* text)
{
    NewMessage message;
    message.author = author;
    message.ts = ts;
    message.text = text;
    return message;
}

// Pairs a message with an id known in advance, which lets the thread replies name "m_concept" as
// their parent.
struct FixedMessage {
    char const* id;
    NewMessage message;
};

// Builds the top-level conversation. The entries are in rising ts order and are appended one by
// one, so the order here becomes the order in the channel's list.
std::vector<FixedMessage> crit_messages()
{
    std::vector<FixedMessage> out;

    NewMessage open = text_message("u_nila", 1782471840,
        "Morning! Pushed the new call overlay mock — pulling tiles into a 2x2 grid reads way calmer than the old "
        "filmstrip.");
    open.reactions = reactions("🎉", { "u_me", "u_wren" });
    out.push_back({ "m_open", std::move(open) });

    NewMessage frame = text_message("u_nila", 1782471900,
        "Here's the frame — the host tile keeps the live camera, everyone else collapses to chips when they're "
        "audio-only.");
    // The reference is a demo name, not a 64-digit content key. It can be stored because
    // insert_message does not run the attachment checks of validate_send_message.
    frame.attachment = ImageAttachment { "call-overlay-v3.png", "vuma-demo://call-grid", 640, 360 };
    frame.reactions = reactions("❤️", { "u_me", "u_kaia", "u_wren" }) + reactions("🔥", { "u_jory" });
    out.push_back({ "m_concept", std::move(frame) });

    out.push_back({ "m_me1",
        text_message("u_me", 1782472140,
            "Love it. One ask: can the 'follow the host' affordance live on the host tile itself instead of the "
            "controls bar?") });

    NewMessage wren = text_message("u_wren", 1782472560,
        "+1 — and we should read every colour from the OS theme so it matches whatever the cluster is themed to.");
    wren.reactions = reactions("👍", { "u_me", "u_nila" });
    out.push_back({ "m_wren", std::move(wren) });

    NewMessage jory = text_message("u_jory", 1782473400, "Dropping the transport notes here so they don't get lost.");
    // File name and reference come from the same stem, giving "quic-media-v0.md" and
    // "demo:quic-media-v0", so the two cannot drift apart.
    jory.attachment = FileAttachment { std::string(transport_notes_stem) + ".md",
        std::string("demo:") + transport_notes_stem, 18944 };
    out.push_back({ "m_jory", std::move(jory) });

    NewMessage clip = text_message("u_kaia", 1782473760,
        "Screen recording of the tile-promotion motion — this is the feel I'm after:");
    clip.attachment = VideoAttachment { "tile-promotion.webm", "demo:tile-promotion", 1280, 720, 6815744 };
    clip.reactions = reactions("🔥", { "u_me", "u_nila" });
    out.push_back({ "m_clip", std::move(clip) });

    NewMessage kaia = text_message("u_kaia", 1782475140,
        "Wired the screen-share stage — whoever presents gets a big featured tile and everyone else drops to the "
        "filmstrip "
        "beneath it. Reads really cleanly.");
    // Flag and history are set together, the shape edit_message leaves behind: the current text in
    // the message and the earlier wording in a history entry.
    kaia.edited = true;
    kaia.history.push_back(HistoryEntry { 1782475020,
        "Wired up screen-share — the presenter gets a featured tile, everyone else goes to a filmstrip." });
    kaia.reactions = reactions("🚀", { "u_me", "u_nila", "u_wren", "u_jory" }) + reactions("👀", { "u_pell" });
    out.push_back({ "m_kaia", std::move(kaia) });

    out.push_back({ "m_me2",
        text_message("u_me", 1782475320, "That's the one. Starting a huddle to walk through the grid — jump in.") });
    return out;
}

// Builds the thread under "m_concept". The replies are added after the whole conversation although
// their ts values fall inside it: 1782472020 lies between m_concept at 1782471900 and m_me1 at
// 1782472140. List order is therefore not time order in this channel.
std::vector<NewMessage> concept_replies()
{
    std::vector<NewMessage> out;
    out.push_back(text_message("u_wren", 1782472020, "Should the chips show a mic-level ring when someone's talking?"));
    out.push_back(
        text_message("u_nila", 1782472080, "Yeah — a thin accent ring that pulses. I'll spec the motion token."));
    // Applies to the reply pushed just before, so this line has to stay ahead of the next
    // push_back.
    out.back().reactions = reactions("👍", { "u_me" });
    out.push_back(text_message("u_me", 1782472200, "Perfect, that keeps the audio-only state legible."));
    // Iterates by non-const reference so that the parent is set on the stored replies and not on
    // copies.
    for (NewMessage& reply : out)
        reply.parent = "m_concept";
    return out;
}

NewMessage welcome_message()
{
    NewMessage welcome = text_message("u_pell", 1782464400,
        "Welcome to Acme Design on Vuma 👋 Channels relate to the workspace you're standing in — switch workspaces from "
        "the rail on the left.");
    welcome.reactions = reactions("👋", { "u_me", "u_nila", "u_wren" });
    return welcome;
}

constexpr std::string_view demo_scheme = "vuma-demo://";
constexpr std::size_t max_demo_path_bytes = 256;

} // namespace

Result<void> seed_demo(crdt::Document& doc)
{
    if (is_seeded(doc))
        return {};
    // Because the flag is written before the content, a rejected write further down leaves it set,
    // and a later call on that document returns at the check above instead of resuming.
    TRY(put_if_changed(doc, crdt::ObjId::root(), root_key::seeded, true));

    // From here on parents are written before the records that name them: workspaces, then
    // categories, then channels.
    for (DemoPerson const& person : demo_people)
        TRY(upsert_user(doc, person.id, person.name, person.initials, person.color_idx, person.status));
    for (DemoWorkspace const& workspace : demo_workspaces)
        TRY(upsert_workspace(doc, workspace.id, workspace.name, workspace.glyph, workspace.color_idx, workspace.order));
    for (DemoCategory const& category : demo_categories)
        TRY(upsert_category(doc, category.id, category.workspace, category.name, category.order));
    for (DemoChannel const& channel : demo_channels)
        TRY(upsert_channel(doc, channel.id, channel.workspace, channel.category, channel.name, channel.topic,
            channel.kind, channel.order));

    for (DemoCallMember const& member : demo_call) {
        // The user joins the channel first, then gets the flags that describe their state in the
        // call.
        TRY(add_voice_member(doc, demo_call_channel, member.user));
        TRY(set_call_state(doc, demo_call_channel, member.user, member.flags));
    }

    // The vector returned by the call lives until the loop ends, so the references into it stay
    // valid.
    for (FixedMessage const& fixed : crit_messages())
        TRY(insert_message(doc, crit_channel, fixed.id, fixed.message));
    // Replies get random ids from post_message, since no other demo record refers to them.
    for (NewMessage const& reply : concept_replies())
        TRY(post_message(doc, crit_channel, reply));
    TRY(post_message(doc, general_channel, welcome_message()));
    return {};
}

Result<void> fix_demo_attachments(crdt::Document& doc)
{
    auto messages = get_map(doc, crdt::ObjId::root(), root_key::messages);
    // Only attachments written before "blob" existed hold "path": a document
    // that never had the key needs no walk over all its messages.
    if (!messages || !doc.may_have_key("path"))
        return {};
    // Matches are collected first and written after the walk, so no list is changed while it is
    // being read.
    std::vector<std::pair<crdt::ObjId, std::string>> noted;
    for (auto const& [channel, value] : doc.map_entries(*messages)) {
        // Entries of an unexpected type are skipped, not reported: a channel value that is no
        // list, an item that is no map, a message without an attachment.
        auto list = value_object(value, crdt::ObjType::List);
        if (!list)
            continue;
        for (auto const& item : doc.list_items(*list)) {
            auto message = value_object(item, crdt::ObjType::Map);
            auto attachment = message ? get_map(doc, *message, "attachment") : std::nullopt;
            if (!attachment)
                continue;
            std::string path = get_str(doc, *attachment, "path");
            if (path.size() <= max_demo_path_bytes && path.starts_with(demo_scheme))
                noted.emplace_back(*attachment, std::move(path));
        }
    }
    for (auto& [attachment, path] : noted) {
        // The new key is written before the old one is removed, so a rejected write here leaves
        // the reference still readable under "path".
        TRY(put_if_changed(doc, attachment, "blob", std::move(path)));
        TRY(remove_key(doc, attachment, "path"));
    }
    return {};
}

} // namespace document
