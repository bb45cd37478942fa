// What the window says about the errors an analysis holds: each is written to the log once, the
// status bar counts them, and the picture table marks the pictures they concern. Damage the
// decoder passes over without a word must not end in a plain "Analysis ready". A picture the
// pass left without its blocks for want of memory is not damaged: it is said to get its blocks
// on demand, and neither counts nor marks. A record of the stream that is not an error (such as
// a tool FFmpeg lacks where the stream's hashes confirmed every picture) is a caution: written
// to the log as one and counted apart, never among the errors. A picture the decoder dropped, a
// picture whose slice segments were cut off it, an end of sequence before a picture that is not
// IRAP and an input that ended early have no row to mark: the status bar says first what they
// are, and where in the stream. An open without the
// worker's analysis tells the damage its own decode passed over the same way, and a track of the
// file FFmpeg passed over as a caution, as the worker's analysis tells it.
#include "vexilo/ui/MainWindow.h"

#include "MainWindowFlowSupport.h"

#include "StatusNoteLabel.h"

#include "vexilo/ffmpeg_handles/MisplacedSequenceEnds.h"
#include "vexilo/ffmpeg_handles/PacketUnitsLeftOut.h"
#include "vexilo/models/PictureTableModel.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <array>
#include <iterator>
#include <optional>
#include <set>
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
// The worker's record of slice segments cut off their picture (an access unit delimiter or an end
// of sequence before them, among others) and not decoded: a record of the stream, counted, beside
// the picture's own record that it is incomplete. That picture was put out, not lost.
constexpr std::string_view kSlicesCutOff = "analyzer.slices_cut_off";
// The worker's record of an end of sequence that a picture other than an IRAP picture follows:
// the pictures after it, each marked, lost their references.
constexpr std::string_view kSequenceEndBeforeNonIrapPicture = "analyzer.sequence_end_before_non_irap_picture";
// The worker's record of an input whose demuxer stopped short of the samples its container lists.
constexpr std::string_view kInputEndedEarly = "analyzer.input_ended_early";

// The worker's records of damage that the status bar places, by the kind it names them as.
struct PlacedRecord {
    std::string_view code;
    PlacedDamageKind kind;
};

constexpr std::array kPlacedRecords{
    PlacedRecord{kPictureDropped, PlacedDamageKind::PictureLost},
    PlacedRecord{kSlicesCutOff, PlacedDamageKind::SlicesCutOff},
    PlacedRecord{kSequenceEndBeforeNonIrapPicture, PlacedDamageKind::SequenceEndBeforeNonIrapPicture},
    PlacedRecord{kInputEndedEarly, PlacedDamageKind::InputEndedEarly}};

// What the status bar says of each kind of damage it places, in the order it says them, ahead of
// the count: how many pictures, then where ("1 picture lost to damage (packet 5, byte 6742)", "2
// pictures incomplete: slices cut off (packets 1, 5)", "1 picture incomplete: slices cut off
// (packets 4, 5)" for one picture cut twice, "Input ended early (packet 3, byte 48213)"). Its
// tooltip names every place.
struct PlacedDamageWords {
    PlacedDamageKind kind;
    const char* one;
    const char* many;    // %1 how many
    const char* places;  // %1 every place
};

constexpr std::array kPlacedDamageWords{
    PlacedDamageWords{PlacedDamageKind::PictureLost, "1 picture lost to damage", "%1 pictures lost to damage",
                      "No picture came out of: %1"},
    PlacedDamageWords{PlacedDamageKind::SlicesCutOff, "1 picture incomplete: slices cut off",
                      "%1 pictures incomplete: slices cut off", "Slice segments cut off their picture in: %1"},
    PlacedDamageWords{PlacedDamageKind::SequenceEndBeforeNonIrapPicture,
                      "1 end of sequence before a picture that is not IRAP",
                      "%1 ends of sequence before pictures that are not IRAP",
                      "An end of sequence or bitstream that a picture other than an IRAP picture follows: %1"},
    PlacedDamageWords{PlacedDamageKind::InputEndedEarly, "Input ended early", "Input ended early",
                      "The input ended early at: %1"},
};

// The status bar names this many places of one kind of damage; its tooltip names them all.
constexpr std::size_t kListedPlaces = 3;

// The in-process decode's records of damage, as "code: message" with where it lies for the log.
// The window reads every record the same way (its kind, packet, byte and whether it cost a
// picture); a kind of damage the media layer adds is said in general words until it gets a row.
// An input that ended before the samples its container lists is a read error where no read
// failed, said in words of its own. Slice segments cut off their picture and a changed parameter
// set are said in the analysis' words, which the two programs share.
struct DecodeDamageWords {
    media::DecodeDamageKind kind;
    bool earlyEnd;
    std::string_view code;
    std::string_view message;
};

constexpr std::array kDecodeDamageWords{
    DecodeDamageWords{media::DecodeDamageKind::RejectedPacket, false, "decoder.packet_rejected",
                      "FFmpeg rejected a damaged packet; decoding went on past it"},
    DecodeDamageWords{media::DecodeDamageKind::EmptyPacket, false, "decoder.empty_packet",
                      "The file gave a video packet without a NAL unit (a zero-size sample, or one too short for "
                      "a length field); decoding went on past it"},
    DecodeDamageWords{media::DecodeDamageKind::ReadError, false, "decoder.read_failed",
                      "FFmpeg could not read the file past this point; the pictures before it are shown"},
    DecodeDamageWords{media::DecodeDamageKind::ReadError, true, "decoder.input_ended_early",
                      "FFmpeg stopped reading the input before its end; the pictures read before are shown"},
    DecodeDamageWords{media::DecodeDamageKind::SlicesCutOff, false, "decoder.slices_cut_off",
                      ffmpeg::kSlicesCutOffMessage},
    DecodeDamageWords{media::DecodeDamageKind::ParameterSetChanged, false, "decoder.parameter_set_changed_in_picture",
                      ffmpeg::kParameterSetChangedMessage},
    DecodeDamageWords{media::DecodeDamageKind::SequenceEndBeforeNonIrapPicture, false,
                      "decoder.sequence_end_before_non_irap_picture", ffmpeg::kMisplacedSequenceEndMessage},
};
constexpr std::string_view kAnyDecodeDamageCode = "decoder.damage";
constexpr std::string_view kAnyDecodeDamageMessage = "The decoder met damage in the file here";
// The in-process decode's mark of the picture slice segments were cut off, as the analysis marks it.
constexpr std::string_view kPictureCutShortCode = "decoder.picture_incomplete";

QString textOf(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString codeAndMessage(std::string_view code, std::string_view message)
{
    return QStringLiteral("%1: %2").arg(textOf(code), textOf(message));
}

QString decodeDamageSummary(const media::DecodeDamage& damage)
{
    const bool earlyEnd = media::isEarlyEnd(damage);
    const auto words =
        std::find_if(kDecodeDamageWords.begin(), kDecodeDamageWords.end(), [&](const DecodeDamageWords& each) {
            return each.kind == damage.kind && each.earlyEnd == earlyEnd;
        });
    if (words == kDecodeDamageWords.end()) {
        return codeAndMessage(kAnyDecodeDamageCode, kAnyDecodeDamageMessage);
    }
    return codeAndMessage(words->code, words->message);
}

std::optional<std::int64_t> knownPosition(const media::DecodeDamage& damage)
{
    return damage.position >= 0 ? std::optional(damage.position) : std::nullopt;
}

// Where the damage lies: "packetIndex=5; byteOffset=6742; ffmpegCode=-1094995529"; a packet the
// decoder could not name reads "packetIndex=unknown". What the reading of the stream's pictures
// left out is placed as the analysis places it: "packetIndex=4; byteOffset=10948; cutOffSlices=2;
// cutFromDecodeIndex=3", "packetIndex=6; byteOffset=9811; nalUnitType=34".
QString decodeDamageDetail(const media::DecodeDamage& damage)
{
    const auto packet = static_cast<std::uint64_t>(std::max<std::int64_t>(damage.packetIndex, 0));
    switch (damage.kind) {
    case media::DecodeDamageKind::SlicesCutOff:
        return fromUtf8(
            ffmpeg::cutOffSlicesDetail(packet, knownPosition(damage), damage.cutOffSlices, damage.cutFromDecodeIndex));
    case media::DecodeDamageKind::ParameterSetChanged:
        return QStringLiteral("%1; nalUnitType=%2")
            .arg(fromUtf8(ffmpeg::packetPlaceDetail(packet, knownPosition(damage))),
                 QString::number(damage.nalUnitType));
    case media::DecodeDamageKind::SequenceEndBeforeNonIrapPicture:
        return fromUtf8(ffmpeg::misplacedSequenceEndDetail(
            {packet, knownPosition(damage), damage.nalUnitType, damage.followingPictureNalUnitType}));
    default:
        break;
    }
    const QString packetText =
        damage.packetIndex >= 0 ? QString::number(damage.packetIndex) : QStringLiteral("unknown");
    return QStringLiteral("packetIndex=%1; byteOffset=%2; ffmpegCode=%3")
        .arg(packetText, QString::number(damage.position), QString::number(damage.ffmpegCode));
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

std::optional<PlacedDamageKind> placedKindOf(const analysis::AnalysisErrorInfo& error)
{
    const auto found = std::find_if(kPlacedRecords.begin(), kPlacedRecords.end(),
                                    [&error](const PlacedRecord& record) { return record.code == error.code; });
    return found != kPlacedRecords.end() ? std::optional(found->kind) : std::nullopt;
}

// The in-process decode's damage that no row can show: a picture it cost, slice segments cut off
// their picture, an end of sequence before a picture that is not IRAP, or the input's end.
std::optional<PlacedDamageKind> placedKindOf(const media::DecodeDamage& damage)
{
    if (damage.packetIndex < 0) {
        return std::nullopt;
    }
    if (damage.pictureDropped) {
        return PlacedDamageKind::PictureLost;
    }
    if (damage.kind == media::DecodeDamageKind::SlicesCutOff) {
        return PlacedDamageKind::SlicesCutOff;
    }
    if (damage.kind == media::DecodeDamageKind::SequenceEndBeforeNonIrapPicture) {
        return PlacedDamageKind::SequenceEndBeforeNonIrapPicture;
    }
    return media::isEarlyEnd(damage) ? std::optional(PlacedDamageKind::InputEndedEarly) : std::nullopt;
}

bool isPictureOwnError(const analysis::AnalysisErrorInfo& error) { return error.relatedObjectId.has_value(); }

bool isCaution(const analysis::AnalysisErrorInfo& error) { return !error.errorFlag; }

// A picture's own error is counted with the picture it marks, once its payload is read.
bool isCountedStreamError(const analysis::AnalysisErrorInfo& error)
{
    return !isPictureOwnError(error) && !isBlocksLeftForWantOfMemory(error) && !isDroppedPicture(error) &&
           !isCaution(error);
}

// A number a record's detail names as "name=N"; absent where it names none, or -1 for unknown.
std::optional<std::int64_t> numberIn(const std::string& detail, const QRegularExpression& field)
{
    const QRegularExpressionMatch found = field.match(fromUtf8(detail));
    return found.hasMatch() ? std::optional<std::int64_t>(found.captured(1).toLongLong()) : std::nullopt;
}

// Every record of damage names its byte as "byteOffset=N" in its detail, -1 where the demuxer
// did not know it.
std::optional<std::int64_t> byteOffsetIn(const std::string& detail)
{
    static const QRegularExpression kByteOffset(QStringLiteral("\\bbyteOffset=(\\d+)"));
    return numberIn(detail, kByteOffset);
}

// A record of slice segments cut off names the picture they were cut from.
std::optional<std::int64_t> cutFromPictureIn(const std::string& detail)
{
    static const QRegularExpression kCutFrom(
        QStringLiteral("\\b%1(\\d+)").arg(textOf(ffmpeg::kCutFromDecodeIndexField)));
    return numberIn(detail, kCutFrom);
}

QString placeText(const PlacedDamage& damage)
{
    return damage.byteOffset
               ? MainWindow::tr("packet %1, byte %2").arg(decimal(damage.packetIndex), decimal(*damage.byteOffset))
               : MainWindow::tr("packet %1").arg(decimal(damage.packetIndex));
}

// "packet 5, byte 6742" for one place, "packets 5, 9, 14, …" for more: a long list is cut short.
QString placesText(const std::vector<PlacedDamage>& places)
{
    if (places.size() == 1) {
        return placeText(places.front());
    }
    QStringList packets;
    for (std::size_t index = 0; index < std::min(places.size(), kListedPlaces); ++index) {
        packets << decimal(places[index].packetIndex);
    }
    if (places.size() > kListedPlaces) {
        packets << QStringLiteral("\u2026");
    }
    return MainWindow::tr("packets %1").arg(packets.join(QStringLiteral(", ")));
}

// The pictures the places concern: each named picture once, and one for each place that names none.
std::size_t picturesConcerned(const std::vector<PlacedDamage>& places)
{
    std::set<std::int64_t> named;
    std::size_t unnamed = 0;
    for (const PlacedDamage& place : places) {
        if (place.picture) {
            named.insert(*place.picture);
        } else {
            ++unnamed;
        }
    }
    return named.size() + unnamed;
}

QString placedDamageText(const PlacedDamageWords& words, const std::vector<PlacedDamage>& places)
{
    const std::size_t pictures = picturesConcerned(places);
    const QString count =
        pictures == 1 ? MainWindow::tr(words.one) : MainWindow::tr(words.many).arg(QString::number(pictures));
    return QStringLiteral("%1 (%2)").arg(count, placesText(places));
}

QString placedDamageDetail(const PlacedDamageWords& words, const std::vector<PlacedDamage>& places)
{
    QStringList each;
    for (const PlacedDamage& place : places) {
        each << placeText(place);
    }
    return MainWindow::tr(words.places).arg(each.join(QStringLiteral("; ")));
}

std::vector<PlacedDamage> placedDamageOfKind(const std::vector<PlacedDamage>& damage, PlacedDamageKind kind)
{
    std::vector<PlacedDamage> ofKind;
    std::copy_if(damage.begin(), damage.end(), std::back_inserter(ofKind),
                 [kind](const PlacedDamage& each) { return each.kind == kind; });
    return ofKind;
}

// What the status bar says of the damage it places, kind by kind, and what its tooltip adds.
struct PlacedDamageNote {
    QStringList said;
    QStringList detail;
};

PlacedDamageNote placedDamageNote(const std::vector<PlacedDamage>& damage)
{
    PlacedDamageNote note;
    for (const PlacedDamageWords& words : kPlacedDamageWords) {
        const std::vector<PlacedDamage> places = placedDamageOfKind(damage, words.kind);
        if (!places.empty()) {
            note.said << placedDamageText(words, places);
            note.detail << placedDamageDetail(words, places);
        }
    }
    return note;
}

QString errorSummary(const analysis::AnalysisErrorInfo& error)
{
    return QStringLiteral("%1: %2").arg(fromUtf8(error.code), fromUtf8(error.message));
}

// "analyzer.picture_incomplete for Picture ID 3: ...", then its detail on the next line.
QString pictureErrorLogText(const QString& code, domain::PictureId pictureId, const QString& message,
                            const QString& detail)
{
    return MainWindow::tr("%1 for Picture ID %2: %3\n%4")
        .arg(code, decimal(static_cast<std::uint64_t>(pictureId)), message, detail);
}

// The in-process decode's mark of the picture slice segments were cut off, and where they were:
// the analysis' words of that picture under the decode's own code.
struct PictureCutShort {
    QString mark;
    QString message;
    QString detail;
};

PictureCutShort pictureCutShort(const media::DecodeDamage& cutOff)
{
    PictureCutShort said;
    said.message = textOf(ffmpeg::kPictureSlicesCutOffMessage);
    said.detail = fromUtf8(ffmpeg::cutOffSlicesDetail(static_cast<std::uint64_t>(cutOff.packetIndex),
                                                      knownPosition(cutOff), cutOff.cutOffSlices));
    said.mark = QStringLiteral("%1 (%2)").arg(codeAndMessage(kPictureCutShortCode, ffmpeg::kPictureSlicesCutOffMessage),
                                              said.detail);
    return said;
}

// The picture of the table whose decode index this is.
std::optional<domain::PictureId> pictureOfDecodeIndex(const PictureTableModel& table, std::int64_t decodeIndex)
{
    const std::vector<domain::PictureInfo>& pictures = table.pictures();
    const auto found = std::find_if(pictures.begin(), pictures.end(), [&](const domain::PictureInfo& picture) {
        return picture.decodeIndex == decodeIndex;
    });
    return found != pictures.end() ? std::optional(found->id) : std::nullopt;
}

}  // namespace

void MainWindow::noteStreamAnalysisErrors(const analysis::StreamAnalysis& stream)
{
    streamAnalysisErrors.clear();
    streamAnalysisCautions.clear();
    placedDamage.clear();
    for (const analysis::AnalysisErrorInfo& error : stream.errors) {
        if (isPictureOwnError(error)) {
            continue;
        }
        if (isCaution(error)) {
            streamAnalysisCautions << errorSummary(error);
        } else if (isCountedStreamError(error)) {
            streamAnalysisErrors << errorSummary(error);
        }
        if (const std::optional<PlacedDamageKind> kind = placedKindOf(error); kind && error.errorValue) {
            placedDamage.push_back(
                {*kind, *error.errorValue, byteOffsetIn(error.detail), cutFromPictureIn(error.detail)});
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
            appendLog(
                pictureErrorLogText(fromUtf8(error.code), pictureId, fromUtf8(error.message), fromUtf8(error.detail)));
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
        if (const std::optional<PlacedDamageKind> kind = placedKindOf(each)) {
            placedDamage.push_back(
                {*kind, static_cast<std::uint64_t>(each.packetIndex), knownPosition(each), each.cutFromDecodeIndex});
        }
    }
    markPicturesCutShort(damage);
    showAnalysisErrorCount();
}

// Each picture slice segments were cut off is marked once, by the first packet of them, as the
// analysis marks it.
void MainWindow::markPicturesCutShort(const std::vector<media::DecodeDamage>& damage)
{
    if (pictureTableModel == nullptr) {
        return;
    }
    std::set<std::int64_t> marked;
    for (const media::DecodeDamage& each : damage) {
        if (each.kind != media::DecodeDamageKind::SlicesCutOff || !each.cutFromDecodeIndex ||
            !marked.insert(*each.cutFromDecodeIndex).second) {
            continue;
        }
        if (const std::optional<domain::PictureId> picture =
                pictureOfDecodeIndex(*pictureTableModel, *each.cutFromDecodeIndex)) {
            const PictureCutShort said = pictureCutShort(each);
            pictureTableModel->markPictureErrors(*picture, {said.mark});
            appendLog(pictureErrorLogText(textOf(kPictureCutShortCode), *picture, said.message, said.detail));
        }
    }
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
    placedDamage.clear();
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
    PlacedDamageNote note = placedDamageNote(placedDamage);
    if (errors > 0 || markedPictures > 0) {
        note.said << tr("Analysis errors: %1 | pictures marked: %2")
                         .arg(QString::number(errors), QString::number(markedPictures));
    }
    analysisErrorLabel->setNote(note.said.join(QStringLiteral(" | ")), note.detail.join(QLatin1Char('\n')));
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
