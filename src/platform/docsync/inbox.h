#pragma once

// The bounded hand-over from the network threads to the user-interface
// thread. Messages count against a byte budget; a push that would exceed it
// is refused (the caller then drops that peer's connection, and the peer
// catches up after reconnecting). Connection events are always accepted:
// there are at most a few per connection.
//
// Every accepted push makes the wake descriptor readable and runs the waker,
// so an idle loop can sleep until there is work.

#include "src/platform/docsync/sync_event.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace docsync {

enum class InboxPush {
    Accepted,
    OverBudget,
};

class Inbox {
public:
    // Never fails short of the process running out of descriptors, which
    // stops the program.
    explicit Inbox(std::size_t byte_budget);
    ~Inbox();
    Inbox(Inbox const&) = delete;
    Inbox& operator=(Inbox const&) = delete;

    // Any thread.
    InboxPush push(SyncEvent event);
    void set_waker(std::function<void()> waker);
    // UI thread: everything queued, oldest first; clears the wake descriptor.
    std::vector<SyncEvent> take_all();
    // Any thread.
    bool has_events() const;

    // An eventfd, readable while events are waiting.
    int wake_fd() const { return m_wake_fd; }

private:
    std::size_t const m_byte_budget;
    int m_wake_fd = -1;
    mutable std::mutex m_mutex;
    std::deque<SyncEvent> m_events;
    std::size_t m_bytes = 0;
    std::function<void()> m_waker;
};

} // namespace docsync
