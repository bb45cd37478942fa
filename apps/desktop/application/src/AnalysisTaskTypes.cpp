/*
 * Sorts analysis errors into failure causes by their code strings, and registers the analysis task
 * types with Qt's meta-type system so their values can be carried by queued signals.
 */
#include "vexilo/application/AnalysisTaskTypes.h"

#include "vexilo/application/AnalysisRepositoryTypes.h"

#include <algorithm>
#include <array>

namespace vexilo::application {
namespace {

// The worker client names its own failures under this prefix; the worker's under "analyzer.".
constexpr QLatin1StringView kWorkerClientCodePrefix("worker.");
// Single codes for an empty input and an input type that could not be opened.
constexpr QLatin1StringView kEmptyInputCode("analyzer.empty_input");
constexpr QLatin1StringView kUnopenedInputTypeCode("analyzer.unsupported_input");
// The worker's verdicts on an input in which FFmpeg finds no HEVC stream to decode.
constexpr std::array kInputNotHevcCodes{QLatin1StringView("analyzer.probe_failed"),
                                        QLatin1StringView("analyzer.open_failed"),
                                        QLatin1StringView("analyzer.unsupported_codec")};

}  // namespace

AnalysisFailureCause analysisFailureCauseOf(const AnalysisTaskError& error)
{
    // The prefix test comes first, so any worker-client code means the worker was unavailable.
    if (error.code.startsWith(kWorkerClientCodePrefix)) {
        return AnalysisFailureCause::WorkerUnavailable;
    }
    if (error.code == kEmptyInputCode) {
        return AnalysisFailureCause::InputEmpty;
    }
    if (error.code == kUnopenedInputTypeCode) {
        return AnalysisFailureCause::InputTypeNotOpened;
    }
    const bool notHevc = std::any_of(kInputNotHevcCodes.begin(), kInputNotHevcCodes.end(),
                                     [&error](QLatin1StringView code) { return error.code == code; });
    // Any code not listed here counts as a general analysis failure.
    return notHevc ? AnalysisFailureCause::InputNotHevc : AnalysisFailureCause::AnalysisFailed;
}

void registerAnalysisTaskMetaTypes()
{
    // Repository types are registered as well, since the task types travel alongside them.
    registerAnalysisRepositoryMetaTypes();
    qRegisterMetaType<PictureAnalysisStatus>("vexilo::application::PictureAnalysisStatus");
    qRegisterMetaType<PictureAnalysisState>("vexilo::application::PictureAnalysisState");
    qRegisterMetaType<AnalysisTaskError>("vexilo::application::AnalysisTaskError");
}

}  // namespace vexilo::application
