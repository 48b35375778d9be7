#include "src/platform/crdt/history.h"

#include "src/platform/crdt/byte_io.h"
#include "src/platform/crdt/file_format.h"
#include "src/platform/crdt/prefault.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace crdt {

namespace {

// A History chunk holds up to about this many plain bytes of changes: a peer
// that lacks the last few changes costs the decoding of one such chunk, not
// of the whole history.
constexpr std::size_t segment_plain_bytes = 4 << 20;
// A save compresses its new changes together with the last chunk when that
// is smaller than this, so that saves after a few changes each do not leave
// a trail of tiny chunks; recompressing it costs little.
constexpr std::size_t merge_below_bytes = 512 << 10;
// Counters stay far from overflow so that start op + width never wraps.
constexpr std::uint64_t max_counter = std::uint64_t(1) << 62;

std::uint64_t table_key(ChangeHash const& hash)
{
    std::uint64_t key;
    std::memcpy(&key, hash.data(), sizeof key);
    return key;
}

} // namespace

struct History::Segment {
    std::vector<std::uint8_t> owned;      // the chunk, when this history made or copied it
    std::shared_ptr<void const> borrowed; // otherwise what keeps the loaded bytes alive
    std::span<std::uint8_t const> chunk;  // the whole History chunk, as saved
    std::size_t first = 0;                // index of its first change
    std::size_t count = 0;
    std::size_t meta_offset = 0; // the metadata frame within `chunk`
    std::size_t meta_size = 0;
    std::uint64_t meta_plain = 0;
    std::size_t changes_offset = 0; // the changes frame within `chunk`
    std::uint64_t changes_plain = 0;

    std::span<std::uint8_t const> meta() const { return chunk.subspan(meta_offset, meta_size); }

    std::optional<std::vector<std::vector<std::uint8_t>>> changes() const
    {
        auto frame = chunk.subspan(changes_offset);
        auto changes = read_changes_frame(frame, changes_plain);
        if (!changes || changes->size() != count)
            return std::nullopt;
        return changes;
    }
};

std::optional<std::size_t> History::index_of(ChangeHash const& hash) const
{
    materialize();
    if (m_table.empty())
        return std::nullopt;
    std::size_t mask = m_table.size() - 1;
    for (std::size_t at = table_key(hash) & mask;; at = (at + 1) & mask) {
        std::uint32_t entry = m_table[at];
        if (entry == 0)
            return std::nullopt;
        if (m_changes[entry - 1].hash == hash)
            return entry - 1;
    }
}

void History::index_insert(std::uint32_t position)
{
    if (m_changes.size() * 2 > m_table.size()) {
        rebuild_index();
        return;
    }
    place_in_index(position);
}

void History::place_in_index(std::uint32_t position) const
{
    std::size_t mask = m_table.size() - 1;
    std::size_t at = table_key(m_changes[position].hash) & mask;
    while (m_table[at] != 0)
        at = (at + 1) & mask;
    m_table[at] = position + 1;
}

void History::rebuild_index() const
{
    // Room for the history to double before the next rebuild.
    std::size_t capacity = 1024;
    while (capacity < m_changes.size() * 4)
        capacity *= 2;
    std::vector<std::uint32_t> table;
    table.reserve(capacity);
    prefault(table.data(), capacity * sizeof(std::uint32_t));
    table.assign(capacity, 0);
    m_table.swap(table);
    for (std::uint32_t i = 0; i < m_changes.size(); ++i)
        place_in_index(i);
}

StoredChange const& History::at(std::size_t index) const
{
    materialize();
    return m_changes[index];
}

std::vector<ChangeHash> History::deps(std::size_t index) const
{
    materialize();
    StoredChange const& change = m_changes[index];
    std::vector<ChangeHash> hashes;
    hashes.reserve(change.dep_count);
    for (std::uint32_t i = 0; i < change.dep_count; ++i)
        hashes.push_back(m_changes[m_deps[change.first_dep + i]].hash);
    return hashes;
}

std::uint64_t History::last_seq(std::uint32_t actor) const
{
    return actor < m_progress.size() ? m_progress[actor].seq : 0;
}

std::uint64_t History::last_op(std::uint32_t actor) const
{
    return actor < m_progress.size() ? m_progress[actor].op : 0;
}

std::uint64_t History::max_op() const
{
    std::uint64_t max = 0;
    for (ActorProgress const& progress : m_progress)
        max = std::max(max, progress.op);
    return max;
}

void History::add_meta(ChangeMeta change, std::span<std::uint32_t const> dep_indices)
{
    for (std::uint32_t dep : dep_indices) {
        ChangeHash const& hash = hash_at(dep);
        auto it = std::lower_bound(m_heads.begin(), m_heads.end(), hash);
        if (it != m_heads.end() && *it == hash)
            m_heads.erase(it);
    }
    m_heads.insert(std::lower_bound(m_heads.begin(), m_heads.end(), change.hash), change.hash);
    if (change.actor >= m_progress.size())
        m_progress.resize(change.actor + 1);
    ActorProgress& progress = m_progress[change.actor];
    progress.seq = std::max(progress.seq, change.seq);
    progress.op = std::max(progress.op, change.start_op + change.op_count - 1);

    StoredChange stored;
    stored.hash = change.hash;
    stored.seq = change.seq;
    stored.start_op = change.start_op;
    stored.op_count = change.op_count;
    stored.time = change.time;
    stored.message = std::move(change.message);
    stored.actor = change.actor;
    stored.first_dep = static_cast<std::uint32_t>(m_deps.size());
    stored.dep_count = static_cast<std::uint32_t>(dep_indices.size());
    m_deps.insert(m_deps.end(), dep_indices.begin(), dep_indices.end());
    m_changes.push_back(std::move(stored));
    // While the first changes' metadata is not read, there is no index yet:
    // reading it builds one of every change.
    if (m_lazy == 0)
        index_insert(static_cast<std::uint32_t>(m_changes.size() - 1));
}

void History::add(ChangeMeta change, std::span<ChangeHash const> deps, std::vector<std::uint8_t> bytes)
{
    std::uint32_t indices[8];
    std::vector<std::uint32_t> many;
    std::span<std::uint32_t> dep_indices;
    if (deps.size() <= std::size(indices))
        dep_indices = std::span(indices, deps.size());
    else {
        many.resize(deps.size());
        dep_indices = many;
    }
    for (std::size_t i = 0; i < deps.size(); ++i) {
        std::optional<std::size_t> index;
        if (m_lazy > 0) {
            // A new change names the heads: changes added since the load
            // (most likely the last one) or those the load found.
            for (std::size_t k = m_changes.size(); k-- > 0 && !index;) {
                if (m_changes[k].hash == deps[i])
                    index = m_lazy + k;
            }
            for (auto const& [tip, hash] : m_lazy_tips) {
                if (!index && hash == deps[i])
                    index = tip;
            }
        }
        if (!index)
            index = index_of(deps[i]);
        if (!index)
            base::stop("crdt: a change added before its deps");
        dep_indices[i] = static_cast<std::uint32_t>(*index);
    }
    add_meta(std::move(change), dep_indices);
    m_loose.push_back(std::move(bytes));
}

std::vector<std::size_t> History::missing_from(std::span<ChangeHash const> their_heads) const
{
    materialize();
    std::vector<bool> known(m_changes.size(), false);
    std::vector<std::size_t> stack;
    for (ChangeHash const& head : their_heads) {
        auto index = index_of(head);
        if (index && !known[*index]) {
            known[*index] = true;
            stack.push_back(*index);
        }
    }
    while (!stack.empty()) {
        StoredChange const& change = m_changes[stack.back()];
        stack.pop_back();
        for (std::uint32_t i = 0; i < change.dep_count; ++i) {
            std::uint32_t dep = m_deps[change.first_dep + i];
            if (!known[dep]) {
                known[dep] = true;
                stack.push_back(dep);
            }
        }
    }
    std::vector<std::size_t> missing;
    for (std::size_t i = 0; i < m_changes.size(); ++i) {
        if (!known[i])
            missing.push_back(i);
    }
    return missing;
}

std::optional<std::vector<std::vector<std::uint8_t>>> History::bytes_of(std::span<std::size_t const> indices) const
{
    std::vector<std::vector<std::uint8_t>> out;
    out.reserve(indices.size());
    std::size_t i = 0;
    while (i < indices.size()) {
        std::size_t index = indices[i];
        if (index >= m_sealed) {
            out.push_back(m_loose[index - m_sealed]);
            ++i;
            continue;
        }
        auto segment = std::upper_bound(m_segments.begin(), m_segments.end(), index,
            [](std::size_t value, auto const& s) { return value < s->first; });
        Segment const& found = **(segment - 1);
        auto changes = found.changes();
        if (!changes)
            return std::nullopt;
        for (; i < indices.size() && indices[i] < found.first + found.count; ++i)
            out.push_back(std::move((*changes)[indices[i] - found.first]));
    }
    return out;
}

std::optional<std::vector<std::vector<std::uint8_t>>> History::bytes_from(std::size_t first) const
{
    std::vector<std::size_t> indices;
    indices.reserve(size() - std::min(first, size()));
    for (std::size_t i = first; i < size(); ++i)
        indices.push_back(i);
    return bytes_of(indices);
}

std::vector<std::span<std::uint8_t const>> History::seal(ActorTable const& actors)
{
    auto spans = [&] {
        std::vector<std::span<std::uint8_t const>> chunks;
        for (auto const& segment : m_segments)
            chunks.emplace_back(segment->chunk);
        return chunks;
    };
    if (m_loose.empty())
        return spans();

    // The deps the new chunk names by hash must be at hand without reading
    // the first changes' metadata, which would move what is written below.
    for (std::size_t i = m_sealed; i < size(); ++i) {
        StoredChange const& change = m_changes[i - m_lazy];
        for (std::uint32_t k = 0; k < change.dep_count; ++k) {
            if (!hash_at_hand(m_deps[change.first_dep + k]))
                materialize();
        }
    }
    std::size_t first = m_sealed;
    std::vector<std::vector<std::uint8_t>> bytes = std::move(m_loose);
    m_loose.clear();
    // (A chunk whose changes' metadata is not read stays as it is.)
    if (!m_segments.empty() && m_segments.back()->first >= m_lazy
        && m_segments.back()->chunk.size() < merge_below_bytes) {
        if (auto earlier = m_segments.back()->changes()) {
            first = m_segments.back()->first;
            m_segments.pop_back();
            earlier->insert(earlier->end(), std::make_move_iterator(bytes.begin()),
                std::make_move_iterator(bytes.end()));
            bytes = std::move(*earlier);
        }
    }

    std::size_t begin = 0;
    while (begin < bytes.size()) {
        std::size_t end = begin;
        std::size_t plain = 0;
        while (end < bytes.size() && (end == begin || plain + bytes[end].size() <= segment_plain_bytes))
            plain += bytes[end++].size();

        // What each change is, apart from its ops.
        std::size_t const base = first + begin;
        std::vector<std::int64_t> local(actors.size(), -1);
        std::vector<std::uint32_t> order;
        for (std::size_t i = base; i < first + end; ++i) {
            std::uint32_t actor = m_changes[i - m_lazy].actor;
            if (local[actor] < 0) {
                local[actor] = static_cast<std::int64_t>(order.size());
                order.push_back(actor);
            }
        }
        ByteWriter meta;
        meta.bytes().reserve((end - begin) * 56 + order.size() * 16 + 16);
        meta.varint(order.size());
        for (std::uint32_t actor : order)
            meta.raw(actors.at(actor));
        meta.varint(end - begin);
        std::int64_t time = 0;
        for (std::size_t i = base; i < first + end; ++i) {
            StoredChange const& change = m_changes[i - m_lazy];
            meta.raw(change.hash);
            meta.varint(static_cast<std::uint64_t>(local[change.actor]));
            meta.varint(change.seq);
            meta.varint(change.start_op);
            meta.varint(change.op_count);
            meta.zigzag(change.time - time);
            time = change.time;
            meta.string(change.message);
            meta.varint(change.dep_count);
            for (std::uint32_t k = 0; k < change.dep_count; ++k) {
                std::uint32_t dep = m_deps[change.first_dep + k];
                // Deps inside the chunk by how far back they are; deps before
                // it by hash, so that every chunk reads on its own.
                if (dep >= base) {
                    meta.varint(i - dep);
                } else {
                    meta.varint(0);
                    meta.raw(hash_at(dep));
                }
            }
        }
        std::vector<std::uint8_t> packed_meta;
        std::span<std::uint8_t const> meta_piece = meta.bytes();
        compress_frame(std::span(&meta_piece, 1), packed_meta);

        auto segment = std::make_shared<Segment>();
        std::vector<std::uint8_t>& chunk = segment->owned;
        chunk.reserve(chunk_header_size + 16 + packed_meta.size() + plain / 3 + 4096);
        chunk.resize(chunk_header_size);
        ByteWriter fields;
        fields.varint(meta.bytes().size());
        fields.varint(packed_meta.size());
        chunk.insert(chunk.end(), fields.bytes().begin(), fields.bytes().end());
        segment->meta_offset = chunk.size();
        segment->meta_size = packed_meta.size();
        segment->meta_plain = meta.bytes().size();
        chunk.insert(chunk.end(), packed_meta.begin(), packed_meta.end());
        std::vector<std::span<std::uint8_t const>> views;
        views.reserve(end - begin);
        for (std::size_t i = begin; i < end; ++i)
            views.emplace_back(bytes[i]);
        auto changes = changes_payload(views);
        fields.bytes().clear();
        fields.varint(changes.size());
        chunk.insert(chunk.end(), fields.bytes().begin(), fields.bytes().end());
        segment->changes_offset = chunk.size();
        segment->changes_plain = changes.size();
        std::span<std::uint8_t const> changes_piece = changes;
        compress_frame(std::span(&changes_piece, 1), chunk);
        finish_chunk(chunk, ChunkKind::History, meta.bytes().size() + changes.size());
        segment->chunk = chunk;
        segment->first = base;
        segment->count = end - begin;
        m_segments.push_back(std::move(segment));
        begin = end;
    }
    m_sealed = size();
    return spans();
}

namespace {

// A dep as a History chunk names it: by how far back it is within the
// chunk, or (back 0) by hash.
struct DepRef {
    std::uint64_t back = 0;
    ChangeHash hash {};
};

// Reads the metadata frame of a History chunk (plain), handing each change
// and its deps to `visit`, which returns false to stop. Authors are
// interned into `actors`. False when the frame is malformed or `visit`
// refused a change.
template <typename Visit>
bool parse_meta(std::span<std::uint8_t const> plain, ActorTable& actors, Visit&& visit)
{
    ByteReader in(plain);
    std::uint64_t actor_count = in.varint();
    if (!in.ok() || actor_count > in.remaining() / 16)
        return false;
    std::vector<std::uint32_t> local;
    local.reserve(actor_count);
    for (std::uint64_t i = 0; i < actor_count; ++i) {
        ActorId actor;
        auto raw = in.raw(actor.size());
        std::copy(raw.begin(), raw.end(), actor.begin());
        local.push_back(actors.intern(actor));
    }
    std::uint64_t count = in.varint();
    // Each change takes at least its hash and six bytes.
    if (!in.ok() || count == 0 || count > in.remaining() / 38)
        return false;
    std::int64_t time = 0;
    std::vector<DepRef> deps;
    for (std::uint64_t i = 0; i < count; ++i) {
        ChangeMeta change;
        auto hash = in.raw(32);
        std::copy(hash.begin(), hash.end(), change.hash.begin());
        std::uint64_t actor = in.varint();
        change.seq = in.varint();
        change.start_op = in.varint();
        change.op_count = in.varint();
        time += in.zigzag();
        change.time = time;
        change.message = in.string();
        std::uint64_t dep_count = in.varint();
        if (!in.ok() || actor >= local.size() || dep_count > in.remaining())
            return false;
        change.actor = local[actor];
        deps.clear();
        for (std::uint64_t k = 0; k < dep_count; ++k) {
            DepRef dep;
            dep.back = in.varint();
            // In the chunk, and never the change itself.
            if (dep.back > i)
                return false;
            if (dep.back == 0) {
                auto raw = in.raw(32);
                std::copy(raw.begin(), raw.end(), dep.hash.begin());
            }
            deps.push_back(dep);
        }
        if (!in.ok() || !visit(std::move(change), std::span<DepRef const>(deps)))
            return false;
    }
    return in.ok() && in.at_end();
}

} // namespace

ChangeHash const& History::hash_at(std::size_t index) const
{
    if (index >= m_lazy)
        return m_changes[index - m_lazy].hash;
    for (auto const& [tip, hash] : m_lazy_tips) {
        if (tip == index)
            return hash;
    }
    materialize();
    return m_changes[index].hash;
}

bool History::hash_at_hand(std::size_t index) const
{
    return index >= m_lazy
        || std::any_of(m_lazy_tips.begin(), m_lazy_tips.end(), [&](auto const& tip) { return tip.first == index; });
}

void History::materialize() const
{
    if (m_lazy == 0)
        return;
    // Rebuilt from the chunks: the changes read at load, then those added
    // since, whose deps already name changes by index.
    std::vector<StoredChange> changes;
    changes.reserve(m_lazy + m_changes.size());
    prefault(changes.data(), m_lazy * sizeof(StoredChange));
    std::vector<std::uint32_t> deps;
    // Deps named by hash, resolved once every change is indexed.
    std::vector<std::pair<std::size_t, ChangeHash>> by_hash;
    std::vector<std::uint8_t> plain;
    ActorTable& actors = *m_actors;
    for (auto const& segment : m_segments) {
        if (segment->first >= m_lazy)
            break;
        std::size_t const base = changes.size();
        bool read = decompress_frame(segment->meta(), segment->meta_plain, plain)
            && parse_meta(plain, actors, [&](ChangeMeta&& change, std::span<DepRef const> refs) {
                   StoredChange stored;
                   stored.hash = change.hash;
                   stored.seq = change.seq;
                   stored.start_op = change.start_op;
                   stored.op_count = change.op_count;
                   stored.time = change.time;
                   stored.message = std::move(change.message);
                   stored.actor = change.actor;
                   stored.first_dep = static_cast<std::uint32_t>(deps.size());
                   stored.dep_count = static_cast<std::uint32_t>(refs.size());
                   std::size_t const self = changes.size();
                   for (DepRef const& ref : refs) {
                       if (ref.back == 0)
                           by_hash.emplace_back(deps.size(), ref.hash);
                       deps.push_back(static_cast<std::uint32_t>(ref.back == 0 ? self : self - ref.back));
                   }
                   changes.push_back(std::move(stored));
                   return true;
               });
        // The chunks were checked when they loaded; one that no longer
        // reads (memory damaged under us) leaves its changes out, which
        // can only make a peer send them again.
        if (!read || changes.size() != base + segment->count) {
            changes.resize(base);
            break;
        }
    }
    // Changes a damaged chunk took with it get stand-ins, so that indices
    // keep their meaning.
    while (changes.size() < m_lazy) {
        StoredChange missing;
        missing.first_dep = static_cast<std::uint32_t>(deps.size());
        changes.push_back(missing);
    }
    std::size_t const shift = deps.size();
    for (StoredChange& change : m_changes) {
        change.first_dep += static_cast<std::uint32_t>(shift);
        changes.push_back(std::move(change));
    }
    deps.insert(deps.end(), m_deps.begin(), m_deps.end());
    m_changes = std::move(changes);
    m_deps = std::move(deps);
    m_lazy = 0;
    m_lazy_tips.clear();
    rebuild_index();
    // A dep by hash that names no change (only a forged file has one)
    // stays the change's own index: harmless to every walk of the deps.
    for (auto const& [at, hash] : by_hash) {
        if (auto index = index_of(hash))
            m_deps[at] = static_cast<std::uint32_t>(*index);
    }
}

bool History::read_chunk(std::span<std::uint8_t const> bytes, ActorTable& actors, std::vector<std::uint8_t>& plain,
    std::shared_ptr<void const> const& keep_alive)
{
    if (!m_loose.empty() || !m_changes.empty())
        return false;
    auto chunk = crdt::read_chunk(bytes);
    if (!chunk)
        return false;
    auto frames = history_frames(*chunk);
    if (!frames)
        return false;
    if (!decompress_frame(frames->meta, frames->meta_plain, plain))
        return false;

    // Only checked and summed up here (count, heads, each author's
    // progress): the changes' metadata stays in the chunk until something
    // needs it (see materialize()).
    m_actors = &actors;
    std::size_t const base = size();
    std::vector<std::pair<std::uint32_t, ChangeHash>> tips = m_lazy_tips;
    std::vector<ActorProgress> progress = m_progress;
    std::size_t count = 0;
    bool read = parse_meta(plain, actors, [&](ChangeMeta&& change, std::span<DepRef const> refs) {
        if (change.actor >= progress.size())
            progress.resize(change.actor + 1);
        ActorProgress& author = progress[change.actor];
        // What applying the change would have checked.
        if (change.seq != author.seq + 1 || change.start_op <= author.op || change.start_op >= max_counter
            || change.op_count == 0 || change.op_count >= max_counter - change.start_op)
            return false;
        author.seq = change.seq;
        author.op = change.start_op + change.op_count - 1;
        std::size_t const self = base + count;
        for (DepRef const& ref : refs) {
            auto named = std::find_if(tips.rbegin(), tips.rend(),
                [&](auto const& tip) { return ref.back == 0 ? tip.second == ref.hash : tip.first == self - ref.back; });
            if (named != tips.rend())
                tips.erase(std::next(named).base());
        }
        tips.emplace_back(static_cast<std::uint32_t>(self), change.hash);
        ++count;
        return true;
    });
    if (!read || base + count > std::numeric_limits<std::uint32_t>::max())
        return false;

    auto segment = std::make_shared<Segment>();
    if (keep_alive) {
        segment->borrowed = keep_alive;
        segment->chunk = bytes.first(chunk->size);
    } else {
        segment->owned.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(chunk->size));
        segment->chunk = segment->owned;
    }
    segment->first = base;
    segment->count = count;
    segment->meta_offset = static_cast<std::size_t>(frames->meta.data() - bytes.data());
    segment->meta_size = frames->meta.size();
    segment->meta_plain = frames->meta_plain;
    segment->changes_offset = static_cast<std::size_t>(frames->changes.data() - bytes.data());
    segment->changes_plain = frames->changes_plain;
    m_segments.push_back(std::move(segment));
    m_lazy += count;
    m_sealed = m_lazy;
    m_lazy_tips = std::move(tips);
    m_progress = std::move(progress);
    m_heads.clear();
    for (auto const& tip : m_lazy_tips)
        m_heads.push_back(tip.second);
    std::sort(m_heads.begin(), m_heads.end());
    return true;
}

} // namespace crdt
