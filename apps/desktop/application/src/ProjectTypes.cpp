/*
 * Turns media-layer records into the application's own forms. A passed-over decoder track becomes
 * a two-line log text with a fixed code and message. An FFmpeg error becomes a ProjectTaskError
 * that is never recoverable. The project's value types are registered with Qt's meta-type system
 * under their qualified names, after the application-wide ones.
 */
#include "vexilo/application/ProjectTypes.h"

#include "vexilo/application/ApplicationMetaTypes.h"
#include "vexilo/media/PathText.h"

namespace vexilo::application {
namespace {

constexpr auto kFfmpegErrorCode = "ffmpeg_error";
constexpr auto kFfmpegErrorSource = "FFmpeg";
constexpr auto kTrackPassedOverCode = "decoder.track_passed_over";
constexpr auto kTrackPassedOverMessage = "FFmpeg passed over an earlier HEVC track of the file and opened another";

}  // namespace

QString passedOverTrackLogText(const media::PassedOverTrack& track)
{
    // Example: streamIndex 0, openedStreamIndex 1 and reason "x" give the code and message on the
    // first line, then "streamIndex=0; openedStreamIndex=1; reason=x".
    return QStringLiteral("%1: %2\nstreamIndex=%3; openedStreamIndex=%4; reason=%5")
        .arg(QLatin1String(kTrackPassedOverCode), QLatin1String(kTrackPassedOverMessage),
             QString::number(track.streamIndex), QString::number(track.openedStreamIndex),
             QString::fromStdString(track.reason));
}

ProjectTaskError makeFfmpegTaskError(const media::FFmpegError& error)
{
    ProjectTaskError taskError;
    taskError.code = QString::fromLatin1(kFfmpegErrorCode);
    taskError.source = QString::fromLatin1(kFfmpegErrorSource);
    taskError.message = QString::fromStdString(error.message);
    taskError.detail = QString::fromStdString(error.detail);
    taskError.path = media::pathToQString(error.path);
    taskError.backendCode = error.code;
    // Every FFmpeg error is marked not recoverable here, whatever its backend code.
    taskError.recoverable = false;
    return taskError;
}

void registerProjectMetaTypes()
{
    // The application-wide types are registered first, then the project's own.
    registerApplicationMetaTypes();
    // Each type is registered under the same fully qualified name a signal signature spells, so
    // queued connections can carry it between threads.
    qRegisterMetaType<ProjectState>("vexilo::application::ProjectState");
    qRegisterMetaType<ProjectTaskProgress>("vexilo::application::ProjectTaskProgress");
    qRegisterMetaType<ProjectTaskSummary>("vexilo::application::ProjectTaskSummary");
    qRegisterMetaType<ProjectTaskError>("vexilo::application::ProjectTaskError");
    qRegisterMetaType<PictureThumbnail>("vexilo::application::PictureThumbnail");
    qRegisterMetaType<domain::StreamInfo>("vexilo::domain::StreamInfo");
}

}  // namespace vexilo::application
