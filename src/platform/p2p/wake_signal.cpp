#include "src/platform/p2p/wake_signal.h"

#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace p2p {

base::Result<std::unique_ptr<WakeSignal>, P2pError> WakeSignal::create()
{
    int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0)
        return base::unexpected(P2pError::SocketFailed);
    return std::unique_ptr<WakeSignal>(new WakeSignal(fd));
}

WakeSignal::~WakeSignal()
{
    close(m_fd);
}

void WakeSignal::notify()
{
    if (m_pending.exchange(true, std::memory_order_acq_rel))
        return;
    uint64_t one = 1;
    if (write(m_fd, &one, sizeof(one)) < 0) {
        // Only a saturated counter refuses the write, and it is readable then.
    }
}

void WakeSignal::clear()
{
    // Read first, then allow new writes: a notify() in between finds the
    // flag still set and skips its write, but the consumer takes that work
    // right after this call anyway.
    uint64_t count = 0;
    if (read(m_fd, &count, sizeof(count)) < 0) {
        // Not readable: EAGAIN.
    }
    m_pending.store(false, std::memory_order_release);
}

} // namespace p2p
