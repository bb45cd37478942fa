/*
 * Turns a decoded AVFrame into the viewer's picture description and a tightly packed three-plane
 * VideoFrame. convertDecodedFrame checks the frame's size, maps its format and range through
 * displayFormatOf, and accepts only the viewer's formats. It then copies luma and both chroma
 * planes row by row, leaving out FFmpeg's line padding; a monochrome picture gets neutral chroma
 * planes instead. The packet identity record read back from the frame's opaque_ref buffer fills in
 * the packet index, decode index and timestamps. Every failure comes back as an FFmpegError naming
 * the source path.
 */
#include "vexilo/media/DecodedFrameConversion.h"

#include "CheckedArithmetic.h"

#include "vexilo/ffmpeg_handles/FrameDescription.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <array>
#include <cstring>

namespace vexilo::media {
namespace {

constexpr std::string_view kInvalidFrame = "Decoder returned a frame with invalid dimensions or pixel format";
constexpr std::string_view kIncompleteFrame = "Decoder returned an incomplete planar YUV frame";

// The formats the YUV viewer takes, narrower than every planar layout FFmpeg describes (no
// 16-bit); their layout comes from the shared description, which also takes a full-range "J"
// alias as its plain format.
constexpr std::array kViewerPixelFormats{
    AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P9LE, AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_YUV420P12LE,
    AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV422P9LE, AV_PIX_FMT_YUV422P10LE, AV_PIX_FMT_YUV422P12LE,
    AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUV444P9LE, AV_PIX_FMT_YUV444P10LE, AV_PIX_FMT_YUV444P12LE,
    AV_PIX_FMT_GRAY8,   AV_PIX_FMT_GRAY9LE,    AV_PIX_FMT_GRAY10LE,    AV_PIX_FMT_GRAY12LE,
};

// A format missing from the list gives no layout even where the shared description knows it, so a
// 16-bit frame becomes an unsupported-format error.
std::optional<ffmpeg::PlanarLayout> viewerLayoutOf(int format) {
    const bool offered = std::find(kViewerPixelFormats.begin(), kViewerPixelFormats.end(), format) !=
                         kViewerPixelFormats.end();
    return offered ? ffmpeg::planarLayoutOf(format) : std::nullopt;
}

std::optional<std::int64_t> presentTimestamp(std::int64_t value) {
    // FFmpeg's "no timestamp" value becomes an absent one.
    return value == AV_NOPTS_VALUE ? std::nullopt : std::optional<std::int64_t>(value);
}

// The output counter gives both the id and the display index. The frame's pts is used first and
// the packet record's only when the frame has none; dts comes from the record alone.
domain::PictureInfo describePicture(const AVFrame& frame, std::uint64_t index, std::int32_t bitDepth) {
    domain::PictureInfo picture;
    picture.id = static_cast<domain::PictureId>(index);
    picture.displayIndex = static_cast<std::int64_t>(index);
    picture.pts = presentTimestamp(frame.pts);
    picture.pictureType = ffmpeg::pictureTypeOf(frame.pict_type);
    picture.width = frame.width;
    picture.height = frame.height;
    picture.bitDepth = bitDepth;
    if (const std::optional<PacketIdentityRecord> record = packetIdentityOf(frame)) {
        picture.packetIndex = record->packetIndex;
        // A record whose packet began no picture leaves the decode index unset.
        if (record->decodeIndex != kNoPictureBegun) {
            picture.decodeIndex = record->decodeIndex;
        }
        if (!picture.pts) {
            picture.pts = presentTimestamp(record->pts);
        }
        picture.dts = presentTimestamp(record->dts);
    }
    return picture;
}

// Monochrome (4:0:0) pictures become 4:2:0 with mid-grey chroma, exactly as the analyzer
// worker sends them.
std::optional<domain::VideoPlane> copyChromaPlane(const AVFrame& frame, const ffmpeg::PlanarLayout& layout,
                                                  std::uint8_t planeIndex) {
    // Chroma sizes come from the layout's subsampling, so a monochrome picture still gets
    // 4:2:0-sized planes.
    const std::int32_t width = layout.chromaWidth(frame.width);
    const std::int32_t height = layout.chromaHeight(frame.height);
    if (layout.monochrome) {
        return domain::makeNeutralChromaPlane(planeIndex, width, height, layout.bitDepth, layout.bytesPerSample);
    }
    // The same index names the source plane and the recorded one.
    return copyDecodedPlane(frame, planeIndex, planeIndex, width, height, layout.bytesPerSample);
}

}  // namespace

std::optional<PacketIdentityRecord> packetIdentityOf(const AVFrame& frame) {
    const AVBufferRef* buffer = frame.opaque_ref;
    // A frame without a buffer, or with one too small for the record, carries no identity.
    if (buffer == nullptr || buffer->data == nullptr || buffer->size < kPacketIdentityRecordSize) {
        return std::nullopt;
    }
    PacketIdentityRecord record;
    // Copying out of the buffer avoids reading the record in place from bytes that may not be
    // aligned for it.
    std::memcpy(&record, buffer->data, sizeof(record));
    // The tag tells the record apart from other opaque data on the frame.
    if (record.tag != kPacketIdentityTag) {
        return std::nullopt;
    }
    return record;
}

std::optional<domain::VideoPlane> copyDecodedPlane(const AVFrame& frame, int planeIndex, std::uint8_t recordedIndex,
                                                   std::int32_t width, std::int32_t height,
                                                   std::int32_t bytesPerSample) {
    // Only indices within AVFrame's data pointer array are read.
    if (planeIndex < 0 || planeIndex >= AV_NUM_DATA_POINTERS) {
        return std::nullopt;
    }
    const auto plane = static_cast<std::size_t>(planeIndex);
    const std::uint8_t* source = frame.data[plane];
    const int lineSize = frame.linesize[plane];
    // A missing plane, a zero or negative line size, and an empty size or sample width all give no
    // plane.
    if (source == nullptr || lineSize < 1 || width < 1 || height < 1 || bytesPerSample < 1) {
        return std::nullopt;
    }
    // Overflow in the row size or the plane size gives no plane rather than a short buffer.
    const auto rowBytes = checkedMultiply(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(bytesPerSample));
    // A line shorter than the row would make each copy run into the next line.
    if (!rowBytes || static_cast<std::uint64_t>(lineSize) < *rowBytes) {
        return std::nullopt;
    }
    const auto planeBytes = checkedMultiply(*rowBytes, static_cast<std::uint64_t>(height));
    if (!planeBytes) {
        return std::nullopt;
    }
    domain::VideoPlane copy;
    copy.planeIndex = recordedIndex;
    copy.width = width;
    copy.height = height;
    // The stride is the row length itself, so the copy has no padding. A 1920-wide 10-bit plane
    // has 3840-byte rows, copied out of lines of at least 3840 bytes.
    copy.stride = static_cast<std::int64_t>(*rowBytes);
    copy.bytesPerSample = bytesPerSample;
    copy.samples.resize(static_cast<std::size_t>(*planeBytes));
    const auto rowLength = static_cast<std::size_t>(*rowBytes);
    for (std::size_t row = 0; row < static_cast<std::size_t>(height); ++row) {
        std::memcpy(copy.samples.data() + row * rowLength, source + row * static_cast<std::size_t>(lineSize),
                    rowLength);
    }
    return copy;
}

FFmpegResult<FFmpegDecodedPicture> convertDecodedFrame(const AVFrame& frame, const std::filesystem::path& sourcePath,
                                                       std::uint64_t index) {
    // A negative format means the decoder set none.
    if (frame.width < 1 || frame.height < 1 || frame.format < 0) {
        return formatFfmpegError(sourcePath, AVERROR_INVALIDDATA, kInvalidFrame);
    }
    // A full-range "J" format arrives here as its plain format, with the range carried on its own.
    const ffmpeg::DisplayFormat display = ffmpeg::displayFormatOf(frame.format, frame.color_range);
    const std::optional<ffmpeg::PlanarLayout> layout = viewerLayoutOf(display.pixelFormat);
    if (!layout) {
        // The error text names the frame's own format, not the mapped one.
        return formatFfmpegError(sourcePath, AVERROR_PATCHWELCOME, ffmpeg::unsupportedDisplayFormatText(frame.format));
    }

    FFmpegDecodedPicture decoded;
    decoded.picture = describePicture(frame, index, layout->bitDepth);

    domain::VideoFrame& video = decoded.frame;
    video.index = static_cast<std::int64_t>(index);
    video.width = frame.width;
    video.height = frame.height;
    video.bitDepth = layout->bitDepth;
    // Named from the mapped format, so a "yuvj420p" frame shows as "yuv420p".
    video.pixelFormatName = ffmpeg::pixelFormatName(display.pixelFormat);
    video.chromaFormat = layout->chromaFormat;
    video.colourRange = display.colourRange;
    video.matrix = ffmpeg::colourMatrixOf(frame.colorspace);

    auto luma = copyDecodedPlane(frame, 0, 0, frame.width, frame.height, layout->bytesPerSample);
    auto u = copyChromaPlane(frame, *layout, 1);
    auto v = copyChromaPlane(frame, *layout, 2);
    // Any plane that cannot be copied fails the whole frame; no partial frame is returned.
    if (!luma || !u || !v) {
        return formatFfmpegError(sourcePath, AVERROR_INVALIDDATA, kIncompleteFrame);
    }
    // Planes are stored in Y, U, V order.
    video.planes = {std::move(*luma), std::move(*u), std::move(*v)};
    return decoded;
}

}  // namespace vexilo::media
