/*
 * Keeps a replicated document in step with its change history. Local ops are applied at once and
 * collected until commit encodes them as one hashed change; received changes are decoded, applied
 * to the same state under their author's ids, or queued until their deps arrive. Both paths end by
 * adding the encoded bytes to the history. Ids hold an index into the actor table of this
 * document, so indices read from a change or a file are translated on the way in. Saving and
 * forking need the pending ops committed or rolled back first; receiving and changing the actor
 * commit them themselves.
 */
#include "src/platform/crdt/document_impl.h"

#include "src/platform/crdt/file_format.h"
#include "src/platform/crdt/prefault.h"

#include <algorithm>
#include <ctime>

namespace crdt {

DocumentImpl::DocumentImpl(ActorId actor, ActorTable const* known)
    : m_state(m_actors)
{
    // Interned in index order into an empty table, so each actor keeps the index it has in
    // `known`. The own actor comes last so that it cannot shift them.
    for (std::uint32_t i = 0; known && i < known->size(); ++i)
        m_actors.intern(known->at(i));
    m_self = m_actors.intern(actor);
}

std::unique_ptr<DocumentImpl> DocumentImpl::fork(ActorId actor) const
{
    if (has_pending())
        base::stop("crdt: fork with pending ops");
    return std::unique_ptr<DocumentImpl>(new DocumentImpl(*this, actor));
}

// The actor table has to be copied before the state, which is built against the new table and not
// the other's. The copied history counts as saved, while the pending ops and undo logs start
// empty.
DocumentImpl::DocumentImpl(DocumentImpl const& other, ActorId actor)
    : m_actors(other.m_actors)
    , m_state(other.m_state, m_actors)
    , m_history(other.m_history)
    , m_max_op(other.m_max_op)
    , m_queue(other.m_queue)
    , m_waiting(other.m_waiting)
    , m_saved(other.m_history.size())
{
    m_history.set_actors(&m_actors);
    m_self = m_actors.intern(actor);
}

void DocumentImpl::set_actor_id(ActorId actor)
{
    // Has to happen before m_self changes: the pending ops carry ids of the old actor, and commit
    // encodes them under m_self.
    if (has_pending())
        commit({}, std::time(nullptr));
    m_self = m_actors.intern(actor);
}

base::Result<OpId, Error> DocumentImpl::add_local(Op op)
{
    OpId id { m_max_op + 1, m_self };
    // Applied before any counter moves, so a refused op returns here with m_max_op and the pending
    // list unchanged.
    TRY(m_state.apply(op, id, &m_pending_undo, next_revision()));
    if (m_pending.empty())
        m_pending_start = id.counter;
    // An op takes as many counters as it is wide. With m_max_op at 10, an op of width 5 gets id 11
    // and covers 11 to 15; the next id is 16.
    m_max_op += op.width();
    // Typing appends to the run inserted just before, so one op covers it.
    bool continues_run = !m_pending.empty() && op.action == OpAction::InsertText
        && m_pending.back().action == OpAction::InsertText && m_pending.back().obj == op.obj
        && op.elem == OpId { id.counter - 1, m_self };
    // Only the encoded form is merged. The state has already applied the op on its own, and the
    // caller still gets the op's own id.
    if (continues_run) {
        m_pending.back().text += op.text;
        m_pending.back().count += op.count;
    } else {
        m_pending.push_back(std::move(op));
    }
    return id;
}

std::optional<ChangeHash> DocumentImpl::commit(std::string_view message, std::int64_t time)
{
    // Nothing pending makes no change, so no empty entry reaches the history.
    if (m_pending.empty())
        return std::nullopt;
    ChangeHeader header;
    header.actor = m_actors.at(m_self);
    header.seq = m_history.last_seq(m_self) + 1;
    header.start_op = m_pending_start;
    header.time = time;
    header.message = std::string(message);
    // Read before the new change is added, so the deps are the heads it was made on top of.
    header.deps = m_history.heads();
    std::vector<std::uint8_t> bytes = encode_change(header, m_pending, m_actors, m_self);
    ChangeMeta meta;
    // Hashed over the encoded bytes, just as receive_one does, so a peer sending this change back
    // is recognised as a duplicate.
    meta.hash = hash_bytes(bytes);
    meta.actor = m_self;
    meta.seq = header.seq;
    meta.start_op = header.start_op;
    // Counts counters, not entries of m_pending: a start of 11 and an m_max_op of 15 give 5, even
    // if merging left a single op.
    meta.op_count = m_max_op + 1 - m_pending_start;
    meta.time = time;
    meta.message = std::move(header.message);
    ChangeHash hash = meta.hash;
    m_history.add(std::move(meta), header.deps, std::move(bytes));
    m_pending.clear();
    m_pending_undo.clear();
    return hash;
}

void DocumentImpl::rollback()
{
    if (m_pending.empty())
        return;
    m_state.undo(m_pending_undo);
    // Gives the counters back: a pending start of 11 returns m_max_op to 10. Ids that add_local
    // returned for the undone ops will be handed out again.
    m_max_op = m_pending_start - 1;
    m_pending.clear();
}

bool DocumentImpl::deps_present(DecodedChange const& change) const
{
    // A dep that is itself still queued does not count as present; only applied changes are in the
    // history.
    return std::all_of(change.header.deps.begin(), change.header.deps.end(),
        [&](ChangeHash const& dep) { return m_history.contains(dep); });
}

base::Result<void, Error> DocumentImpl::receive(std::span<std::vector<std::uint8_t> const> changes)
{
    std::vector<std::span<std::uint8_t const>> views(changes.begin(), changes.end());
    return receive_views(views);
}

base::Result<void, Error> DocumentImpl::receive_views(std::span<std::span<std::uint8_t const> const> changes,
    ChangeRollback rollback)
{
    // Committing first keeps the counters from m_pending_start to m_max_op purely local. A
    // received change can raise m_max_op, which would make op_count in commit and the reset in
    // rollback wrong.
    if (has_pending())
        commit({}, std::time(nullptr));
    bool all_good = true;
    // The &= does not short-circuit, so changes after a bad one are still tried.
    for (auto bytes : changes)
        all_good &= receive_one(bytes, nullptr, rollback);
    if (!all_good)
        return base::unexpected(Error::InvalidChange);
    return {};
}

base::Result<void, Error> DocumentImpl::receive_owned(std::span<std::vector<std::uint8_t>> changes,
    ChangeRollback rollback)
{
    if (has_pending())
        commit({}, std::time(nullptr));
    bool all_good = true;
    // The vector is moved from only once its change is queued or handed on to be applied.
    // Duplicates and changes that do not decode leave it untouched.
    for (auto& bytes : changes)
        all_good &= receive_one(bytes, &bytes, rollback);
    if (!all_good)
        return base::unexpected(Error::InvalidChange);
    return {};
}

bool DocumentImpl::receive_one(std::span<std::uint8_t const> bytes, std::vector<std::uint8_t>* owned,
    ChangeRollback rollback)
{
    // Peers resend what we have; the hash alone tells, without decoding.
    ChangeHash hash = hash_bytes(bytes);
    if (m_history.contains(hash) || m_queue.contains(hash))
        return true;
    // Ops are checked as they are applied; a change that has to wait is
    // checked in full now, so that it is refused now, as it would be if it
    // could apply.
    auto decoded = decode_change(bytes, hash, CheckOps::Later);
    bool waits = decoded && !deps_present(*decoded);
    if (waits)
        decoded = decode_change(bytes, hash, CheckOps::All);
    if (!decoded)
        return false;
    // The bytes are kept with the change: taken over when they are ours.
    auto keep = [&] { return owned ? std::move(*owned) : std::vector<std::uint8_t>(bytes.begin(), bytes.end()); };
    if (waits) {
        // Listed under each missing dep, since the order in which they will arrive is unknown.
        for (ChangeHash const& dep : decoded->header.deps) {
            if (!m_history.contains(dep))
                m_waiting[dep].push_back(decoded->hash);
        }
        m_queue.emplace(hash, Queued { std::move(*decoded), keep() });
        return true;
    }
    if (!apply_decoded(std::move(*decoded), keep(), rollback))
        return false;
    // False here can mean that a change released by this one was refused, although this one was
    // applied.
    return release_waiting(hash, rollback);
}

bool DocumentImpl::release_waiting(ChangeHash const& arrived, ChangeRollback rollback)
{
    bool all_good = true;
    // A work list instead of recursion, so a long chain of waiting changes does not deepen the
    // stack.
    std::vector<ChangeHash> ready { arrived };
    while (!ready.empty()) {
        ChangeHash hash = ready.back();
        ready.pop_back();
        auto waiting = m_waiting.find(hash);
        if (waiting == m_waiting.end())
            continue;
        std::vector<ChangeHash> waiters = std::move(waiting->second);
        m_waiting.erase(waiting);
        for (ChangeHash const& waiter : waiters) {
            auto queued = m_queue.find(waiter);
            // A change waiting for A and B is found when A arrives, fails this test and stays
            // queued. Its entry under B finds it again later. One that has already left the queue
            // is skipped.
            if (queued == m_queue.end() || !deps_present(queued->second.change))
                continue;
            Queued entry = std::move(queued->second);
            // Taken out of the queue before it is applied, so a refused change is dropped and not
            // retried. Changes waiting for the refused one stay queued, because its hash never
            // enters `ready`.
            m_queue.erase(queued);
            if (apply_decoded(std::move(entry.change), std::move(entry.bytes), rollback))
                ready.push_back(waiter);
            else
                all_good = false;
        }
    }
    return all_good;
}

base::Result<void, Error> DocumentImpl::apply_decoded(DecodedChange change, std::vector<std::uint8_t> bytes,
    ChangeRollback rollback)
{
    ChangeHeader const& header = change.header;
    std::uint32_t author = m_actors.intern(header.actor);
    // An author's changes must follow on without gap or repeat, and their counters must not reuse
    // earlier ones. After seq 3 ending at op 40, only seq 4 starting at 41 or above is accepted.
    // No op has been applied yet, so there is nothing to undo.
    if (header.seq != m_history.last_seq(author) + 1 || header.start_op <= m_history.last_op(author))
        return base::unexpected(Error::InvalidChange);
    // Maps the change's own actor numbering to indices in m_actors; ids in the ops mean nothing
    // here until translated.
    std::vector<std::uint32_t> local(change.actors.size());
    for (std::size_t i = 0; i < change.actors.size(); ++i)
        local[i] = m_actors.intern(change.actors[i]);
    // The head id names no actor, so its actor is set to 0 without a lookup.
    auto localize = [&](OpId& id) { id.actor = id.is_head() ? 0 : local[id.actor]; };

    // Without a log, a refusal midway leaves the ops applied so far in the state.
    UndoLog* undo = rollback == ChangeRollback::PerChange ? &m_receive_undo : nullptr;
    auto refuse = [&]() -> base::Result<void, Error> {
        if (undo)
            m_state.undo(*undo);
        return base::unexpected(Error::InvalidChange);
    };
    std::uint64_t counter = header.start_op;
    std::uint64_t const revision = next_revision();
    OpReader ops(bytes, change);
    Op& op = m_scratch_op;
    while (!ops.done()) {
        if (!ops.next(op))
            return refuse();
        localize(op.obj);
        localize(op.elem);
        for (OpId& pred : op.pred)
            localize(pred);
        std::uint64_t const width = op.width();
        if (!m_state.apply(op, OpId { counter, author }, undo, revision))
            return refuse();
        // Ids are not stored per op but follow from the widths: from start 41, ops of width 3 and
        // 1 get ids 41 and 44, and the counter ends at 45.
        counter += width;
    }
    if (!ops.finished_cleanly())
        return refuse();
    // Must be empty before the next change, or refusing that one would undo this one too.
    m_receive_undo.clear();
    // The maximum, because a change made concurrently may end below counters already in use here.
    m_max_op = std::max(m_max_op, counter - 1);

    ChangeMeta meta;
    meta.hash = change.hash;
    meta.actor = author;
    meta.seq = header.seq;
    meta.start_op = header.start_op;
    meta.op_count = ops.op_count();
    meta.time = header.time;
    meta.message = std::move(change.header.message);
    m_history.add(std::move(meta), header.deps, std::move(bytes));
    return {};
}

// The spans point into the queue's entries and hold only until those entries are applied or
// removed.
std::vector<std::span<std::uint8_t const>> DocumentImpl::queued() const
{
    std::vector<Queued const*> entries;
    entries.reserve(m_queue.size());
    for (auto const& [hash, entry] : m_queue)
        entries.push_back(&entry);
    std::sort(entries.begin(), entries.end(),
        [](Queued const* x, Queued const* y) { return x->change.hash < y->change.hash; });
    std::vector<std::span<std::uint8_t const>> bytes;
    bytes.reserve(entries.size());
    for (Queued const* entry : entries)
        bytes.emplace_back(entry->bytes);
    return bytes;
}

namespace {

// The form of the State chunk's payload: a reader that finds another one
// replays the history instead.
constexpr std::uint64_t state_form = 1;
// Marks actors without changes in the history, which get no place in the saved actor list.
constexpr std::uint32_t no_position = ~std::uint32_t(0);

} // namespace

std::vector<std::uint8_t> DocumentImpl::save()
{
    if (has_pending())
        base::stop("crdt: save with pending ops");
    std::vector<std::span<std::uint8_t const>> history = m_history.seal(m_actors);

    // Everything goes straight into the one buffer the save returns: a
    // large state copied from buffer to buffer costs fresh memory (and a
    // fault per page) at each step. Room that stays unused costs nothing.
    std::size_t history_bytes = 0;
    for (auto chunk : history)
        history_bytes += chunk.size();
    std::vector<std::uint8_t> out;
    // A last state of 8 MB makes room for 10 MB. The first save has no last size and guesses twice
    // the history; the prefault below then covers the history alone.
    std::size_t state_guess = m_last_state_bytes > 0 ? m_last_state_bytes + m_last_state_bytes / 4 : 2 * history_bytes;
    out.reserve(history_bytes + state_guess + (4 << 20));
    // The history and (about) the state's size are written for certain.
    prefault(out.data(), history_bytes + std::min(state_guess, m_last_state_bytes));
    for (auto chunk : history)
        out.insert(out.end(), chunk.begin(), chunk.end());

    // The state goes out in sections of about a megabyte, each its own zstd
    // frame: writing and reading it then needs one section's memory, not
    // the whole plain state's (tens of megabytes for a large workspace,
    // each page of which costs a fault).
    constexpr std::size_t section_bytes = 1 << 20;
    std::size_t const state_start = out.size();
    // Leaves room for the chunk header, which finish_chunk fills in once the payload's size and
    // checksum are known.
    out.resize(state_start + chunk_header_size);
    std::uint64_t state_plain = 0;
    ByteWriter state;
    state.bytes().reserve(section_bytes + (64 << 10));
    std::vector<std::uint8_t> packed;
    auto flush = [&] {
        // Keeps an empty section out of the file when the last callback has just flushed
        // everything.
        if (state.bytes().empty())
            return;
        packed.clear();
        std::span<std::uint8_t const> piece = state.bytes();
        compress_frame(std::span(&piece, 1), packed);
        ByteWriter sizes;
        sizes.varint(state.bytes().size());
        sizes.varint(packed.size());
        out.insert(out.end(), sizes.bytes().begin(), sizes.bytes().end());
        out.insert(out.end(), packed.begin(), packed.end());
        // Counts the plain section bytes only, not the two sizes in front of each frame; load_base
        // adds up the same total and compares.
        state_plain += state.bytes().size();
        state.bytes().clear();
    };
    // The form, change count and heads come first so that load_base can refuse a state that does
    // not match its history before reading any of it.
    state.varint(state_form);
    state.varint(m_history.size());
    state.varint(m_history.heads().size());
    for (ChangeHash const& head : m_history.heads())
        state.raw(head);
    // The actors that made changes, by their bytes: the saved state does
    // not depend on the order in which this document met them.
    std::vector<std::uint32_t> authors;
    for (std::uint32_t i = 0; i < m_actors.size(); ++i) {
        if (m_history.last_seq(i) > 0)
            authors.push_back(i);
    }
    std::sort(authors.begin(), authors.end(),
        [&](std::uint32_t a, std::uint32_t b) { return m_actors.at(a) < m_actors.at(b); });
    // If the authors are indices 0 and 2 and sort as 2, 0, then positions[2] is 0, positions[0] is
    // 1 and positions[1] stays no_position.
    std::vector<std::uint32_t> positions(m_actors.size(), no_position);
    state.varint(authors.size());
    for (std::uint32_t i = 0; i < authors.size(); ++i) {
        positions[authors[i]] = i;
        state.raw(m_actors.at(authors[i]));
    }
    m_state.write_state(state, positions, [&] {
        if (state.bytes().size() >= section_bytes)
            flush();
    });
    flush();
    // Takes everything from state_start to the end of `out` as payload, so the last flush must
    // come before it and the queued changes after it.
    finish_chunk(out, state_start, ChunkKind::State, state_plain);
    m_last_state_bytes = out.size() - state_start;

    // Changes that wait for missing deps are saved too, after the state:
    // they may exist nowhere else (read from a damaged file whose other
    // copies are gone), and on load they simply wait again.
    if (auto queued = this->queued(); !queued.empty()) {
        auto waiting = encode_chunk(ChunkKind::Changes, queued);
        out.insert(out.end(), waiting.begin(), waiting.end());
    }
    return out;
}

std::optional<std::size_t> DocumentImpl::load_base(std::span<std::uint8_t const> bytes,
    std::shared_ptr<void const> const& keep_alive)
{
    std::size_t offset = 0;
    std::vector<std::uint8_t> scratch;
    for (;;) {
        // At the end of the input this fails as well, so history chunks with no state after them
        // give nothing.
        auto chunk = read_chunk(bytes.subspan(offset));
        if (!chunk)
            return std::nullopt;
        if (chunk->kind == ChunkKind::History) {
            if (!m_history.read_chunk(bytes.subspan(offset, chunk->size), m_actors, scratch, keep_alive))
                return std::nullopt;
            offset += chunk->size;
            continue;
        }
        if (chunk->kind != ChunkKind::State)
            return std::nullopt;
        ByteReader sections(chunk->payload);
        std::vector<std::uint8_t> section;
        std::uint64_t plain = 0;
        // Each call overwrites `section`, so whatever the reader pointed at before is gone. A
        // section's sizes are checked before it is unpacked; `plain` never passes plain_size, so
        // the subtraction cannot wrap.
        auto next_section = [&](ByteReader& reader) {
            if (sections.at_end())
                return false;
            std::uint64_t size = sections.varint();
            std::uint64_t packed = sections.varint();
            if (!sections.ok() || packed > sections.remaining() || size > chunk->plain_size - plain)
                return false;
            plain += size;
            if (!decompress_frame(sections.raw(packed), size, section))
                return false;
            reader = ByteReader(section);
            return true;
        };
        ByteReader in(std::span<std::uint8_t const> {});
        if (!next_section(in))
            return std::nullopt;
        // The state of exactly this history, or none.
        if (in.varint() != state_form || in.varint() != m_history.size())
            return std::nullopt;
        std::uint64_t head_count = in.varint();
        if (!in.ok() || head_count != m_history.heads().size())
            return std::nullopt;
        // Compared one by one in the order heads() gives, the order in which save wrote them.
        for (ChangeHash const& head : m_history.heads()) {
            auto saved = in.raw(head.size());
            if (!in.ok() || !std::equal(saved.begin(), saved.end(), head.begin()))
                return std::nullopt;
        }
        std::uint64_t actor_count = in.varint();
        // Bounds the count by the bytes left before reserving: with 160 bytes left, a count above
        // 10 is refused.
        if (!in.ok() || actor_count > in.remaining() / 16)
            return std::nullopt;
        std::vector<std::uint32_t> actors;
        actors.reserve(actor_count);
        for (std::uint64_t i = 0; i < actor_count; ++i) {
            ActorId actor;
            auto raw = in.raw(actor.size());
            std::copy(raw.begin(), raw.end(), actor.begin());
            // The reverse of `positions` in save: entry i is the local index of the actor saved at
            // position i.
            actors.push_back(m_actors.intern(actor));
        }
        // Besides a readable state, every section must be used up and the plain sizes must add up
        // to what the header claims.
        if (!m_state.read_state(in, actors, next_revision(), next_section, chunk->plain_size) || !sections.at_end()
            || plain != chunk->plain_size)
            return std::nullopt;
        // No op was replayed to raise the counter, so it comes from the history; the next local op
        // then gets an id above all loaded ones.
        m_max_op = m_history.max_op();
        m_last_state_bytes = chunk->size;
        // Counts the history chunks and the state; chunks after them, such as saved queued
        // changes, are left to the caller.
        return offset + chunk->size;
    }
}

} // namespace crdt
