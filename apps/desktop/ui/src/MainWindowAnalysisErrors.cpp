// What the window says about the errors an analysis holds: each is written to the log once, the
// status bar counts them, and the picture table marks the pictures they concern. Damage the
// decoder passes over without a word must not end in a plain "Analysis ready". A picture the
// pass left without its blocks for want of memory is not damaged: it is said to get its blocks
// on demand, and neither counts nor marks. A record of the stream that is not an error (such as
// a tool FFmpeg lacks where the stream's hashes confirmed every picture) is a caution: written
// to the log as one and counted apart, never among the errors. A picture the decoder dropped has
// no row to mark: the status bar says first that it was lost, and where in the stream. An open
// without the worker's analysis tells the damage its own decode passed over the same way, and a
// track of the file FFmpeg passed over as a caution, as the worker's analysis tells it.
#include "vexilo/ui/MainWindow.h"

#include "MainWindowFlowSupport.h"

#include "StatusNoteLabel.h"

#include "vexilo/models/PictureTableModel.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

namespace vexilo {

using flow::decimal;
using flow::fromUtf8;

namespace {

// The worker's record of blocks it could not keep in memory: the pictures it names are
// analysed again when they are selected.
constexpr std::string_view kBlocksLeftForWantOfMemory = "analyzer.observer_partial";

// The worker's record of a picture the decoder put out nothing for; it goes with the record of
// the rejected packet that cost it, which is the error counted.
constexpr std::string_view kPictureDropped = "analyzer.picture_dropped";

// The status bar names this many places of lost pictures; its tooltip names them all.
constexpr std::size_t kListedLostPictures = 3;

// The in-process decode's records of damage, as "code: message" with where it lies for the log.
// The window reads every record the same way (its kind, packet, byte and whether it cost a
// picture); a kind of damage the media layer adds is said in general words until it gets a row.
// An input that ended before the samples its container lists is a read error where no read
// failed, said in words of its own.
struct DecodeDamageWords {
    media::DecodeDamageKind kind;
    bool earlyEnd;
    const char* code;
    const char* message;
};

constexpr std::array kDecodeDamageWords{
    DecodeDamageWords{media::DecodeDamageKind::RejectedPacket, false, "decoder.packet_rejected",
                      "FFmpeg rejected a damaged packet; decoding went on past it"},
    DecodeDamageWords{media::DecodeDamageKind::EmptyPacket, false, "decoder.empty_packet",
                      "The file gave a video packet without bytes (a zero-size sample); decoding went on past it"},
    DecodeDamageWords{media::DecodeDamageKind::ReadError, false, "decoder.read_failed",
                      "FFmpeg could not read the file past this point; the pictures before it are shown"},
    DecodeDamageWords{media::DecodeDamageKind::ReadError, true, "decoder.input_ended_early",
                      "FFmpeg stopped reading the input before its end; the pictures read before are shown"},
};
constexpr const char* kAnyDecodeDamageCode = "decoder.damage";
constexpr const char* kAnyDecodeDamageMessage = "The decoder met damage in the file here";

QString decodeDamageSummary(const media::DecodeDamage& damage)
{
    const bool earlyEnd = media::isEarlyEnd(damage);
    const auto words =
        std::find_if(kDecodeDamageWords.begin(), kDecodeDamageWords.end(), [&](const DecodeDamageWords& each) {
            return each.kind == damage.kind && each.earlyEnd == earlyEnd;
        });
    if (words == kDecodeDamageWords.end()) {
        return QStringLiteral("%1: %2").arg(QLatin1String(kAnyDecodeDamageCode),
                                            QLatin1String(kAnyDecodeDamageMessage));
    }
    return QStringLiteral("%1: %2").arg(QLatin1String(words->code), QLatin1String(words->message));
}

// Where the damage lies: "packetIndex=5; byteOffset=6742; ffmpegCode=-1094995529"; a packet the
// decoder could not name reads "packetIndex=unknown".
QString decodeDamageDetail(const media::DecodeDamage& damage)
{
    const QString packet = damage.decodeIndex >= 0 ? QString::number(damage.decodeIndex) : QStringLiteral("unknown");
    return QStringLiteral("packetIndex=%1; byteOffset=%2; ffmpegCode=%3")
        .arg(packet, QString::number(damage.position), QString::number(damage.ffmpegCode));
}

QString cautionLogText(const QString& caution)
{
    return MainWindow::tr("Caution, not an analysis error: %1").arg(caution);
}

bool isBlocksLeftForWantOfMemory(const analysis::AnalysisErrorInfo& error)
{
    return error.code == kBlocksLeftForWantOfMemory;
}

bool isDroppedPicture(const analysis::AnalysisErrorInfo& error) { return error.code == kPictureDropped; }

bool isPictureOwnError(const analysis::AnalysisErrorInfo& error) { return error.relatedObjectId.has_value(); }

bool isCaution(const analysis::AnalysisErrorInfo& error) { return !error.errorFlag; }

// A picture's own error is counted with the picture it marks, once its payload is read.
bool isCountedStreamError(const analysis::AnalysisErrorInfo& error)
{
    return !isPictureOwnError(error) && !isBlocksLeftForWantOfMemory(error) && !isDroppedPicture(error) &&
           !isCaution(error);
}

// Every record of damage names its byte as "byteOffset=N" in its detail, -1 where the demuxer
// did not know it.
std::optional<std::int64_t> byteOffsetIn(const std::string& detail)
{
    static const QRegularExpression kByteOffset(QStringLiteral("\\bbyteOffset=(\\d+)"));
    const QRegularExpressionMatch found = kByteOffset.match(fromUtf8(detail));
    return found.hasMatch() ? std::optional<std::int64_t>(found.captured(1).toLongLong()) : std::nullopt;
}

QString lostPicturePlace(const LostPicture& picture)
{
    return picture.byteOffset
               ? MainWindow::tr("packet %1, byte %2").arg(decimal(picture.packetIndex), decimal(*picture.byteOffset))
               : MainWindow::tr("packet %1").arg(decimal(picture.packetIndex));
}

// "1 picture lost to damage (packet 5, byte 6742)", "3 pictures lost to damage (packets 5, 9, 14)":
// the first thing the status bar says of a stream that lost pictures. A long list is cut short
// there; the note's tooltip names every place.
QString lostPicturesText(const std::vector<LostPicture>& lost)
{
    if (lost.size() == 1) {
        return MainWindow::tr("1 picture lost to damage (%1)").arg(lostPicturePlace(lost.front()));
    }
    QStringList packets;
    for (std::size_t index = 0; index < std::min(lost.size(), kListedLostPictures); ++index) {
        packets << decimal(lost[index].packetIndex);
    }
    if (lost.size() > kListedLostPictures) {
        packets << QStringLiteral("\u2026");
    }
    return MainWindow::tr("%1 pictures lost to damage (packets %2)")
        .arg(QString::number(lost.size()), packets.join(QStringLiteral(", ")));
}

QString lostPicturesDetail(const std::vector<LostPicture>& lost)
{
    QStringList places;
    for (const LostPicture& picture : lost) {
        places << lostPicturePlace(picture);
    }
    return MainWindow::tr("No picture came out of: %1").arg(places.join(QStringLiteral("; ")));
}

QString errorSummary(const analysis::AnalysisErrorInfo& error)
{
    return QStringLiteral("%1: %2").arg(fromUtf8(error.code), fromUtf8(error.message));
}

}  // namespace

void MainWindow::noteStreamAnalysisErrors(const analysis::StreamAnalysis& stream)
{
    streamAnalysisErrors.clear();
    streamAnalysisCautions.clear();
    lostPictures.clear();
    for (const analysis::AnalysisErrorInfo& error : stream.errors) {
        if (isPictureOwnError(error)) {
            continue;
        }
        if (isCaution(error)) {
            streamAnalysisCautions << errorSummary(error);
        } else if (isCountedStreamError(error)) {
            streamAnalysisErrors << errorSummary(error);
        }
        if (isDroppedPicture(error) && error.errorValue) {
            lostPictures.push_back({*error.errorValue, byteOffsetIn(error.detail)});
        }
        if (loggedAnalysisErrors.insert(error.id).second) {
            const QString logged = QStringLiteral("%1\n%2").arg(errorSummary(error), fromUtf8(error.detail));
            appendLog(isCaution(error) ? cautionLogText(logged) : logged);
        }
    }
    showAnalysisErrorCount();
}

// A payload carries the stream's errors and then the picture's own; only the latter mark it.
// A payload without the record of blocks left out has them, or has had them analysed since.
int MainWindow::notePictureAnalysisErrors(domain::PictureId pictureId, const analysis::StreamAnalysis& payload)
{
    QStringList own;
    bool blocksOnDemand = false;
    for (const analysis::AnalysisErrorInfo& error : payload.errors) {
        if (!isPictureOwnError(error)) {
            continue;
        }
        if (isBlocksLeftForWantOfMemory(error)) {
            blocksOnDemand = true;
            continue;
        }
        own << QStringLiteral("%1 (%2)").arg(errorSummary(error), fromUtf8(error.detail));
        if (loggedAnalysisErrors.insert(error.id).second) {
            appendLog(tr("%1 for Picture ID %2: %3\n%4")
                          .arg(fromUtf8(error.code), decimal(static_cast<std::uint64_t>(pictureId)),
                               fromUtf8(error.message), fromUtf8(error.detail)));
        }
    }
    if (pictureTableModel != nullptr) {
        pictureTableModel->setBlocksOnDemand(pictureId, blocksOnDemand);
        pictureTableModel->markPictureErrors(pictureId, own);
        for (const analysis::PictureAnalysisSummary& summary : payload.pictures) {
            if (summary.completeness == analysis::PictureCompleteness::Failed) {
                pictureTableModel->markPictureFailed(pictureId);
            }
        }
    }
    showAnalysisErrorCount();
    return static_cast<int>(own.size());
}

void MainWindow::noteDecodeDamage(const std::vector<media::DecodeDamage>& damage)
{
    for (const media::DecodeDamage& each : damage) {
        const QString summary = decodeDamageSummary(each);
        streamAnalysisErrors << summary;
        appendLog(QStringLiteral("%1\n%2").arg(summary, decodeDamageDetail(each)));
        if (each.pictureDropped && each.decodeIndex >= 0) {
            lostPictures.push_back({static_cast<std::uint64_t>(each.decodeIndex),
                                    each.position >= 0 ? std::optional<std::int64_t>(each.position) : std::nullopt});
        }
    }
    showAnalysisErrorCount();
}

// Logged and counted as the worker's caution of the same track is: the first line says what, the
// second where and why.
void MainWindow::notePassedOverTracks(const std::vector<media::PassedOverTrack>& tracks)
{
    for (const media::PassedOverTrack& track : tracks) {
        const QString said = application::passedOverTrackLogText(track);
        streamAnalysisCautions << said.section(QLatin1Char('\n'), 0, 0);
        appendLog(cautionLogText(said));
    }
    showAnalysisErrorCount();
}

void MainWindow::forgetAnalysisErrors()
{
    loggedAnalysisErrors.clear();
    streamAnalysisErrors.clear();
    streamAnalysisCautions.clear();
    lostPictures.clear();
    if (pictureTableModel != nullptr) {
        pictureTableModel->clearPictureMarks();
    }
    showAnalysisErrorCount();
}

void MainWindow::showAnalysisErrorCount()
{
    if (analysisErrorLabel == nullptr) {
        return;
    }
    const int pictureErrors = pictureTableModel != nullptr ? pictureTableModel->pictureErrorCount() : 0;
    const int markedPictures = pictureTableModel != nullptr ? pictureTableModel->markedPictureCount() : 0;
    const int errors = static_cast<int>(streamAnalysisErrors.size()) + pictureErrors;
    QStringList said;
    if (!lostPictures.empty()) {
        said << lostPicturesText(lostPictures);
    }
    if (errors > 0 || markedPictures > 0) {
        said << tr("Analysis errors: %1 | pictures marked: %2")
                    .arg(QString::number(errors), QString::number(markedPictures));
    }
    analysisErrorLabel->setNote(said.join(QStringLiteral(" | ")),
                                lostPictures.empty() ? QString() : lostPicturesDetail(lostPictures));
    if (analysisCautionLabel != nullptr) {
        analysisCautionLabel->setNote(
            streamAnalysisCautions.isEmpty() ? QString() : tr("Cautions: %1").arg(streamAnalysisCautions.size()),
            streamAnalysisCautions.join(QLatin1Char('\n')));
    }
}

// What the status bar counts, one by one, each with the picture it marks.
std::vector<ai::AiEvidenceAnalysisError> MainWindow::countedAnalysisErrors() const
{
    std::vector<ai::AiEvidenceAnalysisError> errors;
    for (const QString& error : streamAnalysisErrors) {
        errors.push_back({std::nullopt, error});
    }
    if (pictureTableModel == nullptr) {
        return errors;
    }
    for (const domain::PictureInfo& picture : pictureTableModel->pictures()) {
        for (const QString& error : pictureTableModel->pictureErrors(picture.id)) {
            errors.push_back({picture.id, error});
        }
    }
    return errors;
}

}  // namespace vexilo
