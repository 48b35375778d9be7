/*
 * Cuts one GLib loop iteration in two: prepare() collects descriptors and a deadline and stops,
 * and the next dispatch() polls, checks, dispatches and prepares again. Between calls the context
 * therefore stays mid-cycle, with m_fds and m_max_priority carrying the query's answers over to
 * the check.
 */
#include "src/platform/a11y/main_context_pump.h"

#include <cerrno>
#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

namespace a11y {

base::Result<std::unique_ptr<MainContextPump>, std::string> MainContextPump::create(GMainContext* context)
{
    if (!g_main_context_acquire(context))
        return base::unexpected(std::string("the main context belongs to another thread"));
    int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll < 0) {
        g_main_context_release(context);
        return base::unexpected(std::string("cannot create an epoll descriptor"));
    }
    std::unique_ptr<MainContextPump> pump(new MainContextPump(context, epoll));
    pump->prepare();
    return pump;
}

MainContextPump::MainContextPump(GMainContext* context, int epoll)
    : m_context(g_main_context_ref(context))
    , m_epoll(epoll)
{
}

MainContextPump::~MainContextPump()
{
    // Ends the cycle that prepare() began, so the context can be used again.
    g_main_context_check(m_context, m_max_priority, m_fds.data(), static_cast<gint>(m_fds.size()));
    g_main_context_release(m_context);
    g_main_context_unref(m_context);
    ::close(m_epoll);
}

bool MainContextPump::dispatch()
{
    for (auto& fd : m_fds)
        fd.revents = 0;
    // The epoll descriptor only tells that something woke; the check needs revents per descriptor,
    // so they are sampled here without waiting.
    if (!m_fds.empty())
        ::poll(reinterpret_cast<pollfd*>(m_fds.data()), m_fds.size(), 0);
    bool ready = g_main_context_check(m_context, m_max_priority, m_fds.data(), static_cast<gint>(m_fds.size()));
    if (ready)
        g_main_context_dispatch(m_context);
    // Callbacks may have added or removed sources, so descriptors and deadline are gathered
    // afresh, even when nothing was ready.
    prepare();
    return ready;
}

void MainContextPump::prepare()
{
    g_main_context_prepare(m_context, &m_max_priority);
    gint timeout_ms = -1;
    m_fds.resize(std::max<std::size_t>(m_fds.size(), 8));
    // The query returns how many entries it needs and fills what fits: with room for 8 and 11
    // needed, the vector grows to 11 and the query repeats; with 3 needed it shrinks to 3.
    for (;;) {
        gint needed = g_main_context_query(m_context, m_max_priority, &timeout_ms, m_fds.data(),
            static_cast<gint>(m_fds.size()));
        if (static_cast<std::size_t>(needed) <= m_fds.size()) {
            m_fds.resize(static_cast<std::size_t>(needed));
            break;
        }
        m_fds.resize(static_cast<std::size_t>(needed));
    }
    // -1 means no timer is pending; 0 means a source is ready already, so the deadline is now.
    if (timeout_ms < 0)
        m_deadline.reset();
    else
        m_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    watch(m_fds);
}

void MainContextPump::watch(std::vector<GPollFD> const& fds)
{
    // GLib's G_IO_* bits are poll's, and epoll's share their values.
    std::unordered_map<int, std::uint32_t> wanted;
    // An epoll set holds one registration per descriptor, so entries sharing one are merged: input
    // and output interest on descriptor 5 become a single entry with both bits.
    for (auto const& fd : fds)
        wanted[fd.fd] |= fd.events & (G_IO_IN | G_IO_OUT | G_IO_PRI);
    for (auto it = m_watched.begin(); it != m_watched.end();) {
        if (!wanted.contains(it->first)) {
            ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, it->first, nullptr);
            it = m_watched.erase(it);
        } else {
            ++it;
        }
    }
    // Added again every time: a descriptor that was closed and whose number
    // came back is gone from the epoll set without a word.
    for (auto const& [fd, events] : wanted) {
        epoll_event event {};
        event.events = events;
        event.data.fd = fd;
        if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) != 0 && errno == EEXIST)
            ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &event);
        m_watched[fd] = events;
    }
}

} // namespace a11y
