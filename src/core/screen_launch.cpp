/*
 * Runs the start callback on its own thread and hands the result over under a mutex; destroying an
 * unfinished launch blocks until the callback returns.
 */
#include "src/core/screen_launch.h"

#include <utility>

namespace core {

ScreenLaunch::ScreenLaunch(portal::ScreenGrant grant, Start start)
    : m_grant(grant)
{
    m_thread = std::thread([this, start = std::move(start)] {
        auto capture = start();
        // Locked only after start() has returned, so done() never waits for a slow start.
        std::lock_guard lock(m_mutex);
        m_capture = std::move(capture);
        m_done = true;
    });
}

ScreenLaunch::~ScreenLaunch()
{
    if (m_thread.joinable())
        m_thread.join();
}

bool ScreenLaunch::done() const
{
    std::lock_guard lock(m_mutex);
    return m_done;
}

std::optional<calls::VideoCapture> ScreenLaunch::take()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_capture, std::nullopt);
}

} // namespace core
