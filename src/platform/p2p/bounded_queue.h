#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace p2p {

enum class PushResult {
    Pushed,
    Full,
    Closed,
};

enum class PopResult {
    Popped,
    Empty,
    Closed,
};

// A bounded queue between threads where neither side ever waits: a push to a
// full queue is refused, a pop from an empty one returns nothing. Either side
// may close it: once the receiver closes, pushes report Closed; once the sender
// closes, pops drain what is left and then report Closed. The optional waker
// runs on the pushing thread after every accepted push (to wake the receiver);
// it must not block.
template <typename T>
class BoundedQueue {
public:
    explicit BoundedQueue(size_t capacity)
        : m_capacity(capacity)
    {
    }

    void set_waker(std::function<void()> waker)
    {
        std::lock_guard lock(m_mutex);
        m_waker = std::move(waker);
    }

    PushResult try_push(T value)
    {
        std::function<void()> waker;
        {
            std::lock_guard lock(m_mutex);
            if (m_receiver_closed)
                return PushResult::Closed;
            if (m_items.size() >= m_capacity)
                return PushResult::Full;
            m_items.push_back(std::move(value));
            waker = m_waker;
        }
        if (waker)
            waker();
        return PushResult::Pushed;
    }

    PopResult try_pop(T& out)
    {
        std::lock_guard lock(m_mutex);
        if (m_items.empty())
            return m_sender_closed ? PopResult::Closed : PopResult::Empty;
        out = std::move(m_items.front());
        m_items.pop_front();
        return PopResult::Popped;
    }

    // The sending side is done: the receiver gets what is queued, then Closed.
    void close_sender()
    {
        std::function<void()> waker;
        {
            std::lock_guard lock(m_mutex);
            m_sender_closed = true;
            waker = std::move(m_waker);
        }
        if (waker)
            waker();
    }

    // The receiving side is gone: queued items are dropped, pushes fail.
    void close_receiver()
    {
        std::lock_guard lock(m_mutex);
        m_receiver_closed = true;
        m_items.clear();
        m_waker = nullptr;
    }

    bool is_receiver_closed() const
    {
        std::lock_guard lock(m_mutex);
        return m_receiver_closed;
    }

    size_t size() const
    {
        std::lock_guard lock(m_mutex);
        return m_items.size();
    }

    size_t capacity() const { return m_capacity; }

private:
    size_t const m_capacity;
    mutable std::mutex m_mutex;
    std::deque<T> m_items;
    std::function<void()> m_waker;
    bool m_sender_closed = false;
    bool m_receiver_closed = false;
};

} // namespace p2p
