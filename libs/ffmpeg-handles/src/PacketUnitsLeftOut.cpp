#include "vexilo/ffmpeg_handles/PacketUnitsLeftOut.h"

namespace vexilo::ffmpeg {
namespace {

// The slice segment the reading of the stream's pictures began a picture at and lost it with.
bool beginsLostPicture(const PacketNalUnit& unit)
{
    return unit.beginsPicture() && unit.leftOut == SliceLeftOut::OfLostPicture;
}

} // namespace

PacketUnitsLeftOut packetUnitsLeftOut(std::span<const PacketNalUnit> units)
{
    PacketUnitsLeftOut leftOut;
    for (const PacketNalUnit& unit : units) {
        // A unit too short for a header says nothing of one.
        if (unit.hasHeader && !unit.headerValid()) {
            leftOut.damaged = true;
            leftOut.refusedPictureStart = leftOut.refusedPictureStart || beginsLostPicture(unit);
        }
        if (unit.changesPicturesParameterSet) {
            leftOut.changedParameterSets.push_back({unit.begin, unit.type});
        }
        // FFmpeg's decoder passes over a picture start whose header it refuses.
        if (unit.beginsDecodedPicture() && unit.headerValid()) {
            ++leftOut.picturesBegun;
        }
        if (!unit.baseLayerSlice() || !unit.leftOutOfPictures()) {
            continue;
        }
        leftOut.slicesLeftOut.push_back(unit.begin);
        if (unit.leftOut == SliceLeftOut::CutOffItsPicture) {
            if (leftOut.cutOffSlices.empty()) {
                leftOut.picturesBegunBeforeCutOff = leftOut.picturesBegun;
            }
            leftOut.cutOffSlices.push_back(unit.begin);
        } else {
            leftOut.damaged = true;
        }
    }
    return leftOut;
}

std::string packetPlaceDetail(std::uint64_t packetIndex, std::optional<std::int64_t> byteOffset)
{
    return "packetIndex=" + std::to_string(packetIndex) + "; byteOffset=" + std::to_string(byteOffset.value_or(-1));
}

std::string cutOffSlicesDetail(std::uint64_t packetIndex, std::optional<std::int64_t> firstSliceOffset,
                               std::size_t slices, std::optional<std::int64_t> cutFromDecodeIndex)
{
    std::string detail = packetPlaceDetail(packetIndex, firstSliceOffset) + "; cutOffSlices=" + std::to_string(slices);
    if (cutFromDecodeIndex) {
        detail += "; ";
        detail += kCutFromDecodeIndexField;
        detail += std::to_string(*cutFromDecodeIndex);
    }
    return detail;
}

} // namespace vexilo::ffmpeg
