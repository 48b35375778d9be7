#pragma once

// Private: reading an agent work record from the value already read from a
// message's "work" key, so the message reader walks its keys only once.

#include "src/document/agent_work.h"
#include "src/platform/crdt/document.h"

#include <optional>

namespace document {

std::optional<AgentWork> read_agent_work_value(crdt::Document const& doc, crdt::Value const& work);

} // namespace document
