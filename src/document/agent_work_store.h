#pragma once

// Agent work records in the document, under a message map's "work" key:
//   "transition" str   JSON of StoredAgentTransition
//   "reasoning"  str   JSON of the reasoning (null when none)
//   "trace"      map   step id -> {"present" bool, "sequence" int,
//                      "resource" str, "label" str, "outcome" str (JSON)}
// Steps are never deleted, only marked "present" = false, and each step's
// immutable fields are written once, so peers updating different steps merge
// cleanly. Older forms are still read (whole record as a JSON string, a
// "state" map plus "since", a "reasoning" map, outcomes as plain words).

#include "src/document/agent_work.h"
#include "src/document/error.h"
#include "src/platform/crdt/document.h"

#include <optional>
#include <string_view>

namespace document {

// Nothing when the message has no readable record.
std::optional<AgentWork> read_agent_work(crdt::Document const& doc, crdt::ObjId message);

// Writes only the parts of `work` that differ from the stored record.
Result<void> write_agent_work(crdt::Document& doc, crdt::ObjId message, AgentWork const& work);

// Records the work on the channel's message `id`; a non-empty `say` becomes
// the body of a message whose body is empty. Returns whether anything was
// written (false for an unknown message or an identical record).
Result<bool> set_agent_work(crdt::Document& doc, std::string_view channel, std::string_view id, AgentWork const& work,
    std::string_view say);

} // namespace document
