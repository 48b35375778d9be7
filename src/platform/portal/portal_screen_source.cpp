/*
 * Runs each screen request on its own thread and hands the answer back through a slot the caller
 * polls. m_mutex guards the awaited request number and the answer; the worker list has no lock, so
 * start, cancel and destruction must not overlap. Cancelling signals the workers, whose threads
 * are joined once they finish.
 */
#include "src/platform/portal/portal_screen_source.h"

#include "src/platform/portal/screencast_flow.h"

#include <gio/gio.h>

#include <atomic>
#include <thread>
#include <utility>

namespace portal {

struct PortalScreenSource::Worker {
    std::uint64_t request = 0;
    GCancellable* cancellable = g_cancellable_new(); // abandons the request, or ends its share
    std::atomic<bool> finished { false };
    std::thread thread;

    ~Worker() { g_object_unref(cancellable); }
};

PortalScreenSource::PortalScreenSource(PortalOptions options)
    : m_options(std::move(options))
{
}

PortalScreenSource::~PortalScreenSource()
{
    cancel();
    for (auto& worker : m_workers)
        worker->thread.join();
}

std::uint64_t PortalScreenSource::start()
{
    reap();
    std::uint64_t request = 0;
    {
        std::lock_guard lock(m_mutex);
        // Returns 0 while the last request is unanswered. An answer that was never polled does not
        // block a new request; it is dropped below.
        if (m_awaited != 0 && !m_answer)
            return 0;
        request = ++m_last_request;
        m_awaited = request;
        m_answer.reset();
    }
    for (auto& worker : m_workers)
        g_cancellable_cancel(worker->cancellable);
    auto& worker = *m_workers.emplace_back(std::make_unique<Worker>());
    worker.request = request;
    worker.thread = std::thread([this, &worker] { run(worker); });
    return request;
}

std::optional<ScreenAnswer> PortalScreenSource::poll()
{
    std::lock_guard lock(m_mutex);
    if (!m_answer)
        return std::nullopt;
    m_awaited = 0;
    return std::exchange(m_answer, std::nullopt);
}

void PortalScreenSource::cancel()
{
    {
        std::lock_guard lock(m_mutex);
        m_awaited = 0;
        m_answer.reset();
    }
    for (auto& worker : m_workers)
        g_cancellable_cancel(worker->cancellable);
    reap();
}

void PortalScreenSource::run(Worker& worker)
{
    {
        ScreencastFlow flow(worker.cancellable, m_options.time_limit);
        auto grant = flow.obtain(m_options.bus_address);
        // Delivered before hold, so the caller gets its answer while the share is still running.
        deliver(worker.request, grant);
        if (grant)
            flow.hold();
    }
    // Set after the flow is destroyed, so reap joins only threads with nothing left to do.
    worker.finished = true;
}

// If request 1 is cancelled and 2 started, a late answer from 1 finds m_awaited at 2 and is
// dropped.
void PortalScreenSource::deliver(std::uint64_t request, std::optional<ScreenGrant> grant)
{
    {
        std::lock_guard lock(m_mutex);
        // A request abandoned or replaced meanwhile is nobody's business now.
        if (m_awaited != request || m_answer)
            return;
        m_answer = ScreenAnswer { request, grant };
    }
    // Called without the mutex, so the callback may itself call poll.
    if (m_options.wake)
        m_options.wake();
}

void PortalScreenSource::reap()
{
    std::erase_if(m_workers, [](auto const& worker) {
        if (!worker->finished)
            return false;
        worker->thread.join();
        return true;
    });
}

} // namespace portal
