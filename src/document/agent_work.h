#pragma once

// An agent's work record on a message: its state and since when, why it was
// routed as it was, and the trace of steps it took on resources.
//
// JSON form (inside the document and in actions), members in this order:
//   AgentWork       {"state":<state>,"since":int,"reasoning":<reasoning>|null,"trace":[<step>…]}
//   AgentWorkState  {"state":"taken"} | {"state":"waiting","app":…}
//                   | {"state":"doing","did":…,"about":…} | {"state":"done","did":…}
//                   | {"state":"refused"}
//   AgentReasoning  {"route":"model"|"floor","why":…}
//   AgentStep       {"id":…,"sequence":uint,"resource":…,"label":…,"outcome":<outcome>}
//   AgentStepOutcome {"outcome":"asked"|"applied"|"no_change"} | {"outcome":"refused","why":…}
//   StoredAgentTransition {"state":<state>,"since":int}

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace document {

struct WorkTaken {
    bool operator==(WorkTaken const&) const = default;
};
struct WorkWaiting {
    std::string app; // the app the agent waits for
    bool operator==(WorkWaiting const&) const = default;
};
struct WorkDoing {
    std::string did;
    std::string about;
    bool operator==(WorkDoing const&) const = default;
};
struct WorkDone {
    std::string did;
    bool operator==(WorkDone const&) const = default;
};
struct WorkRefused {
    bool operator==(WorkRefused const&) const = default;
};

using AgentWorkState = std::variant<WorkTaken, WorkWaiting, WorkDoing, WorkDone, WorkRefused>;

enum class AgentRoute : std::uint8_t {
    Model,
    Floor,
};

struct AgentReasoning {
    AgentRoute route = AgentRoute::Model;
    std::string why;
    bool operator==(AgentReasoning const&) const = default;
};

struct StepAsked {
    bool operator==(StepAsked const&) const = default;
};
struct StepApplied {
    bool operator==(StepApplied const&) const = default;
};
struct StepNoChange {
    bool operator==(StepNoChange const&) const = default;
};
struct StepRefused {
    std::string why;
    bool operator==(StepRefused const&) const = default;
};

using AgentStepOutcome = std::variant<StepAsked, StepApplied, StepNoChange, StepRefused>;

struct AgentStep {
    std::string id; // unique within the trace
    std::uint64_t sequence = 0;
    std::string resource;
    std::string label;
    AgentStepOutcome outcome;
    bool operator==(AgentStep const&) const = default;
};

struct AgentWork {
    AgentWorkState state;
    std::int64_t since = 0; // seconds since the Unix epoch
    std::optional<AgentReasoning> reasoning;
    std::vector<AgentStep> trace; // ordered by sequence, then id
    bool operator==(AgentWork const&) const = default;
};

struct StoredAgentTransition {
    AgentWorkState state;
    std::int64_t since = 0;
    bool operator==(StoredAgentTransition const&) const = default;
};

// Compact JSON texts of the forms above. Serialising cannot fail.
std::string agent_work_to_json(AgentWork const& work);
std::string agent_work_state_to_json(AgentWorkState const& state);
std::string agent_reasoning_to_json(std::optional<AgentReasoning> const& reasoning); // "null" when absent
std::string agent_step_outcome_to_json(AgentStepOutcome const& outcome);
std::string stored_agent_transition_to_json(StoredAgentTransition const& transition);

// Parsers of the same forms; nothing for text that does not match. A JSON
// null parses as no reasoning: the outer optional is nothing only on failure.
std::optional<AgentWork> agent_work_from_json(std::string_view json);
std::optional<AgentWorkState> agent_work_state_from_json(std::string_view json);
std::optional<std::optional<AgentReasoning>> agent_reasoning_from_json(std::string_view json);
std::optional<AgentStepOutcome> agent_step_outcome_from_json(std::string_view json);
std::optional<StoredAgentTransition> stored_agent_transition_from_json(std::string_view json);

} // namespace document
