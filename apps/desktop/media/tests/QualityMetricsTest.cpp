/*
 * Checks the media library's per-plane, whole-frame and block-wise quality metrics (MSE, PSNR,
 * SSIM), the status-name table and the records a failure produces. Plane tests compare small
 * hand-worked planes against exact expected values, including stride padding, odd trailing bytes
 * and 10-bit peaks. Parameterized cases feed plane, region and frame inputs that differ from a
 * valid base in one property and expect a specific status and message. A failed record never
 * carries numbers and has a zero sample count. Frame tests check that the "all" record is the
 * sample-weighted aggregate of Y, U and V, and that it takes its status from the first failing
 * plane. Regional tests check raster tiling, short edge blocks, chroma rounding, and the empty
 * result for unusable input.
 */
#include "QualityMetricsDetail.h"
#include "TestSupport.h"
#include "vexilo/media/QualityMetrics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace vexilo::media {
namespace {

using domain::ChromaFormat;
using domain::VideoFrame;
using domain::VideoPlane;
using test::makeFlatFrame;
using test::makePlane;

// Expected PSNR whenever MSE is exactly zero; the tests compare against it with EXPECT_EQ, so the
// code must yield a true infinity rather than a large finite value.
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// A failed plane record must carry the given status and message, no MSE, PSNR or SSIM, and a zero
// sample count.
void expectStatus(const PlaneQualityMetrics& metrics, QualityMetricStatus status, const std::string& message) {
    EXPECT_EQ(metrics.status, status);
    EXPECT_EQ(metrics.message, message);
    EXPECT_FALSE(metrics.mse);
    EXPECT_FALSE(metrics.psnr);
    EXPECT_FALSE(metrics.ssim);
    EXPECT_EQ(metrics.sampleCount, 0U);
}

// Every plane record, the "all" aggregate and the VMAF record share one status and message, and
// the VMAF record keeps no score, features or version strings.
void expectWholeFrameFailed(const FrameQualityMetrics& metrics, QualityMetricStatus status,
                            const std::string& message) {
    for (const PlaneQualityMetrics* plane : {&metrics.y, &metrics.u, &metrics.v, &metrics.all}) {
        expectStatus(*plane, status, message);
    }
    EXPECT_EQ(metrics.vmaf.status, status);
    EXPECT_EQ(metrics.vmaf.message, message);
    EXPECT_FALSE(metrics.vmaf.score);
    EXPECT_TRUE(metrics.vmaf.features.empty());
    EXPECT_TRUE(metrics.vmaf.modelVersion.empty());
    EXPECT_TRUE(metrics.vmaf.backendVersion.empty());
}

// Seeded random frame: makeFlatFrame supplies the plane layout for the chroma format, and each
// plane is then refilled with uniform samples, so the same seed always gives the same content.
VideoFrame randomFrame(std::int32_t width, std::int32_t height, std::int32_t bitDepth, ChromaFormat chroma,
                       std::uint32_t seed) {
    VideoFrame frame = makeFlatFrame(width, height, bitDepth, chroma, 0, 0);
    std::mt19937 random(seed);
    // The inclusive range is [0, 2^bitDepth - 1]; for bitDepth 10 that is 0..1023.
    std::uniform_int_distribution<std::uint32_t> sample(0, (1U << bitDepth) - 1);
    for (VideoPlane& plane : frame.planes) {
        // Number of samples is the byte count divided by bytesPerSample; for example, 200 bytes of
        // a 2-byte plane hold 100 samples.
        std::vector<std::uint32_t> values(plane.samples.size() / static_cast<std::size_t>(plane.bytesPerSample));
        for (std::uint32_t& value : values) {
            value = sample(random);
        }
        // Rebuilds the plane from values with the same index and geometry, so byte encoding is
        // left to makePlane.
        plane = makePlane(plane.planeIndex, plane.width, plane.height, plane.bytesPerSample, values);
    }
    return frame;
}

// Values 0 to 8 each have a name; 7, and any value beyond the enumerators (9, 255), fold into
// "compute_error".
TEST(QualityMetricStatusNames, NameEveryStatusAndFoldTheRestIntoComputeError) {
    const std::pair<int, const char*> cases[] = {
        {0, "available"},          {1, "backend_unavailable"},   {2, "no_reference"},
        {3, "missing_reference_frame"}, {4, "missing_encoded_frame"}, {5, "format_mismatch"},
        {6, "unsupported_layout"}, {7, "compute_error"},         {8, "pending"},
        {9, "compute_error"},      {255, "compute_error"}};
    for (const auto& [value, name] : cases) {
        EXPECT_EQ(qualityMetricStatusName(static_cast<QualityMetricStatus>(value)), name) << value;
    }
}

// Default-constructed records start as ComputeError with an empty message, so a record nobody
// filled never reads as available.
TEST(QualityRecords, DefaultsAreComputeErrorsAndFailuresCarryOneStatusEverywhere) {
    const PlaneQualityMetrics plane;
    EXPECT_EQ(plane.status, QualityMetricStatus::ComputeError);
    EXPECT_TRUE(plane.message.empty());
    const FrameQualityMetrics frame;
    EXPECT_EQ(frame.vmaf.status, QualityMetricStatus::ComputeError);
    EXPECT_TRUE(frame.vmaf.message.empty());
    expectWholeFrameFailed(makeFailedFrameQualityMetrics(QualityMetricStatus::NoReference, "no reference attached"),
                           QualityMetricStatus::NoReference, "no reference attached");
}

// Worked by hand: x = {10, 20, 30, 40}, y = {12, 18, 33, 37}.
TEST(PlaneMetrics, MatchTheHandComputedGlobalWindowValues) {
    const VideoPlane reference = makePlane(0, 2, 2, 1, {10, 20, 30, 40});
    const VideoPlane encoded = makePlane(0, 2, 2, 1, {12, 18, 33, 37});
    // The plane is only 2×2, so the expected values treat all four samples as one global window.
    const PlaneQualityMetrics metrics = computePlaneQualityMetrics(reference, encoded, 8);
    EXPECT_EQ(metrics.status, QualityMetricStatus::Available);
    EXPECT_EQ(metrics.message, "available");
    EXPECT_EQ(metrics.sampleCount, 4U);
    // The errors are 2, -2, 3 and -3, whose squares 4 + 4 + 9 + 9 = 26 are divided over 4 samples
    // to give 6.5.
    EXPECT_DOUBLE_EQ(*metrics.mse, 6.5);
    // 10·log10(255² / 6.5) = 10·log10(10003.85) ≈ 40.0017 with the 8-bit peak of 255.
    EXPECT_NEAR(*metrics.psnr, 40.00167004225055, 1e-12);
    // mu 25/25, variances 125/106.5, covariance 112.5, C1 = 2.55^2, C2 = 7.65^2.
    EXPECT_NEAR(*metrics.ssim, 0.9775879457628288, 1e-12);
}

TEST(PlaneMetrics, TenBitPeakIs1023) {
    // Two bytes per sample, because values such as 1000 need more than 8 bits.
    const VideoPlane reference = makePlane(0, 2, 1, 2, {1000, 0});
    const VideoPlane encoded = makePlane(0, 2, 1, 2, {1001, 1});
    const PlaneQualityMetrics metrics = computePlaneQualityMetrics(reference, encoded, 10);
    // Both samples are off by 1, so the MSE is 1 and the PSNR depends only on the peak.
    EXPECT_DOUBLE_EQ(*metrics.mse, 1.0);
    EXPECT_NEAR(*metrics.psnr, 60.1975126742432, 1e-12);  // 20 log10(1023)
}

// Zero variance on both sides still gives SSIM 1, because the C1 and C2 constants keep the ratio
// defined. Zero MSE gives an infinite PSNR rather than a division failure.
TEST(PlaneMetrics, ConstantIdenticalPlanesHaveSsimOne) {
    const VideoPlane flat = makePlane(0, 3, 3, 1, std::vector<std::uint32_t>(9, 77));
    const PlaneQualityMetrics metrics = computePlaneQualityMetrics(flat, flat, 8);
    EXPECT_EQ(*metrics.mse, 0.0);
    EXPECT_EQ(*metrics.psnr, kInfinity);
    EXPECT_DOUBLE_EQ(*metrics.ssim, 1.0);
}

// Padding beyond each row's width is stored, so the whole-plane metric counts it; the
// regional metric reads only inside its rectangle.
TEST(PlaneMetrics, WholePlaneCountsStridePaddingRegionsDoNot) {
    // Six stored bytes for a 2×2 plane whose stride is 3; the third byte of each row is padding,
    // and it differs by 4 between the planes.
    VideoPlane reference = makePlane(0, 2, 2, 1, {10, 10, 0, 10, 10, 0});
    VideoPlane encoded = makePlane(0, 2, 2, 1, {10, 10, 4, 10, 10, 4});
    reference.stride = encoded.stride = 3;
    const PlaneQualityMetrics whole = computePlaneQualityMetrics(reference, encoded, 8);
    EXPECT_EQ(whole.sampleCount, 6U);
    // Two padding bytes differ by 4 each: 16 + 16 = 32 over all 6 stored samples.
    EXPECT_DOUBLE_EQ(*whole.mse, 32.0 / 6.0);
    const PlaneQualityMetrics region = computeRegionPlaneMetric(reference, encoded, 8, 0, 0, 2, 2);
    EXPECT_EQ(region.sampleCount, 4U);
    // Inside the 2×2 rectangle every sample matches, so the regional MSE is exactly zero.
    EXPECT_EQ(*region.mse, 0.0);
}

// Only whole samples are counted: 3 bytes of a 2-byte plane give 1 sample, and the extra byte does
// not count, however much it differs.
TEST(PlaneMetrics, OddTrailingByteOfAWidePlaneIsNotRead) {
    VideoPlane reference = makePlane(0, 1, 1, 2, {300});
    VideoPlane encoded = makePlane(0, 1, 1, 2, {302});
    reference.samples.push_back(0);
    encoded.samples.push_back(255);
    const PlaneQualityMetrics metrics = computePlaneQualityMetrics(reference, encoded, 10);
    EXPECT_EQ(metrics.sampleCount, 1U);
    // 300 against 302 gives an error of 2, so the MSE is 4.
    EXPECT_DOUBLE_EQ(*metrics.mse, 4.0);
}

// One failing plane input: a reference and an encoded plane, the bit depth to pass, and the exact
// status and message expected; name labels the generated case.
struct PlaneFailureCase {
    const char* name;
    VideoPlane reference;
    VideoPlane encoded;
    std::int32_t bitDepth;
    QualityMetricStatus status;
    const char* message;
};

// Copies the base case and applies change to its reference plane only, so each case differs from a
// matching pair in exactly one property.
PlaneFailureCase withReference(PlaneFailureCase c, auto change) {
    change(c.reference);
    return c;
}

class PlaneFailures : public testing::TestWithParam<PlaneFailureCase> {};

TEST_P(PlaneFailures, AreReportedBeforeAnySampleIsRead) {
    const PlaneFailureCase& c = GetParam();
    // expectStatus also requires a zero sample count, which shows that validation stops the
    // computation before any sample is accumulated.
    expectStatus(computePlaneQualityMetrics(c.reference, c.encoded, c.bitDepth), c.status, c.message);
}

// A valid 2×2 8-bit plane that every failure case starts from.
const VideoPlane kPlane = makePlane(0, 2, 2, 1, {1, 2, 3, 4});

// Three bytes per sample and bit depths 0 or 17 are unsupported layouts. Any difference in width,
// stride or storage size is a geometry mismatch. A 0×0 plane is a compute error.
INSTANTIATE_TEST_SUITE_P(
    QualityMetrics, PlaneFailures,
    testing::Values(
        withReference({"ThreeBytesPerSample", kPlane, kPlane, 8, QualityMetricStatus::UnsupportedLayout,
                       "Only 8-bit and little-endian 16-bit planar samples are supported"},
                      [](VideoPlane& p) { p.bytesPerSample = 3; }),
        withReference({"WidthDiffers", kPlane, kPlane, 8, QualityMetricStatus::FormatMismatch,
                       "Reference and encoded plane geometry do not match"},
                      [](VideoPlane& p) { p.width = 1; }),
        withReference({"StrideDiffers", kPlane, kPlane, 8, QualityMetricStatus::FormatMismatch,
                       "Reference and encoded plane geometry do not match"},
                      [](VideoPlane& p) { p.stride = 3; }),
        withReference({"StorageDiffers", kPlane, kPlane, 8, QualityMetricStatus::FormatMismatch,
                       "Reference and encoded plane geometry do not match"},
                      [](VideoPlane& p) { p.samples.push_back(0); }),
        PlaneFailureCase{"BitDepthZero", kPlane, kPlane, 0, QualityMetricStatus::UnsupportedLayout,
                         "Unsupported frame bit depth"},
        PlaneFailureCase{"BitDepthSeventeen", kPlane, kPlane, 17, QualityMetricStatus::UnsupportedLayout,
                         "Unsupported frame bit depth"},
        PlaneFailureCase{"NoSamples", makePlane(0, 0, 0, 1, {}), makePlane(0, 0, 0, 1, {}), 8,
                         QualityMetricStatus::ComputeError, "Plane has no samples"}),
    test::CaseName());

// Reuses the plane cases but calls the regional entry point over the full 2×2 rectangle of kPlane.
class RegionFailures : public testing::TestWithParam<PlaneFailureCase> {};

TEST_P(RegionFailures, AreReportedBeforeAnySampleIsRead) {
    const PlaneFailureCase& c = GetParam();
    expectStatus(computeRegionPlaneMetric(c.reference, c.encoded, c.bitDepth, 0, 0, 2, 2), c.status, c.message);
}

// Beyond the shared checks, the regional path also rejects storage that cannot hold the rectangle:
// a stride below the row width, or a missing last byte.
INSTANTIATE_TEST_SUITE_P(
    QualityMetrics, RegionFailures,
    testing::Values(
        withReference({"ThreeBytesPerSample", kPlane, kPlane, 8, QualityMetricStatus::UnsupportedLayout,
                       "Only 8-bit and little-endian 16-bit planar samples are supported"},
                      [](VideoPlane& p) { p.bytesPerSample = 3; }),
        withReference({"HeightDiffers", kPlane, kPlane, 8, QualityMetricStatus::FormatMismatch,
                       "Reference and encoded plane geometry do not match"},
                      [](VideoPlane& p) { p.height = 3; }),
        PlaneFailureCase{"BitDepthZero", kPlane, kPlane, 0, QualityMetricStatus::UnsupportedLayout,
                         "Unsupported frame bit depth"},
        withReference({"StrideBelowRow", kPlane, kPlane, 8, QualityMetricStatus::UnsupportedLayout,
                       "Plane storage is not large enough for regional metrics"},
                      [](VideoPlane& p) { p.stride = 1; }),
        withReference({"StorageShort", kPlane, kPlane, 8, QualityMetricStatus::UnsupportedLayout,
                       "Plane storage is not large enough for regional metrics"},
                      [](VideoPlane& p) { p.samples.pop_back(); })),
    test::CaseName());

TEST(RegionPlaneMetric, RefusesRectanglesOutsideThePlane) {
    struct Rect {
        std::int32_t x, y, w, h;
    };
    // The cases are a negative origin, zero width or height, a rectangle running past the right or
    // bottom edge, and x at INT32_MAX, where x + w would overflow an int32. Each must be refused
    // with the bounds message.
    const Rect outside[] = {{-1, 0, 1, 1}, {0, -1, 1, 1}, {0, 0, 0, 1}, {0, 0, 1, 0},
                            {1, 0, 2, 1},  {0, 1, 1, 2},  {std::numeric_limits<std::int32_t>::max(), 0, 1, 1}};
    for (const Rect& r : outside) {
        expectStatus(computeRegionPlaneMetric(kPlane, kPlane, 8, r.x, r.y, r.w, r.h), QualityMetricStatus::ComputeError,
                     "Plane metric region is outside the plane bounds");
    }
}

struct FrameFailureCase {
    const char* name;
    VideoFrame reference;
    VideoFrame encoded;
    QualityMetricStatus status;
    const char* message;
};

// A 4×4 8-bit 4:2:0 frame with luma 16 and chroma 128; it is the base for frame-level failures and
// the failing-plane test.
const VideoFrame kFrame420 = makeFlatFrame(4, 4, 8, ChromaFormat::Yuv420, 16, 128);

// Drops the plane with the given index (0 Y, 1 U, 2 V). The frame is taken by value, so shared
// constants stay intact.
VideoFrame without(VideoFrame frame, std::uint8_t planeIndex) {
    std::erase_if(frame.planes, [planeIndex](const VideoPlane& plane) { return plane.planeIndex == planeIndex; });
    return frame;
}

class FrameFailures : public testing::TestWithParam<FrameFailureCase> {};

TEST_P(FrameFailures, FillEveryRecordAlikeAndYieldNoBlocks) {
    const FrameFailureCase& c = GetParam();
    // A frame-level failure must also leave the regional computation with no blocks at all.
    expectWholeFrameFailed(computeFrameQualityMetrics(c.reference, c.encoded), c.status, c.message);
    EXPECT_TRUE(computeRegionalQualityMetrics(c.reference, c.encoded, kQualityRegionBlockSize).empty());
}

// An empty plane list maps to the missing status of that side. Differences in chroma format, bit
// depth or size are format mismatches. A single missing plane is reported against the side that
// lacks it.
INSTANTIATE_TEST_SUITE_P(
    QualityMetrics, FrameFailures,
    testing::Values(
        FrameFailureCase{"ReferenceWithoutPlanes", VideoFrame{}, kFrame420, QualityMetricStatus::MissingReferenceFrame,
                         "Reference frame has no YUV planes"},
        FrameFailureCase{"EncodedWithoutPlanes", kFrame420, VideoFrame{}, QualityMetricStatus::MissingEncodedFrame,
                         "Encoded frame has no YUV planes"},
        FrameFailureCase{"ChromaFormatDiffers", kFrame420, makeFlatFrame(4, 4, 8, ChromaFormat::Yuv444, 16, 128),
                         QualityMetricStatus::FormatMismatch, "Reference and encoded frame format do not match"},
        FrameFailureCase{"BitDepthDiffers", kFrame420, makeFlatFrame(4, 4, 10, ChromaFormat::Yuv420, 16, 128),
                         QualityMetricStatus::FormatMismatch, "Reference and encoded frame format do not match"},
        FrameFailureCase{"SizeDiffers", kFrame420, makeFlatFrame(4, 2, 8, ChromaFormat::Yuv420, 16, 128),
                         QualityMetricStatus::FormatMismatch, "Reference and encoded frame format do not match"},
        FrameFailureCase{"ReferenceLacksV", without(kFrame420, 2), kFrame420,
                         QualityMetricStatus::MissingReferenceFrame,
                         "Reference frame is missing one or more YUV planes"},
        FrameFailureCase{"EncodedLacksY", kFrame420, without(kFrame420, 0), QualityMetricStatus::MissingEncodedFrame,
                         "Encoded frame is missing one or more YUV planes"}),
    test::CaseName());

// Odd sizes (37×21) exercise chroma rounding in every format and at both bit depths. VMAF is not
// computed here, so its record keeps the default ComputeError with an empty message.
TEST(FrameMetrics, IdenticalFramesArePerfectEverywhere) {
    for (const ChromaFormat chroma : {ChromaFormat::Yuv420, ChromaFormat::Yuv422, ChromaFormat::Yuv444}) {
        for (const std::int32_t bitDepth : {8, 10}) {
            const VideoFrame frame = randomFrame(37, 21, bitDepth, chroma, 7);
            const FrameQualityMetrics metrics = computeFrameQualityMetrics(frame, frame);
            for (const PlaneQualityMetrics* plane : {&metrics.y, &metrics.u, &metrics.v, &metrics.all}) {
                EXPECT_EQ(plane->status, QualityMetricStatus::Available);
                EXPECT_EQ(*plane->mse, 0.0);
                EXPECT_EQ(*plane->psnr, kInfinity);
                EXPECT_NEAR(*plane->ssim, 1.0, 1e-12);
            }
            EXPECT_EQ(metrics.vmaf.status, QualityMetricStatus::ComputeError);
            EXPECT_TRUE(metrics.vmaf.message.empty());
        }
    }
}

// All weighs planes by their sample counts: 16 luma, 4 + 4 chroma samples.
TEST(FrameMetrics, AllIsTheSampleWeightedAggregate) {
    const VideoFrame reference = makeFlatFrame(4, 4, 8, ChromaFormat::Yuv420, 100, 100);
    // Luma is off by 2 and chroma by 4, giving plane MSEs of 4 and 16.
    const VideoFrame encoded = makeFlatFrame(4, 4, 8, ChromaFormat::Yuv420, 102, 104);
    const FrameQualityMetrics metrics = computeFrameQualityMetrics(reference, encoded);
    EXPECT_EQ(metrics.all.sampleCount, 24U);
    EXPECT_DOUBLE_EQ(*metrics.y.mse, 4.0);
    EXPECT_DOUBLE_EQ(*metrics.u.mse, 16.0);
    // (4·16 + 16·8) / 24 = 192 / 24 = 8.
    EXPECT_DOUBLE_EQ(*metrics.all.mse, (4.0 * 16 + 16.0 * 8) / 24);
    // The aggregate PSNR comes from the aggregate MSE of 8, not from averaging the plane PSNRs.
    EXPECT_NEAR(*metrics.all.psnr, 10.0 * std::log10(255.0 * 255.0 / 8.0), 1e-12);
    EXPECT_NEAR(*metrics.all.ssim, (*metrics.y.ssim * 16 + *metrics.u.ssim * 4 + *metrics.v.ssim * 4) / 24, 1e-15);
}

TEST(FrameMetrics, AllCarriesTheFirstFailingPlane) {
    VideoFrame reference = kFrame420;
    VideoFrame encoded = kFrame420;
    reference.planes[2].bytesPerSample = 3;  // V
    encoded.planes[1].stride = 7;            // U fails first
    // U fails on stride and V on bytes per sample; "all" must take U's status because U comes
    // before V.
    const FrameQualityMetrics metrics = computeFrameQualityMetrics(reference, encoded);
    EXPECT_EQ(metrics.y.status, QualityMetricStatus::Available);
    expectStatus(metrics.u, QualityMetricStatus::FormatMismatch, "Reference and encoded plane geometry do not match");
    expectStatus(metrics.v, QualityMetricStatus::UnsupportedLayout,
                 "Only 8-bit and little-endian 16-bit planar samples are supported");
    expectStatus(metrics.all, QualityMetricStatus::FormatMismatch, "Reference and encoded plane geometry do not match");
}

// A 100×70 frame in 64-sample blocks gives 2 columns (64, 36) by 2 rows (64, 6), listed left to
// right, then top to bottom.
TEST(RegionalMetrics, TileTheFrameInRasterOrderWithShortEdgeBlocks) {
    const VideoFrame reference = randomFrame(100, 70, 8, ChromaFormat::Yuv420, 1);
    const VideoFrame encoded = randomFrame(100, 70, 8, ChromaFormat::Yuv420, 2);
    const auto regions = computeRegionalQualityMetrics(reference, encoded, 64);
    ASSERT_EQ(regions.size(), 4U);
    const std::array<std::array<std::int32_t, 4>, 4> expected{{{0, 0, 64, 64}, {64, 0, 36, 64}, {0, 64, 64, 6},
                                                               {64, 64, 36, 6}}};
    // 4:2:0 chroma halves each block dimension: 64 becomes 32, 36 becomes 18, and 6 becomes 3.
    const std::array<std::uint64_t, 4> chromaSamples{32 * 32, 18 * 32, 32 * 3, 18 * 3};
    for (std::size_t i = 0; i < regions.size(); ++i) {
        const RegionQualityMetrics& region = regions[i];
        EXPECT_EQ((std::array{region.x, region.y, region.width, region.height}), expected[i]) << i;
        EXPECT_EQ(region.yMetrics.sampleCount, static_cast<std::uint64_t>(expected[i][2] * expected[i][3]));
        EXPECT_EQ(region.uMetrics.sampleCount, chromaSamples[i]);
        EXPECT_EQ(region.vMetrics.sampleCount, chromaSamples[i]);
        EXPECT_EQ(region.allMetrics.status, QualityMetricStatus::Available);
        // Each block's luma must equal a direct regional computation over the same rectangle.
        const PlaneQualityMetrics luma = computeRegionPlaneMetric(reference.planes[0], encoded.planes[0], 8,
                                                                  region.x, region.y, region.width, region.height);
        EXPECT_EQ(region.yMetrics.mse, luma.mse);
        EXPECT_EQ(region.yMetrics.ssim, luma.ssim);
    }
}

// A 3-sample-wide 4:2:0 frame has 2 chroma columns; with 1-sample blocks the chroma column
// ranges are [0,1), [0,1) (raised to one column) and [1,2).
TEST(RegionalMetrics, ChromaRectanglesAreAtLeastOneSample) {
    VideoFrame reference = makeFlatFrame(3, 1, 8, ChromaFormat::Yuv420, 50, 50);
    VideoFrame encoded = reference;
    // The replacement U plane is 2×1 with samples 51 and 60 against a reference of 50.
    encoded.planes[1] = makePlane(1, 2, 1, 1, {51, 60});  // U error 1 in column 0, 10 in column 1
    const auto regions = computeRegionalQualityMetrics(reference, encoded, 1);
    ASSERT_EQ(regions.size(), 3U);
    // Squared errors: column 0 gives 1² for blocks 0 and 1, and column 1 gives 10² for block 2.
    const double expectedMse[] = {1.0, 1.0, 100.0};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(regions[i].uMetrics.sampleCount, 1U);
        EXPECT_DOUBLE_EQ(*regions[i].uMetrics.mse, expectedMse[i]) << i;
    }
}

// An empty list is expected for block size 0, frames without planes, a missing U plane, luma
// storage cut to 10 bytes, and frames claiming INT32_MAX dimensions. A valid 8×8 frame gives one
// block.
TEST(RegionalMetrics, UnusableInputsGiveNoBlocks) {
    const VideoFrame frame = randomFrame(8, 8, 8, ChromaFormat::Yuv420, 3);
    VideoFrame lumaShort = frame;
    lumaShort.planes[0].samples.resize(10);
    VideoFrame claimsHugeSize = frame;
    // Only the frame's declared size changes; its planes remain 8×8.
    claimsHugeSize.width = claimsHugeSize.height = std::numeric_limits<std::int32_t>::max();
    EXPECT_TRUE(computeRegionalQualityMetrics(frame, frame, 0).empty());
    EXPECT_TRUE(computeRegionalQualityMetrics(VideoFrame{}, VideoFrame{}, 64).empty());
    EXPECT_TRUE(computeRegionalQualityMetrics(without(frame, 1), frame, 64).empty());
    EXPECT_TRUE(computeRegionalQualityMetrics(lumaShort, lumaShort, 64).empty());
    EXPECT_TRUE(computeRegionalQualityMetrics(claimsHugeSize, claimsHugeSize, 1).empty());
    EXPECT_EQ(computeRegionalQualityMetrics(frame, frame, 64).size(), 1U);
}

// A block that is the whole frame holds exactly the frame's windows, so its SSIM is the
// plane's; a global window over the same noise would score far higher than the windows do.
TEST(RegionalMetrics, SsimIsTheMeanOfTheWindowsInsideTheBlock) {
    // A 64×64 10-bit frame with a 64-sample block size forms exactly one block covering the whole
    // frame.
    const VideoFrame reference = randomFrame(64, 64, 10, ChromaFormat::Yuv420, 11);
    VideoFrame encoded = reference;
    std::mt19937 random(5);
    std::uniform_int_distribution<int> noise(-40, 40);
    // Walks two bytes per 10-bit sample, adds noise in [-40, 40], clamps to [0, 1023], and writes
    // the low byte first, then the high byte.
    for (std::size_t i = 0; i < encoded.planes[0].samples.size(); i += 2) {
        const auto value = static_cast<int>(test::sampleAt(encoded.planes[0], i / 2)) + noise(random);
        const auto clamped = static_cast<std::uint32_t>(std::clamp(value, 0, 1023));
        encoded.planes[0].samples[i] = static_cast<std::uint8_t>(clamped & 0xFFU);
        encoded.planes[0].samples[i + 1] = static_cast<std::uint8_t>(clamped >> 8U);
    }
    const FrameQualityMetrics frame = computeFrameQualityMetrics(reference, encoded);
    const auto regions = computeRegionalQualityMetrics(reference, encoded, 64);
    ASSERT_EQ(regions.size(), 1U);
    EXPECT_EQ(regions[0].yMetrics.ssim, frame.y.ssim);
    EXPECT_EQ(regions[0].uMetrics.ssim, frame.u.ssim);
    EXPECT_EQ(regions[0].allMetrics.ssim, frame.all.ssim);
    // The noisy luma must score visibly below 1. U is untouched, so its SSIM stays exactly 1.
    EXPECT_LT(*frame.y.ssim, 0.999);
    EXPECT_DOUBLE_EQ(*frame.u.ssim, 1.0);
}

// 1920 / 64 = 30 columns, and 1080 / 64 = 16.875 rounds up to 17 rows; 30 × 17 = 510 blocks.
TEST(RegionalMetrics, FullHdFrameHas510Blocks) {
    const VideoFrame frame = makeFlatFrame(1920, 1080, 8, ChromaFormat::Yuv420, 16, 128);
    EXPECT_EQ(computeRegionalQualityMetrics(frame, frame, 64).size(), 510U);
}

}  // namespace
}  // namespace vexilo::media
