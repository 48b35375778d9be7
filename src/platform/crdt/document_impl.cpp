#include "src/platform/crdt/document_impl.h"

#include <algorithm>
#include <ctime>

namespace crdt {

DocumentImpl::DocumentImpl(ActorId actor, ActorTable const* known)
    : m_state(m_actors)
{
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

DocumentImpl::DocumentImpl(DocumentImpl const& other, ActorId actor)
    : m_actors(other.m_actors)
    , m_state(other.m_state, m_actors)
    , m_history(other.m_history)
    , m_max_op(other.m_max_op)
    , m_queue(other.m_queue)
    , m_waiting(other.m_waiting)
    , m_saved(other.m_history.size())
{
    m_self = m_actors.intern(actor);
}

void DocumentImpl::set_actor_id(ActorId actor)
{
    if (has_pending())
        commit({}, std::time(nullptr));
    m_self = m_actors.intern(actor);
}

base::Result<OpId, Error> DocumentImpl::add_local(Op op)
{
    OpId id { m_max_op + 1, m_self };
    TRY(m_state.apply(op, id, &m_pending_undo, next_revision()));
    if (m_pending.empty())
        m_pending_start = id.counter;
    m_max_op += op.width();
    // Typing appends to the run inserted just before, so one op covers it.
    bool continues_run = !m_pending.empty() && op.action == OpAction::InsertText
        && m_pending.back().action == OpAction::InsertText && m_pending.back().obj == op.obj
        && op.elem == OpId { id.counter - 1, m_self };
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
    if (m_pending.empty())
        return std::nullopt;
    ChangeHeader header;
    header.actor = m_actors.at(m_self);
    header.seq = m_history.last_seq(m_self) + 1;
    header.start_op = m_pending_start;
    header.time = time;
    header.message = std::string(message);
    header.deps = m_history.heads();
    StoredChange stored;
    stored.bytes = encode_change(header, m_pending, m_actors, m_self);
    stored.hash = hash_bytes(stored.bytes);
    stored.actor = m_self;
    stored.seq = header.seq;
    stored.start_op = header.start_op;
    stored.op_count = m_max_op + 1 - m_pending_start;
    stored.time = time;
    stored.message = std::move(header.message);
    stored.deps = std::move(header.deps);
    ChangeHash hash = stored.hash;
    m_history.add(std::move(stored));
    m_pending.clear();
    m_pending_undo.clear();
    return hash;
}

void DocumentImpl::rollback()
{
    if (m_pending.empty())
        return;
    m_state.undo(m_pending_undo);
    m_max_op = m_pending_start - 1;
    m_pending.clear();
}

bool DocumentImpl::deps_present(DecodedChange const& change) const
{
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
    if (has_pending())
        commit({}, std::time(nullptr));
    bool all_good = true;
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
        for (ChangeHash const& dep : decoded->header.deps) {
            if (!m_history.contains(dep))
                m_waiting[dep].push_back(decoded->hash);
        }
        m_queue.emplace(hash, Queued { std::move(*decoded), keep() });
        return true;
    }
    if (!apply_decoded(std::move(*decoded), keep(), rollback))
        return false;
    return release_waiting(hash, rollback);
}

bool DocumentImpl::release_waiting(ChangeHash const& arrived, ChangeRollback rollback)
{
    bool all_good = true;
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
            if (queued == m_queue.end() || !deps_present(queued->second.change))
                continue;
            Queued entry = std::move(queued->second);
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
    if (header.seq != m_history.last_seq(author) + 1 || header.start_op <= m_history.last_op(author))
        return base::unexpected(Error::InvalidChange);
    std::vector<std::uint32_t> local(change.actors.size());
    for (std::size_t i = 0; i < change.actors.size(); ++i)
        local[i] = m_actors.intern(change.actors[i]);
    auto localize = [&](OpId& id) { id.actor = id.is_head() ? 0 : local[id.actor]; };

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
        counter += width;
    }
    if (!ops.finished_cleanly())
        return refuse();
    m_receive_undo.clear();
    m_max_op = std::max(m_max_op, counter - 1);

    StoredChange stored;
    stored.hash = change.hash;
    stored.actor = author;
    stored.seq = header.seq;
    stored.start_op = header.start_op;
    stored.op_count = ops.op_count();
    stored.time = header.time;
    stored.message = std::move(change.header.message);
    stored.deps = std::move(change.header.deps);
    stored.bytes = std::move(bytes);
    m_history.add(std::move(stored));
    return {};
}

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

std::span<StoredChange const> DocumentImpl::unsaved() const
{
    return std::span(m_history.changes()).subspan(std::min(m_saved, m_history.size()));
}

} // namespace crdt
