/*
 * Checks and opens a local HEVC input for decoding. It validates the path, opens the demuxer with
 * bounded probing and picks the best video stream, then checks the stream's HEVC parameters. When
 * the probe found no coded size, a separate decoder decodes the first picture, the input is
 * reopened, and that picture's format is written into the stream parameters. It then opens the
 * HEVC decoder with packet identity pass-through and, on request, automatic threading. Framing and
 * the access-unit reader are derived last, from the final stream parameters. `describeStream`
 * turns those parameters into the stream description shown to callers.
 */
#include "FFmpegInput.h"

#include "FrameMemoryReuse.h"
#include "PacketIdentity.h"
#include "vexilo/media/PathText.h"

#include "vexilo/ffmpeg_handles/FrameDescription.h"
#include "vexilo/ffmpeg_handles/HevcDecoderLimits.h"
#include "vexilo/ffmpeg_handles/InputFileTypes.h"
#include "vexilo/ffmpeg_handles/NalFraming.h"
#include "vexilo/ffmpeg_handles/PassedOverTracks.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

namespace vexilo::media {
namespace {

namespace fs = std::filesystem;

// Input check and open.
constexpr std::string_view kUnsupportedExtensionPrefix = "Only local ";
// Joined with the prefix around the list of accepted extensions.
constexpr std::string_view kUnsupportedExtensionSuffix = " HEVC inputs are supported";
constexpr std::string_view kMovDemuxerMissing = "MP4/MOV HEVC input requires FFmpeg built with the MOV demuxer";
constexpr std::string_view kCannotInspect = "Cannot inspect the local input file";
constexpr std::string_view kNotRegularFile = "Input path is not a regular local file";
// FFmpeg reads an empty file as a stream it cannot size, which would blame the stream.
constexpr std::string_view kEmptyFile = "The input file is empty";
constexpr std::string_view kCannotAllocateInput = "Cannot allocate the input context";
constexpr std::string_view kCannotOpenInput = "Cannot open the input stream";
constexpr std::string_view kFormatUnidentified = "Input format could not be identified";
constexpr std::string_view kCannotReadStreamInfo = "Cannot read HEVC stream information";
constexpr std::string_view kNoVideoStream = "Cannot find a video stream";
constexpr std::string_view kNotHevc = "Video stream codec is not HEVC";
constexpr std::string_view kNoDimensions = "HEVC stream information has no valid coded dimensions";
constexpr std::string_view kDamagedConfigurationRecord = "The HEVC track's configuration record (hvcC) is damaged";
constexpr std::string_view kNoDecoder = "No FFmpeg HEVC decoder is available";
constexpr std::string_view kCannotAllocateDecoder = "Cannot allocate the HEVC decoder context";
constexpr std::string_view kCannotConfigureDecoder = "Cannot configure the HEVC decoder context";
constexpr std::string_view kCannotOpenDecoder = "Cannot open the FFmpeg HEVC decoder";

// Used only to check that the MOV demuxer is available.
constexpr const char* kMovDemuxerName = "mov";

// Probing reads at most 4 MiB and analyses at most 5 seconds of input, in AV_TIME_BASE units.
constexpr std::int64_t kProbeSizeBytes = 4 * 1024 * 1024;
constexpr std::int64_t kMaxAnalyzeDuration = 5 * AV_TIME_BASE;

// Missing files and denied access keep their own codes; every other inspection error becomes EIO.
std::int32_t inspectionErrorCode(const std::error_code& error) {
    if (error == std::errc::no_such_file_or_directory) {
        return AVERROR(ENOENT);
    }
    if (error == std::errc::permission_denied) {
        return AVERROR(EACCES);
    }
    return AVERROR(EIO);
}

FFmpegResult<FFmpegSourceState> openInput(const fs::path& path) {
    FFmpegSourceState state;
    AVFormatContext* allocated = avformat_alloc_context();
    if (allocated == nullptr) {
        return formatFfmpegError(path, AVERROR(ENOMEM), kCannotAllocateInput);
    }
    allocated->probesize = kProbeSizeBytes;
    allocated->max_analyze_duration = kMaxAnalyzeDuration;
    // On failure avformat_open_input frees the context itself.
    const std::string utf8Path = pathToUtf8(path);
    if (const int result = avformat_open_input(&allocated, utf8Path.c_str(), nullptr, nullptr); result < 0) {
        return formatFfmpegError(path, result, kCannotOpenInput);
    }
    // The format context is owned only after a successful open, since the failed open has already
    // freed it.
    state.formatContext.reset(allocated);
    if (state.formatContext->iformat == nullptr) {
        return formatFfmpegError(path, AVERROR_INVALIDDATA, kFormatUnidentified);
    }
    if (const int result = avformat_find_stream_info(state.formatContext.get(), nullptr); result < 0) {
        return formatFfmpegError(path, result, kCannotReadStreamInfo);
    }
    // Passing -1 for both the wanted and related streams lets FFmpeg choose the video stream.
    const int streamIndex = av_find_best_stream(state.formatContext.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (streamIndex < 0) {
        return formatFfmpegError(path, streamIndex, kNoVideoStream);
    }
    state.streamIndex = streamIndex;
    state.passedOverTracks = ffmpeg::passedOverTracks(*state.formatContext, streamIndex);
    return state;
}

// Requires a state whose streamIndex was set by `openInput`.
const AVStream& chosenStream(const FFmpegSourceState& state) {
    return *state.formatContext->streams[state.streamIndex];
}

bool hasCodedDimensions(const AVCodecParameters& parameters)
{
    return parameters.width >= 1 && parameters.height >= 1;
}

std::optional<FFmpegError> checkHevcParameters(const fs::path& path, const AVCodecParameters* parameters) {
    if (parameters == nullptr || parameters->codec_id != AV_CODEC_ID_HEVC) {
        return formatFfmpegError(path, AVERROR_INVALIDDATA, kNotHevc);
    }
    // Checked before the dimensions, which a damaged record leaves the probe without.
    if (const std::optional<std::string> fault = ffmpeg::configurationRecordFault(*parameters)) {
        return formatFfmpegError(path, AVERROR_INVALIDDATA,
                                 std::string(kDamagedConfigurationRecord) + " (" + *fault + ")");
    }
    // FFmpeg's probe finds no size when its SPS parser refuses a valid stream it does not decode.
    if (!hasCodedDimensions(*parameters)) {
        // A missing size with no known undecodable format is not an error here; the caller then
        // takes the size from the first decoded picture.
        if (const auto undecodable = ffmpeg::findUndecodableHevcFormat(*parameters)) {
            FFmpegError error = formatFfmpegError(path, AVERROR_PATCHWELCOME, undecodable->reason);
            error.detail += "; " + undecodable->detail();
            return error;
        }
    }
    return std::nullopt;
}

// What the first picture decoded says of the stream's pictures.
struct PictureFormat {
    int width = 0;
    int height = 0;
    int format = AV_PIX_FMT_NONE;
    AVColorRange colourRange = AVCOL_RANGE_UNSPECIFIED;
};

// The next video packet of the input to `decoder`; false once the input has ended, the decoder
// then flushed. What it refuses is the decode's to note, not the probe's.
bool sendNextVideoPacket(FFmpegSourceState& state, AVCodecContext& decoder, AVPacket& packet)
{
    // Other streams' packets and empty packets are skipped. Send errors are ignored so the decoder
    // keeps taking input.
    for (;;) {
        av_packet_unref(&packet);
        if (av_read_frame(state.formatContext.get(), &packet) < 0) {
            // At the end of input the decoder is flushed so it gives up the pictures it still
            // holds.
            static_cast<void>(avcodec_send_packet(&decoder, nullptr));
            return false;
        }
        if (packet.stream_index == state.streamIndex && packet.size > 0) {
            static_cast<void>(avcodec_send_packet(&decoder, &packet));
            av_packet_unref(&packet);
            return true;
        }
    }
}

// The format of the first picture FFmpeg decodes of the stream, on one thread from its first
// packet; a failure when none decodes.
FFmpegResult<PictureFormat> firstPictureFormat(const fs::path& path, FFmpegSourceState& state)
{
    // The probe uses its own decoder with default threading, separate from the one `openDecoder`
    // builds later.
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_HEVC);
    if (codec == nullptr) {
        return formatFfmpegError(path, AVERROR_DECODER_NOT_FOUND, kNoDecoder);
    }
    const CodecContextPtr decoder(avcodec_alloc_context3(codec));
    const PacketPtr packet(av_packet_alloc());
    const FramePtr frame(av_frame_alloc());
    if (!decoder || !packet || !frame) {
        return formatFfmpegError(path, AVERROR(ENOMEM), kCannotAllocateDecoder);
    }
    if (const int result = avcodec_parameters_to_context(decoder.get(), chosenStream(state).codecpar); result < 0) {
        return formatFfmpegError(path, result, kCannotConfigureDecoder);
    }
    if (const int result = avcodec_open2(decoder.get(), codec, nullptr); result < 0) {
        return formatFfmpegError(path, result, kCannotOpenDecoder);
    }
    // Invalid data is passed over by receiving again. EAGAIN feeds another packet while input is
    // left. EAGAIN after the input ends, AVERROR_EOF or any other error means no picture decoded.
    for (bool inputLeft = true;;) {
        const int received = avcodec_receive_frame(decoder.get(), frame.get());
        if (received == 0) {
            return PictureFormat{frame->width, frame->height, frame->format, frame->color_range};
        }
        if (received == AVERROR(EAGAIN) && inputLeft) {
            inputLeft = sendNextVideoPacket(state, *decoder, *packet);
        } else if (received != AVERROR_INVALIDDATA) {
            return formatFfmpegError(path, AVERROR_INVALIDDATA, kNoDimensions);
        }
    }
}

// FFmpeg's probe gives up on a stream whose first SPS lies beyond what it reads (the first one
// lost, a later access unit repeating it). The ffmpeg program decodes such a stream from that SPS
// on, and so does the open: the pictures' format comes from the first picture decoded, and the
// input is opened afresh to be decoded from its first packet.
std::optional<FFmpegError> takeFormatOfFirstPicture(const fs::path& path, FFmpegSourceState& state)
{
    // The probe decoder has consumed packets from the state's format context, so the input is
    // reopened to be decoded from its first packet.
    FFmpegResult<PictureFormat> first = firstPictureFormat(path, state);
    if (!first.ok()) {
        return first.error();
    }
    FFmpegResult<FFmpegSourceState> reopened = openInput(path);
    if (!reopened.ok()) {
        return reopened.error();
    }
    // The reopened state replaces the old one, format context and all.
    state = std::move(reopened).value();
    // The picture's format is copied into the stream parameters, where `openDecoder`,
    // `describeStream` and the framing read it.
    AVCodecParameters& parameters = *chosenStream(state).codecpar;
    parameters.width = first.value().width;
    parameters.height = first.value().height;
    parameters.format = first.value().format;
    parameters.color_range = first.value().colourRange;
    return std::nullopt;
}

std::optional<FFmpegError> openDecoder(const fs::path& path, FFmpegSourceState& state, DecoderThreads threads) {
    const AVStream& stream = chosenStream(state);
    const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_HEVC);
    if (decoder == nullptr) {
        return formatFfmpegError(path, AVERROR_DECODER_NOT_FOUND, kNoDecoder);
    }
    state.codecContext.reset(avcodec_alloc_context3(decoder));
    if (!state.codecContext) {
        return formatFfmpegError(path, AVERROR(ENOMEM), kCannotAllocateDecoder);
    }
    if (const int result = avcodec_parameters_to_context(state.codecContext.get(), stream.codecpar); result < 0) {
        return formatFfmpegError(path, result, kCannotConfigureDecoder);
    }
    // Gives the decoder the stream's time base for packet timestamps.
    state.codecContext->pkt_timebase = stream.time_base;
    enablePacketIdentityPassThrough(*state.codecContext);
    // Otherwise the decoder keeps FFmpeg's default thread settings.
    if (threads == DecoderThreads::Automatic) {
        // FFmpeg picks the count; given whole access units, frame threads put out the same
        // pictures in the same order.
        state.codecContext->thread_count = 0;
        state.codecContext->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    }
    if (const int result = avcodec_open2(state.codecContext.get(), decoder, nullptr); result < 0) {
        return formatFfmpegError(path, result, kCannotOpenDecoder);
    }
    return std::nullopt;
}

}  // namespace

// Bit depth comes from the first component of the pixel format. Format name and range are filled
// only when a pixel format is known.
domain::StreamInfo describeStream(const fs::path& path, const FFmpegSourceState& state) {
    const AVStream& stream = chosenStream(state);
    const AVCodecParameters& parameters = *stream.codecpar;
    domain::StreamInfo info;
    info.streamIndex = state.streamIndex;
    info.sourcePath = path;
    info.codecName = avcodec_get_name(parameters.codec_id);
    info.width = parameters.width;
    info.height = parameters.height;
    const auto format = static_cast<AVPixelFormat>(parameters.format);
    if (format != AV_PIX_FMT_NONE) {
        if (const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format)) {
            info.bitDepth = static_cast<std::int32_t>(descriptor->comp[0].depth);
        }
        const ffmpeg::DisplayFormat display = ffmpeg::displayFormatOf(format, parameters.color_range);
        info.pixelFormatName = ffmpeg::pixelFormatName(display.pixelFormat);
        info.colourRange = display.colourRange;
    }
    // -1 when the container gives no frame count.
    info.frameCount = stream.nb_frames >= 1 ? stream.nb_frames : -1;
    return info;
}

// Cheap checks of the extension and demuxer come before any filesystem call.
std::optional<FFmpegError> validateInputPath(const fs::path& path) {
    const std::string extension = ffmpeg::lowerCaseExtension(path);
    if (!ffmpeg::isOpenedInputExtension(extension)) {
        return formatFfmpegError(path, AVERROR(EINVAL),
                                 std::string(kUnsupportedExtensionPrefix) + ffmpeg::openedInputExtensionList("or") +
                                     std::string(kUnsupportedExtensionSuffix));
    }
    if (ffmpeg::isMovFamilyExtension(extension) && av_find_input_format(kMovDemuxerName) == nullptr) {
        return formatFfmpegError(path, AVERROR(ENOSYS), kMovDemuxerMissing);
    }
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (error) {
        return formatFfmpegError(path, inspectionErrorCode(error), kCannotInspect);
    }
    if (status.type() != fs::file_type::regular) {
        return formatFfmpegError(path, AVERROR(EINVAL), kNotRegularFile);
    }
    // A size error is passed over; only a size read successfully as zero fails.
    if (fs::file_size(path, error) == 0 && !error) {
        return formatFfmpegError(path, AVERROR_EOF, kEmptyFile);
    }
    return std::nullopt;
}

FFmpegResult<std::unique_ptr<FFmpegSourceState>> openFFmpegInput(const fs::path& path, DecoderThreads threads) {
    keepFreedFrameMemoryForReuse();
    if (auto invalid = validateInputPath(path)) {
        return std::move(*invalid);
    }
    FFmpegResult<FFmpegSourceState> input = openInput(path);
    if (!input.ok()) {
        return input.error();
    }
    auto state = std::make_unique<FFmpegSourceState>(std::move(input).value());
    if (auto failure = checkHevcParameters(path, chosenStream(*state).codecpar)) {
        return std::move(*failure);
    }
    // Checked again after `checkHevcParameters`, which returns no error for a missing size it
    // cannot explain.
    if (!hasCodedDimensions(*chosenStream(*state).codecpar)) {
        if (auto failure = takeFormatOfFirstPicture(path, *state)) {
            return std::move(*failure);
        }
    }
    if (auto failure = openDecoder(path, *state, threads)) {
        return std::move(*failure);
    }
    // Derived after the decoder opens, from parameters the first-picture path may have patched.
    state->framing = ffmpeg::nalFramingOf(*chosenStream(*state).codecpar);
    state->accessUnits = std::make_unique<ffmpeg::AccessUnitReader>(*state->formatContext, state->streamIndex, state->framing);
    return state;
}

}  // namespace vexilo::media
