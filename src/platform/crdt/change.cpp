/*
 * Writes a change to bytes, reads it back with its structure checked, and hashes it. Encoding runs
 * the ops through write_op while ActorPositions collects the actors they mention, then puts the
 * header and that actor list in front. Decoding fills a DecodedChange up to the op count; an
 * OpReader over the same bytes then steps through the ops with read_op. write_op and read_op, like
 * write_value and read_value, must agree field by field, since nothing in the bytes names a field.
 * Counts and lengths are held against the bytes left before storage is sized by them.
 */
#include "src/platform/crdt/change.h"

#include "src/platform/base/result.h"
#include "src/platform/crdt/byte_io.h"
#include "src/platform/crdt/utf8.h"

#include <gnutls/crypto.h>

#include <unordered_map>

namespace crdt {

namespace {

constexpr std::uint8_t change_version = 1;
// Shares the op's first byte with the action code, which keeps to the low four bits.
constexpr std::uint8_t on_list_flag = 0x10;
// Counters stay far from overflow so that start op + width never wraps.
constexpr std::uint64_t max_counter = std::uint64_t(1) << 62;

// These numbers go into the encoded bytes and so into the hash: add new tags at the end, since
// reordering would make existing bytes read as other types.
enum class ValueTag : std::uint8_t {
    Null,
    False,
    True,
    Int,
    Uint,
    F64,
    String,
    Bytes,
    Counter,
    Timestamp,
};

void write_value(ByteWriter& out, ScalarValue const& value)
{
    std::visit(
        [&](auto const& v) {
            using T = std::decay_t<decltype(v)>;
            // A new alternative of ScalarValue needs its own branch: without one this still
            // compiles but writes nothing, not even a tag, and the reader would take the next op's
            // bytes for the value.
            if constexpr (std::is_same_v<T, Null>) {
                out.u8(std::uint8_t(ValueTag::Null));
            } else if constexpr (std::is_same_v<T, bool>) {
                out.u8(std::uint8_t(v ? ValueTag::True : ValueTag::False));
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                out.u8(std::uint8_t(ValueTag::Int));
                out.zigzag(v);
            } else if constexpr (std::is_same_v<T, std::uint64_t>) {
                out.u8(std::uint8_t(ValueTag::Uint));
                out.varint(v);
            } else if constexpr (std::is_same_v<T, double>) {
                out.u8(std::uint8_t(ValueTag::F64));
                out.f64(v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                out.u8(std::uint8_t(ValueTag::String));
                out.string(v);
            } else if constexpr (std::is_same_v<T, Bytes>) {
                out.u8(std::uint8_t(ValueTag::Bytes));
                out.varint(v.size());
                out.raw(v);
            } else if constexpr (std::is_same_v<T, Counter>) {
                out.u8(std::uint8_t(ValueTag::Counter));
                out.zigzag(v.value);
            } else if constexpr (std::is_same_v<T, Timestamp>) {
                out.u8(std::uint8_t(ValueTag::Timestamp));
                out.zigzag(v.millis);
            }
        },
        value);
}

std::optional<ScalarValue> read_value(ByteReader& in)
{
    // Past the end u8 gives 0, which reads as Null; read_op's closing ok() test is what turns that
    // into a failure. An unknown tag matches no case and falls out to nullopt.
    switch (static_cast<ValueTag>(in.u8())) {
    case ValueTag::Null:
        return Null {};
    case ValueTag::False:
        return false;
    case ValueTag::True:
        return true;
    case ValueTag::Int:
        return in.zigzag();
    case ValueTag::Uint:
        return in.varint();
    case ValueTag::F64:
        return in.f64();
    case ValueTag::String:
        return in.string();
    case ValueTag::Bytes: {
        std::uint64_t size = in.varint();
        if (size > in.remaining())
            return std::nullopt;
        auto bytes = in.raw(size);
        return Bytes(bytes.begin(), bytes.end());
    }
    case ValueTag::Counter:
        return Counter { in.zigzag() };
    case ValueTag::Timestamp:
        return Timestamp { in.zigzag() };
    }
    return std::nullopt;
}

std::optional<ObjType> read_object_type(ByteReader& in)
{
    std::uint8_t type = in.u8();
    // Takes Text as the highest object type, so an enumerator added after it has to move this
    // bound.
    if (type > std::uint8_t(ObjType::Text))
        return std::nullopt;
    return static_cast<ObjType>(type);
}

// Maps document actor indices to change positions while encoding.
class ActorPositions {
public:
    explicit ActorPositions(std::uint32_t author) { m_positions.emplace(author, 0); }

    // Positions follow first use, starting at 1 because the author holds 0. With author 7, asking
    // for 4, 7, 9, 4 gives 1, 0, 2, 1, and others() ends up as 4, 9.
    std::uint32_t position(std::uint32_t actor)
    {
        auto [it, inserted] = m_positions.try_emplace(actor, static_cast<std::uint32_t>(m_others.size() + 1));
        if (inserted)
            m_others.push_back(actor);
        return it->second;
    }
    std::vector<std::uint32_t> const& others() const { return m_others; }

private:
    std::unordered_map<std::uint32_t, std::uint32_t> m_positions;
    std::vector<std::uint32_t> m_others;
};

// A zero counter is written alone, without an actor, and read_ref stops after it in the same way.
void write_ref(ByteWriter& out, ActorPositions& actors, OpId id)
{
    out.varint(id.counter);
    if (id.counter != 0)
        out.varint(actors.position(id.actor));
}

bool read_ref(ByteReader& in, std::size_t actor_count, OpId& id)
{
    id.counter = in.varint();
    id.actor = 0;
    // A failed varint gives 0 too, so ok() tells a written zero from one caused by running out of
    // bytes.
    if (id.counter == 0)
        return in.ok();
    if (id.counter >= max_counter)
        return false;
    std::uint64_t actor = in.varint();
    // Every accepted position can index the change's actor list without a further check.
    if (actor >= actor_count)
        return false;
    id.actor = static_cast<std::uint32_t>(actor);
    return in.ok();
}

// Asked by both write_op and read_op, so the two agree on which actions carry a pred list. The
// insert and text actions have none.
bool has_pred(OpAction action)
{
    return action == OpAction::Put || action == OpAction::MakeObject || action == OpAction::Delete
        || action == OpAction::Increment;
}

bool is_list_only(OpAction action)
{
    return action == OpAction::Insert || action == OpAction::InsertObject || action == OpAction::InsertText
        || action == OpAction::DeleteText;
}

void write_op(ByteWriter& out, ActorPositions& actors, Op const& op)
{
    out.u8(std::uint8_t(op.action) | (op.on_list ? on_list_flag : 0));
    write_ref(out, actors, op.obj);
    if (op.on_list)
        write_ref(out, actors, op.elem);
    else
        out.string(op.key);
    // The list is preceded by its length even when empty, so an op without predecessors still
    // spends one byte here.
    if (has_pred(op.action)) {
        out.varint(op.pred.size());
        for (OpId pred : op.pred)
            write_ref(out, actors, pred);
    }
    switch (op.action) {
    case OpAction::Put:
    case OpAction::Insert:
        write_value(out, op.value);
        break;
    case OpAction::MakeObject:
    case OpAction::InsertObject:
        out.u8(std::uint8_t(op.object_type));
        break;
    case OpAction::Increment:
        out.zigzag(op.delta);
        break;
    case OpAction::InsertText:
        out.string(op.text);
        break;
    case OpAction::DeleteText:
        out.varint(op.count);
        break;
    case OpAction::Delete:
        break;
    }
}

bool read_op(ByteReader& in, std::size_t actor_count, Op& op)
{
    // `op` is reused from the op before: reset what this op may not set.
    op.key.clear();
    op.elem = {};
    op.pred.clear();
    // value, object_type, delta and text are not reset and may still hold an earlier op's data:
    // use only those that belong to the action.
    op.count = 1;
    std::uint8_t code = in.u8();
    // The code must be a known action and bits 5 to 7 must be clear: 0x12 splits into code 2 and
    // the list flag, while 0x22 is refused for its bit 5.
    if ((code & 0x0f) > std::uint8_t(OpAction::DeleteText) || (code & ~(0x0f | on_list_flag)))
        return false;
    op.action = static_cast<OpAction>(code & 0x0f);
    op.on_list = code & on_list_flag;
    if (is_list_only(op.action) && !op.on_list)
        return false;
    if (!read_ref(in, actor_count, op.obj))
        return false;
    if (op.on_list) {
        if (!read_ref(in, actor_count, op.elem))
            return false;
    } else {
        op.key = in.string();
    }
    if (has_pred(op.action)) {
        std::uint64_t count = in.varint();
        // Each pred takes at least one byte, so a larger count can't be met. Testing it before the
        // resize keeps the allocation in proportion to the input.
        if (count > in.remaining())
            return false;
        op.pred.resize(count);
        for (OpId& pred : op.pred) {
            if (!read_ref(in, actor_count, pred) || pred.is_head())
                return false;
        }
    }
    switch (op.action) {
    case OpAction::Put:
    case OpAction::Insert: {
        auto value = read_value(in);
        if (!value)
            return false;
        op.value = std::move(*value);
        break;
    }
    case OpAction::MakeObject:
    case OpAction::InsertObject: {
        auto type = read_object_type(in);
        if (!type)
            return false;
        op.object_type = *type;
        break;
    }
    case OpAction::Increment:
        op.delta = in.zigzag();
        break;
    case OpAction::InsertText: {
        op.text = in.string();
        // The count isn't in the bytes but is taken from the text, so the two can't disagree. Text
        // that count_strict rejects, or that counts as 0, fails the op.
        auto scalars = utf8::count_strict(op.text);
        if (!scalars || *scalars == 0)
            return false;
        op.count = *scalars;
        break;
    }
    case OpAction::DeleteText:
        op.count = in.varint();
        if (op.count == 0 || op.count >= max_counter || op.elem.is_head())
            return false;
        break;
    case OpAction::Delete:
        break;
    }
    // Reads past the end returned zeros without stopping, so this test is what refuses a truncated
    // op.
    return in.ok();
}

} // namespace

std::vector<std::uint8_t> encode_change(ChangeHeader const& header, std::span<Op const> ops, ActorTable const& table,
    std::uint32_t author)
{
    // The ops go into a buffer of their own because the list of other actors precedes them in the
    // layout, yet is complete only once every op has been written.
    ActorPositions actors(author);
    ByteWriter body;
    // Only sizes the reservation: a low guess costs a regrowth and leaves the bytes unchanged.
    std::size_t estimate = 8;
    for (Op const& op : ops) {
        estimate += 24 + op.key.size() + op.text.size() + 8 * op.pred.size();
        if (auto const* text = std::get_if<std::string>(&op.value))
            estimate += text->size();
    }
    body.bytes().reserve(estimate);
    body.varint(ops.size());
    for (Op const& op : ops)
        write_op(body, actors, op);

    ByteWriter out;
    out.bytes().reserve(body.bytes().size() + 96 + 32 * header.deps.size());
    out.u8(change_version);
    out.raw(header.actor);
    out.varint(header.seq);
    out.varint(header.start_op);
    out.zigzag(header.time);
    out.string(header.message);
    out.varint(header.deps.size());
    for (ChangeHash const& dep : header.deps)
        out.raw(dep);
    // Written in the order the positions were handed out, which is what lets a decoder resolve
    // position k as the k-th entry.
    out.varint(actors.others().size());
    for (std::uint32_t actor : actors.others())
        out.raw(table.at(actor));
    out.raw(body.bytes());
    return out.take();
}

std::optional<DecodedChange> decode_change(std::span<std::uint8_t const> bytes, std::optional<ChangeHash> hash,
    CheckOps check)
{
    ByteReader in(bytes);
    if (in.u8() != change_version)
        return std::nullopt;
    DecodedChange change;
    ChangeHeader& header = change.header;
    auto actor = in.raw(16);
    if (!in.ok())
        return std::nullopt;
    std::copy(actor.begin(), actor.end(), header.actor.begin());
    header.seq = in.varint();
    header.start_op = in.varint();
    header.time = in.zigzag();
    header.message = in.string();
    std::uint64_t dep_count = in.varint();
    // Dividing what remains, rather than multiplying the count by 32, can't overflow; it also
    // guarantees that the loop below finds every hash whole.
    if (!in.ok() || header.seq == 0 || header.start_op == 0 || header.start_op >= max_counter
        || dep_count > in.remaining() / 32)
        return std::nullopt;
    header.deps.resize(dep_count);
    for (std::size_t i = 0; i < dep_count; ++i) {
        auto dep = in.raw(32);
        std::copy(dep.begin(), dep.end(), header.deps[i].begin());
        // Strictly ascending, so a repeated hash is refused as well and a set of deps has just one
        // accepted order.
        if (i > 0 && !(header.deps[i - 1] < header.deps[i]))
            return std::nullopt;
    }
    std::uint64_t other_count = in.varint();
    if (!in.ok() || other_count > in.remaining() / 16)
        return std::nullopt;
    change.actors.reserve(other_count + 1);
    // The author goes first so that positions index this vector directly.
    change.actors.push_back(header.actor);
    for (std::uint64_t i = 0; i < other_count; ++i) {
        auto other = in.raw(16);
        ActorId id;
        std::copy(other.begin(), other.end(), id.begin());
        change.actors.push_back(id);
    }
    if (!in.ok())
        return std::nullopt;
    // This is where the op count starts, not the first op: OpReader reads the count itself.
    change.ops_offset = in.position();
    OpReader ops(bytes, change);
    // A malformed count, or one too large for the bytes, leaves the reader with nothing to do, so
    // this refuses those along with a change that has no ops.
    if (ops.done())
        return std::nullopt;
    if (check == CheckOps::All) {
        Op op;
        while (!ops.done()) {
            if (!ops.next(op))
                return std::nullopt;
        }
        if (!ops.finished_cleanly())
            return std::nullopt;
    }
    change.hash = hash ? *hash : hash_bytes(bytes);
    return change;
}

// The offset is clamped because a subspan starting past the end is undefined. The empty span then
// fails the count's varint, and m_left stays 0.
OpReader::OpReader(std::span<std::uint8_t const> bytes, DecodedChange const& change)
    : m_in(bytes.subspan(std::min(change.ops_offset, bytes.size())))
    , m_actor_count(change.actors.size())
    , m_start_op(change.header.start_op)
{
    std::uint64_t count = m_in.varint();
    // Every op takes at least three bytes: its code, object and key.
    if (m_in.ok() && count <= m_in.remaining() / 3)
        m_left = count;
}

// m_left drops only after a whole op was read. On false, `op` may be partly overwritten and must
// not be used.
bool OpReader::next(Op& op)
{
    if (m_left == 0 || !read_op(m_in, m_actor_count, op))
        return false;
    --m_left;
    m_op_count += op.width();
    return m_op_count < max_counter;
}

bool OpReader::finished_cleanly() const
{
    // Trailing bytes fail at_end. The sum is the first id after this change: start op 10 with
    // widths 1 and 5 gives 16, which has to stay below max_counter.
    return m_left == 0 && m_in.ok() && m_in.at_end() && m_start_op + m_op_count < max_counter;
}

ChangeHash hash_bytes(std::span<std::uint8_t const> bytes)
{
    ChangeHash hash {};
    // A failure must not fall through to the return, where the zeroed array would pass for a real
    // hash.
    if (gnutls_hash_fast(GNUTLS_DIG_SHA256, bytes.data(), bytes.size(), hash.data()) != 0)
        base::stop("crdt: SHA-256 is unavailable");
    return hash;
}

ChangeHash hash_pieces(std::initializer_list<std::span<std::uint8_t const>> pieces)
{
    gnutls_hash_hd_t state;
    if (gnutls_hash_init(&state, GNUTLS_DIG_SHA256) != 0)
        base::stop("crdt: SHA-256 is unavailable");
    // One running state takes the pieces in turn, so they needn't be joined first. No lengths or
    // separators go in: "ab", "c" hashes the same as "a", "bc".
    for (auto piece : pieces) {
        if (gnutls_hash(state, piece.data(), piece.size()) != 0)
            base::stop("crdt: SHA-256 failed");
    }
    ChangeHash hash {};
    // Writes the digest as well as freeing the state, so the hash is still all zeros before this
    // call.
    gnutls_hash_deinit(state, hash.data());
    return hash;
}

} // namespace crdt
