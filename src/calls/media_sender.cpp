/*
 * Moves encoded frames from one peer's queue onto one stream, driven by events: a push into the
 * queue posts a pump to the endpoint, and connection callbacks pump directly. A pump takes frames
 * until the queue is empty or the backlog limit is reached, then returns and relies on the next
 * event to resume. The connection's handler owns the sender.
 */
#include "src/calls/media_sender.h"

#include "src/calls/media_transport.h"
#include "src/platform/p2p/connection.h"

namespace calls {

namespace {

// Bytes written to the stream and not yet acknowledged before the sender
// stops taking frames from the queue; past it the queue fills and drops.
constexpr uint64_t stream_backlog_bytes = 4 * 1024 * 1024;

} // namespace

class MediaSender::Handler final : public p2p::ConnectionHandler {
public:
    explicit Handler(std::shared_ptr<MediaSender> sender)
        : m_sender(std::move(sender))
    {
    }

    void on_established(p2p::Connection& connection) override { m_sender->established(connection); }
    void on_connect_failed(p2p::P2pError) override { m_sender->end(); }
    void on_stream_writable(p2p::Connection&, p2p::StreamId) override { m_sender->pump(); }
    void on_stream_closed(p2p::Connection&, p2p::StreamId stream) override { m_sender->stream_closed(stream); }
    void on_closed(p2p::Connection&, p2p::P2pError) override { m_sender->end(); }
    // Covers a handler destroyed without a failure or close callback; after one of those, end()
    // does nothing.
    ~Handler() override { m_sender->end(); }

private:
    std::shared_ptr<MediaSender> m_sender;
};

MediaSender::MediaSender(p2p::Endpoint& endpoint, std::shared_ptr<PeerMediaQueue> queue)
    : m_endpoint(endpoint)
    , m_queue(std::move(queue))
{
}

std::shared_ptr<MediaSender> MediaSender::start(p2p::Endpoint& endpoint, p2p::EndpointAddr const& addr,
    std::shared_ptr<PeerMediaQueue> queue)
{
    auto sender = std::make_shared<MediaSender>(endpoint, std::move(queue));
    std::weak_ptr<MediaSender> weak = sender;
    // The sender owns the queue and the queue keeps this waker, so a strong capture would form a
    // cycle.
    sender->m_queue->set_waker([weak] {
        if (auto alive = weak.lock())
            alive->schedule_pump();
    });
    endpoint.connect(addr, media_protocol, std::make_unique<Handler>(sender));
    return sender;
}

void MediaSender::schedule_pump()
{
    // One pending pump covers any number of pushes.
    if (m_pump_scheduled.exchange(true))
        return;
    std::weak_ptr<MediaSender> weak = weak_from_this();
    m_endpoint.post([weak] {
        if (auto alive = weak.lock())
            alive->pump();
    });
}

void MediaSender::established(p2p::Connection& connection)
{
    auto stream = connection.open_stream(p2p::StreamDirection::Unidirectional);
    if (!stream) {
        connection.close();
        return;
    }
    m_connection = &connection;
    m_stream = *stream;
    // Frames may have been queued during dialing, when pumps returned without taking them.
    pump();
}

void MediaSender::pump()
{
    // Cleared before the queue is read, so a push during the loop schedules another pump. Clearing
    // it afterwards could lose that wake-up and strand the frame.
    m_pump_scheduled.store(false);
    if (!m_connection || !m_stream || m_finishing || m_ended)
        return;
    // The limit is tested before a frame is taken, so the backlog can pass it by one frame: at
    // 4194303 bytes another is still written.
    while (m_connection->unacknowledged_bytes(*m_stream) < stream_backlog_bytes) {
        std::vector<uint8_t> frame;
        auto popped = m_queue->try_pop(frame);
        if (popped == p2p::PopResult::Empty)
            return;
        if (popped == p2p::PopResult::Closed) {
            // The connection stays open after the finish so that the tail can arrive;
            // stream_closed() closes it.
            m_finishing = true;
            if (!m_connection->finish(*m_stream))
                m_connection->close();
            return;
        }
        uint32_t length = static_cast<uint32_t>(frame.size());
        // Lowest byte first: a 300-byte frame gets 44, 1, 0, 0, as 300 = 1 * 256 + 44.
        std::vector<uint8_t> prefix = { static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
            static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24) };
        if (!m_connection->send(*m_stream, std::move(prefix))
            || (!frame.empty() && !m_connection->send(*m_stream, std::move(frame)))) {
            m_connection->close();
            return;
        }
    }
}

void MediaSender::stream_closed(p2p::StreamId stream)
{
    if (m_stream && stream == *m_stream && m_connection) {
        // Everything written, including the end of the stream, arrived.
        m_connection->close();
    }
}

void MediaSender::end()
{
    if (m_ended)
        return;
    m_ended = true;
    // A pump posted earlier may still run; the null pointer and m_ended make it return at once.
    m_connection = nullptr;
    m_queue->close_receiver();
}

} // namespace calls
