/*
 * Sends media through one queue and one MediaSender per peer, and gathers what the accepted
 * connections receive in a single incoming queue. Pushes into that queue raise a wake signal,
 * which drain_frames() clears and raises again when frames remain. Peers are keyed by the ticket's
 * text, and an ended peer stays listed until send_frame() finds its queue closed.
 */
#include "src/calls/quic_media_transport.h"

namespace calls {

namespace {

constexpr size_t runtime_workers = 2;

} // namespace

base::Result<std::unique_ptr<QuicMediaTransport>, p2p::P2pError> QuicMediaTransport::create(
    QuicMediaTransportOptions options)
{
    std::unique_ptr<QuicMediaTransport> transport(new QuicMediaTransport());
    transport->m_runtime = p2p::Runtime::create(runtime_workers);
    transport->m_incoming = std::make_shared<IncomingMediaQueue>(media_queue_capacity);
    transport->m_frames_waiting = TRY(p2p::WakeSignal::create());
    // The waker captures the signal and not the transport, because the queue is shared with the
    // accept handlers and may outlive this object.
    transport->m_incoming->set_waker([signal = transport->m_frames_waiting] { signal->notify(); });
    // The identity is new on every run and never stored.
    auto key = TRY(p2p::SecretKey::generate());
    p2p::EndpointOptions endpoint_options;
    endpoint_options.scope = options.scope;
    endpoint_options.relays = options.relays;
    transport->m_endpoint = TRY(p2p::Endpoint::bind(*transport->m_runtime, key, endpoint_options));
    p2p::ProtocolRouter router;
    router.accept(media_protocol,
        [incoming = transport->m_incoming] { return std::make_unique<MediaAcceptHandler>(incoming); });
    if (options.on_receive_error)
        router.on_handler_error(std::move(options.on_receive_error));
    transport->m_endpoint->start_router(std::move(router));
    return transport;
}

QuicMediaTransport::~QuicMediaTransport()
{
    // Senders keep a plain reference to the endpoint, so their queues are closed while it still
    // exists.
    for (auto& [ticket, queue] : m_peers)
        queue->close_sender();
    m_peers.clear();
    if (m_incoming)
        m_incoming->close_receiver();
    // The endpoint closes its connections before the runtime's workers stop.
    m_endpoint.reset();
    m_runtime.reset();
}

bool QuicMediaTransport::connect_peer(std::string const& ticket)
{
    if (m_peers.contains(ticket))
        return true;
    auto addr = p2p::EndpointAddr::from_json(ticket);
    if (!addr || addr->id == m_endpoint->public_key())
        return false;
    auto queue = std::make_shared<PeerMediaQueue>(media_queue_capacity);
    // The returned pointer can be dropped because the connection's handler holds the sender.
    // Dialing has only begun when this returns; until it completes, frames wait in the queue, up
    // to its capacity of 128.
    MediaSender::start(*m_endpoint, *addr, queue);
    if (auto previous = m_peers.find(ticket); previous != m_peers.end())
        previous->second->close_sender();
    m_peers[ticket] = std::move(queue);
    return true;
}

bool QuicMediaTransport::send_frame(MediaFrame const& frame)
{
    auto encoded = encode_media_frame(frame);
    if (!encoded)
        return false;
    bool accepted = false;
    for (auto it = m_peers.begin(); it != m_peers.end();) {
        switch (it->second->try_push(*encoded)) {
        case p2p::PushResult::Pushed:
            accepted = true;
            ++it;
            break;
        // A slow peer loses this frame but stays connected, and the other peers are unaffected.
        case p2p::PushResult::Full:
            ++it;
            break;
        case p2p::PushResult::Closed:
            // Its sender task ended; the next connect_peer dials again.
            it = m_peers.erase(it);
            break;
        }
    }
    return accepted;
}

std::vector<MediaFrame> QuicMediaTransport::drain_frames()
{
    // Cleared before popping, so a frame that arrives during the loop raises the signal again;
    // clearing afterwards could erase that notice.
    m_frames_waiting->clear();
    std::vector<MediaFrame> drained;
    MediaFrame frame;
    // With 70 frames waiting and no more arriving, this call takes 64 and the next takes 6.
    while (drained.size() < max_drained_frames && m_incoming->try_pop(frame) == p2p::PopResult::Popped)
        drained.push_back(std::move(frame));
    // Frames left for the next call keep the descriptor readable.
    if (drained.size() == max_drained_frames && m_incoming->size() > 0)
        m_frames_waiting->notify();
    return drained;
}

} // namespace calls
