// JSON forms of agent work records.

#include "src/document/agent_work.h"

#include "src/document/json_fields.h"

namespace document {

using namespace json_fields;

namespace {

// Inherits the call operator of each lambda it is built from, so std::visit picks the one whose
// parameter matches the alternative held. An alternative added to a variant without a lambda for
// it fails to compile instead of being dropped from the JSON.
template <typename... Ts>
struct Overload : Ts... {
    using Ts::operator()...;
};

// The tag goes in first and then the members that belong to that alternative, in the order of the
// documented form. state_from needs the same words and members, so the two functions have to
// change together.
OrderedJson state_json(AgentWorkState const& state)
{
    OrderedJson json = OrderedJson::object();
    std::visit(Overload {
                   [&](WorkTaken const&) { json["state"] = "taken"; },
                   [&](WorkWaiting const& waiting) {
                       json["state"] = "waiting";
                       json["app"] = waiting.app;
                   },
                   [&](WorkDoing const& doing) {
                       json["state"] = "doing";
                       json["did"] = doing.did;
                       json["about"] = doing.about;
                   },
                   [&](WorkDone const& done) {
                       json["state"] = "done";
                       json["did"] = done.did;
                   },
                   [&](WorkRefused const&) { json["state"] = "refused"; },
               },
        state);
    return json;
}

// No reasoning becomes an explicit JSON null rather than an absent member; reasoning_from turns
// that null back into no reasoning.
OrderedJson reasoning_json(std::optional<AgentReasoning> const& reasoning)
{
    if (!reasoning)
        return nullptr;
    OrderedJson json = OrderedJson::object();
    // Everything but Floor is written as "model", so a further route would need its own word here
    // and in reasoning_from.
    json["route"] = reasoning->route == AgentRoute::Floor ? "floor" : "model";
    json["why"] = reasoning->why;
    return json;
}

OrderedJson outcome_json(AgentStepOutcome const& outcome)
{
    OrderedJson json = OrderedJson::object();
    std::visit(Overload {
                   [&](StepAsked const&) { json["outcome"] = "asked"; },
                   [&](StepApplied const&) { json["outcome"] = "applied"; },
                   [&](StepNoChange const&) { json["outcome"] = "no_change"; },
                   [&](StepRefused const& refused) {
                       json["outcome"] = "refused";
                       json["why"] = refused.why;
                   },
               },
        outcome);
    return json;
}

OrderedJson step_json(AgentStep const& step)
{
    OrderedJson json = OrderedJson::object();
    json["id"] = step.id;
    json["sequence"] = step.sequence;
    json["resource"] = step.resource;
    json["label"] = step.label;
    // The outcome is an object of its own inside the step, so the word appears twice:
    // {"outcome":{"outcome":"applied"}}.
    json["outcome"] = outcome_json(step.outcome);
    return json;
}

// The tag decides which members are required; others are ignored. {"state":"waiting"} without
// "app" gives nothing, while {"state":"done","did":"x","app":"y"} gives a WorkDone with "x". An
// unknown tag gives nothing too.
std::optional<AgentWorkState> state_from(Json const& json)
{
    auto tag = string_member(json, "state");
    if (!tag)
        return std::nullopt;
    if (*tag == "taken")
        return WorkTaken {};
    if (*tag == "refused")
        return WorkRefused {};
    if (*tag == "waiting") {
        auto app = string_member(json, "app");
        if (!app)
            return std::nullopt;
        return WorkWaiting { std::move(*app) };
    }
    if (*tag == "doing") {
        auto did = string_member(json, "did");
        auto about = string_member(json, "about");
        if (!did || !about)
            return std::nullopt;
        return WorkDoing { std::move(*did), std::move(*about) };
    }
    if (*tag == "done") {
        auto did = string_member(json, "did");
        if (!did)
            return std::nullopt;
        return WorkDone { std::move(*did) };
    }
    return std::nullopt;
}

// Outer nothing: not a reasoning; inner nothing: JSON null.
std::optional<std::optional<AgentReasoning>> reasoning_from(Json const& json)
{
    // Null is a valid answer, so it returns a filled outer optional around an empty one. A bare
    // std::nullopt here would report failure, and work_from would then reject a whole record that
    // merely has no reasoning.
    if (json.is_null())
        return std::optional<AgentReasoning> {};
    auto route = string_member(json, "route");
    auto why = string_member(json, "why");
    if (!route || !why)
        return std::nullopt;
    AgentReasoning reasoning { .why = std::move(*why) };
    if (*route == "model")
        reasoning.route = AgentRoute::Model;
    else if (*route == "floor")
        reasoning.route = AgentRoute::Floor;
    else
        return std::nullopt;
    return std::optional<AgentReasoning> { std::move(reasoning) };
}

std::optional<AgentStepOutcome> outcome_from(Json const& json)
{
    auto tag = string_member(json, "outcome");
    if (!tag)
        return std::nullopt;
    if (*tag == "asked")
        return StepAsked {};
    if (*tag == "applied")
        return StepApplied {};
    if (*tag == "no_change")
        return StepNoChange {};
    if (*tag == "refused") {
        auto why = string_member(json, "why");
        if (!why)
            return std::nullopt;
        return StepRefused { std::move(*why) };
    }
    return std::nullopt;
}

// All five members are required, and an unreadable outcome fails the step as well. work_from
// passes such a failure on to the whole record.
std::optional<AgentStep> step_from(Json const& json)
{
    auto id = string_member(json, "id");
    auto sequence = unsigned_member(json, "sequence");
    auto resource = string_member(json, "resource");
    auto label = string_member(json, "label");
    // Fetched as a raw value because the outcome is a nested object, which outcome_from takes
    // apart.
    Json const* outcome_value = member(json, "outcome");
    if (!id || !sequence || !resource || !label || outcome_value == nullptr)
        return std::nullopt;
    auto outcome = outcome_from(*outcome_value);
    if (!outcome)
        return std::nullopt;
    return AgentStep {
        .id = std::move(*id),
        .sequence = *sequence,
        .resource = std::move(*resource),
        .label = std::move(*label),
        .outcome = std::move(*outcome),
    };
}

// State and since are required, while reasoning and trace may be absent and then stay empty. A
// member that is present but malformed rejects the record: a null trace or one bad step is enough.
// Steps keep the order of the text; sorting is left to the caller.
std::optional<AgentWork> work_from(Json const& json)
{
    Json const* state_value = member(json, "state");
    auto since = signed_member(json, "since");
    if (state_value == nullptr || !since)
        return std::nullopt;
    auto state = state_from(*state_value);
    if (!state)
        return std::nullopt;
    AgentWork work { .state = std::move(*state), .since = *since };
    if (Json const* reasoning_value = member(json, "reasoning")) {
        auto reasoning = reasoning_from(*reasoning_value);
        if (!reasoning)
            return std::nullopt;
        // Unwraps the outer optional only, so a JSON null is stored as an empty reasoning.
        work.reasoning = std::move(*reasoning);
    }
    if (Json const* trace = member(json, "trace")) {
        if (!trace->is_array())
            return std::nullopt;
        work.trace.reserve(trace->size());
        for (Json const& item : *trace) {
            auto step = step_from(item);
            if (!step)
                return std::nullopt;
            work.trace.push_back(std::move(*step));
        }
    }
    return work;
}

} // namespace

std::string agent_work_state_to_json(AgentWorkState const& state)
{
    return dump(state_json(state));
}

std::string agent_reasoning_to_json(std::optional<AgentReasoning> const& reasoning)
{
    return dump(reasoning_json(reasoning));
}

std::string agent_step_outcome_to_json(AgentStepOutcome const& outcome)
{
    return dump(outcome_json(outcome));
}

std::string stored_agent_transition_to_json(StoredAgentTransition const& transition)
{
    OrderedJson json = OrderedJson::object();
    // The state is nested under a member of the same name, as in
    // {"state":{"state":"taken"},"since":5}.
    json["state"] = state_json(transition.state);
    json["since"] = transition.since;
    return dump(json);
}

std::string agent_work_to_json(AgentWork const& work)
{
    OrderedJson json = OrderedJson::object();
    json["state"] = state_json(work.state);
    json["since"] = work.since;
    json["reasoning"] = reasoning_json(work.reasoning);
    // Starting from an array makes an empty trace come out as [] and not null, which work_from
    // would refuse as a non-array.
    OrderedJson trace = OrderedJson::array();
    for (AgentStep const& step : work.trace)
        trace.push_back(step_json(step));
    json["trace"] = std::move(trace);
    return dump(json);
}

std::optional<AgentWork> agent_work_from_json(std::string_view text)
{
    return work_from(parse(text));
}

std::optional<AgentWorkState> agent_work_state_from_json(std::string_view text)
{
    return state_from(parse(text));
}

std::optional<std::optional<AgentReasoning>> agent_reasoning_from_json(std::string_view text)
{
    // The text null and text that is not JSON must stay apart here: the first is a success with no
    // reasoning, the second a failure. The discarded check settles the second case before
    // reasoning_from looks at the value.
    Json json = parse(text);
    if (json.is_discarded())
        return std::nullopt;
    return reasoning_from(json);
}

std::optional<AgentStepOutcome> agent_step_outcome_from_json(std::string_view text)
{
    return outcome_from(parse(text));
}

std::optional<StoredAgentTransition> stored_agent_transition_from_json(std::string_view text)
{
    // Kept in a local because state_value points into it; the parsed value has to live until
    // state_from has copied out what it needs.
    Json json = parse(text);
    Json const* state_value = member(json, "state");
    auto since = signed_member(json, "since");
    if (state_value == nullptr || !since)
        return std::nullopt;
    auto state = state_from(*state_value);
    if (!state)
        return std::nullopt;
    return StoredAgentTransition { std::move(*state), *since };
}

} // namespace document
