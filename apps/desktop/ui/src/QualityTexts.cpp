/*
 * Turns per-frame quality metrics into the English text the desktop UI shows: status words,
 * per-plane PSNR/SSIM/MSE lines, VMAF lines, a full block for one side, heatmap remedy text and a
 * PSNR winner line. Fixed tables map each metric status and each quality gap to phrases, and the
 * lookups scan them linearly, falling back when a value is not listed. sideQualityText combines
 * the plane and VMAF builders. The gap and the referenceAttached flag decide whether a missing
 * figure reads as pending or not computed, and which remedy is offered.
 */
#include "QualityTexts.h"

#include <QStringList>

#include <array>
#include <cmath>
#include <utility>

namespace vexilo {

namespace {

using media::QualityMetricStatus;

using application::QualityGap;

constexpr std::array<std::pair<QualityMetricStatus, const char*>, 8> kStatusTexts{{
    {QualityMetricStatus::Available, "available"},
    {QualityMetricStatus::BackendUnavailable, "Backend unavailable"},
    {QualityMetricStatus::NoReference, "no reference"},
    {QualityMetricStatus::MissingReferenceFrame, "missing reference frame"},
    {QualityMetricStatus::MissingEncodedFrame, "missing encoded frame"},
    {QualityMetricStatus::FormatMismatch, "format mismatch"},
    {QualityMetricStatus::UnsupportedLayout, "unsupported layout"},
    {QualityMetricStatus::Pending, "pending"},
}};
// Returned by qualityStatusText for any status that kStatusTexts does not list.
constexpr const char* kComputeErrorText = "compute error";

// Why a frame has no figure: the word for its state, the reason for a frame, the reason for its
// VMAF (its other figures measured), and what the user can do, if anything.
struct GapWords {
    QualityGap gap;
    const char* state;
    const char* frameReason;
    // Null only for Measuring; vmafQualityText reads it only when the gap is not Measuring, so the
    // null is never used.
    const char* vmafReason;
    // A null remedy makes reasonWithRemedy return the reason alone, which means waiting is the
    // only thing to do.
    const char* remedy;
};
constexpr const char* kNotComputed = "not computed";
constexpr const char* kRunAgain = "run Tools > Quality Detect again";
constexpr std::array<GapWords, 5> kGapWords{{
    {QualityGap::NotMeasured, kNotComputed, "no quality analysis has measured this frame",
     "no quality analysis has scored it", "run Tools > Quality Detect"},
    {QualityGap::Measuring, "pending", "the running quality analysis has not measured this frame yet", nullptr,
     nullptr},
    {QualityGap::RunCanceled, kNotComputed, "the quality analysis was cancelled before this frame",
     "the quality analysis was cancelled before it was scored", kRunAgain},
    {QualityGap::RunFailed, kNotComputed, "the quality analysis failed before this frame",
     "the quality analysis failed before it was scored", kRunAgain},
    {QualityGap::Cleared, kNotComputed, "the quality results were cleared", "the quality results were cleared",
     kRunAgain},
}};
// Without a reference no run measures anything, whatever the runs did before.
constexpr const char* kAttachReference = "attach a reference YUV, then run Tools > Quality Detect";

// Linear scan of kGapWords; a gap missing from the table falls back to the NotMeasured entry, the
// first one.
const GapWords& wordsOf(QualityGap gap) {
    for (const GapWords& words : kGapWords) {
        if (words.gap == gap) {
            return words;
        }
    }
    return kGapWords.front();
}

// "reason<joiner>remedy", or the reason alone when there is nothing to do but wait.
QString reasonWithRemedy(QualityGap gap, bool referenceAttached, const char* joiner) {
    const GapWords& words = wordsOf(gap);
    // With no reference attached, the attach-reference hint replaces every remedy, including
    // Measuring's null one. For example, RunFailed without a reference gives "the quality analysis
    // failed before this frame; attach a reference YUV, then run Tools > Quality Detect".
    const char* remedy = referenceAttached ? words.remedy : kAttachReference;
    const QString reason = QString::fromLatin1(words.frameReason);
    return remedy != nullptr ? reason + QLatin1String(joiner) + QLatin1String(remedy) : reason;
}

// Two PSNR values closer than this are a tie.
constexpr double kWinnerTieTolerance = 0.005;

// An empty value prints "N/A" and an infinite one prints "inf" rather than a fixed-point number;
// otherwise the value is printed with the requested number of decimals.
QString numberText(const std::optional<double>& value, int decimals) {
    if (!value) {
        return QStringLiteral("N/A");
    }
    if (std::isinf(*value)) {
        return QStringLiteral("inf");
    }
    return QString::number(*value, 'f', decimals);
}

// ": <status>" plus " - <message>" when there is a message.
QString failureText(const QString& prefix, QualityMetricStatus status, const std::string& message) {
    QString text = QStringLiteral("%1: %2").arg(prefix, qualityStatusText(status));
    if (!message.empty()) {
        text += QStringLiteral(" - %1").arg(QString::fromStdString(message));
    }
    return text;
}

// Only the combined "all" plane counts, and only when its status is Available, so failed per-plane
// figures never decide the winner.
std::optional<double> comparablePsnr(const std::optional<media::FrameQualityMetrics>& metrics) {
    if (!metrics || metrics->all.status != QualityMetricStatus::Available) {
        return std::nullopt;
    }
    return metrics->all.psnr;
}

}  // namespace

QString qualityStatusText(QualityMetricStatus status) {
    for (const auto& [known, text] : kStatusTexts) {
        if (known == status) {
            return QString::fromLatin1(text);
        }
    }
    return QString::fromLatin1(kComputeErrorText);
}

// PSNR is printed with 2 decimals, SSIM with 4 and MSE with 6; any status other than Available
// prints the status and its message instead.
QString planeQualityText(const QString& planeLabel, const media::PlaneQualityMetrics& plane) {
    if (plane.status != QualityMetricStatus::Available) {
        return failureText(planeLabel, plane.status, plane.message);
    }
    return QStringLiteral("%1: PSNR=%2 dB  SSIM=%3  MSE=%4  samples=%5")
        .arg(planeLabel, numberText(plane.psnr, 2), numberText(plane.ssim, 4), numberText(plane.mse, 6),
             QString::number(plane.sampleCount));
}

QString vmafQualityText(const media::VmafQualityMetrics& vmaf, QualityGap gap) {
    // Pending only while the run that scores it goes on.
    if (vmaf.status == QualityMetricStatus::Pending && gap != QualityGap::Measuring) {
        return QStringLiteral("VMAF: %1 - %2").arg(QLatin1String(kNotComputed), QLatin1String(wordsOf(gap).vmafReason));
    }
    if (vmaf.status != QualityMetricStatus::Available) {
        return failureText(QStringLiteral("VMAF"), vmaf.status, vmaf.message);
    }
    QStringList pieces{QStringLiteral("VMAF=%1").arg(numberText(vmaf.score, 3))};
    if (!vmaf.modelVersion.empty()) {
        pieces << QStringLiteral("model=%1").arg(QString::fromStdString(vmaf.modelVersion));
    }
    if (!vmaf.backendVersion.empty()) {
        pieces << QStringLiteral("lib=%1").arg(QString::fromStdString(vmaf.backendVersion));
    }
    QStringList features;
    for (const media::VmafFeatureScore& feature : vmaf.features) {
        // Features without a score are left out, and the "features:" piece appears only if at
        // least one has a score.
        if (feature.score) {
            features << QStringLiteral("%1=%2").arg(QString::fromStdString(feature.name), numberText(feature.score, 4));
        }
    }
    if (!features.isEmpty()) {
        pieces << QStringLiteral("features: %1").arg(features.join(QStringLiteral("  ")));
    }
    return pieces.join(QStringLiteral("  "));
}

QString sideQualityText(const QString& sideLabel, bool hasPicture,
                        const std::optional<media::FrameQualityMetrics>& metrics, QualityGap gap,
                        bool referenceAttached) {
    // A missing picture is checked first, so it wins over any metrics or gap text.
    if (!hasPicture) {
        return QStringLiteral("%1: missing picture").arg(sideLabel);
    }
    if (!metrics) {
        return QStringLiteral("%1: %2 - %3")
            .arg(sideLabel, QLatin1String(wordsOf(gap).state), reasonWithRemedy(gap, referenceAttached, "; "));
    }
    // A header line, then the Y, U, V and All plane lines and the VMAF line, each indented by two
    // spaces.
    return QStringLiteral("%1 vs Ref\n  %2\n  %3\n  %4\n  %5\n  %6")
        .arg(sideLabel, planeQualityText(QStringLiteral("Y"), metrics->y),
             planeQualityText(QStringLiteral("U"), metrics->u), planeQualityText(QStringLiteral("V"), metrics->v),
             planeQualityText(QStringLiteral("All"), metrics->all), vmafQualityText(metrics->vmaf, gap));
}

QString qualityHeatmapRemedyText(QualityGap gap, bool referenceAttached) {
    // Same reason and remedy as a side's text, joined by ": " instead of "; ".
    return reasonWithRemedy(gap, referenceAttached, ": ");
}

QString winnerSummaryText(const std::optional<media::FrameQualityMetrics>& metricsA,
                          const std::optional<media::FrameQualityMetrics>& metricsB) {
    const std::optional<double> psnrA = comparablePsnr(metricsA);
    const std::optional<double> psnrB = comparablePsnr(metricsB);
    if (!psnrA && !psnrB) {
        return QStringLiteral("Winner: N/A");
    }
    if (!psnrA) {
        return QStringLiteral("Winner: B only");
    }
    if (!psnrB) {
        return QStringLiteral("Winner: A only");
    }
    // Needed because inf - inf is NaN: it fails both the tolerance test and the sign test, and
    // would fall through to a "B better" result.
    if (std::isinf(*psnrA) && std::isinf(*psnrB)) {
        return QStringLiteral("Winner: Tie");
    }
    const double difference = *psnrA - *psnrB;
    // The comparison is inclusive. For example, 40.003 vs 40.000 gives 0.003, which is a tie,
    // while 40.010 vs 40.000 gives "Winner: A better by 0.01 dB".
    if (std::abs(difference) <= kWinnerTieTolerance) {
        return QStringLiteral("Winner: Tie");
    }
    if (difference > 0) {
        return QStringLiteral("Winner: A better by %1 dB").arg(QString::number(difference, 'f', 2));
    }
    // The difference is negated so the margin for B is printed as a positive number.
    return QStringLiteral("Winner: B better by %1 dB").arg(QString::number(-difference, 'f', 2));
}

}  // namespace vexilo
