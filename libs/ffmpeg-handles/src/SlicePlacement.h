// The one reading of where a stream's slice segments go, made where its packets are read and
// carried on their NAL units (PacketNalUnit::leftOut) for every stage after: into the picture
// being read, cut off it, or of a picture whose first slice segment is lost. The joiner of an
// elementary stream asks it of each slice segment as it cuts access units by the rule; a
// container's sample, which FFmpeg decodes as one packet, is read whole.
#pragma once

#include "PictureOfSliceSegments.h"
#include "vexilo/ffmpeg_handles/NalUnitsOfPacket.h"

#include <cstddef>
#include <span>

namespace vexilo::ffmpeg {

class SlicePlacement {
public:
    using Fit = PictureOfSliceSegments::Fit;
    using NalUnitPrefix = PictureOfSliceSegments::NalUnitPrefix;

    struct LaterSlice {
        Fit fit = Fit::GoesOn;
        SliceLeftOut leftOut = SliceLeftOut::No;
    };

    // A VPS, SPS or PPS NAL unit: true when it changes one the picture being read uses.
    bool noteParameterSet(std::span<const std::uint8_t> nal) { return pictures_.noteParameterSet(nal); }
    // A base-layer slice segment that begins a picture: the picture is lost where FFmpeg refuses
    // the unit's NAL unit header, and so are its other slice segments.
    SliceLeftOut beginPicture(const PacketNalUnit& unit, std::size_t nalSize, const NalUnitPrefix& prefix);
    // A later base-layer slice segment while its picture is read: how it fits, and where it
    // cannot go on the picture, how it is left out.
    LaterSlice placeOnPicture(std::size_t nalSize, const NalUnitPrefix& prefix);
    // A later base-layer slice segment where no picture is read (behind a delimiter or an end
    // that cut the picture, or before a packet's first picture): how it fits the picture read
    // last, and how it is left out.
    LaterSlice placeApart(std::size_t nalSize, const NalUnitPrefix& prefix);
    // A container's sample, as FFmpeg decodes a packet: it begins without a picture, so slice
    // segments before its first picture are left out; after it only a parameter set that changes
    // one the picture uses ends the picture (the slice segments after it are cut off), as FFmpeg
    // decodes the other slice segments of the sample into the picture or refuses them itself.
    void placeSample(NalUnitsOfPacket& units, std::span<const std::uint8_t> sample);
    // The stream is read from elsewhere.
    void forgetPicture() noexcept;

private:
    [[nodiscard]] SliceLeftOut leftOutBy(Fit fit) const noexcept;
    static void markChangedSet(NalUnitsOfPacket& units, std::size_t changedSet, Fit fit);

    PictureOfSliceSegments pictures_;
    bool pictureBegun_ = false;
    bool pictureLost_ = false;
};

} // namespace vexilo::ffmpeg
