/*
 * Keeps one worker thread that drops the references callers queue, a batch at a time; the mutex
 * guards the queue, the stop flag and the starting of the thread.
 */
#include "src/platform/base/background_release.h"

#include <utility>

namespace base {

BackgroundRelease::~BackgroundRelease()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    // Not joinable when nothing was ever handed over.
    if (m_thread.joinable())
        m_thread.join();
    m_queue.clear();
}

void BackgroundRelease::release(std::shared_ptr<void const> object)
{
    if (!object)
        return;
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(object));
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
    }
    m_wake.notify_one();
}

void BackgroundRelease::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        // Empty after the wait means stopping, so whatever was queued is released before the
        // thread ends.
        if (m_queue.empty())
            return;
        auto batch = std::exchange(m_queue, {});
        // Freed without the lock, so handing over never waits for a free.
        lock.unlock();
        batch.clear();
        lock.lock();
    }
}

} // namespace base
