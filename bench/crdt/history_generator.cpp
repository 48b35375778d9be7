/*
 * Produces a repeatable chat history by having 40 authors write on two replicas of one document,
 * which exchange changes after every few commits, so that the result holds concurrent edits as
 * well as sequential ones. generate_history first creates the channels on one replica and syncs.
 * It then appends messages, with occasional reactions and edits, each committed as its own change
 * under its author's actor. A last sync makes both replicas equal before the changes are taken
 * from the first. cached_history_file packs them into one chunk and keeps it on disk under the
 * message count.
 */
#include "bench/crdt/history_generator.h"

#include "src/platform/base/atomic_file.h"
#include "src/platform/crdt/document.h"
#include "src/platform/crdt/file_format.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace bench_crdt {

namespace {

using namespace crdt;

constexpr int channel_count = 20;
constexpr int authors = 40;
// In seconds, as the commit times are; the "ts" of a message is in milliseconds.
constexpr std::int64_t start = 1700000000;

char const* const words[] = { "the", "deploy", "is", "green", "again", "after", "we", "rolled", "back", "that",
    "config", "change", "can", "someone", "review", "my", "pull", "request", "before", "lunch", "thanks", "for",
    "quick", "fix", "on", "staging", "build", "failing", "tests", "look", "flaky", "meeting", "moved", "to", "tomorrow",
    "ok", "sounds", "good", "I'll", "check", "logs", "now", "café", "naïve", "déjà", "vu", "👍" };
char const* const emoji[] = { "👍", "🎉", "❤️", "😂", "👀", "🚀" };

// Runs in every build, unlike assert, so calls with side effects such as put may stand inside its
// argument.
void check(bool ok, char const* what)
{
    if (!ok) {
        std::fprintf(stderr, "history generator: %s failed\n", what);
        std::abort();
    }
}

// Lengths are in bytes, not characters: min 20 and spread 160 give a target of 20 to 179. Whole
// words are added until the target is reached, so the result can exceed it by up to 8 bytes.
// spread must not be zero.
std::string sentence(std::mt19937& random, std::size_t min, std::size_t spread)
{
    std::size_t target = min + random() % spread;
    std::string out;
    while (out.size() < target) {
        if (!out.empty())
            out += ' ';
        out += words[random() % std::size(words)];
    }
    return out;
}

// Bytes wrap at 256: author 39 starts with 64 + 273 = 337, stored as 0x51. As 7 is odd, the first
// byte alone already differs between all 40 authors.
ActorId author_actor(int author)
{
    ActorId actor {};
    for (std::size_t i = 0; i < actor.size(); ++i)
        actor[i] = static_cast<std::uint8_t>(0x40 + author * 7 + i * 13);
    return actor;
}

std::string channel_id(int c)
{
    return "c_" + std::to_string(c);
}

std::string user_id(int author)
{
    return "u_" + std::to_string(author);
}

// Gives nullopt for a missing key, a plain value and an object of another type alike.
std::optional<ObjId> child(Document const& doc, ObjId parent, std::string_view key, ObjType type)
{
    auto value = doc.get(parent, key);
    if (!value || !std::holds_alternative<ObjRef>(*value) || std::get<ObjRef>(*value).type != type)
        return std::nullopt;
    return std::get<ObjRef>(*value).id;
}

// Needs the channel to exist in this replica, so the second one can be used only after the first
// sync.
ObjId channel_list(Document const& doc, int channel)
{
    ObjId messages = child(doc, ObjId::root(), "messages", ObjType::Map).value();
    return child(doc, messages, channel_id(channel), ObjType::List).value();
}

// One replica: a document and the changes it made or received that the
// other replica has not been sent yet.
struct Replica {
    Document doc;
    std::vector<std::vector<std::uint8_t>> outbox;

    // Collects what was committed since the last collection (its own
    // changes and what it received; the peer drops the duplicates).
    void collect()
    {
        auto chunk = doc.save_incremental();
        if (chunk.empty())
            return;
        auto contents = decode_chunk(chunk);
        check(contents.has_value(), "reading back a chunk");
        for (auto& change : contents->changes)
            outbox.push_back(std::move(change));
    }
};

// Both sides collect before either applies. Otherwise the second outbox would also carry the
// changes just received from the first.
void sync(Replica& a, Replica& b)
{
    a.collect();
    b.collect();
    check(b.doc.apply_changes(a.outbox).has_value(), "sync to b");
    check(a.doc.apply_changes(b.outbox).has_value(), "sync to a");
    a.outbox.clear();
    b.outbox.clear();
    // What each just received counts as unsaved there: drop it from the
    // next collection's duty by saving it away now.
    (void)a.doc.save_incremental();
    (void)b.doc.save_incremental();
}

// A message near the end of a channel: reactions and edits go to recent ones.
std::optional<ObjId> recent_message(Document const& doc, int channel, std::mt19937& random)
{
    ObjId list = channel_list(doc, channel);
    std::size_t length = doc.length(list);
    // An empty list has to leave here: the modulo below would divide by zero.
    if (length == 0)
        return std::nullopt;
    // With 100 messages, back is 0 to 29 and picks index 99 down to 70; with 5 it is 0 to 4 and
    // reaches the whole list.
    std::size_t back = random() % std::min<std::size_t>(length, 30);
    auto value = doc.get(list, length - 1 - back);
    if (!value || !std::holds_alternative<ObjRef>(*value))
        return std::nullopt;
    return std::get<ObjRef>(*value).id;
}

} // namespace

std::vector<std::vector<std::uint8_t>> generate_history(int messages)
{
    // The fixed seed makes the history depend on the message count alone. Adding, removing or
    // reordering a draw changes everything generated after it.
    std::mt19937 random(20240601);
    Replica replicas[2];
    Document& first = replicas[0].doc;
    first.set_actor_id(author_actor(0));
    ObjId channels = first.put_object(ObjId::root(), "channels", ObjType::Map).value();
    ObjId lists = first.put_object(ObjId::root(), "messages", ObjType::Map).value();
    // Only the first replica creates these objects, so that both later write into the same lists
    // instead of each making its own.
    for (int c = 0; c < channel_count; ++c) {
        ObjId channel = first.put_object(channels, channel_id(c), ObjType::Map).value();
        check(first.put(channel, "name", "channel-" + std::to_string(c)).has_value(), "put name");
        check(first.put(channel, "topic", sentence(random, 20, 60)).has_value(), "put topic");
        (void)first.put_object(lists, channel_id(c), ObjType::List).value();
        first.commit("channel", start);
    }
    sync(replicas[0], replicas[1]);

    std::int64_t now = start;
    // Counts commits on both replicas together. The first commit syncs at once; after that 1 to 6
    // commits pass between syncs, and those made on different replicas in that span are
    // concurrent.
    int until_sync = 1;
    // An author stays on one replica, so no actor writes on both at once. Whatever is edited
    // through the returned document must be committed before the next call, or a change would mix
    // two authors.
    auto change_by = [&](int author) -> Document& {
        // Authors 0-19 write on one replica, 20-39 on the other.
        Document& doc = replicas[author * 2 / authors].doc;
        doc.set_actor_id(author_actor(author));
        return doc;
    };
    // One clock serves both replicas, moving 1 to 20 seconds per commit, so commit times rise even
    // between concurrent changes.
    auto commit = [&](Document& doc) {
        now += 1 + std::int64_t(random() % 20);
        doc.commit({}, now);
        if (--until_sync == 0) {
            sync(replicas[0], replicas[1]);
            until_sync = 1 + int(random() % 6);
        }
    };

    for (int i = 0; i < messages; ++i) {
        int author = int(random() % authors);
        int channel = int(random() % channel_count);
        Document& doc = change_by(author);
        ObjId list = channel_list(doc, channel);
        ObjId message = doc.insert_object(list, doc.length(list), ObjType::Map).value();
        char id[40];
        // 2 + 8 + 24 = 34 characters and the terminator fit the buffer. The index keeps ids
        // unique: author 10 and message 255 give "m_0000000a" and 24 digits ending in "ff".
        std::snprintf(id, sizeof id, "m_%08x%024x", unsigned(author), unsigned(i));
        check(doc.put(message, "id", std::string(id)).has_value(), "put id");
        check(doc.put(message, "author", user_id(author)).has_value(), "put author");
        check(doc.put(message, "ts", std::int64_t(now * 1000)).has_value(), "put ts");
        check(doc.put(message, "edited", false).has_value(), "put edited");
        ObjId text = doc.put_object(message, "text", ObjType::Text).value();
        check(doc.splice_text(text, 0, 0, sentence(random, 20, 160)).has_value(), "write text");
        commit(doc);

        // The channel is drawn anew and may still be empty on the reactor's replica; then nothing
        // is written or committed.
        if (random() % 10 < 3) {
            int reactor = int(random() % authors);
            Document& other = change_by(reactor);
            if (auto target = recent_message(other, int(random() % channel_count), random)) {
                auto reactions = child(other, *target, "reactions", ObjType::List);
                if (!reactions)
                    reactions = other.put_object(*target, "reactions", ObjType::List).value();
                ObjId reaction = other.insert_object(*reactions, other.length(*reactions), ObjType::Map).value();
                check(other.put(reaction, "emoji", std::string(emoji[random() % std::size(emoji)])).has_value(),
                    "emoji");
                check(other.put(reaction, "user", user_id(reactor)).has_value(), "user");
                commit(other);
            }
        }
        // The same author means the same replica, so the channel holds at least the message just
        // added.
        if (random() % 100 < 8) {
            Document& editor = change_by(author);
            if (auto target = recent_message(editor, channel, random)) {
                if (auto text_id = child(editor, *target, "text", ObjType::Text)) {
                    std::size_t length = editor.length(*text_id);
                    std::size_t pos = random() % (length + 1);
                    // Capped at the text's end: length 10, pos 8 and a draw of 5 remove 2. At pos
                    // == length the edit only appends.
                    std::size_t removed = std::min<std::size_t>(length - pos, random() % 6);
                    check(editor.splice_text(*text_id, pos, removed, sentence(random, 3, 12)).has_value(), "edit");
                    check(editor.put(*target, "edited", true).has_value(), "edited");
                    commit(editor);
                }
            }
        }
    }
    // Commits since the last periodic sync are still on one side only; without this the heads
    // would differ and the second replica's last changes would be lost.
    sync(replicas[0], replicas[1]);
    check(replicas[0].doc.heads() == replicas[1].doc.heads(), "replicas agree");
    return replicas[0].doc.all_changes();
}

// An existing file is returned as it is. After a change to the generator, delete the cached files,
// or the old history stays in use.
std::vector<std::uint8_t> cached_history_file(int messages, std::filesystem::path const& cache_dir)
{
    auto path = cache_dir / ("history-" + std::to_string(messages) + ".changes");
    std::ifstream in(path, std::ios::binary);
    if (in)
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
    // The views point into changes, which must live until the chunk is encoded. The atomic write
    // keeps an interrupted run from leaving a partial file for the next call to accept; if writing
    // fails, the bytes are still returned and the next call generates them again.
    auto changes = generate_history(messages);
    std::vector<std::span<std::uint8_t const>> views(changes.begin(), changes.end());
    // A chunk of changes in causal order: what every version of the engine
    // loads by replaying it.
    auto bytes = encode_chunk(ChunkKind::Snapshot, views);
    (void)base::write_file_atomically(path, bytes, { .create_parents = true });
    return bytes;
}

} // namespace bench_crdt
