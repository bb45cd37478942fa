/*
 * Computes full-reference MSE, PSNR and SSIM between a reference frame and an encoded frame, per
 * Y, U and V plane, for the whole frame and for a grid of blocks. Frame checks come first, then
 * each plane is summed by accumulateSampleRun and finished by finishPlaneMetric. Its single-window
 * SSIM is replaced by windowedSsim where the storage allows, and the three planes are merged by
 * weighting with their sample counts. Problems come back as metrics carrying a status and a
 * message instead of being thrown. Regional metrics map each luma block onto the chroma planes by
 * proportional scaling.
 */
#include "vexilo/media/QualityMetrics.h"

#include "CheckedArithmetic.h"
#include "QualityMetricsDetail.h"
#include "SampleSumKernels.h"
#include "WindowedSsim.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace vexilo::media {
namespace {

using domain::VideoFrame;
using domain::VideoPlane;

constexpr std::string_view kComputeErrorName = "compute_error";
// Indexed by the numeric value of QualityMetricStatus, so the order here must follow the enum's
// values.
constexpr std::array kStatusNames{
    std::string_view{"available"},       std::string_view{"backend_unavailable"},
    std::string_view{"no_reference"},    std::string_view{"missing_reference_frame"},
    std::string_view{"missing_encoded_frame"}, std::string_view{"format_mismatch"},
    std::string_view{"unsupported_layout"}, kComputeErrorName,
    std::string_view{"pending"},
};

constexpr std::string_view kUnsupportedBitDepth = "Unsupported frame bit depth";
constexpr std::string_view kPlaneEmpty = "Plane has no samples";
constexpr std::string_view kRegionOutsidePlane = "Plane metric region is outside the plane bounds";
constexpr std::string_view kRegionStorageTooSmall = "Plane storage is not large enough for regional metrics";
constexpr std::string_view kCannotAggregate = "Plane metrics cannot be aggregated";

// With at most 2 bytes per sample, depths from 1 to 16 bits are accepted.
constexpr std::int32_t kMinBitDepth = 1;
constexpr std::int32_t kMaxBitDepth = 16;
// The single-window SSIM of areas too small for the windowed index.
constexpr double kSsimK1 = 0.01;
// With an 8-bit peak of 255 these give c1 = 6.5025 and c2 = 58.5225 in finishPlaneMetric.
constexpr double kSsimK2 = 0.03;

// Only 1- and 2-byte samples pass; every other size is reported as an unsupported layout.
bool isSupportedSampleSize(std::int32_t bytesPerSample) {
    return bytesPerSample == 1 || bytesPerSample == 2;
}

bool isSupportedBitDepth(std::int32_t bitDepth) {
    return bitDepth >= kMinBitDepth && bitDepth <= kMaxBitDepth;
}

// The largest sample value, 2^bitDepth - 1: 255 for 8 bits, 1023 for 10 bits.
double peakValue(std::int32_t bitDepth) {
    return std::ldexp(1.0, bitDepth) - 1.0;
}

// Identical planes have zero error and get infinite PSNR. Example: mse 1 with peak 255 gives 10 *
// log10(65025), about 48.13 dB.
double psnrFromMse(double mse, double peak) {
    if (mse == 0.0) {
        return std::numeric_limits<double>::infinity();
    }
    return 10.0 * std::log10(peak * peak / mse);
}

// Points into a frame's planes vector, so it is valid only while that frame lives unchanged.
struct PlaneTriple {
    const VideoPlane* y = nullptr;
    const VideoPlane* u = nullptr;
    const VideoPlane* v = nullptr;

    [[nodiscard]] bool complete() const { return y != nullptr && u != nullptr && v != nullptr; }
};

// Planes are found by their planeIndex 0, 1 and 2, not by their position in the vector.
PlaneTriple findYuvPlanes(const VideoFrame& frame) {
    return PlaneTriple{findPlane(frame, 0), findPlane(frame, 1), findPlane(frame, 2)};
}

// The first plane that is not Available, checked in Y, U, V order, decides the failure. Otherwise
// MSE and SSIM are averaged by sample count, and PSNR is recomputed from the merged MSE instead of
// being averaged. Example for 1920x1080 4:2:0: Y has 2073600 samples and U and V 518400 each, so
// the weights are 2/3, 1/6 and 1/6.
PlaneQualityMetrics aggregatePlanes(const PlaneQualityMetrics& y, const PlaneQualityMetrics& u,
                                    const PlaneQualityMetrics& v, std::int32_t bitDepth) {
    for (const PlaneQualityMetrics* plane : {&y, &u, &v}) {
        if (plane->status != QualityMetricStatus::Available) {
            return makePlaneFailure(plane->status, plane->message);
        }
    }
    const std::uint64_t total = y.sampleCount + u.sampleCount + v.sampleCount;
    if (total == 0 || !y.mse || !u.mse || !v.mse) {
        return makePlaneFailure(QualityMetricStatus::ComputeError, kCannotAggregate);
    }
    const auto weight = [](const PlaneQualityMetrics& plane) { return static_cast<double>(plane.sampleCount); };
    const double count = static_cast<double>(total);
    PlaneQualityMetrics all;
    all.status = QualityMetricStatus::Available;
    all.message = std::string(kAvailable);
    all.sampleCount = total;
    all.mse = (*y.mse * weight(y) + *u.mse * weight(u) + *v.mse * weight(v)) / count;
    all.psnr = psnrFromMse(*all.mse, peakValue(bitDepth));
    // A merged SSIM is given only when all three planes have one.
    if (y.ssim && u.ssim && v.ssim) {
        all.ssim = (*y.ssim * weight(y) + *u.ssim * weight(u) + *v.ssim * weight(v)) / count;
    }
    return all;
}

using Rectangle = PlaneArea;

// The chroma span that covers luma span [start, start + length) of a luma extent,
// at least one chroma sample wide.
std::pair<std::int32_t, std::int32_t> chromaSpan(std::int32_t start, std::int32_t length, std::int32_t lumaExtent,
                                                 std::int32_t chromaExtent) {
    // Scales by chromaExtent / lumaExtent in 64-bit, truncating. Example for luma 1920 and chroma
    // 960: start 100 and length 50 map to chroma 50 and 75, a span of 25. Start 100 with length 1
    // maps to 50 and 50, so the span is widened to one sample, capped at the plane's edge.
    const auto scale = [&](std::int64_t luma) {
        return static_cast<std::int32_t>(static_cast<std::int64_t>(chromaExtent) * luma / lumaExtent);
    };
    const std::int32_t first = scale(start);
    std::int32_t last = scale(static_cast<std::int64_t>(start) + length);
    if (last <= first) {
        last = std::min(first + 1, chromaExtent);
    }
    return {first, last - first};
}

// The frame's own width and height serve as the luma extents, so the chroma plane's size alone
// sets the subsampling ratio.
Rectangle chromaRectangle(const Rectangle& luma, const VideoPlane& chromaPlane, std::int32_t frameWidth,
                          std::int32_t frameHeight) {
    const auto [x, width] = chromaSpan(luma.x, luma.width, frameWidth, chromaPlane.width);
    const auto [y, height] = chromaSpan(luma.y, luma.height, frameHeight, chromaPlane.height);
    return Rectangle{x, y, width, height};
}

PlaneQualityMetrics regionMetric(const VideoPlane& reference, const VideoPlane& encoded, std::int32_t bitDepth,
                                 const Rectangle& area) {
    return computeRegionPlaneMetric(reference, encoded, bitDepth, area.x, area.y, area.width, area.height);
}

// The stride must hold a full row and the buffer must hold height * stride bytes; a product that
// overflows fails the check. Example: 1920 samples of 2 bytes need a stride of at least 3840, and
// 1080 such rows need 4147200 bytes.
bool rowsFitStorage(const VideoPlane& plane) {
    const auto rowBytes = checkedMultiply(static_cast<std::uint64_t>(plane.width),
                                          static_cast<std::uint64_t>(plane.bytesPerSample));
    if (!rowBytes || plane.stride < 0 || static_cast<std::uint64_t>(plane.stride) < *rowBytes) {
        return false;
    }
    const auto planeBytes =
        checkedMultiply(static_cast<std::uint64_t>(plane.height), static_cast<std::uint64_t>(plane.stride));
    return planeBytes && plane.samples.size() >= *planeBytes;
}

// SSIM is the windowed index wherever the area holds a whole window and the rows can be
// walked; smaller areas keep the single-window value of their sums.
void replaceSsimByWindowedIndex(PlaneQualityMetrics& metrics, const VideoPlane& reference, const VideoPlane& encoded,
                                std::int32_t bitDepth, const Rectangle& area) {
    // When either plane fails this check, or windowedSsim gives no value, the single-window SSIM
    // from the sums stays.
    if (!rowsFitStorage(reference) || !rowsFitStorage(encoded)) {
        return;
    }
    if (const std::optional<double> ssim = windowedSsim(reference, encoded, bitDepth, area)) {
        metrics.ssim = ssim;
    }
}

// A luma plane that does not cover the frame's own size would make the block walk
// describe storage that is not there; such frames get no blocks at all.
bool lumaPlaneCoversFrame(const VideoFrame& frame, const VideoPlane& luma) {
    // The luma plane must also have 1- or 2-byte samples.
    return luma.width == frame.width && luma.height == frame.height && isSupportedSampleSize(luma.bytesPerSample) &&
           rowsFitStorage(luma);
}

// When any of these fails, the caller returns no blocks at all, with no status saying why.
bool regionalInputsUsable(const VideoFrame& reference, const VideoFrame& encoded, int blockSize,
                          const PlaneTriple& referencePlanes, const PlaneTriple& encodedPlanes) {
    return blockSize >= 1 && reference.width >= 1 && reference.height >= 1 && sameFrameFormat(reference, encoded) &&
           referencePlanes.complete() && encodedPlanes.complete() &&
           lumaPlaneCoversFrame(reference, *referencePlanes.y) && lumaPlaneCoversFrame(encoded, *encodedPlanes.y);
}

// The block is used as it stands on Y and mapped onto U and V. The bit depth is taken from the
// reference frame, which sameFrameFormat has already matched to the encoded one.
RegionQualityMetrics measureBlock(const Rectangle& block, const VideoFrame& reference,
                                  const PlaneTriple& referencePlanes, const PlaneTriple& encodedPlanes) {
    const std::int32_t bitDepth = reference.bitDepth;
    RegionQualityMetrics region;
    region.x = block.x;
    region.y = block.y;
    region.width = block.width;
    region.height = block.height;
    region.yMetrics = regionMetric(*referencePlanes.y, *encodedPlanes.y, bitDepth, block);
    region.uMetrics = regionMetric(*referencePlanes.u, *encodedPlanes.u, bitDepth,
                                   chromaRectangle(block, *referencePlanes.u, reference.width, reference.height));
    region.vMetrics = regionMetric(*referencePlanes.v, *encodedPlanes.v, bitDepth,
                                   chromaRectangle(block, *referencePlanes.v, reference.width, reference.height));
    region.allMetrics = aggregatePlanes(region.yMetrics, region.uMetrics, region.vMetrics, bitDepth);
    return region;
}

}  // namespace

// Returns the first plane with this index, as a pointer into frame.planes, or null when none
// matches.
const VideoPlane* findPlane(const VideoFrame& frame, std::uint8_t planeIndex) {
    const auto found = std::find_if(frame.planes.begin(), frame.planes.end(),
                                    [planeIndex](const VideoPlane& plane) { return plane.planeIndex == planeIndex; });
    return found == frame.planes.end() ? nullptr : &*found;
}

// Compares only frame-level fields; plane geometry is checked later, per plane.
bool sameFrameFormat(const VideoFrame& a, const VideoFrame& b) {
    return a.width == b.width && a.height == b.height && a.bitDepth == b.bitDepth && a.chromaFormat == b.chromaFormat;
}

std::string_view qualityMetricStatusName(QualityMetricStatus status) noexcept {
    const auto value = static_cast<std::size_t>(status);
    // A value beyond the table is named compute_error.
    return value < kStatusNames.size() ? kStatusNames[value] : kComputeErrorName;
}

PlaneQualityMetrics makePlaneFailure(QualityMetricStatus status, std::string_view message) {
    PlaneQualityMetrics failure;
    failure.status = status;
    failure.message = std::string(message);
    return failure;
}

VmafQualityMetrics makeVmafFailure(QualityMetricStatus status, std::string_view message) {
    VmafQualityMetrics failure;
    failure.status = status;
    failure.message = std::string(message);
    return failure;
}

// One plane failure is copied into Y, U, V and the combined slot, and the VMAF result carries the
// same status and message.
FrameQualityMetrics makeFailedFrameQualityMetrics(QualityMetricStatus status, std::string_view message) {
    FrameQualityMetrics failed;
    failed.y = makePlaneFailure(status, message);
    failed.u = failed.y;
    failed.v = failed.y;
    failed.all = failed.y;
    failed.vmaf = makeVmafFailure(status, message);
    return failed;
}

// Callers pass a nonzero count. Variances are clamped at zero because the subtraction can go
// slightly negative in floating point; the covariance is not, since it can truly be negative.
// Identical planes give meanX == meanY and covariance == variance, so SSIM is 1.
PlaneQualityMetrics finishPlaneMetric(const SampleSums& sums, std::uint64_t count, std::int32_t bitDepth) {
    const double n = static_cast<double>(count);
    const double peak = peakValue(bitDepth);
    PlaneQualityMetrics metrics;
    metrics.status = QualityMetricStatus::Available;
    metrics.message = std::string(kAvailable);
    metrics.sampleCount = count;
    metrics.mse = sums.squaredDifference / n;
    metrics.psnr = psnrFromMse(*metrics.mse, peak);

    const double meanX = sums.reference / n;
    const double meanY = sums.encoded / n;
    const double varianceX = std::max(sums.referenceSquared / n - meanX * meanX, 0.0);
    const double varianceY = std::max(sums.encodedSquared / n - meanY * meanY, 0.0);
    const double covariance = sums.cross / n - meanX * meanY;
    const double c1 = (kSsimK1 * peak) * (kSsimK1 * peak);
    const double c2 = (kSsimK2 * peak) * (kSsimK2 * peak);
    const double denominator = (meanX * meanX + meanY * meanY + c1) * (varianceX + varianceY + c2);
    if (denominator != 0.0) {
        metrics.ssim = (2.0 * meanX * meanY + c1) * (2.0 * covariance + c2) / denominator;
    }
    return metrics;
}

PlaneQualityMetrics computePlaneQualityMetrics(const VideoPlane& reference, const VideoPlane& encoded,
                                               std::int32_t bitDepth) {
    // The checks run in this order, so a plane failing several of them reports the first.
    if (!isSupportedSampleSize(reference.bytesPerSample) || !isSupportedSampleSize(encoded.bytesPerSample)) {
        return makePlaneFailure(QualityMetricStatus::UnsupportedLayout, kUnsupportedSampleSize);
    }
    // Both buffers are summed as one run over every sample they hold, including any bytes past
    // each row's width, so stride and buffer size must match as well.
    if (reference.width != encoded.width || reference.height != encoded.height ||
        reference.bytesPerSample != encoded.bytesPerSample || reference.stride != encoded.stride ||
        reference.samples.size() != encoded.samples.size()) {
        return makePlaneFailure(QualityMetricStatus::FormatMismatch, kPlaneGeometryMismatch);
    }
    if (!isSupportedBitDepth(bitDepth)) {
        return makePlaneFailure(QualityMetricStatus::UnsupportedLayout, kUnsupportedBitDepth);
    }
    // Example: 1000 bytes of 2-byte samples give 500 samples.
    const std::size_t count = reference.samples.size() / static_cast<std::size_t>(reference.bytesPerSample);
    if (count == 0) {
        return makePlaneFailure(QualityMetricStatus::ComputeError, kPlaneEmpty);
    }
    SampleSums sums;
    accumulateSampleRun(reference.samples.data(), encoded.samples.data(), count, reference.bytesPerSample, sums);
    PlaneQualityMetrics metrics = finishPlaneMetric(sums, count, bitDepth);
    // The windowed index covers the whole plane, described as width by height from the origin.
    replaceSsimByWindowedIndex(metrics, reference, encoded, bitDepth, Rectangle{0, 0, reference.width, reference.height});
    return metrics;
}

PlaneQualityMetrics computeRegionPlaneMetric(const VideoPlane& reference, const VideoPlane& encoded,
                                             std::int32_t bitDepth, std::int32_t x, std::int32_t y,
                                             std::int32_t width, std::int32_t height) {
    if (!isSupportedSampleSize(reference.bytesPerSample) || !isSupportedSampleSize(encoded.bytesPerSample)) {
        return makePlaneFailure(QualityMetricStatus::UnsupportedLayout, kUnsupportedSampleSize);
    }
    // Unlike the whole-plane metric, strides may differ here, because each row is addressed on its
    // own.
    if (reference.width != encoded.width || reference.height != encoded.height ||
        reference.bytesPerSample != encoded.bytesPerSample) {
        return makePlaneFailure(QualityMetricStatus::FormatMismatch, kPlaneGeometryMismatch);
    }
    if (!isSupportedBitDepth(bitDepth)) {
        return makePlaneFailure(QualityMetricStatus::UnsupportedLayout, kUnsupportedBitDepth);
    }
    // The right and bottom edges are summed in 64-bit so that x + width cannot overflow.
    if (x < 0 || y < 0 || width < 1 || height < 1 || std::int64_t{x} + width > reference.width ||
        std::int64_t{y} + height > reference.height) {
        return makePlaneFailure(QualityMetricStatus::ComputeError, kRegionOutsidePlane);
    }
    // This check keeps every row read by rowOffset inside both buffers.
    if (!rowsFitStorage(reference) || !rowsFitStorage(encoded)) {
        return makePlaneFailure(QualityMetricStatus::UnsupportedLayout, kRegionStorageTooSmall);
    }
    const auto bytesPerSample = static_cast<std::size_t>(reference.bytesPerSample);
    // Example: row 2 with stride 3840, x 10 and 2-byte samples starts at byte 7690.
    const auto rowOffset = [&](const VideoPlane& plane, std::int32_t row) {
        return static_cast<std::size_t>(row) * static_cast<std::size_t>(plane.stride) +
               static_cast<std::size_t>(x) * bytesPerSample;
    };
    SampleSums sums;
    for (std::int32_t row = y; row < y + height; ++row) {
        accumulateSampleRun(reference.samples.data() + rowOffset(reference, row),
                            encoded.samples.data() + rowOffset(encoded, row), static_cast<std::size_t>(width),
                            reference.bytesPerSample, sums);
    }
    // The count is width * height in 64-bit, matching the samples summed row by row.
    const auto count = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    PlaneQualityMetrics metrics = finishPlaneMetric(sums, count, bitDepth);
    replaceSsimByWindowedIndex(metrics, reference, encoded, bitDepth, Rectangle{x, y, width, height});
    return metrics;
}

FrameQualityMetrics computeFrameQualityMetrics(const VideoFrame& reference, const VideoFrame& encoded) {
    // Frame-level problems are tested first, in this order, and each one fails all planes at once;
    // plane-level problems are reported per plane.
    if (reference.planes.empty()) {
        return makeFailedFrameQualityMetrics(QualityMetricStatus::MissingReferenceFrame, kReferenceHasNoPlanes);
    }
    if (encoded.planes.empty()) {
        return makeFailedFrameQualityMetrics(QualityMetricStatus::MissingEncodedFrame, kEncodedHasNoPlanes);
    }
    if (!sameFrameFormat(reference, encoded)) {
        return makeFailedFrameQualityMetrics(QualityMetricStatus::FormatMismatch, kFrameFormatMismatch);
    }
    const PlaneTriple referencePlanes = findYuvPlanes(reference);
    if (!referencePlanes.complete()) {
        return makeFailedFrameQualityMetrics(QualityMetricStatus::MissingReferenceFrame, kReferenceMissingPlane);
    }
    const PlaneTriple encodedPlanes = findYuvPlanes(encoded);
    if (!encodedPlanes.complete()) {
        return makeFailedFrameQualityMetrics(QualityMetricStatus::MissingEncodedFrame, kEncodedMissingPlane);
    }
    const std::int32_t bitDepth = reference.bitDepth;
    FrameQualityMetrics metrics;
    metrics.y = computePlaneQualityMetrics(*referencePlanes.y, *encodedPlanes.y, bitDepth);
    metrics.u = computePlaneQualityMetrics(*referencePlanes.u, *encodedPlanes.u, bitDepth);
    metrics.v = computePlaneQualityMetrics(*referencePlanes.v, *encodedPlanes.v, bitDepth);
    metrics.all = aggregatePlanes(metrics.y, metrics.u, metrics.v, bitDepth);
    return metrics;
}

// Blocks are returned row by row from the top, left to right. Edge blocks are cut to what remains
// of the frame.
std::vector<RegionQualityMetrics> computeRegionalQualityMetrics(const VideoFrame& reference,
                                                                const VideoFrame& encoded, int blockSize) {
    const PlaneTriple referencePlanes = findYuvPlanes(reference);
    const PlaneTriple encodedPlanes = findYuvPlanes(encoded);
    std::vector<RegionQualityMetrics> regions;
    if (!regionalInputsUsable(reference, encoded, blockSize, referencePlanes, encodedPlanes)) {
        return regions;
    }
    const std::int32_t frameWidth = reference.width;
    const std::int32_t frameHeight = reference.height;
    // Rounds up. Example: 1920x1080 with blockSize 64 gives 30 across and 17 down, 510 blocks, and
    // the last row is 56 high.
    const auto blocksAcross = (static_cast<std::size_t>(frameWidth) + static_cast<std::size_t>(blockSize) - 1) /
                              static_cast<std::size_t>(blockSize);
    const auto blocksDown = (static_cast<std::size_t>(frameHeight) + static_cast<std::size_t>(blockSize) - 1) /
                            static_cast<std::size_t>(blockSize);
    regions.reserve(blocksAcross * blocksDown);
    // The positions are 64-bit so that adding blockSize near the int32 limit does not overflow.
    for (std::int64_t top = 0; top < frameHeight; top += blockSize) {
        for (std::int64_t left = 0; left < frameWidth; left += blockSize) {
            const Rectangle block{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                                  static_cast<std::int32_t>(std::min<std::int64_t>(frameWidth - left, blockSize)),
                                  static_cast<std::int32_t>(std::min<std::int64_t>(frameHeight - top, blockSize))};
            regions.push_back(measureBlock(block, reference, referencePlanes, encodedPlanes));
        }
    }
    return regions;
}

}  // namespace vexilo::media
