/*
 * Workers share one mutex-guarded queue: spawn appends a job and wakes one worker, which runs it
 * outside the lock, and destruction lets the workers drain the queue before joining them.
 */
#include "src/platform/p2p/runtime.h"

namespace p2p {

std::unique_ptr<Runtime> Runtime::create(size_t worker_count)
{
    std::unique_ptr<Runtime> runtime(new Runtime());
    if (worker_count == 0)
        worker_count = 1;
    for (size_t i = 0; i < worker_count; ++i)
        runtime->m_workers.emplace_back([raw = runtime.get()] { raw->run_worker(); });
    return runtime;
}

Runtime::~Runtime()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (auto& worker : m_workers)
        worker.join();
}

void Runtime::spawn(std::function<void()> job)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void Runtime::run_worker()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            // The wait ends on stopping or on a queued job, so an empty queue here means stopping;
            // jobs still queued at shutdown run first.
            if (m_jobs.empty())
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job();
    }
}

} // namespace p2p
