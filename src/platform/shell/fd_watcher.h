#pragma once

// Wakes a loop that cannot poll a descriptor itself (the window's event
// wait) when an application's descriptor becomes readable. The watch is
// one-shot: after it fired, the loop handles what arrived and arms it again,
// so a descriptor that stays readable until drained never spins the thread.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace shell {

class FdWatcher {
public:
    // `wake` runs on the watcher's thread each time the descriptor becomes
    // readable while armed.
    explicit FdWatcher(std::function<void()> wake);
    ~FdWatcher();
    FdWatcher(FdWatcher const&) = delete;
    FdWatcher& operator=(FdWatcher const&) = delete;

    // Watches `fd` (-1: nothing) until it is readable once.
    void arm(int fd);
    // Whether the descriptor fired since the last call.
    bool take_fired() { return m_fired.exchange(false); }

private:
    void run();
    void interrupt();

    std::function<void()> m_wake;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_fd = -1;
    bool m_armed = false;
    bool m_stopping = false;
    int m_interrupt = -1; // an eventfd that ends the thread's poll early
    std::atomic<bool> m_fired { false };
    std::thread m_thread;
};

} // namespace shell
