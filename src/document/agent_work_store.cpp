/*
 * Reads and writes the agent work record of a message, converting between AgentWork and nested
 * document maps. Reading takes the record as a map or as a JSON string, brings older keys and
 * outcomes into the present form and sorts the trace. Writing first reads the stored record back,
 * then compares it part by part, so that only differing parts reach the document. set_agent_work
 * sits on top of both: it finds the message, skips an identical record and may fill an empty body.
 * A rejected put ends the write at once, and the puts made before it are not undone here.
 */
#include "src/document/agent_work_store.h"

#include "src/document/access.h"
#include "src/document/agent_work_value.h"
#include "src/document/readers.h"

#include <algorithm>
#include <limits>
#include <set>

namespace document {

namespace {

using Entries = std::vector<std::pair<std::string, crdt::Value>>;

// The result points into `entries`, so it is valid only while that vector lives unchanged. Null
// means the key is missing.
crdt::Value const* find_entry(Entries const& entries, std::string_view key)
{
    for (auto const& [name, value] : entries) {
        if (name == key)
            return &value;
    }
    return nullptr;
}

// Exactly eight ASCII digits: "00000012" matches, "12" and "0000001a" do not.
bool is_legacy_step_key(std::string_view key)
{
    return key.size() == 8 && std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Older versions keyed steps by an eight-digit number.
std::string step_id_for_key(std::string_view key)
{
    // "00000012" is read as "legacy_step_00000012". trace_key_for reverses this by applying the
    // same function to the stored keys, so the prefix may not differ between reading and writing.
    if (is_legacy_step_key(key))
        return "legacy_step_" + std::string(key);
    return std::string(key);
}

// The older "state" map: {"kind", and "app" / "did" / "about" by kind}.
std::optional<AgentWorkState> state_from_map(crdt::Document const& doc, crdt::ObjId map)
{
    // A missing "kind" reads as an empty string and ends in no state. A missing payload is
    // accepted as empty text, which is more lenient than the JSON form, where it fails the parse.
    std::string kind = get_str(doc, map, "kind");
    if (kind == "taken")
        return WorkTaken {};
    if (kind == "waiting")
        return WorkWaiting { get_str(doc, map, "app") };
    if (kind == "doing")
        return WorkDoing { get_str(doc, map, "did"), get_str(doc, map, "about") };
    if (kind == "done")
        return WorkDone { get_str(doc, map, "did") };
    if (kind == "refused")
        return WorkRefused {};
    return std::nullopt;
}

// Reasoning that is missing, marked not present or unreadable counts as none; it never makes the
// rest of the record unreadable.
std::optional<AgentReasoning> reasoning_from_value(crdt::Document const& doc, crdt::Value const* value)
{
    if (value == nullptr)
        return std::nullopt;
    if (auto map = value_object(*value, crdt::ObjType::Map)) {
        if (!get_bool(doc, *map, "present"))
            return std::nullopt;
        std::string route = get_str(doc, *map, "route");
        if (route != "model" && route != "floor")
            return std::nullopt;
        return AgentReasoning { route == "floor" ? AgentRoute::Floor : AgentRoute::Model, get_str(doc, *map, "why") };
    }
    auto parsed = agent_reasoning_from_json(value_str(*value));
    // Merges the two empty results of the parser: failed text and JSON null both become no
    // reasoning.
    return parsed ? *parsed : std::nullopt;
}

std::optional<AgentStepOutcome> outcome_from_step(crdt::Document const& doc, crdt::ObjId step,
    std::string const& stored)
{
    // The JSON form is tried first. A bare word such as asked, without quotes, is not valid JSON,
    // so older values fall through to the comparisons below.
    if (auto outcome = agent_step_outcome_from_json(stored))
        return outcome;
    if (stored == "asked")
        return StepAsked {};
    if (stored == "applied")
        return StepApplied {};
    if (stored == "no_change")
        return StepNoChange {};
    // In the plain-word form the reason lies beside the outcome in the step's map, not inside it.
    if (stored == "refused")
        return StepRefused { get_str(doc, step, "why") };
    return std::nullopt;
}

// An entry that is not a map, is hidden or has no readable outcome is skipped on its own, and the
// other steps are still returned. The caller sorts the result.
std::vector<AgentStep> read_trace(crdt::Document const& doc, crdt::ObjId trace)
{
    std::vector<AgentStep> steps;
    for (auto const& [key, value] : doc.map_entries(trace)) {
        auto step = value_object(value, crdt::ObjType::Map);
        if (!step || !get_bool(doc, *step, "present"))
            continue;
        auto outcome = outcome_from_step(doc, *step, get_str(doc, *step, "outcome"));
        if (!outcome)
            continue;
        // A negative stored sequence is raised to 0 before the cast; -1 would otherwise turn into
        // the largest unsigned value and sort last.
        steps.push_back(AgentStep {
            .id = step_id_for_key(key),
            .sequence = static_cast<std::uint64_t>(std::max<std::int64_t>(get_i64(doc, *step, "sequence"), 0)),
            .resource = get_str(doc, *step, "resource"),
            .label = get_str(doc, *step, "label"),
            .outcome = std::move(*outcome),
        });
    }
    return steps;
}

// Ties in sequence are broken by id: (2,"a"), (1,"b"), (1,"a") becomes (1,"a"), (1,"b"), (2,"a").
// The fixed order matters because comparing two AgentWork values compares their traces position by
// position.
void sort_trace(std::vector<AgentStep>& trace)
{
    std::stable_sort(trace.begin(), trace.end(), [](AgentStep const& a, AgentStep const& b) {
        if (a.sequence != b.sequence)
            return a.sequence < b.sequence;
        return a.id < b.id;
    });
}

std::optional<AgentWork> read_work_map(crdt::Document const& doc, crdt::ObjId map)
{
    Entries entries = doc.map_entries(map);
    AgentWork work;
    std::optional<StoredAgentTransition> transition;
    if (crdt::Value const* value = find_entry(entries, "transition"))
        transition = stored_agent_transition_from_json(value_str(*value));
    // The transition goes first because write_agent_work does not touch the older "state" and
    // "since" keys, which may still hold outdated values beside it. They are used only when the
    // transition is missing or does not parse, and without a readable state map there is then no
    // record at all.
    if (transition) {
        work.state = std::move(transition->state);
        work.since = transition->since;
    } else {
        crdt::Value const* state_value = find_entry(entries, "state");
        auto state_map = state_value ? value_object(*state_value, crdt::ObjType::Map) : std::nullopt;
        if (!state_map)
            return std::nullopt;
        auto state = state_from_map(doc, *state_map);
        if (!state)
            return std::nullopt;
        work.state = std::move(*state);
        crdt::Value const* since = find_entry(entries, "since");
        work.since = since ? value_i64(*since) : 0;
    }
    work.reasoning = reasoning_from_value(doc, find_entry(entries, "reasoning"));
    if (crdt::Value const* trace_value = find_entry(entries, "trace")) {
        if (auto trace = value_object(*trace_value, crdt::ObjType::Map))
            work.trace = read_trace(doc, *trace);
    }
    sort_trace(work.trace);
    return work;
}

AgentStep const* find_step(std::vector<AgentStep> const& trace, std::string_view id)
{
    auto it = std::find_if(trace.begin(), trace.end(), [&](AgentStep const& step) { return step.id == id; });
    return it == trace.end() ? nullptr : &*it;
}

// The trace key that holds step `id`: the id itself, or the eight-digit key
// an older version used for it.
std::string trace_key_for(Entries const& trace_entries, std::string const& id)
{
    // An exact match wins. Otherwise "legacy_step_00000012" leads to an entry stored as
    // "00000012", so an update lands on that step instead of adding a second one with the same id.
    // With neither present, the id becomes the key of a new entry.
    if (find_entry(trace_entries, id))
        return id;
    for (auto const& [key, value] : trace_entries) {
        if (is_legacy_step_key(key) && step_id_for_key(key) == id)
            return key;
    }
    return id;
}

// Document integers are signed, so larger values are capped at 2^63-1. A plain cast would make
// them negative, and read_trace would then read them as 0.
std::int64_t stored_sequence(std::uint64_t sequence)
{
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(std::min(sequence, max));
}

Result<void> write_step(crdt::Document& doc, crdt::ObjId trace, Entries const& trace_entries, AgentStep const& step,
    AgentStep const* existing)
{
    std::string key = trace_key_for(trace_entries, step.id);
    crdt::Value const* before = find_entry(trace_entries, key);
    // Decided from the entries fetched earlier, since after ensure_map the key holds a map in
    // either case. A value of another kind is replaced by an empty map and so needs all its fields
    // as well.
    bool is_new = before == nullptr || !value_object(*before, crdt::ObjType::Map);
    auto map = TRY(ensure_map(doc, trace, key));
    // This also brings back a hidden step: read_trace skipped it, so `existing` is null, yet its
    // map is there. It then keeps the sequence, resource and label it was first written with.
    TRY(put_if_changed(doc, map, "present", true));
    if (is_new) {
        // Written once: peers only ever change a step's presence and outcome.
        TRY(put_if_changed(doc, map, "sequence", stored_sequence(step.sequence)));
        TRY(put_if_changed(doc, map, "resource", step.resource));
        TRY(put_if_changed(doc, map, "label", step.label));
    }
    // Compares outcomes after parsing, so an older plain word that means the same is left as it
    // is.
    if (existing == nullptr || existing->outcome != step.outcome)
        TRY(put_if_changed(doc, map, "outcome", agent_step_outcome_to_json(step.outcome)));
    return {};
}

} // namespace

std::optional<AgentWork> read_agent_work_value(crdt::Document const& doc, crdt::Value const& work)
{
    if (auto map = value_object(work, crdt::ObjType::Map))
        return read_work_map(doc, *map);
    std::string_view json = value_str(work);
    if (json.empty())
        return std::nullopt;
    auto parsed = agent_work_from_json(json);
    // The parser keeps the order of the text, so the trace is sorted here to match what the map
    // form returns.
    if (parsed)
        sort_trace(parsed->trace);
    return parsed;
}

std::optional<AgentWork> read_agent_work(crdt::Document const& doc, crdt::ObjId message)
{
    auto work = doc.get(message, "work");
    return work ? read_agent_work_value(doc, *work) : std::nullopt;
}

Result<void> write_agent_work(crdt::Document& doc, crdt::ObjId message, AgentWork const& work)
{
    // Only a record already in map form can be compared against: an older
    // JSON-string record is replaced by a fresh map that needs every key.
    auto old_map = get_map(doc, message, "work");
    std::optional<AgentWork> existing = old_map ? read_work_map(doc, *old_map) : std::nullopt;

    auto map = TRY(ensure_map(doc, message, "work"));
    // State and since share one JSON string, so a change in either rewrites both together.
    if (!existing || existing->since != work.since || existing->state != work.state) {
        std::string transition = stored_agent_transition_to_json({ work.state, work.since });
        TRY(put_if_changed(doc, map, "transition", std::move(transition)));
    }
    if (!existing || existing->reasoning != work.reasoning)
        TRY(put_if_changed(doc, map, "reasoning", agent_reasoning_to_json(work.reasoning)));

    auto trace = TRY(ensure_map(doc, map, "trace"));
    // Fetched once, before any step is written. Steps added by the loop are missing from it, which
    // does no harm to the hiding pass below, as their ids are in new_ids.
    Entries trace_entries = doc.map_entries(trace);
    // Holds views of the ids in `work`, which outlives the set.
    std::set<std::string_view> new_ids;
    for (AgentStep const& step : work.trace) {
        new_ids.insert(step.id);
        AgentStep const* before = existing ? find_step(existing->trace, step.id) : nullptr;
        if (before != nullptr && *before == step)
            continue;
        TRY(write_step(doc, trace, trace_entries, step, before));
    }
    // Steps are only ever hidden, so a peer's concurrent update to a dropped
    // step cannot resurrect half a record.
    for (auto const& [key, value] : trace_entries) {
        // Keys are converted to ids before the lookup; otherwise a step kept under an eight-digit
        // key would be hidden right after it was updated.
        if (new_ids.contains(step_id_for_key(key)))
            continue;
        if (auto step = value_object(value, crdt::ObjType::Map))
            TRY(put_if_changed(doc, *step, "present", false));
    }
    return {};
}

Result<bool> set_agent_work(crdt::Document& doc, std::string_view channel, std::string_view id, AgentWork const& work,
    std::string_view say)
{
    auto message = find_message(doc, channel, id);
    if (!message)
        return false;
    bool written = false;
    // read_agent_work returns a sorted trace, so a sorted copy is compared with it and the same
    // steps in another order do not count as a change. The write can take `work` as given because
    // it matches steps by id.
    AgentWork wanted = work;
    sort_trace(wanted.trace);
    auto current = read_agent_work(doc, *message);
    if (!current || *current != wanted) {
        TRY(write_agent_work(doc, *message, work));
        written = true;
    }
    if (!say.empty()) {
        auto body = get_text_obj(doc, *message, "text");
        // Only an existing, empty text object is filled, so text already there is never
        // overwritten. This runs even if the record was identical, and is then what makes the
        // result true.
        if (body && doc.length(*body) == 0) {
            if (!doc.splice_text(*body, 0, 0, say))
                return base::unexpected(Error::Splice);
            written = true;
        }
    }
    return written;
}

} // namespace document
