/*
 * Gathers the parts of one picture at a time, strictly in order, and decodes the picture once its
 * last part is in. Two checks guard the prediction chain: push watches the parts within a picture,
 * take_picture the numbering between pictures. Either one failing means waiting for a key frame.
 */
#include "src/platform/callstream/video_stream_receiver.h"

namespace callstream {

namespace {

bool same_picture(StreamUnitHeader const& a, StreamUnitHeader const& b)
{
    return a.stream_id == b.stream_id && a.picture_number == b.picture_number && a.part_count == b.part_count
        && a.key_frame == b.key_frame;
}

} // namespace

void VideoStreamReceiver::lose_picture()
{
    m_assembly.reset();
    m_awaiting_key_frame = true;
}

std::vector<Picture> VideoStreamReceiver::push(std::span<std::uint8_t const> unit)
{
    // Not a unit of ours: if it stood for a lost one, the numbering shows it.
    auto view = decode_stream_unit(unit);
    if (!view)
        return {};
    StreamUnitHeader const& header = view->header;
    if (header.part_index == 0) {
        if (m_assembly)
            lose_picture(); // the previous picture's last parts never came
        // Starting at 0 lets the first part go through the same append and count below as the
        // others.
        m_assembly = Assembly { header, 0, {} };
    } else if (!m_assembly || !same_picture(m_assembly->header, header) || header.part_index != m_assembly->next_part) {
        lose_picture();
        return {};
    }
    // Parts beyond what the decoder would take are dropped rather than
    // gathered without end.
    if (m_assembly->bytes.size() + view->payload.size() > max_access_unit_bytes) {
        lose_picture();
        return {};
    }
    m_assembly->bytes.insert(m_assembly->bytes.end(), view->payload.begin(), view->payload.end());
    if (++m_assembly->next_part < header.part_count)
        return {};
    Assembly done = std::move(*m_assembly);
    m_assembly.reset();
    return take_picture(done.header, done.bytes);
}

std::vector<Picture> VideoStreamReceiver::take_picture(StreamUnitHeader const& header,
    std::span<std::uint8_t const> bytes)
{
    // An empty m_stream_id equals no id, so the first picture never follows.
    bool follows = m_stream_id == header.stream_id && header.picture_number == m_last_picture + 1;
    // A key frame is accepted after any gap or change of stream. Otherwise, with 7 decoded last,
    // picture 9 is dropped and so are its successors until a key frame.
    if (!header.key_frame && (m_awaiting_key_frame || !follows)) {
        m_awaiting_key_frame = true;
        return {};
    }
    m_stream_id = header.stream_id;
    m_last_picture = header.picture_number;
    auto picture = m_decoder.decode(bytes);
    if (!picture) {
        m_awaiting_key_frame = true;
        return {};
    }
    m_awaiting_key_frame = false;
    std::vector<Picture> pictures;
    pictures.push_back(std::move(*picture));
    return pictures;
}

} // namespace callstream
