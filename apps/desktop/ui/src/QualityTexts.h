#pragma once

#include "vexilo/application/QualityAnalysisTypes.h"
#include "vexilo/media/QualityMetrics.h"

#include <QString>

#include <optional>

namespace vexilo {

// The texts the metric summary shows for quality results. Where a figure is missing they say
// why, as `gap` (the runs' account of the frame) and an attached reference or none tell it.
[[nodiscard]] QString qualityStatusText(media::QualityMetricStatus status);
[[nodiscard]] QString planeQualityText(const QString& planeLabel, const media::PlaneQualityMetrics& plane);
[[nodiscard]] QString vmafQualityText(const media::VmafQualityMetrics& vmaf, application::QualityGap gap);
[[nodiscard]] QString sideQualityText(const QString& sideLabel, bool hasPicture,
                                      const std::optional<media::FrameQualityMetrics>& metrics,
                                      application::QualityGap gap, bool referenceAttached);
// What the heat map's hint says of a frame without a measured pair.
[[nodiscard]] QString qualityHeatmapRemedyText(application::QualityGap gap, bool referenceAttached);
[[nodiscard]] QString winnerSummaryText(const std::optional<media::FrameQualityMetrics>& metricsA,
                                        const std::optional<media::FrameQualityMetrics>& metricsB);

}  // namespace vexilo
