#include "builder/AnalyzerIssues.h"
#include "builder/BuilderCodes.h"
#include "builder/StableIdDerivation.h"
#include "builder/StreamAnalysisBuilder.h"

#include "vexilo/ffmpeg_handles/MisplacedSequenceEnds.h"
#include "vexilo/ffmpeg_handles/PacketUnitsLeftOut.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vexilo::analyzer {
namespace {

namespace codes = builder_codes;

// A slice NAL unit where the file holds it, and the picture it belongs to when the syntax named one.
struct PlacedSlice {
    std::uint64_t byteOffset = 0;
    std::optional<std::uint64_t> pictureIdentity;

    bool operator<(const PlacedSlice& other) const noexcept { return byteOffset < other.byteOffset; }
};

std::vector<PlacedSlice> placedSlices(const analysis::StreamAnalysis& document)
{
    std::vector<PlacedSlice> slices;
    for (const analysis::NalUnitInfo& nal : document.nalUnits) {
        if (nal.kind == analysis::NalUnitKind::Slice && nal.byteSpanReliable) {
            slices.push_back(PlacedSlice{nal.byteOffset, nal.pictureId});
        }
    }
    std::sort(slices.begin(), slices.end());
    return slices;
}

// The slice segments but those cut off their picture, which no decoder was given and which cost
// no picture of their own.
std::vector<PlacedSlice> withoutCutOffSlices(std::vector<PlacedSlice> slices, std::span<const CutOffSlices> cutOff)
{
    std::unordered_set<std::uint64_t> offsets;
    for (const CutOffSlices& packet : cutOff) {
        for (const std::optional<std::int64_t>& offset : packet.sliceOffsets) {
            if (offset && *offset >= 0) {
                offsets.insert(static_cast<std::uint64_t>(*offset));
            }
        }
    }
    std::erase_if(slices, [&](const PlacedSlice& slice) { return offsets.contains(slice.byteOffset); });
    return slices;
}

// The picture whose slice segments come last before `byteOffset`, where the syntax named one.
std::optional<std::uint64_t> pictureBefore(const std::vector<PlacedSlice>& slices, std::uint64_t byteOffset)
{
    auto slice = std::lower_bound(slices.begin(), slices.end(), PlacedSlice{byteOffset, std::nullopt});
    while (slice != slices.begin()) {
        --slice;
        if (slice->pictureIdentity) {
            return slice->pictureIdentity;
        }
    }
    return std::nullopt;
}

// The slices that lie inside the packet's bytes.
std::span<const PlacedSlice> slicesInPacket(const std::vector<PlacedSlice>& slices, const RejectedPacket& packet)
{
    if (!packet.byteOffset || *packet.byteOffset < 0 || packet.byteSize == 0) {
        return {};
    }
    const auto begin = static_cast<std::uint64_t>(*packet.byteOffset);
    const std::uint64_t end = begin + std::min(packet.byteSize, ~begin);
    const auto first = std::lower_bound(slices.begin(), slices.end(), PlacedSlice{begin, std::nullopt});
    const auto last = std::lower_bound(first, slices.end(), PlacedSlice{end, std::nullopt});
    return {first, last};
}

// The pictures whose slices lie inside the packet's bytes, each once.
std::vector<std::uint64_t> picturesInPacket(std::span<const PlacedSlice> slices)
{
    std::vector<std::uint64_t> pictures;
    for (const PlacedSlice& slice : slices) {
        if (slice.pictureIdentity &&
            std::find(pictures.begin(), pictures.end(), *slice.pictureIdentity) == pictures.end()) {
            pictures.push_back(*slice.pictureIdentity);
        }
    }
    return pictures;
}

// A packet of slices none of which belongs to a picture the decoder put out: its picture is
// missing from the stream's pictures, and nothing else would say so.
bool pictureWasDropped(std::span<const PlacedSlice> slices, const std::vector<std::uint64_t>& pictures,
                       const std::unordered_set<std::uint64_t>& outputPictures)
{
    return !slices.empty() && std::none_of(pictures.begin(), pictures.end(), [&](std::uint64_t picture) {
        return outputPictures.contains(picture);
    });
}

// Every record of damage names where it lies the same way, on both programs' roads.
std::string packetPlace(std::uint64_t packetIndex, std::optional<std::int64_t> byteOffset)
{
    return ffmpeg::packetPlaceDetail(packetIndex, byteOffset);
}

std::string ffmpegCodeDetail(int ffmpegCode)
{
    return "; ffmpegCode=" + std::to_string(ffmpegCode);
}

// A record of the stream about one packet, which the window finds by its packet index.
analysis::AnalysisErrorInfo packetRecord(const analysis::StreamAnalysis& document, ObjectKind kind,
                                         std::uint64_t packetIndex, std::string_view code, std::string_view message,
                                         std::string detail)
{
    analysis::AnalysisErrorInfo error = analyzerErrorRecord(
        document.id, deriveStableId(document.id, kind, packetIndex), code, message, std::move(detail));
    error.errorValue = packetIndex;
    return error;
}

analysis::AnalysisErrorInfo rejectedPacketRecord(const analysis::StreamAnalysis& document,
                                                 const RejectedPacket& packet)
{
    return packetRecord(document, ObjectKind::RejectedPacket, packet.packetIndex, codes::kPacketRejected,
                        codes::kPacketRejectedMessage,
                        packetPlace(packet.packetIndex, packet.byteOffset) + ffmpegCodeDetail(packet.ffmpegCode));
}

// Nothing of the sample reached the decoder, so no decoder's answer is told.
analysis::AnalysisErrorInfo emptyPacketRecord(const analysis::StreamAnalysis& document, const RejectedPacket& packet)
{
    return packetRecord(document, ObjectKind::RejectedPacket, packet.packetIndex, codes::kEmptyPacket,
                        codes::kEmptyPacketMessage, packetPlace(packet.packetIndex, packet.byteOffset));
}

// Beside the packet's own record: the same damage, told as the picture it cost.
analysis::AnalysisErrorInfo droppedPictureRecord(const analysis::StreamAnalysis& document,
                                                 const RejectedPacket& packet)
{
    return packetRecord(document, ObjectKind::DroppedPictureIssue, packet.packetIndex, codes::kPictureDropped,
                        codes::kPictureDroppedMessage, packetPlace(packet.packetIndex, packet.byteOffset));
}

// The decoder may still output a picture whose packet it rejected; what it shows of it is not
// what the stream says, and the analysis of the packet's syntax is no whole picture either.
void markRejectedPicture(analysis::StreamAnalysis& document, analysis::PictureAnalysisSummary& picture,
                         const RejectedPacket& packet)
{
    if (picture.completeness != analysis::PictureCompleteness::Failed) {
        picture.completeness = analysis::PictureCompleteness::Partial;
    }
    analysis::AnalysisErrorInfo issue =
        pictureIssueRecord(document.id, picture, ObjectKind::RejectedPictureIssue, codes::kPictureRejected,
                           codes::kPictureRejectedMessage, packetPlace(packet.packetIndex, packet.byteOffset));
    issue.errorValue = packet.packetIndex;
    document.errors.push_back(std::move(issue));
}

// What the record of a parameter set names of it beside where it lies: "; nalUnitType=34;
// parameterSetId=0", as the document holds it.
std::string parameterSetFacts(const analysis::StreamAnalysis& document, std::optional<std::int64_t> byteOffset)
{
    const auto nal = std::find_if(document.nalUnits.begin(), document.nalUnits.end(), [&](const analysis::NalUnitInfo& unit) {
        return byteOffset && unit.byteSpanReliable && static_cast<std::int64_t>(unit.byteOffset) == *byteOffset;
    });
    if (nal == document.nalUnits.end()) {
        return {};
    }
    std::string facts = "; nalUnitType=" + std::to_string(nal->nalUnitType.value_or(0));
    const auto set = std::find_if(document.parameterSets.begin(), document.parameterSets.end(),
                                  [&](const analysis::ParameterSetInfo& each) { return each.parentNalUnitId == nal->id; });
    if (set != document.parameterSets.end() && set->parameterSetId) {
        facts += "; parameterSetId=" + std::to_string(*set->parameterSetId);
    }
    return facts;
}

// Where the first of the slice segments lies.
std::optional<std::int64_t> firstOffsetOf(const CutOffSlices& packet)
{
    return packet.sliceOffsets.empty() ? std::nullopt : packet.sliceOffsets.front();
}

std::string cutOffSlicesDetail(const CutOffSlices& packet, std::optional<std::int64_t> cutFromDecodeIndex = {})
{
    return ffmpeg::cutOffSlicesDetail(packet.packetIndex, firstOffsetOf(packet), packet.sliceOffsets.size(),
                                      cutFromDecodeIndex);
}

// The picture the slice segments were cut from lost their CTUs: it is no longer whole, and an
// issue of its own says why, once however many packets of its slice segments were cut off. Where
// its blocks already showed it incomplete, that issue says where its slice segments went.
void markPictureCutShort(analysis::StreamAnalysis& document, analysis::PictureAnalysisSummary& picture,
                         const CutOffSlices& packet)
{
    if (picture.completeness == analysis::PictureCompleteness::Complete) {
        picture.completeness = analysis::PictureCompleteness::Partial;
    }
    const auto incomplete = std::find_if(document.errors.begin(), document.errors.end(), [&](const auto& error) {
        return error.relatedObjectId == picture.id && error.code == codes::kPictureIncomplete;
    });
    if (incomplete != document.errors.end()) {
        incomplete->detail += "; " + cutOffSlicesDetail(packet);
        return;
    }
    analysis::AnalysisErrorInfo issue =
        pictureIssueRecord(document.id, picture, ObjectKind::PictureSlicesCutOffIssue, codes::kPictureIncomplete,
                           ffmpeg::kPictureSlicesCutOffMessage, cutOffSlicesDetail(packet));
    issue.errorValue = packet.packetIndex;
    document.errors.push_back(std::move(issue));
}

}  // namespace

void recordCutOffSlices(analysis::StreamAnalysis& document, std::span<const CutOffSlices> packets)
{
    if (packets.empty()) {
        return;
    }
    // Slice segments cut off before them belong to no picture: a picture cut twice is found
    // behind both cuts.
    const std::vector<PlacedSlice> slices = withoutCutOffSlices(placedSlices(document), packets);
    std::unordered_map<std::uint64_t, std::size_t> pictureByIdentity;
    for (std::size_t i = 0; i < document.pictures.size(); ++i) {
        if (document.pictures[i].pictureId) {
            pictureByIdentity.try_emplace(*document.pictures[i].pictureId, i);
        }
    }
    std::unordered_set<std::uint64_t> picturesMarked;
    for (const CutOffSlices& packet : packets) {
        const std::int64_t first = firstOffsetOf(packet).value_or(-1);
        const std::optional<std::uint64_t> picture =
            first >= 0 ? pictureBefore(slices, static_cast<std::uint64_t>(first)) : std::nullopt;
        const auto found = picture ? pictureByIdentity.find(*picture) : pictureByIdentity.end();
        // The record names the picture it cut short: a picture cut in several places is one
        // picture incomplete, however many records say where.
        const std::optional<std::int64_t> cutFrom =
            found != pictureByIdentity.end() ? document.pictures[found->second].decodeIndex : std::nullopt;
        document.errors.push_back(packetRecord(document, ObjectKind::CutOffSlicesIssue, packet.packetIndex,
                                               codes::kSlicesCutOff, ffmpeg::kSlicesCutOffMessage,
                                               cutOffSlicesDetail(packet, cutFrom)));
        if (found != pictureByIdentity.end() && picturesMarked.insert(*picture).second) {
            markPictureCutShort(document, document.pictures[found->second], packet);
        }
    }
}

void recordChangedParameterSets(analysis::StreamAnalysis& document, std::span<const PacketPlace> parameterSets)
{
    for (std::size_t index = 0; index < parameterSets.size(); ++index) {
        const PacketPlace& set = parameterSets[index];
        analysis::AnalysisErrorInfo error =
            analyzerErrorRecord(document.id, deriveStableId(document.id, ObjectKind::ChangedParameterSetIssue, index),
                                codes::kParameterSetChanged, ffmpeg::kParameterSetChangedMessage,
                                packetPlace(set.packetIndex, set.byteOffset) + parameterSetFacts(document, set.byteOffset));
        error.errorValue = set.packetIndex;
        document.errors.push_back(std::move(error));
    }
}

void recordMisplacedSequenceEnds(analysis::StreamAnalysis& document,
                                 std::span<const ffmpeg::MisplacedSequenceEnd> ends)
{
    for (const ffmpeg::MisplacedSequenceEnd& end : ends) {
        document.errors.push_back(packetRecord(document, ObjectKind::MisplacedSequenceEndIssue, end.packetIndex,
                                               codes::kMisplacedSequenceEnd, ffmpeg::kMisplacedSequenceEndMessage,
                                               ffmpeg::misplacedSequenceEndDetail(end)));
    }
}

void recordPicturesNotPutOut(analysis::StreamAnalysis& document, std::span<const PacketPlace> packets)
{
    std::unordered_set<std::uint64_t> named;
    for (const analysis::AnalysisErrorInfo& error : document.errors) {
        if (error.code == codes::kPictureDropped && error.errorValue) {
            named.insert(*error.errorValue);
        }
    }
    for (const PacketPlace& packet : packets) {
        if (!named.insert(packet.packetIndex).second) {
            continue;
        }
        document.errors.push_back(packetRecord(document, ObjectKind::DroppedPictureIssue, packet.packetIndex,
                                               codes::kPictureDropped, codes::kPictureNotPutOutMessage,
                                               packetPlace(packet.packetIndex, packet.byteOffset)));
    }
}

void recordInputEndedEarly(analysis::StreamAnalysis& document, const InputEndedEarly& ended)
{
    document.errors.push_back(packetRecord(document, ObjectKind::InputEndedEarlyIssue, ended.packetIndex,
                                           codes::kInputEndedEarly, codes::kInputEndedEarlyMessage,
                                           packetPlace(ended.packetIndex, ended.byteOffset) +
                                               ffmpegCodeDetail(ended.ffmpegCode) +
                                               "; description=" + ended.description));
}

void recordRejectedPackets(analysis::StreamAnalysis& document, std::span<const RejectedPacket> packets,
                           std::span<const CutOffSlices> cutOffSlices)
{
    if (packets.empty()) {
        return;
    }
    const std::vector<PlacedSlice> slices = withoutCutOffSlices(placedSlices(document), cutOffSlices);
    std::unordered_map<std::uint64_t, std::size_t> pictureByIdentity;
    std::unordered_set<std::uint64_t> outputPictures;
    for (std::size_t i = 0; i < document.pictures.size(); ++i) {
        if (document.pictures[i].pictureId) {
            pictureByIdentity.try_emplace(*document.pictures[i].pictureId, i);
            outputPictures.insert(*document.pictures[i].pictureId);
        }
    }
    for (const RejectedPacket& packet : packets) {
        // The sample carried its picture, which no decoder saw.
        if (packet.damage == PacketDamage::WithoutBytes) {
            document.errors.push_back(emptyPacketRecord(document, packet));
            document.errors.push_back(droppedPictureRecord(document, packet));
            continue;
        }
        const std::span<const PlacedSlice> packetSlices = slicesInPacket(slices, packet);
        const std::vector<std::uint64_t> pictures = picturesInPacket(packetSlices);
        document.errors.push_back(rejectedPacketRecord(document, packet));
        if (pictureWasDropped(packetSlices, pictures, outputPictures)) {
            document.errors.push_back(droppedPictureRecord(document, packet));
        }
        for (const std::uint64_t pictureIdentity : pictures) {
            const auto found = pictureByIdentity.find(pictureIdentity);
            // A picture is named once, by the first of its packets that was rejected.
            if (found != pictureByIdentity.end()) {
                markRejectedPicture(document, document.pictures[found->second], packet);
                pictureByIdentity.erase(found);
            }
        }
    }
}

}  // namespace vexilo::analyzer
