#pragma once

// Letting go of large objects on a thread of its own. Freeing an index of a
// hundred thousand entries takes a few hundred milliseconds; the thread that
// replaces it (the window's) hands the old one over instead of freeing it.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace base {

class BackgroundRelease {
public:
    BackgroundRelease() = default;
    // Lets go of whatever is still queued, then ends the thread.
    ~BackgroundRelease();
    BackgroundRelease(BackgroundRelease const&) = delete;
    BackgroundRelease& operator=(BackgroundRelease const&) = delete;

    // Drops this reference on the release thread (started on first use).
    // Objects others still hold live on until they let go.
    void release(std::shared_ptr<void const> object);

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<std::shared_ptr<void const>> m_queue;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace base
