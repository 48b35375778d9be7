/*
 * Turns the bytes of one peer stream into media frames for a shared queue. The first suitable
 * stream is kept for good and others are ignored, while the reader collects chunks until whole
 * frames come out. Once m_ended is set, later data is dropped.
 */
#include "src/calls/media_accept_handler.h"

#include "src/platform/p2p/connection.h"

namespace calls {

namespace {

bool is_peer_unidirectional(p2p::Connection const& connection, p2p::StreamId stream)
{
    // Bit 1 marks a unidirectional stream, bit 0 the side that opened it: for an acceptor, id 2
    // passes and id 3, its own, does not.
    bool unidirectional = (stream & 0x2) != 0;
    bool opened_by_dialer = (stream & 0x1) == 0;
    bool peer_is_dialer = connection.side() == p2p::ConnectionSide::Acceptor;
    return unidirectional && opened_by_dialer == peer_is_dialer;
}

} // namespace

MediaAcceptHandler::MediaAcceptHandler(std::shared_ptr<IncomingMediaQueue> incoming)
    : m_incoming(std::move(incoming))
{
}

void MediaAcceptHandler::on_stream_data(p2p::Connection& connection, p2p::StreamId stream,
    std::span<uint8_t const> data, p2p::StreamFin fin)
{
    if (m_ended)
        return;
    if (!m_stream) {
        if (!is_peer_unidirectional(connection, stream))
            return;
        m_stream = stream;
    }
    if (stream != *m_stream)
        return;
    m_reader.append(data);
    while (auto step = m_reader.next()) {
        if (auto* frame = std::get_if<MediaFrame>(&*step)) {
            if (m_incoming->try_push(std::move(*frame)) == p2p::PushResult::Closed) {
                m_ended = true;
                connection.close();
                return;
            }
            continue;
        }
        if (auto* oversize = std::get_if<OversizeStreamFrame>(&*step)) {
            m_ended = true;
            connection.close_with_error(oversize->message());
            return;
        }
        // Malformed and empty frames are skipped; the stream goes on.
    }
    // Tested after the loop, so frames arriving together with the end of the stream are still
    // queued.
    if (fin == p2p::StreamFin::Finished) {
        m_ended = true;
        connection.close();
    }
}

} // namespace calls
