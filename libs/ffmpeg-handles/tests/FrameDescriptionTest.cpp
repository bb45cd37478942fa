// The one reading of a decoded frame's pixel format that the worker and the desktop share.
#include "vexilo/ffmpeg_handles/FrameDescription.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <ostream>

namespace vexilo::ffmpeg {
namespace {

using domain::ChromaFormat;

// Checks how a decoded frame's pixel format is described. planarLayoutOf gives the chroma format,
// bit depth, bytes per sample, monochrome flag and chroma plane sizes for planar YUV and grey
// formats, and nothing for the other formats tested. displayFormatOf folds a full-range alias into
// its plain format. pixelFormatName names a format as FFmpeg does, or gives an empty name for one
// FFmpeg does not know. Each parameterised suite runs over its table of cases, and PrintTo labels
// each case in test output.
struct LayoutCase {
    AVPixelFormat format;
    ChromaFormat chromaFormat;
    std::int32_t bitDepth;
    // In the table this is 1 at 8 bits and 2 at every depth from 10 to 16.
    std::int32_t bytesPerSample;
    // Grey formats are monochrome yet still report 4:2:0, with the chroma sizes 4:2:0 would give.
    bool monochrome;
    // Chroma plane size of a 1921 x 1081 picture.
    std::int32_t chromaWidth;
    std::int32_t chromaHeight;
};

// gtest calls this to name a parameter in its output, so a failing row shows its format name
// instead of raw bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << av_get_pix_fmt_name(c.format); }

class PlanarFormats : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(PlanarFormats, AreDescribedAsTheirThreePlanes)
{
    const LayoutCase& c = GetParam();
    const std::optional<PlanarLayout> layout = planarLayoutOf(c.format);
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(layout->chromaFormat, c.chromaFormat);
    EXPECT_EQ(layout->bitDepth, c.bitDepth);
    EXPECT_EQ(layout->bytesPerSample, c.bytesPerSample);
    EXPECT_EQ(layout->monochrome, c.monochrome);
    // Odd sizes round up: 4:2:0 halves 1921 x 1081 to 961 x 541, 4:2:2 halves only the width to
    // 961 x 1081, and 4:4:4 keeps both.
    EXPECT_EQ(layout->chromaWidth(1921), c.chromaWidth);
    EXPECT_EQ(layout->chromaHeight(1081), c.chromaHeight);
    EXPECT_EQ(pixelFormatName(c.format), av_get_pix_fmt_name(c.format));
}

INSTANTIATE_TEST_SUITE_P(
    FrameDescription, PlanarFormats,
    ::testing::Values(LayoutCase{AV_PIX_FMT_YUV420P, ChromaFormat::Yuv420, 8, 1, false, 961, 541},
                      LayoutCase{AV_PIX_FMT_YUVJ420P, ChromaFormat::Yuv420, 8, 1, false, 961, 541},
                      LayoutCase{AV_PIX_FMT_YUV420P10LE, ChromaFormat::Yuv420, 10, 2, false, 961, 541},
                      LayoutCase{AV_PIX_FMT_YUV422P12LE, ChromaFormat::Yuv422, 12, 2, false, 961, 1081},
                      LayoutCase{AV_PIX_FMT_YUV444P16LE, ChromaFormat::Yuv444, 16, 2, false, 1921, 1081},
                      LayoutCase{AV_PIX_FMT_GRAY8, ChromaFormat::Yuv420, 8, 1, true, 961, 541},
                      LayoutCase{AV_PIX_FMT_GRAY12LE, ChromaFormat::Yuv420, 12, 2, true, 961, 541}));

// The parameter is an int so that a value outside FFmpeg's format table, such as 100000, can be
// passed.
class OtherFormats : public ::testing::TestWithParam<int> {};

TEST_P(OtherFormats, HaveNoPlanarLayout)
{
    // The streamed name shows which format failed, and it is empty for an unknown one.
    EXPECT_FALSE(planarLayoutOf(GetParam()).has_value()) << pixelFormatName(GetParam());
}

// Semi-planar, packed, planar RGB, grey with alpha, paletted, 4:1:1 and 4:1:0, float, and formats FFmpeg
// does not know.
INSTANTIATE_TEST_SUITE_P(FrameDescription, OtherFormats,
                         ::testing::Values(AV_PIX_FMT_NV12, AV_PIX_FMT_P010LE, AV_PIX_FMT_YUYV422, AV_PIX_FMT_RGBA,
                                           AV_PIX_FMT_GBRP, AV_PIX_FMT_GBRP10LE, AV_PIX_FMT_YA8,
                                           AV_PIX_FMT_PAL8, AV_PIX_FMT_YUV411P,
                                           AV_PIX_FMT_YUV410P, AV_PIX_FMT_GRAYF32LE, AV_PIX_FMT_NONE, 100000));

struct DisplayFormatCase {
    AVPixelFormat decoded;
    AVColorRange range;
    AVPixelFormat shown;
    domain::ColourRange colourRange;
};

void PrintTo(const DisplayFormatCase& c, std::ostream* os)
{
    *os << av_get_pix_fmt_name(c.decoded) << " " << av_color_range_name(c.range);
}

class DisplayFormats : public ::testing::TestWithParam<DisplayFormatCase> { };

TEST_P(DisplayFormats, AFullRangeAliasIsThePlainFormatAtFullRangeWhateverTheFrameSays)
{
    const DisplayFormatCase& c = GetParam();
    // A YUVJ alias becomes its plain format at full range even when the frame says MPEG or
    // unspecified. A plain format takes its range from the frame: JPEG gives full and MPEG gives
    // limited.
    const DisplayFormat shown = displayFormatOf(c.decoded, c.range);
    EXPECT_EQ(shown.pixelFormat, c.shown);
    EXPECT_EQ(shown.colourRange, c.colourRange);
}

INSTANTIATE_TEST_SUITE_P(
    FrameDescription, DisplayFormats,
    ::testing::Values(
        DisplayFormatCase{AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_JPEG, AV_PIX_FMT_YUV420P, domain::ColourRange::Full},
        DisplayFormatCase{AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_UNSPECIFIED, AV_PIX_FMT_YUV420P, domain::ColourRange::Full},
        DisplayFormatCase{AV_PIX_FMT_YUVJ422P, AVCOL_RANGE_MPEG, AV_PIX_FMT_YUV422P, domain::ColourRange::Full},
        DisplayFormatCase{AV_PIX_FMT_YUVJ444P, AVCOL_RANGE_JPEG, AV_PIX_FMT_YUV444P, domain::ColourRange::Full},
        DisplayFormatCase{AV_PIX_FMT_YUV420P, AVCOL_RANGE_JPEG, AV_PIX_FMT_YUV420P, domain::ColourRange::Full},
        DisplayFormatCase{AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, AV_PIX_FMT_YUV420P, domain::ColourRange::Limited},
        DisplayFormatCase{AV_PIX_FMT_GRAY8, AVCOL_RANGE_JPEG, AV_PIX_FMT_GRAY8, domain::ColourRange::Full},
        DisplayFormatCase{AV_PIX_FMT_GBRP, AVCOL_RANGE_JPEG, AV_PIX_FMT_GBRP, domain::ColourRange::Full}));

TEST(FrameDescription, NamesNoFormatThatFFmpegDoesNotKnow)
{
    // Both the AV_PIX_FMT_NONE sentinel and a value past FFmpeg's table give an empty name.
    EXPECT_EQ(pixelFormatName(AV_PIX_FMT_NONE), "");
    EXPECT_EQ(pixelFormatName(100000), "");
}

} // namespace
} // namespace vexilo::ffmpeg
