/*
 * Queues events under a mutex, then signals an eventfd and an optional callback, so the consumer
 * can sleep and later drain the whole queue in one call.
 */
#include "src/platform/docsync/inbox.h"

#include "src/platform/base/result.h"

#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace docsync {

Inbox::Inbox(std::size_t byte_budget)
    : m_byte_budget(byte_budget)
{
    m_wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wake_fd < 0)
        base::stop("sync inbox: no eventfd");
}

Inbox::~Inbox()
{
    ::close(m_wake_fd);
}

InboxPush Inbox::push(SyncEvent event)
{
    std::function<void()> waker;
    {
        std::lock_guard lock(m_mutex);
        // An empty queue takes a message of any size; otherwise one larger than the whole budget
        // could never get through.
        if (event.kind == EventKind::Received && m_bytes + event.bytes > m_byte_budget && !m_events.empty())
            return InboxPush::OverBudget;
        m_bytes += event.bytes;
        m_events.push_back(std::move(event));
        waker = m_waker;
    }
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(m_wake_fd, &one, sizeof(one));
    // Runs on the pushing thread with the mutex released, so the waker may call back into the
    // inbox.
    if (waker)
        waker();
    return InboxPush::Accepted;
}

void Inbox::set_waker(std::function<void()> waker)
{
    std::lock_guard lock(m_mutex);
    m_waker = std::move(waker);
}

bool Inbox::has_events() const
{
    std::lock_guard lock(m_mutex);
    return !m_events.empty();
}

std::vector<SyncEvent> Inbox::take_all()
{
    // Clear first, drain second: a push in between costs at most an empty wake-up, while the other
    // order could erase the signal of an event still queued.
    std::uint64_t count = 0;
    [[maybe_unused]] auto read = ::read(m_wake_fd, &count, sizeof(count));
    std::lock_guard lock(m_mutex);
    std::vector<SyncEvent> events(std::make_move_iterator(m_events.begin()), std::make_move_iterator(m_events.end()));
    m_events.clear();
    m_bytes = 0;
    return events;
}

} // namespace docsync
