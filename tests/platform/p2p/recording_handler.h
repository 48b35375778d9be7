#pragma once

// A connection handler that records what one side of a test connection saw,
// and sends a payload on a stream once established.

#include "src/platform/p2p/connection.h"
#include "src/platform/p2p/connection_handler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

namespace p2p {

using namespace std::chrono_literals;

inline constexpr char test_alpn[] = "vuma-test/0";

// What one side saw, written on the loop thread, read by the test.
struct Observed {
    std::mutex mutex;
    std::condition_variable changed;
    bool established = false;
    // Whether the path went through a relay when it was established, and
    // when data last arrived.
    bool relayed = false;
    bool relayed_at_data = false;
    Connection* connection = nullptr;
    std::optional<P2pError> failed;
    std::optional<P2pError> closed;
    std::optional<PublicKey> remote_key;
    std::vector<uint8_t> received;
    bool finished = false;

    template <typename Predicate>
    bool wait_for(Predicate predicate, std::chrono::milliseconds timeout = 10s)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return predicate(*this); });
    }
};

class RecordingHandler : public ConnectionHandler {
public:
    explicit RecordingHandler(std::shared_ptr<Observed> observed, std::vector<uint8_t> to_send = {})
        : m_observed(std::move(observed))
        , m_to_send(std::move(to_send))
    {
    }

    void on_established(Connection& connection) override
    {
        if (!m_to_send.empty()) {
            auto stream = connection.open_stream(StreamDirection::Unidirectional);
            ASSERT_TRUE(stream);
            // Several writes, to cross chunk boundaries in the send buffer.
            size_t step = m_to_send.size() / 3 + 1;
            for (size_t at = 0; at < m_to_send.size(); at += step) {
                size_t end = std::min(m_to_send.size(), at + step);
                ASSERT_TRUE(
                    connection.send(*stream, std::vector<uint8_t>(m_to_send.begin() + at, m_to_send.begin() + end)));
            }
            ASSERT_TRUE(connection.finish(*stream));
        }
        update([&](Observed& o) {
            o.established = true;
            o.relayed = connection.is_relayed();
            o.connection = &connection;
            o.remote_key = connection.remote_key();
        });
    }
    void on_connect_failed(P2pError error) override
    {
        update([&](Observed& o) { o.failed = error; });
    }
    void on_stream_data(Connection& connection, StreamId, std::span<uint8_t const> data, StreamFin fin) override
    {
        update([&](Observed& o) {
            o.relayed_at_data = connection.is_relayed();
            o.received.insert(o.received.end(), data.begin(), data.end());
            if (fin == StreamFin::Finished)
                o.finished = true;
        });
    }
    void on_closed(Connection&, P2pError error) override
    {
        update([&](Observed& o) {
            o.closed = error;
            o.connection = nullptr;
        });
    }

private:
    template <typename F>
    void update(F change)
    {
        {
            std::lock_guard lock(m_observed->mutex);
            change(*m_observed);
        }
        m_observed->changed.notify_all();
    }

    std::shared_ptr<Observed> m_observed;
    std::vector<uint8_t> m_to_send;
};

} // namespace p2p
