#include "pipeline/PacketNalUnits.h"

namespace vexilo::analyzer {
namespace {

// The slice segment the reading of the stream's pictures began a picture at and lost it with.
bool beginsLostPicture(const ffmpeg::PacketNalUnit& unit)
{
    return unit.beginsPicture() && unit.leftOut == ffmpeg::SliceLeftOut::OfLostPicture;
}

}  // namespace

PacketUnitsLeftOut packetUnitsLeftOut(std::span<const ffmpeg::PacketNalUnit> units)
{
    PacketUnitsLeftOut leftOut;
    for (const ffmpeg::PacketNalUnit& unit : units) {
        // A unit too short for a header says nothing of one.
        if (unit.hasHeader && !unit.headerValid()) {
            leftOut.damaged = true;
            leftOut.refusedPictureStart = leftOut.refusedPictureStart || beginsLostPicture(unit);
        }
        if (unit.changesPicturesParameterSet) {
            leftOut.changedParameterSets.push_back(unit.begin);
        }
        if (!unit.baseLayerSlice() || !unit.leftOutOfPictures()) {
            continue;
        }
        leftOut.slicesLeftOut.push_back(unit.begin);
        if (unit.leftOut == ffmpeg::SliceLeftOut::CutOffItsPicture) {
            leftOut.cutOffSlices.push_back(unit.begin);
        } else {
            leftOut.damaged = true;
        }
    }
    return leftOut;
}

}  // namespace vexilo::analyzer
