#include "pipeline/PacketNalUnits.h"

#include <algorithm>

namespace vexilo::analyzer {

NalUnitsFfmpegSkips nalUnitsFfmpegSkips(std::span<const ffmpeg::PacketNalUnit> units)
{
    NalUnitsFfmpegSkips skips;
    bool pictureBegun = false;
    for (const ffmpeg::PacketNalUnit& unit : units) {
        // A unit too short for a header says nothing of one.
        if (unit.hasHeader && !unit.headerValid()) {
            skips.any = true;
            skips.firstSliceSegment = skips.firstSliceSegment || (unit.isSlice() && unit.firstSliceSegmentInPic);
            continue;
        }
        pictureBegun = pictureBegun || unit.beginsPicture();
        skips.any = skips.any || (unit.baseLayerSlice() && !pictureBegun);
    }
    return skips;
}

}  // namespace vexilo::analyzer
