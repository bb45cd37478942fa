#pragma once

#include "vexilo/application/AnalyzerWorkerTypes.h"
#include "vexilo/domain/PictureInfo.h"

#include <QMetaType>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace vexilo::application {

struct AnalysisTaskServiceOptions {
    AnalyzerWorkerClientOptions worker;  // handed to the worker client unchanged
    // Empty: the per-user cache location.
    std::filesystem::path cacheRoot;
};

enum class PictureAnalysisStatus : std::int32_t {
    None = 0,
    Pending = 1,
    IndexReady = 2,
    Failed = 3,
};

struct PictureAnalysisState {
    domain::PictureId pictureId = 0;
    PictureAnalysisStatus status = PictureAnalysisStatus::None;
    QString message;
    std::uint64_t generation = 0;
};

struct AnalysisTaskError {
    QString code;
    QString message;
    QString detail;
    std::optional<domain::PictureId> pictureId;
    bool recoverable = true;
};

// Why an analysis ended in an error, told apart so that the user is told what to do about it.
enum class AnalysisFailureCause : std::uint8_t {
    WorkerUnavailable,   // the worker program did not run to an answer: missing, crashed, silent or garbled
    InputNotHevc,        // the worker ran and found no HEVC stream it could read in the input
    InputTypeNotOpened,  // the input's file type is none of those Vexilo opens; its content was not read
    InputEmpty,          // the input file holds no bytes at all
    AnalysisFailed,      // anything else: the run failed part way, or its results could not be read
};

[[nodiscard]] AnalysisFailureCause analysisFailureCauseOf(const AnalysisTaskError& error);

// The packets the worker's last finished run went through: read from the container (every
// stream) and given to the decoder.
struct AnalyzerPacketCounts {
    std::uint64_t read = 0;
    std::uint64_t sent = 0;
};

void registerAnalysisTaskMetaTypes();

}  // namespace vexilo::application

Q_DECLARE_METATYPE(vexilo::application::PictureAnalysisStatus)
Q_DECLARE_METATYPE(vexilo::application::PictureAnalysisState)
Q_DECLARE_METATYPE(vexilo::application::AnalysisTaskError)
