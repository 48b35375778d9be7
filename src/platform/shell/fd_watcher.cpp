/*
 * A thread sleeps on a condition variable while nothing is armed and in poll while something is.
 * Changes made by arm or the destructor must therefore reach it both ways: the eventfd ends the
 * poll and the notification ends the wait. The mutex guards the descriptor and the two flags, and
 * the fired flag is atomic so it can be taken without the lock.
 */
#include "src/platform/shell/fd_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace shell {

FdWatcher::FdWatcher(std::function<void()> wake)
    : m_wake(std::move(wake))
    , m_interrupt(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    m_thread = std::thread([this] { run(); });
}

// The join comes before the close, because the thread may still be polling the eventfd.
FdWatcher::~FdWatcher()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    interrupt();
    m_changed.notify_all();
    m_thread.join();
    if (m_interrupt >= 0)
        ::close(m_interrupt);
}

void FdWatcher::arm(int fd)
{
    {
        std::lock_guard lock(m_mutex);
        // Arming the same descriptor again is free, so a loop can do it every frame without
        // disturbing the poll.
        if (m_armed && m_fd == fd)
            return;
        m_fd = fd;
        m_armed = fd >= 0;
    }
    interrupt();
    m_changed.notify_all();
}

void FdWatcher::interrupt()
{
    if (m_interrupt < 0)
        return;
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(m_interrupt, &one, sizeof one);
}

void FdWatcher::run()
{
    for (;;) {
        int fd = -1;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] { return m_stopping || (m_armed && m_fd >= 0); });
            if (m_stopping)
                return;
            fd = m_fd;
        }
        pollfd fds[2] = { { fd, POLLIN, 0 }, { m_interrupt, POLLIN, 0 } };
        if (::poll(fds, 2, -1) < 0)
            continue;
        // Draining resets the eventfd's counter; otherwise every later poll would return at once.
        if (fds[1].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] auto got = ::read(m_interrupt, &count, sizeof count);
        }
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        {
            std::lock_guard lock(m_mutex);
            // Re-armed with another descriptor meanwhile: watch that one.
            if (m_fd != fd || !m_armed)
                continue;
            m_armed = false;
        }
        // Set before the wake, and outside the lock, so the woken loop finds the flag and the
        // callback may arm again.
        m_fired = true;
        m_wake();
    }
}

} // namespace shell
