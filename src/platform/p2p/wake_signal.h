#pragma once

#include "src/platform/base/result.h"
#include "src/platform/p2p/p2p_error.h"

#include <atomic>
#include <memory>

namespace p2p {

// An eventfd that producer threads make readable and the consuming thread
// clears, so the consumer can sleep in poll() until there is work instead of
// polling on a timer. A consumer that sleeps until it is woken gets the CPU
// promptly on a busy machine; one that wakes itself every few microseconds
// is treated as busy by the scheduler and waits behind other work.
class WakeSignal {
public:
    static base::Result<std::unique_ptr<WakeSignal>, P2pError> create();
    ~WakeSignal();

    WakeSignal(WakeSignal const&) = delete;
    WakeSignal& operator=(WakeSignal const&) = delete;

    // Any thread, never blocks. Notifications between two clears cost one
    // write.
    void notify();
    // Consumer: call before taking the work, so that work added meanwhile
    // makes the descriptor readable again.
    void clear();
    int fd() const { return m_fd; }

private:
    explicit WakeSignal(int fd)
        : m_fd(fd)
    {
    }

    int const m_fd;
    std::atomic<bool> m_pending { false };
};

} // namespace p2p
