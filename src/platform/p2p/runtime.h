#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace p2p {

// A fixed pool of worker threads that run spawned jobs in order of arrival.
// Long-running jobs (an endpoint's event loop) hold one worker for their
// whole life, so size the pool for them. Destruction waits for every job
// already spawned; jobs must therefore end on their own (an endpoint's loop
// ends when the endpoint is destroyed).
class Runtime {
public:
    static std::unique_ptr<Runtime> create(size_t worker_count);
    ~Runtime();

    Runtime(Runtime const&) = delete;
    Runtime& operator=(Runtime const&) = delete;

    // Thread-safe; never blocks on the job itself.
    void spawn(std::function<void()> job);
    size_t worker_count() const { return m_workers.size(); }

private:
    Runtime() = default;
    void run_worker();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::vector<std::thread> m_workers;
};

} // namespace p2p
