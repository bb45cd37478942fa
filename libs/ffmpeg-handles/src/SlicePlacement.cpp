#include "SlicePlacement.h"

namespace vexilo::ffmpeg {

SliceLeftOut SlicePlacement::beginPicture(const PacketNalUnit& unit, std::size_t nalSize, const NalUnitPrefix& prefix)
{
    pictures_.beginPicture(nalSize, prefix);
    pictureBegun_ = true;
    pictureLost_ = !unit.headerValid();
    return pictureLost_ ? SliceLeftOut::OfLostPicture : SliceLeftOut::No;
}

SlicePlacement::LaterSlice SlicePlacement::placeOnPicture(std::size_t nalSize, const NalUnitPrefix& prefix)
{
    const Fit fit = pictures_.fitOf(nalSize, prefix);
    if (fit != Fit::GoesOn) {
        return {fit, leftOutBy(fit)};
    }
    return {fit, pictureLost_ ? SliceLeftOut::OfLostPicture : SliceLeftOut::No};
}

SlicePlacement::LaterSlice SlicePlacement::placeApart(std::size_t nalSize, const NalUnitPrefix& prefix)
{
    if (!pictureBegun_) {
        return {Fit::OtherPicture, SliceLeftOut::OfLostPicture};
    }
    const Fit fit = pictures_.fitOf(nalSize, prefix);
    return {fit, leftOutBy(fit)};
}

// Slice segments that could be the picture's, or whose own header is broken, were cut off it;
// those of another picture lost that picture's first slice segment.
SliceLeftOut SlicePlacement::leftOutBy(Fit fit) const noexcept
{
    return pictureLost_ || fit == Fit::OtherPicture ? SliceLeftOut::OfLostPicture : SliceLeftOut::CutOffItsPicture;
}

void SlicePlacement::placeSample(NalUnitsOfPacket& units, std::span<const std::uint8_t> sample)
{
    bool pictureOpen = false;
    // Whether a slice segment before the sample's first picture lost its picture: as behind a
    // delimiter, the rest of them lost it too.
    bool lostBeforePicture = false;
    // The parameter set that changed one the picture uses; units.size() while there is none.
    std::size_t changedSet = units.size();
    for (std::size_t index = 0; index < units.size(); ++index) {
        PacketNalUnit& unit = units[index];
        const std::span<const std::uint8_t> nal = unit.bytesIn(sample);
        if (unit.isParameterSet()) {
            // The picture ends at the first set that changes one it uses: a later one stands
            // behind it. Ahead of the sample's first picture, the set changed the picture of the
            // sample before where slice segments of it follow.
            if (noteParameterSet(nal) && changedSet == units.size()) {
                changedSet = index;
            }
        } else if (unit.beginsPicture()) {
            unit.leftOut = beginPicture(unit, nal.size(), PictureOfSliceSegments::prefixOf(nal));
            pictureOpen = true;
            changedSet = units.size();
        } else if (unit.baseLayerSlice() && !pictureOpen) {
            const LaterSlice placed = placeApart(nal.size(), PictureOfSliceSegments::prefixOf(nal));
            unit.leftOut = lostBeforePicture ? SliceLeftOut::OfLostPicture : placed.leftOut;
            lostBeforePicture = unit.leftOut == SliceLeftOut::OfLostPicture;
            markChangedSet(units, changedSet, placed.fit);
        } else if (unit.baseLayerSlice()) {
            const LaterSlice placed = placeOnPicture(nal.size(), PictureOfSliceSegments::prefixOf(nal));
            if (placed.fit == Fit::ParameterSetChanged) {
                unit.leftOut = placed.leftOut;
                markChangedSet(units, changedSet, placed.fit);
            } else if (pictureLost_) {
                unit.leftOut = SliceLeftOut::OfLostPicture;
            }
        }
    }
}

// The set that changed one the picture uses, where a slice segment of that picture follows it.
void SlicePlacement::markChangedSet(NalUnitsOfPacket& units, std::size_t changedSet, Fit fit)
{
    if (fit == Fit::ParameterSetChanged && changedSet < units.size()) {
        units[changedSet].changesPicturesParameterSet = true;
    }
}

void SlicePlacement::forgetPicture() noexcept
{
    pictures_.forgetPicture();
    pictureBegun_ = false;
    pictureLost_ = false;
}

} // namespace vexilo::ffmpeg
