/*
 * Turns FFmpeg pixel formats and frame fields into the domain's chroma format, planar layout,
 * picture type, colour range and colour matrix. planarLayoutOf accepts a one-component gray format
 * or a three-plane YUV format whose components sit in planes 0, 1 and 2, and refuses the rest with
 * nullopt. displayFormatOf folds the full-range YUVJ aliases into their plain format with a Full
 * range. The other lookups search small constant tables in order and fall back to Unspecified,
 * None or an empty name when nothing matches.
 */
#include "vexilo/ffmpeg_handles/FrameDescription.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <array>
#include <string_view>

namespace vexilo::ffmpeg {
namespace {

using domain::ChromaFormat;
using domain::ColourMatrix;
using domain::ColourRange;
using domain::PictureType;

constexpr int kPlaneCount = 3;
constexpr std::string_view kUnsupportedFormatPrefix = "Unsupported decoded display pixel format for YUV viewer: ";
constexpr std::string_view kUnknownFormatName = "unknown";
// Depths from 9 up to this limit take two bytes per sample; anything deeper is refused.
constexpr int kMaxSampleBitDepth = 16;

struct ChromaSubsampling {
    int log2Width;
    int log2Height;
    ChromaFormat format;
};

// Shifts are log2 of the chroma divisor: 4:2:0 halves both width and height, 4:2:2 halves only the
// width. Other pairs, such as (0, 1) for 4:4:0 or (2, 0) for 4:1:1, match no entry.
constexpr std::array kChromaSubsamplings{
    ChromaSubsampling{1, 1, ChromaFormat::Yuv420},
    ChromaSubsampling{1, 0, ChromaFormat::Yuv422},
    ChromaSubsampling{0, 0, ChromaFormat::Yuv444},
};

struct PictureTypeMapping {
    AVPictureType decoderType;
    PictureType type;
};

constexpr std::array kPictureTypes{
    PictureTypeMapping{AV_PICTURE_TYPE_I, PictureType::I},
    PictureTypeMapping{AV_PICTURE_TYPE_P, PictureType::P},
    PictureTypeMapping{AV_PICTURE_TYPE_B, PictureType::B},
};

struct MatrixMapping {
    AVColorSpace colourSpace;
    ColourMatrix matrix;
};

// Colour spaces not listed here, such as constant-luminance BT.2020, come out Unspecified.
constexpr std::array kMatrices{
    MatrixMapping{AVCOL_SPC_BT709, ColourMatrix::Bt709},
    MatrixMapping{AVCOL_SPC_FCC, ColourMatrix::Bt601},
    MatrixMapping{AVCOL_SPC_BT470BG, ColourMatrix::Bt601},
    MatrixMapping{AVCOL_SPC_SMPTE170M, ColourMatrix::Bt601},
    MatrixMapping{AVCOL_SPC_SMPTE240M, ColourMatrix::Bt601},
    MatrixMapping{AVCOL_SPC_BT2020_NCL, ColourMatrix::Bt2020},
};

struct FullRangeAlias {
    AVPixelFormat alias;
    AVPixelFormat plain;
};

// Each YUVJ format differs from its plain twin only in implying full range.
constexpr std::array kFullRangeAliases{
    FullRangeAlias{AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUV420P}, FullRangeAlias{AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUV422P},
    FullRangeAlias{AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_YUV444P}, FullRangeAlias{AV_PIX_FMT_YUVJ440P, AV_PIX_FMT_YUV440P},
    FullRangeAlias{AV_PIX_FMT_YUVJ411P, AV_PIX_FMT_YUV411P},
};

std::optional<ChromaFormat> chromaFormatOf(const AVPixFmtDescriptor& descriptor)
{
    const auto found = std::find_if(kChromaSubsamplings.begin(), kChromaSubsamplings.end(),
                                    [&descriptor](const ChromaSubsampling& subsampling) {
                                        return subsampling.log2Width == descriptor.log2_chroma_w &&
                                               subsampling.log2Height == descriptor.log2_chroma_h;
                                    });
    return found == kChromaSubsamplings.end() ? std::nullopt : std::optional{found->format};
}

// Planar RGB shares the subsampling of 4:4:4 YUV; its planes are G, B, R and must not pass as Y, U, V.
bool isThreePlaneYuv(const AVPixFmtDescriptor& descriptor)
{
    constexpr std::uint64_t refusedFlags = AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL |
                                           AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_FLOAT;
    // A format without the planar flag, such as packed YUYV, interleaves its samples and is
    // refused even when its subsampling matches.
    if ((descriptor.flags & refusedFlags) != 0 || (descriptor.flags & AV_PIX_FMT_FLAG_PLANAR) == 0) {
        return false;
    }
    if (descriptor.nb_components < kPlaneCount) {
        return false;
    }
    // Semi-planar formats such as NV12 keep U and V together in plane 1, so component 2 fails this
    // check.
    for (int component = 0; component < kPlaneCount; ++component) {
        if (descriptor.comp[component].plane != component) {
            return false;
        }
    }
    return true;
}

bool isPlanarGray(const AVPixFmtDescriptor& descriptor)
{
    constexpr std::uint64_t refusedFlags = AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL |
                                           AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_FLOAT | AV_PIX_FMT_FLAG_ALPHA;
    // Alpha is refused so that only a bare luma plane passes; a step of at most two bytes covers
    // both 8-bit and 16-bit gray.
    return (descriptor.flags & refusedFlags) == 0 && descriptor.nb_components == 1 &&
           descriptor.comp[0].plane == 0 && descriptor.comp[0].step <= 2;
}

std::int32_t ceilShift(std::int32_t value, int shift)
{
    // Ceiling division by 2^shift, done in 64 bits so that a width near INT32_MAX cannot overflow:
    // 1921 with shift 1 gives (1921 + 1) >> 1 = 961.
    return static_cast<std::int32_t>((static_cast<std::int64_t>(value) + (1LL << shift) - 1) >> shift);
}

} // namespace

std::int32_t PlanarLayout::chromaWidth(std::int32_t lumaWidth) const { return ceilShift(lumaWidth, log2ChromaWidth); }

std::int32_t PlanarLayout::chromaHeight(std::int32_t lumaHeight) const
{
    return ceilShift(lumaHeight, log2ChromaHeight);
}

std::optional<PlanarLayout> planarLayoutOf(int pixelFormat)
{
    const AVPixFmtDescriptor* descriptor =
        pixelFormat < 0 ? nullptr : av_pix_fmt_desc_get(static_cast<AVPixelFormat>(pixelFormat));
    if (descriptor == nullptr) {
        return std::nullopt;
    }
    PlanarLayout layout;
    layout.monochrome = isPlanarGray(*descriptor);
    // Gray formats get 4:2:0 shifts, so a 1920x1080 frame gets 960x540 chroma planes even though
    // the format has none.
    if (layout.monochrome) {
        layout.chromaFormat = ChromaFormat::Yuv420;
        layout.log2ChromaWidth = 1;
        layout.log2ChromaHeight = 1;
    } else {
        const std::optional<ChromaFormat> chromaFormat = chromaFormatOf(*descriptor);
        if (!isThreePlaneYuv(*descriptor) || !chromaFormat) {
            return std::nullopt;
        }
        layout.chromaFormat = *chromaFormat;
        layout.log2ChromaWidth = descriptor->log2_chroma_w;
        layout.log2ChromaHeight = descriptor->log2_chroma_h;
    }
    // Depth is read from the first component only; the chroma components are assumed to match it.
    layout.bitDepth = descriptor->comp[0].depth;
    if (layout.bitDepth < 1 || layout.bitDepth > kMaxSampleBitDepth) {
        return std::nullopt;
    }
    layout.bytesPerSample = layout.bitDepth <= 8 ? 1 : 2;
    return layout;
}

DisplayFormat displayFormatOf(int pixelFormat, AVColorRange range)
{
    const auto found = std::find_if(kFullRangeAliases.begin(), kFullRangeAliases.end(),
                                    [pixelFormat](const FullRangeAlias& alias) { return alias.alias == pixelFormat; });
    if (found == kFullRangeAliases.end()) {
        return DisplayFormat{pixelFormat, colourRangeOf(range)};
    }
    return DisplayFormat{found->plain, ColourRange::Full};
}

std::string unsupportedDisplayFormatText(int pixelFormat)
{
    const std::string name = pixelFormatName(pixelFormat);
    // A negative format, or one FFmpeg has no name for, yields an empty name, and the text then
    // ends in the fixed word instead.
    return std::string(kUnsupportedFormatPrefix) + (name.empty() ? std::string(kUnknownFormatName) : name);
}

PictureType pictureTypeOf(AVPictureType type)
{
    const auto found = std::find_if(kPictureTypes.begin(), kPictureTypes.end(),
                                    [type](const PictureTypeMapping& mapping) { return mapping.decoderType == type; });
    // Picture types outside I, P and B, such as S or BI, map to None.
    return found == kPictureTypes.end() ? PictureType::None : found->type;
}

ColourRange colourRangeOf(AVColorRange range)
{
    switch (range) {
    case AVCOL_RANGE_MPEG:
        return ColourRange::Limited;
    case AVCOL_RANGE_JPEG:
        return ColourRange::Full;
    default:
        return ColourRange::Unspecified;
    }
}

ColourMatrix colourMatrixOf(AVColorSpace colourSpace)
{
    const auto found = std::find_if(kMatrices.begin(), kMatrices.end(), [colourSpace](const MatrixMapping& mapping) {
        return mapping.colourSpace == colourSpace;
    });
    return found == kMatrices.end() ? ColourMatrix::Unspecified : found->matrix;
}

std::string pixelFormatName(int pixelFormat)
{
    // Negative values skip the lookup, as they are not valid enum values to pass to FFmpeg.
    const char* name = pixelFormat < 0 ? nullptr : av_get_pix_fmt_name(static_cast<AVPixelFormat>(pixelFormat));
    return name != nullptr ? std::string(name) : std::string();
}

} // namespace vexilo::ffmpeg
