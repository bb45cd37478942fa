// Where the access units of a stream begin: the one decision that the access-unit joiner (which
// cuts the packets every decoder is given), the document builder (which gives every NAL unit
// its picture) and the desktop's decoders all follow, so that they never disagree on it.
//
// H.265 7.4.2.4.4 orders the units of an access unit: it holds one picture of the base layer and
// begins at the first of the units that may lead it (access unit delimiter, parameter sets,
// prefix SEI, reserved and unspecified prefix types) after the last slice segment before that
// picture's first slice segment, or at that slice segment itself. So:
// - a slice segment with first_slice_segment_in_pic_flag 1 always begins a picture;
// - units that may lead an access unit begin the next one where they lead its first slice
//   segment, and stay in the picture where a later slice segment of that picture follows them
//   (a repeated parameter set, a prefix SEI between slice segments);
// - an access unit delimiter is the first unit of its access unit, whatever follows it;
// - an end of sequence (then perhaps an end of bitstream) is the last unit of its access unit:
//   one after a picture's slice segments ends it there (where units that may lead the next
//   access unit stand before it, the next access unit begins at the first of them), and the
//   slice segments that follow it cannot be that picture's;
// - a slice segment whose header cannot belong to the picture being read (another type, POC,
//   PPS or TemporalId, a slice address that does not move on, or a header that does not parse
//   from its NAL unit), or that follows a parameter set which changed one the picture uses, ends
//   the picture before it.
// What is cut off a picture (slice segments that lost their picture's first one) is an access
// unit of its own, up to the next picture's leading units: FFmpeg's parser cuts its packets
// there too, and its decoder passes over such slice segments, so damage costs the damaged
// picture and never an intact one. Units of other layers never lead nor end an access unit;
// their slice segments end the wait for the units that lead the next.
#pragma once

#include <cstdint>
#include <optional>

namespace vexilo::ffmpeg {

// What a NAL unit says of the access unit it lies in, read from its header as FFmpeg's HEVC
// parser reads it, valid or not.
enum class AccessUnitRole : std::uint8_t {
    WithinAccessUnit,
    FirstSliceOfPicture,
    LaterSlice,
    SliceOfOtherLayer,
    MayLeadAccessUnit,
    AccessUnitDelimiter,
    EndOfSequence,
    EndOfBitstream,
};

[[nodiscard]] AccessUnitRole accessUnitRoleOf(std::uint8_t nalUnitType, std::uint8_t layerId,
                                              bool firstSliceSegmentInPic) noexcept;

class AccessUnitRule {
public:
    // Units are counted from 0 in the order they are taken. A cut names the unit the access unit
    // being read ends before: the one just taken, or the first of the units before it that lead
    // the next access unit.
    using Cut = std::optional<std::uint64_t>;

    // `goesOnPicture`: for a later slice segment, whether its header can belong to the picture
    // being read (true when unknown).
    [[nodiscard]] Cut take(AccessUnitRole role, bool goesOnPicture = true);
    // The end of the stream: units that lead an access unit whose picture never came go on their
    // own, as FFmpeg's parser leaves them. The last access unit ends at the end.
    [[nodiscard]] Cut finish();
    // Whether the access unit being read holds a picture's first slice segment (else, when it
    // holds slice segments, they are what was cut off a picture).
    [[nodiscard]] bool holdsPictureStart() const noexcept { return content_ == Content::Picture; }
    // Where a later slice segment taken next would go, before it is taken: into the picture being
    // read (where its header lets it), among slice segments cut off a picture, or else into an
    // access unit of its own, of slice segments cut off a picture.
    [[nodiscard]] bool laterSliceMayGoOnPicture() const noexcept
    {
        return content_ == Content::Picture && !endedBefore(AccessUnitRole::LaterSlice);
    }
    [[nodiscard]] bool laterSliceGoesAmongCutOffSlices() const noexcept
    {
        return content_ == Content::CutOffSlices && !endedBefore(AccessUnitRole::LaterSlice);
    }
    void reset() noexcept { *this = AccessUnitRule{}; }

private:
    enum class Content : std::uint8_t { LeadingUnitsOnly, Picture, CutOffSlices };
    enum class Ending : std::uint8_t { None, EndOfSequence, EndOfBitstream };

    [[nodiscard]] bool endedBefore(AccessUnitRole role) const noexcept;
    [[nodiscard]] Cut beginNext(std::uint64_t at, Content content) noexcept;
    [[nodiscard]] Cut takeSlice(std::uint64_t at, AccessUnitRole role, bool goesOnPicture) noexcept;
    void takeEnding(Ending ending) noexcept;

    std::uint64_t taken_ = 0;
    Content content_ = Content::LeadingUnitsOnly;
    // The first unit after the last slice segment that may lead the next access unit.
    std::optional<std::uint64_t> nextAccessUnitCandidate_;
    Ending ending_ = Ending::None;
};

} // namespace vexilo::ffmpeg
