#include "vexilo/ffmpeg_handles/AccessUnitRule.h"

#include "nal_unit.h"

namespace vexilo::ffmpeg {

// A slice segment whose nuh_temporal_id_plus1 is 0 still begins a picture in FFmpeg's packets
// (whose decoder then passes over it), so roles are read from the fields valid or not.
AccessUnitRole accessUnitRoleOf(std::uint8_t nalUnitType, std::uint8_t layerId, bool firstSliceSegmentInPic) noexcept
{
    const bool baseLayer = layerId == 0;
    if (hevc::isVcl(nalUnitType)) {
        if (!baseLayer) {
            return AccessUnitRole::SliceOfOtherLayer;
        }
        return firstSliceSegmentInPic ? AccessUnitRole::FirstSliceOfPicture : AccessUnitRole::LaterSlice;
    }
    if (!baseLayer) {
        return AccessUnitRole::WithinAccessUnit;
    }
    switch (nalUnitType) {
    case hevc::AUD_NUT:
        return AccessUnitRole::AccessUnitDelimiter;
    case hevc::EOS_NUT:
        return AccessUnitRole::EndOfSequence;
    case hevc::EOB_NUT:
        return AccessUnitRole::EndOfBitstream;
    default:
        return hevc::mayLeadAccessUnit(nalUnitType) ? AccessUnitRole::MayLeadAccessUnit
                                                    : AccessUnitRole::WithinAccessUnit;
    }
}

AccessUnitRule::Cut AccessUnitRule::take(AccessUnitRole role, bool goesOnPicture)
{
    const std::uint64_t at = taken_++;
    Cut cut;
    if (endedBefore(role)) {
        cut = beginNext(nextAccessUnitCandidate_.value_or(at), Content::LeadingUnitsOnly);
    }
    switch (role) {
    case AccessUnitRole::FirstSliceOfPicture:
    case AccessUnitRole::LaterSlice:
    case AccessUnitRole::SliceOfOtherLayer:
        if (const Cut sliceCut = takeSlice(at, role, goesOnPicture)) {
            cut = sliceCut;
        }
        break;
    case AccessUnitRole::AccessUnitDelimiter:
        if (content_ != Content::LeadingUnitsOnly) {
            cut = beginNext(nextAccessUnitCandidate_.value_or(at), Content::LeadingUnitsOnly);
        }
        break;
    case AccessUnitRole::MayLeadAccessUnit:
        if (content_ != Content::LeadingUnitsOnly && !nextAccessUnitCandidate_) {
            nextAccessUnitCandidate_ = at;
        }
        break;
    case AccessUnitRole::EndOfSequence:
        takeEnding(Ending::EndOfSequence);
        break;
    case AccessUnitRole::EndOfBitstream:
        takeEnding(Ending::EndOfBitstream);
        break;
    case AccessUnitRole::WithinAccessUnit:
        break;
    }
    return cut;
}

AccessUnitRule::Cut AccessUnitRule::finish()
{
    if (!nextAccessUnitCandidate_) {
        return std::nullopt;
    }
    return beginNext(*nextAccessUnitCandidate_, Content::LeadingUnitsOnly);
}

// An end of bitstream may follow an end of sequence in its access unit; nothing follows an end
// of bitstream.
bool AccessUnitRule::endedBefore(AccessUnitRole role) const noexcept
{
    return ending_ == Ending::EndOfBitstream ||
           (ending_ == Ending::EndOfSequence && role != AccessUnitRole::EndOfBitstream);
}

AccessUnitRule::Cut AccessUnitRule::beginNext(std::uint64_t at, Content content) noexcept
{
    content_ = content;
    nextAccessUnitCandidate_.reset();
    ending_ = Ending::None;
    return at;
}

// Every slice segment, of any layer, ends the wait for the units that lead the next access unit.
AccessUnitRule::Cut AccessUnitRule::takeSlice(std::uint64_t at, AccessUnitRole role, bool goesOnPicture) noexcept
{
    Cut cut;
    if (role == AccessUnitRole::FirstSliceOfPicture) {
        if (content_ == Content::LeadingUnitsOnly) {
            content_ = Content::Picture;
        } else {
            cut = beginNext(nextAccessUnitCandidate_.value_or(at), Content::Picture);
        }
    } else if (role == AccessUnitRole::LaterSlice) {
        if (content_ == Content::LeadingUnitsOnly) {
            content_ = Content::CutOffSlices;
        } else if (content_ == Content::Picture && !goesOnPicture) {
            cut = beginNext(nextAccessUnitCandidate_.value_or(at), Content::CutOffSlices);
        }
    }
    nextAccessUnitCandidate_.reset();
    return cut;
}

// An end of sequence or of bitstream after the slice segments of its access unit ends it, also
// behind units that may lead the next one (a prefix SEI): no slice segment after it can be the
// picture's. Behind such units it begins the next access unit with them, as FFmpeg's parser cuts
// its packets at the first of them. One before any slice segment is out of place: it stays in the
// access unit it lies in, as FFmpeg's parser leaves it.
void AccessUnitRule::takeEnding(Ending ending) noexcept
{
    if (content_ != Content::LeadingUnitsOnly) {
        ending_ = ending;
    }
}

} // namespace vexilo::ffmpeg
