/*
 * Turns RGBA pictures into H.264 access units through one OpenH264 encoder. Creation validates the
 * size and rate, derives a bitrate, configures the codec and allocates a single I420 buffer that
 * every later picture reuses. Encoding converts the pixels into that buffer, lends its planes to
 * OpenH264 and joins the resulting NAL units into one byte vector. Failures come back as Error
 * values, while an empty vector is a success with nothing to send.
 */
#include "src/platform/callstream/h264_encoder.h"

#include "src/platform/callstream/color_convert.h"

#include <wels/codec_api.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace callstream {

namespace {

constexpr std::uint32_t min_side = 16;
constexpr std::uint32_t max_side = 4096;
constexpr double min_fps = 1;
constexpr double max_fps = 60;
constexpr double seconds_between_idr = 2;

// Bits per pixel and frame: 1.2 Mbit/s at 640 x 480 x 30 for a camera. Screen
// content is mostly still and codes far smaller, 2.5 Mbit/s at 1280 x 960 x 30.
constexpr double camera_bits_per_pixel = 1'200'000.0 / (640 * 480 * 30);
constexpr double screen_bits_per_pixel = 2'500'000.0 / (1280 * 960 * 30);
// These bounds catch the extremes: a 160 x 120 camera at 30 frames per second works out at 75,000
// and is raised to 100,000, while 1920 x 1080 at 60 would pass 16 million and is held at 8
// million.
constexpr double min_bitrate = 100'000;
constexpr double max_bitrate = 8'000'000;

// `what` must read well before "failed": "creation" with code 1 gives "video encoder: creation
// failed (OpenH264 code 1)".
Error codec_error(std::string what, int code)
{
    return { ErrorKind::Codec, "video encoder: " + what + " failed (OpenH264 code " + std::to_string(code) + ")" };
}

} // namespace

void H264Encoder::Destroy::operator()(ISVCEncoder* encoder) const
{
    // Uninitialize must come before destruction, so this deleter is only for encoders whose
    // InitializeExt succeeded.
    encoder->Uninitialize();
    WelsDestroySVCEncoder(encoder);
}

// A move empties the source's m_encoder but leaves its width, height and frame count as they were,
// so encode has to test the pointer as well as the picture size.
H264Encoder::H264Encoder(H264Encoder&&) noexcept = default;
H264Encoder& H264Encoder::operator=(H264Encoder&&) noexcept = default;
H264Encoder::~H264Encoder() = default;

base::Result<H264Encoder, Error> H264Encoder::create(std::uint32_t width, std::uint32_t height, double fps,
    Content content)
{
    // Odd sides are refused because each chroma sample covers a 2 x 2 block and rgba_to_i420
    // requires even sizes.
    if (width < min_side || height < min_side || width > max_side || height > max_side || width % 2 || height % 2)
        return base::unexpected(Error { ErrorKind::InvalidSettings,
            "video size " + std::to_string(width) + " x " + std::to_string(height)
                + " is not usable: each side must be even and from 16 to 4096" });
    // Written as a negated range so that NaN, which fails both comparisons, is refused too. It
    // also keeps m_fps from being zero when encode divides by it.
    if (!(fps >= min_fps && fps <= max_fps))
        return base::unexpected(Error { ErrorKind::InvalidSettings,
            "video rate of " + std::to_string(fps) + " frames per second is not usable: it must be from 1 to 60" });

    ISVCEncoder* raw = nullptr;
    if (int code = WelsCreateSVCEncoder(&raw); code != 0 || !raw)
        return base::unexpected(codec_error("creation", code));
    // Until it is initialised it only needs destroying.
    std::unique_ptr<ISVCEncoder, void (*)(ISVCEncoder*)> created(raw, WelsDestroySVCEncoder);

    int trace = WELS_LOG_QUIET;
    raw->SetOption(ENCODER_OPTION_TRACE_LEVEL, &trace);

    // The defaults fill every field first; the assignments below then override only what this
    // stream needs different.
    SEncParamExt params {};
    if (int code = raw->GetDefaultParams(&params); code != 0)
        return base::unexpected(codec_error("reading the default settings", code));

    double pixels_per_second = double(width) * height * fps;
    double bits_per_pixel = content == Content::Screen ? screen_bits_per_pixel : camera_bits_per_pixel;
    // A 640 x 480 camera at 30 frames per second has 9,216,000 pixels per second, giving 1,200,000
    // bits per second and a peak of 1,800,000.
    int bitrate = int(std::clamp(pixels_per_second * bits_per_pixel, min_bitrate, max_bitrate));
    // Room above the target for a moment of motion, without letting an
    // intra picture flood the link.
    int peak_bitrate = bitrate + bitrate / 2;

    params.iUsageType = content == Content::Screen ? SCREEN_CONTENT_REAL_TIME : CAMERA_VIDEO_REAL_TIME;
    params.iPicWidth = int(width);
    params.iPicHeight = int(height);
    params.iTargetBitrate = bitrate;
    params.iMaxBitrate = peak_bitrate;
    params.iRCMode = RC_BITRATE_MODE;
    params.fMaxFrameRate = float(fps);
    params.iTemporalLayerNum = 1;
    params.iSpatialLayerNum = 1;
    // OpenH264 counts this period in pictures, not in time: 30 frames per second gives 60.
    params.uiIntraPeriod = unsigned(std::lround(seconds_between_idr * fps));
    params.iNumRefFrame = 1;
    // The same parameter set ids in every IDR, so any IDR's SPS and PPS are
    // all a late joiner needs.
    params.eSpsPpsIdStrategy = CONSTANT_ID;
    params.bPrefixNalAddingCtrl = false;
    params.bEnableSSEI = false;
    // Zero selects CAVLC; the baseline profile chosen below does not allow CABAC.
    params.iEntropyCodingModeFlag = 0;
    // A skipped picture would freeze the receiver's view; a coarser one for a
    // moment keeps it moving.
    params.bEnableFrameSkip = false;
    // One thread: the call already runs audio, network and drawing on a
    // machine that may have two cores.
    params.iMultipleThreadIdc = 1;
    params.iComplexityMode = content == Content::Screen ? LOW_COMPLEXITY : MEDIUM_COMPLEXITY;

    // With one spatial layer, the layer is the whole picture, so its size, rate and bitrates must
    // repeat the overall ones.
    SSpatialLayerConfig& layer = params.sSpatialLayers[0];
    layer.iVideoWidth = int(width);
    layer.iVideoHeight = int(height);
    layer.fFrameRate = float(fps);
    layer.iSpatialBitrate = bitrate;
    layer.iMaxSpatialBitrate = peak_bitrate;
    layer.uiProfileIdc = PRO_BASELINE;
    layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
    layer.sSliceArgument.uiSliceNum = 1;
    // Say in the stream what we code: BT.601 limited range.
    layer.bVideoSignalTypePresent = true;
    layer.uiVideoFormat = VF_UNDEF;
    layer.bFullRange = false;
    layer.bColorDescriptionPresent = true;
    layer.uiColorPrimaries = CP_SMPTE170M;
    layer.uiTransferCharacteristics = TRC_SMPTE170M;
    layer.uiColorMatrix = CM_SMPTE170M;

    if (int code = raw->InitializeExt(&params); code != 0)
        return base::unexpected(
            codec_error("setting up " + std::to_string(width) + " x " + std::to_string(height), code));
    H264Encoder encoder;
    // InitializeExt has succeeded, so ownership moves from the plain destroying deleter to the one
    // that uninitialises first.
    encoder.m_encoder.reset(created.release());
    int format = videoFormatI420;
    raw->SetOption(ENCODER_OPTION_DATAFORMAT, &format);

    encoder.m_width = width;
    encoder.m_height = height;
    encoder.m_fps = fps;
    encoder.m_bitrate = bitrate;
    encoder.m_i420.resize(i420_size(width, height));
    return encoder;
}

base::Result<std::vector<std::uint8_t>, Error> H264Encoder::encode(std::span<std::uint8_t const> rgba)
{
    // Computed from the count rather than by adding a rounded step, so rounding errors do not
    // build up: at 30 frames per second the third picture (m_frames is 2) gets 67 ms.
    auto at = std::chrono::milliseconds(std::llround(double(m_frames) * 1000 / m_fps));
    return encode(rgba, at);
}

base::Result<std::vector<std::uint8_t>, Error> H264Encoder::encode(std::span<std::uint8_t const> rgba,
    std::chrono::milliseconds capture_time)
{
    std::size_t expected = std::size_t(m_width) * m_height * 4;
    // This has to come before the conversion, which reads width * height * 4 bytes without
    // checking.
    if (rgba.size() != expected)
        return base::unexpected(Error { ErrorKind::InputSize,
            "video picture of " + std::to_string(rgba.size()) + " bytes, expected " + std::to_string(expected) + " ("
                + std::to_string(m_width) + " x " + std::to_string(m_height) + ")" });
    if (!m_encoder)
        return base::unexpected(Error { ErrorKind::Codec, "video encoder: used after it was moved from" });

    // The planes point into m_i420 and OpenH264 reads them during EncodeFrame, so the buffer must
    // not be resized in between.
    I420Planes planes = i420_planes(m_i420.data(), m_width, m_height);
    rgba_to_i420(rgba.data(), m_width, m_height, planes);

    SSourcePicture picture {};
    picture.iColorFormat = videoFormatI420;
    picture.iPicWidth = int(m_width);
    picture.iPicHeight = int(m_height);
    picture.iStride[0] = int(planes.y_stride);
    picture.iStride[1] = int(planes.uv_stride);
    picture.iStride[2] = int(planes.uv_stride);
    picture.pData[0] = planes.y;
    picture.pData[1] = planes.u;
    picture.pData[2] = planes.v;
    picture.uiTimeStamp = capture_time.count();

    SFrameBSInfo info {};
    if (int code = m_encoder->EncodeFrame(&picture, &info); code != cmResultSuccess)
        return base::unexpected(codec_error("encoding a picture", code));
    // A picture that failed to encode does not advance the count, but one the encoder skips does,
    // since its time has passed.
    ++m_frames;

    std::vector<std::uint8_t> unit;
    if (info.eFrameType == videoFrameTypeSkip || info.eFrameType == videoFrameTypeInvalid)
        return unit;
    // The clamp keeps a negative size from turning into a huge unsigned reservation.
    unit.reserve(std::size_t(std::max(info.iFrameSizeInBytes, 0)));
    // Parameter sets and slices can arrive in separate layers; appending them in order keeps the
    // SPS and PPS ahead of the IDR that needs them.
    for (int l = 0; l < info.iLayerNum; ++l) {
        SLayerBSInfo const& layer = info.sLayerInfo[l];
        // A layer's NAL units lie back to back from pBsBuf, each with its
        // start code.
        std::size_t size = 0;
        for (int n = 0; n < layer.iNalCount; ++n)
            size += std::size_t(layer.pNalLengthInByte[n]);
        unit.insert(unit.end(), layer.pBsBuf, layer.pBsBuf + size);
    }
    return unit;
}

void H264Encoder::request_key_frame()
{
    // Takes effect at the next EncodeFrame; on a moved-from encoder the request is ignored.
    if (m_encoder)
        m_encoder->ForceIntraFrame(true);
}

} // namespace callstream
