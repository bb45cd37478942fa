/*
 * Turns one decoded FFmpeg frame into the domain's picture record and a video frame of tightly
 * packed planes. makePictureAndFrame checks the frame's size, format and plane pointers, maps its
 * pixel format to a display format and planar layout, and fills both records from the frame and
 * the caller's output ordinal. It then copies each plane through copyPlane; a monochrome layout
 * gets neutral chroma planes instead of reading data[1] and data[2]. If any plane cannot be
 * copied, the whole result is empty.
 */
#include "frames/PictureFrameConversion.h"

#include "vexilo/ffmpeg_handles/FrameDescription.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace vexilo::analyzer {
namespace {

// Luma and two chroma planes; a grey frame still ends up with all three.
constexpr int kPlaneCount = 3;

// Keeps only width * bytesPerSample bytes of each line and drops its padding. For example, width
// 1920 at 2 bytes with linesize 3904 gives stride 3840 and 3840 * height bytes. Returns empty for
// a zero line size, a line shorter than a row, or a plane size that overflows int64.
std::optional<domain::VideoPlane> copyPlane(const AVFrame& frame, int planeIndex, std::int32_t width,
                                            std::int32_t height, std::int32_t bytesPerSample)
{
    const std::int64_t rowBytes = static_cast<std::int64_t>(width) * bytesPerSample;
    const std::int64_t lineSize = frame.linesize[planeIndex];
    // The size of the line is compared, not its sign, because bottom-up frames have negative line
    // sizes.
    if (lineSize == 0 || (lineSize < 0 ? -lineSize : lineSize) < rowBytes) {
        return std::nullopt;
    }
    std::int64_t planeBytes = 0;
    if (__builtin_mul_overflow(rowBytes, static_cast<std::int64_t>(height), &planeBytes)) {
        return std::nullopt;
    }

    domain::VideoPlane plane;
    plane.planeIndex = static_cast<std::uint8_t>(planeIndex);
    plane.width = width;
    plane.height = height;
    // The packed row length, not the frame's linesize.
    plane.stride = rowBytes;
    plane.bytesPerSample = bytesPerSample;
    // Rows are appended rather than copied over a resized vector, which would first fill
    // every byte of a frame-sized plane with zeros only to overwrite it.
    plane.samples.reserve(static_cast<std::size_t>(planeBytes));
    const std::uint8_t* source = frame.data[planeIndex];
    for (std::int64_t row = 0; row < height; ++row) {
        // Line sizes may be negative (bottom-up storage); row r always starts at data + linesize * r.
        const std::uint8_t* rowStart = source + lineSize * row;
        plane.samples.insert(plane.samples.end(), rowStart, rowStart + rowBytes);
    }
    return plane;
}

}  // namespace

bool convertsPixelFormat(int pixelFormat)
{
    // The range does not matter here; the format is mapped through displayFormatOf first, so an
    // alias is judged by the format it maps to.
    return ffmpeg::planarLayoutOf(ffmpeg::displayFormatOf(pixelFormat, AVCOL_RANGE_UNSPECIFIED).pixelFormat)
        .has_value();
}

std::optional<std::pair<domain::PictureInfo, domain::VideoFrame>> makePictureAndFrame(const AVFrame& frame,
                                                                                       std::uint64_t outputOrdinal)
{
    if (frame.width < 1 || frame.height < 1 || frame.format < 0) {
        return std::nullopt;
    }
    const ffmpeg::DisplayFormat display = ffmpeg::displayFormatOf(frame.format, frame.color_range);
    const std::optional<ffmpeg::PlanarLayout> layout = ffmpeg::planarLayoutOf(display.pixelFormat);
    if (!layout) {
        return std::nullopt;
    }
    // A monochrome layout needs only the luma plane.
    const bool chromaPresent = layout->monochrome || (frame.data[1] != nullptr && frame.data[2] != nullptr);
    if (frame.data[0] == nullptr || !chromaPresent) {
        return std::nullopt;
    }
    const auto ordinal = static_cast<std::int64_t>(outputOrdinal);

    domain::PictureInfo picture;
    // Both the identity and the display index come from the output order the caller counts.
    picture.id = ordinal;
    picture.displayIndex = ordinal;
    // Without a timestamp on the frame, pts stays unset.
    if (frame.pts != AV_NOPTS_VALUE) {
        picture.pts = frame.pts;
    }
    picture.pictureType = ffmpeg::pictureTypeOf(frame.pict_type);
    picture.width = frame.width;
    picture.height = frame.height;
    picture.bitDepth = layout->bitDepth;

    domain::VideoFrame video;
    video.index = ordinal;
    video.width = frame.width;
    video.height = frame.height;
    video.bitDepth = layout->bitDepth;
    video.pixelFormatName = ffmpeg::pixelFormatName(display.pixelFormat);
    video.chromaFormat = layout->chromaFormat;
    video.colourRange = display.colourRange;
    video.matrix = ffmpeg::colourMatrixOf(frame.colorspace);

    for (int planeIndex = 0; planeIndex < kPlaneCount; ++planeIndex) {
        const bool luma = planeIndex == 0;
        const std::int32_t width = luma ? frame.width : layout->chromaWidth(frame.width);
        const std::int32_t height = luma ? frame.height : layout->chromaHeight(frame.height);
        if (layout->monochrome && !luma) {
            // Grey frames still carry three planes, so readers can treat every frame alike.
            video.planes.push_back(domain::makeNeutralChromaPlane(static_cast<std::uint8_t>(planeIndex), width, height,
                                                                  layout->bitDepth, layout->bytesPerSample));
            continue;
        }
        std::optional<domain::VideoPlane> plane = copyPlane(frame, planeIndex, width, height, layout->bytesPerSample);
        // One plane that cannot be copied discards the whole frame.
        if (!plane) {
            return std::nullopt;
        }
        video.planes.push_back(std::move(*plane));
    }
    return std::pair{std::move(picture), std::move(video)};
}

}  // namespace vexilo::analyzer
