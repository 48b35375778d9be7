#pragma once

// The bounded in-memory record of dispatched actions, newest last. Other
// software reads it to see what happened to the document and why.

#include "src/platform/actions/action_context.h"
#include "src/platform/actions/encoded_action.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace actions {

struct DispatchRecord {
    EncodedAction action;
    ActionContext context; // enriched with the dispatch facts
};

class DispatchLog {
public:
    static constexpr std::size_t default_capacity = 1000;

    explicit DispatchLog(std::size_t capacity = default_capacity);

    // Stores the record, dropping the oldest beyond the capacity.
    void append(DispatchRecord record);
    // The sequence number the next dispatch gets (1 for the first).
    std::uint64_t next_sequence() const { return m_next_sequence; }

    std::size_t size() const { return m_records.size(); }
    std::size_t capacity() const { return m_capacity; }
    // Oldest first.
    std::deque<DispatchRecord> const& records() const { return m_records; }
    // Records whose sequence is greater than `after`, oldest first.
    std::vector<DispatchRecord> since(std::uint64_t after) const;

private:
    std::deque<DispatchRecord> m_records;
    std::size_t m_capacity;
    std::uint64_t m_next_sequence = 1;
};

} // namespace actions
