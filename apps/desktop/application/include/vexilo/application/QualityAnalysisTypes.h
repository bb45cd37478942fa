#pragma once

#include "vexilo/media/QualityPairAnalysis.h"

#include <QString>

#include <cstdint>

namespace vexilo::application {

// The quality service's vocabulary. The pair analysis that makes these records is decoding and
// measuring work and lives in media; the service and everything above it name them here.
using media::QualityAnalysisInput;
using media::QualityCancelFlag;
using media::QualityFrameSourceMode;
using media::QualityPairCallback;
using media::QualityPairRequest;
using media::QualityPairResult;
using media::analyzeQualityPairs;
using media::decodeFullStreamSide;

inline constexpr const char* kQualityRunFailedCode = "quality.run_failed";
inline constexpr const char* kQualityRunFailedMessage = "Quality analysis failed";

// Why the store holds no pair for a frame, or holds one whose VMAF is still pending, as the
// runs so far leave it.
enum class QualityGap : std::uint8_t {
    NotMeasured,  // no run has asked for the frame
    Measuring,    // the running run asked for it and has not finished it
    RunCanceled,  // the last run asked for it and was cancelled or stopped before finishing it
    RunFailed,    // the last run asked for it and failed before finishing it
    Cleared,      // the store was emptied of what runs had asked for, and no run has asked since
};

// What ends a quality run that could not go on; problems of single pairs are failed sides of
// their result instead.
struct QualityRunError {
    QString code;
    QString message;
    QString detail;
};

}  // namespace vexilo::application
