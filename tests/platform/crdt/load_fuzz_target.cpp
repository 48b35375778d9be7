/*
 * Gets raw bytes into a document in one of two ways, loading them as a file or applying them as
 * changes, then puts the result through one shared check. That check reads the objects reachable
 * from the root, makes one more edit, saves, loads the saved bytes and traps unless the heads
 * agree. Input that is refused is a normal outcome here.
 */
#include "tests/platform/crdt/load_fuzz_target.h"

#include "src/platform/crdt/document.h"

#include <functional>

namespace crdt {

namespace {

void read_all(Document const& doc, ObjId obj, int depth)
{
    // Nesting comes from the input, so the recursion needs a bound of its own.
    if (depth > 64)
        return;
    auto type = doc.object_type(obj);
    if (!type)
        return;
    std::vector<Value> children;
    if (*type == ObjType::Map) {
        for (auto const& key : doc.keys(obj)) {
            // Takes all concurrent values of a key, so objects behind the ones `get` would not
            // return are walked too.
            auto all = doc.get_all(obj, key);
            children.insert(children.end(), all.begin(), all.end());
        }
    } else {
        children = doc.list_items(obj);
        (void)doc.text(obj);
    }
    for (Value const& child : children) {
        if (auto const* ref = std::get_if<ObjRef>(&child))
            read_all(doc, ref->id, depth + 1);
    }
}

void read_save_and_reload(Document& doc)
{
    read_all(doc, ObjId::root(), 0);
    (void)doc.put(ObjId::root(), "fuzz", std::int64_t(1));
    auto saved = doc.save();
    auto again = Document::load(saved);
    // A document that was accepted must load from its own save; the trap makes a failure count as
    // a crash.
    if (!again || again->document.heads() != doc.heads())
        __builtin_trap();
}

} // namespace

void fuzz_changes(std::uint8_t const* data, std::size_t size)
{
    Document doc(ActorId { 1 });
    ObjId list = doc.put_object(ObjId::root(), "l", ObjType::List).value();
    ObjId text = doc.put_object(ObjId::root(), "t", ObjType::Text).value();
    (void)doc.insert(list, 0, std::int64_t(1));
    (void)doc.splice_text(text, 0, 0, "abc");
    doc.commit({}, 0);
    // Starts with one empty change, so `back()` is valid from the first byte and for empty input.
    std::vector<std::vector<std::uint8_t>> changes(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (i + 2 < size && data[i] == 0xFF && data[i + 1] == 0x00 && data[i + 2] == 0xFF) {
            changes.emplace_back();
            // Together with the loop's own step this passes all three marker bytes: 01 FF 00 FF 02
            // gives the changes {01} and {02}.
            i += 2;
            continue;
        }
        changes.back().push_back(data[i]);
    }
    (void)doc.apply_changes(changes);
    read_save_and_reload(doc);
}

void fuzz_load(std::uint8_t const* data, std::size_t size)
{
    auto loaded = Document::load(std::span(data, size));
    if (!loaded)
        return;
    read_save_and_reload(loaded->document);
}

} // namespace crdt
