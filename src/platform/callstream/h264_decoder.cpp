#include "src/platform/callstream/h264_decoder.h"

#include "src/platform/callstream/annex_b.h"
#include "src/platform/callstream/color_convert.h"

#include <wels/codec_api.h>

#include <algorithm>

namespace callstream {

namespace {

// The decoder's picture size limit, the encoder's largest side.
constexpr int max_side = 4096;
// Zero bytes kept after the unit, so a bit reader that fetches whole words
// ahead of its position stays inside our buffer.
constexpr std::size_t input_padding = 64;

} // namespace

void H264Decoder::Destroy::operator()(ISVCDecoder* decoder) const
{
    decoder->Uninitialize();
    WelsDestroyDecoder(decoder);
}

H264Decoder::H264Decoder()
{
    start();
}

void H264Decoder::start()
{
    m_decoder.reset();
    m_awaiting_key_frame = true;
    ISVCDecoder* raw = nullptr;
    if (WelsCreateDecoder(&raw) != 0 || !raw)
        return;
    std::unique_ptr<ISVCDecoder, void (*)(ISVCDecoder*)> created(raw, WelsDestroyDecoder);
    int trace = WELS_LOG_QUIET;
    raw->SetOption(DECODER_OPTION_TRACE_LEVEL, &trace);
    SDecodingParam params {};
    params.sVideoProperty.size = sizeof(params.sVideoProperty);
    params.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
    // No concealment: a damaged picture is dropped, not patched up from an
    // older one and shown.
    params.eEcActiveIdc = ERROR_CON_DISABLE;
    if (raw->Initialize(&params) != 0)
        return;
    m_decoder.reset(created.release());
}

H264Decoder::H264Decoder(H264Decoder&&) noexcept = default;
H264Decoder& H264Decoder::operator=(H264Decoder&&) noexcept = default;
H264Decoder::~H264Decoder() = default;

std::optional<Picture> H264Decoder::decode(std::span<std::uint8_t const> unit)
{
    if (!m_decoder)
        return std::nullopt;
    std::optional<AccessUnitInfo> info;
    if (unit.size() <= max_access_unit_bytes)
        info = inspect_access_unit(unit);
    if (!info) {
        // Whatever this was, a picture may be missing from the chain.
        m_awaiting_key_frame = true;
        return std::nullopt;
    }
    if (m_awaiting_key_frame && !info->has_idr)
        return std::nullopt;

    m_input.assign(unit.begin(), unit.end());
    m_input.resize(unit.size() + input_padding, 0);
    std::uint8_t* planes[3] = {};
    SBufferInfo output {};
    DECODING_STATE state = m_decoder->DecodeFrameNoDelay(m_input.data(), int(unit.size()), planes, &output);
    // Parameter sets alone complete no picture, but a slice that gives none
    // was damaged: OpenH264 keeps it as a picture waiting for more slices.
    // What is left of a damaged picture makes it fail the next IDR as well,
    // and nothing before an IDR is of use now, so start afresh.
    if (state != dsErrorFree || (output.iBufferStatus != 1 && info->has_slice)) {
        start();
        return std::nullopt;
    }
    if (output.iBufferStatus != 1)
        return std::nullopt;

    SSysMEMBuffer const& layout = output.UsrData.sSystemBuffer;
    int width = layout.iWidth;
    int height = layout.iHeight;
    if (width <= 0 || height <= 0 || width > max_side || height > max_side || layout.iFormat != videoFormatI420
        || layout.iStride[0] < width || layout.iStride[1] < (width + 1) / 2 || !planes[0] || !planes[1] || !planes[2]) {
        m_awaiting_key_frame = true;
        return std::nullopt;
    }
    Picture picture;
    picture.width = std::uint32_t(width);
    picture.height = std::uint32_t(height);
    picture.rgba.resize(std::size_t(width) * std::size_t(height) * 4);
    ConstI420Planes in { planes[0], planes[1], planes[2], layout.iStride[0], layout.iStride[1] };
    i420_to_rgba(in, picture.width, picture.height, picture.rgba.data());
    m_awaiting_key_frame = false;
    return picture;
}

} // namespace callstream
