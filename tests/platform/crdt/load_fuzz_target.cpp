#include "tests/platform/crdt/load_fuzz_target.h"

#include "src/platform/crdt/document.h"

#include <functional>

namespace crdt {

namespace {

void read_all(Document const& doc, ObjId obj, int depth)
{
    if (depth > 64)
        return;
    auto type = doc.object_type(obj);
    if (!type)
        return;
    std::vector<Value> children;
    if (*type == ObjType::Map) {
        for (auto const& key : doc.keys(obj)) {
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

} // namespace

void fuzz_load(std::uint8_t const* data, std::size_t size)
{
    auto loaded = Document::load(std::span(data, size));
    if (!loaded)
        return;
    Document& doc = loaded->document;
    read_all(doc, ObjId::root(), 0);
    (void)doc.put(ObjId::root(), "fuzz", std::int64_t(1));
    auto saved = doc.save();
    auto again = Document::load(saved);
    if (!again || again->document.heads() != doc.heads())
        __builtin_trap();
}

} // namespace crdt
