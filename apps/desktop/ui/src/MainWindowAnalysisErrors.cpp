// What the window says about the errors an analysis holds: each is written to the log once, the
// status bar counts them, and the picture table marks the pictures they concern. Damage the
// decoder passes over without a word must not end in a plain "Analysis ready". A picture the
// pass left without its blocks for want of memory is not damaged: it is said to get its blocks
// on demand, and neither counts nor marks. A record of the stream that is not an error (such as
// a tool FFmpeg lacks where the stream's hashes confirmed every picture) is a caution: written
// to the log as one and counted apart, never among the errors. A picture the decoder dropped has
// no row to mark: the status bar says where in the stream it was. An open without the worker's
// analysis tells the damage its own decode passed over the same way.
#include "vexilo/ui/MainWindow.h"

#include "MainWindowFlowSupport.h"

#include "vexilo/models/PictureTableModel.h"

#include <QStatusBar>
#include <QStringList>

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

// The in-process decode's records of damage, as "code: message" with where it lies for the log.
struct DecodeDamageText {
    const char* code;
    const char* message;
};

constexpr DecodeDamageText kRejectedPacketText{"decoder.packet_rejected",
                                               "FFmpeg rejected a damaged packet; decoding went on past it"};
constexpr DecodeDamageText kEmptyPacketText{
    "decoder.empty_packet",
    "The file gave a video packet without bytes (a zero-size sample); decoding went on past it"};
constexpr DecodeDamageText kReadFailedText{
    "decoder.read_failed",
    "FFmpeg could not read the file past this point; the pictures before it are shown"};

const DecodeDamageText& textOf(media::DecodeDamageKind kind)
{
    switch (kind) {
    case media::DecodeDamageKind::EmptyPacket:
        return kEmptyPacketText;
    case media::DecodeDamageKind::ReadError:
        return kReadFailedText;
    case media::DecodeDamageKind::RejectedPacket:
        break;
    }
    return kRejectedPacketText;
}

QString decodeDamageSummary(const media::DecodeDamage& damage)
{
    const DecodeDamageText& text = textOf(damage.kind);
    return QStringLiteral("%1: %2").arg(QLatin1String(text.code), QLatin1String(text.message));
}

QString decodeDamageDetail(const media::DecodeDamage& damage)
{
    return QStringLiteral("packetIndex=%1; byteOffset=%2; ffmpegCode=%3")
        .arg(QString::number(damage.decodeIndex), QString::number(damage.position), QString::number(damage.ffmpegCode));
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

// " | pictures dropped by the decoder: 1 (at packet 5)", or nothing when none was dropped.
QString droppedPicturesText(const std::vector<std::uint64_t>& packets)
{
    if (packets.empty()) {
        return {};
    }
    QStringList positions;
    for (const std::uint64_t packet : packets) {
        positions << decimal(packet);
    }
    return MainWindow::tr(" | pictures dropped by the decoder: %1 (at packet %2)")
        .arg(QString::number(packets.size()), positions.join(QStringLiteral(", ")));
}

QString errorSummary(const analysis::AnalysisErrorInfo& error)
{
    return QStringLiteral("%1: %2").arg(fromUtf8(error.code), fromUtf8(error.message));
}

}  // namespace

void MainWindow::createAnalysisErrorLabel()
{
    analysisErrorLabel = new QLabel(statusBar());
    analysisErrorLabel->setObjectName(QStringLiteral("analysisErrorLabel"));
    analysisErrorLabel->setStyleSheet(QStringLiteral("QLabel { color: #b00020; font-weight: bold; }"));
    statusBar()->addPermanentWidget(analysisErrorLabel);
    analysisErrorLabel->hide();
    analysisCautionLabel = new QLabel(statusBar());
    analysisCautionLabel->setObjectName(QStringLiteral("analysisCautionLabel"));
    analysisCautionLabel->setStyleSheet(QStringLiteral("QLabel { color: #8a5a00; }"));
    statusBar()->addPermanentWidget(analysisCautionLabel);
    analysisCautionLabel->hide();
}

void MainWindow::noteStreamAnalysisErrors(const analysis::StreamAnalysis& stream)
{
    streamAnalysisErrors.clear();
    streamAnalysisCautions.clear();
    droppedPicturePackets.clear();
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
            droppedPicturePackets.push_back(*error.errorValue);
        }
        if (loggedAnalysisErrors.insert(error.id).second) {
            const QString logged = QStringLiteral("%1\n%2").arg(errorSummary(error), fromUtf8(error.detail));
            appendLog(isCaution(error) ? tr("Caution, not an analysis error: %1").arg(logged) : logged);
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
        if (each.pictureDropped) {
            droppedPicturePackets.push_back(static_cast<std::uint64_t>(each.decodeIndex));
        }
    }
    showAnalysisErrorCount();
}

void MainWindow::forgetAnalysisErrors()
{
    loggedAnalysisErrors.clear();
    streamAnalysisErrors.clear();
    streamAnalysisCautions.clear();
    droppedPicturePackets.clear();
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
    analysisErrorLabel->setText(
        tr("Analysis errors: %1 | pictures marked: %2").arg(QString::number(errors), QString::number(markedPictures)) +
        droppedPicturesText(droppedPicturePackets));
    analysisErrorLabel->setVisible(errors > 0 || markedPictures > 0);
    if (analysisCautionLabel != nullptr) {
        analysisCautionLabel->setText(tr("Cautions: %1").arg(streamAnalysisCautions.size()));
        analysisCautionLabel->setToolTip(streamAnalysisCautions.join(QLatin1Char('\n')));
        analysisCautionLabel->setVisible(!streamAnalysisCautions.isEmpty());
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
