#include "builder/AccessUnits.h"

#include "nal_unit.h"

#include <optional>
#include <unordered_map>
#include <vector>

namespace vexilo::analyzer {
namespace {

using analysis::NalUnitInfo;
using analysis::NalUnitKind;
using analysis::StableId;
using analysis::StableIdHash;

bool isParameterSet(NalUnitKind kind) noexcept
{
    return kind == NalUnitKind::Vps || kind == NalUnitKind::Sps || kind == NalUnitKind::Pps;
}

bool isBaseLayer(const NalUnitInfo& nal) noexcept { return nal.layerId.value_or(0) == 0; }

// The first of these after the last slice of a picture begins the next access unit; those of
// other layers stay in the access unit they are found in.
bool opensAccessUnit(const NalUnitInfo& nal) noexcept
{
    if (!isBaseLayer(nal)) {
        return false;
    }
    if (isParameterSet(nal.kind) || nal.kind == NalUnitKind::Aud || nal.kind == NalUnitKind::PrefixSei) {
        return true;
    }
    return nal.nalUnitType && hevc::mayLeadAccessUnit(*nal.nalUnitType);
}

// An end of sequence is the last NAL unit of its access unit but for an end of bitstream, which
// is the last.
enum class Ending : std::uint8_t { None, EndOfSequence, EndOfBitstream };

Ending endingOf(const NalUnitInfo& nal) noexcept
{
    if (!isBaseLayer(nal) || !nal.nalUnitType) {
        return Ending::None;
    }
    switch (*nal.nalUnitType) {
    case hevc::EOS_NUT: return Ending::EndOfSequence;
    case hevc::EOB_NUT: return Ending::EndOfBitstream;
    default: return Ending::None;
    }
}

// Walks the NAL units in stream order, one access unit after another.
class AccessUnitWalk {
public:
    explicit AccessUnitWalk(analysis::StreamAnalysis& document) : document_(document)
    {
        for (const analysis::SliceInfo& slice : document.slices) {
            sliceOfNal_.try_emplace(slice.parentNalUnitId, &slice);
        }
        for (std::size_t i = 0; i < document.seiMessages.size(); ++i) {
            messagesOfNal_[document.seiMessages[i].parentNalUnitId].push_back(i);
        }
    }

    void take(NalUnitInfo& nal)
    {
        if (nal.kind == NalUnitKind::Slice) {
            takeSlice(nal);
            return;
        }
        // A unit without a place in the stream before the first slice is the configuration
        // record's (or made for one of its sets or messages).
        if (!current_ && !nal.byteSpanReliable) {
            return;
        }
        takeEnding(endingOf(nal));
        nextUnitBegun_ = nextUnitBegun_ || opensAccessUnit(nal);
        if (isParameterSet(nal.kind)) {
            return;
        }
        if (nextUnitBegun_ || !current_) {
            waiting_.push_back(&nal);
        } else {
            assign(nal, *current_);
        }
    }

    // Units after the last slice belong to an access unit whose picture never came.
    void finish() { assignWaiting(analysis::kUndecodedPictureId); }

private:
    // Whatever follows the end of an access unit waits for the next picture. Only an end right
    // after the units of a picture ends the picture's access unit; one among the units that lead
    // the next access unit, or before any picture, is out of place and goes with the access unit
    // it lies in, as the decoder's packets carry it.
    void takeEnding(Ending ending)
    {
        const bool follows =
            ending_ == Ending::EndOfBitstream || (ending_ == Ending::EndOfSequence && ending != Ending::EndOfBitstream);
        if (follows) {
            accessUnitEnded_ = true;
            nextUnitBegun_ = true;
        }
        const bool endsPictureAccessUnit = ending != Ending::None && current_ && !accessUnitEnded_ && !nextUnitBegun_;
        ending_ = endsPictureAccessUnit ? ending : Ending::None;
    }

    void takeSlice(NalUnitInfo& nal)
    {
        const auto found = sliceOfNal_.find(nal.id);
        const analysis::SliceInfo* slice = found == sliceOfNal_.end() ? nullptr : found->second;
        const std::optional<std::uint64_t> own = slice != nullptr ? slice->pictureId : std::nullopt;
        const bool beginsPicture =
            slice != nullptr && (slice->firstSliceSegmentInPic.value_or(false) || (own && own != current_));
        if (beginsPicture || !current_) {
            current_ = own.value_or(analysis::kUndecodedPictureId);
        }
        assignWaiting(*current_);
        assign(nal, own.value_or(*current_));
        nextUnitBegun_ = false;
        accessUnitEnded_ = false;
        ending_ = Ending::None;
    }

    void assignWaiting(std::uint64_t pictureId)
    {
        for (NalUnitInfo* waiting : waiting_) {
            assign(*waiting, pictureId);
        }
        waiting_.clear();
    }

    void assign(NalUnitInfo& nal, std::uint64_t pictureId)
    {
        nal.pictureId = pictureId;
        if (const auto messages = messagesOfNal_.find(nal.id); messages != messagesOfNal_.end()) {
            for (const std::size_t message : messages->second) {
                document_.seiMessages[message].pictureId = pictureId;
            }
        }
    }

    analysis::StreamAnalysis& document_;
    std::unordered_map<StableId, const analysis::SliceInfo*, StableIdHash> sliceOfNal_;
    std::unordered_map<StableId, std::vector<std::size_t>, StableIdHash> messagesOfNal_;
    // The picture of the access unit the last slice lay in; none before the first slice.
    std::optional<std::uint64_t> current_;
    // Units after that slice that wait for the slice of their own access unit.
    std::vector<NalUnitInfo*> waiting_;
    bool nextUnitBegun_ = false;
    // The units since the end of an access unit begin the next.
    bool accessUnitEnded_ = false;
    Ending ending_ = Ending::None;
};

} // namespace

void linkNalUnitsToAccessUnits(analysis::StreamAnalysis& document)
{
    AccessUnitWalk walk(document);
    for (NalUnitInfo& nal : document.nalUnits) {
        walk.take(nal);
    }
    walk.finish();
}

} // namespace vexilo::analyzer
