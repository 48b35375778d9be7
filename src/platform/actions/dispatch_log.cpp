/*
 * Keeps the latest dispatch records in a bounded queue and hands out the next sequence number.
 */
#include "src/platform/actions/dispatch_log.h"

#include "src/platform/base/result.h"

namespace actions {

DispatchLog::DispatchLog(std::size_t capacity)
    : m_capacity(capacity)
{
    if (capacity == 0)
        base::stop("dispatch log without capacity");
}

void DispatchLog::append(DispatchRecord record)
{
    std::uint64_t sequence = record.context.dispatch ? record.context.dispatch->sequence : 0;
    // The counter grows with each append. With 5 next, a record numbered 9 makes it 10; one
    // numbered 3, or without facts, makes it 6.
    if (sequence >= m_next_sequence)
        m_next_sequence = sequence + 1;
    else
        ++m_next_sequence;
    m_records.push_back(std::move(record));
    while (m_records.size() > m_capacity)
        m_records.pop_front();
}

std::vector<DispatchRecord> DispatchLog::since(std::uint64_t after) const
{
    std::vector<DispatchRecord> result;
    for (auto const& record : m_records) {
        // Records without dispatch facts are left out, even for `after` 0.
        if (record.context.dispatch && record.context.dispatch->sequence > after)
            result.push_back(record);
    }
    return result;
}

} // namespace actions
