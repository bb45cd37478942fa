// A container's samples, NAL units framed by lengths, placed as the reader places them
// (SlicePlacement::placeSample) and copied for the decoder (DecoderPacket). FFmpeg decodes a
// sample as one packet, so it begins without a picture: slice segments before its first picture
// are judged against the picture before it, as behind a delimiter; after the picture begins only a
// parameter set that changes one the picture uses cuts the slice segments after it off, and that
// set is marked; a sample whose lengths do not fit it has no units at all. Each unit is held
// against the model of the stream's pictures (fuzz/PlacementModel.h), written apart from the
// placement, and the decoder's copy of each sample against the units the placement gave it: the
// picture ends at a changed parameter set, and the set and what follows go behind it.
// Input: the first byte picks the length size (4, 2 or 1 bytes); then samples, each a 16-bit
// big-endian size and that many bytes (the last one cut short where the input ends).
#include "DecoderCopies.h"
#include "FuzzCheck.h"
#include "PlacementModel.h"
#include "SlicePlacement.h"

#include "nal_unit.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

namespace {

using vexilo::ffmpeg::NalFraming;
using vexilo::ffmpeg::NalUnitsOfPacket;
using vexilo::ffmpeg::PacketNalUnit;
using vexilo::ffmpeg::PacketPtr;
using vexilo::ffmpeg::SliceLeftOut;
using vexilo::ffmpeg::fuzz::check;
using vexilo::ffmpeg::fuzz::DecoderCopies;
using vexilo::ffmpeg::fuzz::ModelPlacement;
using vexilo::ffmpeg::fuzz::PlacementModel;
using vexilo::ffmpeg::fuzz::Verdict;
namespace hevc = vexilo::hevc;

constexpr std::array<unsigned, 3> kLengthSizes{4, 2, 1};
constexpr std::size_t kSampleSizeBytes = 2;

// A unit of a sample as the model reads it: where its NAL unit header lies, and where it goes.
struct ModelUnit {
    std::uint64_t offset = 0;
    ModelPlacement placement;
};

bool isParameterSetType(std::uint32_t type)
{
    return type == hevc::VPS_NUT || type == hevc::SPS_NUT || type == hevc::PPS_NUT;
}

// Where the units of each sample go, read sample after sample.
class SampleReading {
public:
    explicit SampleReading(unsigned lengthSize) : lengthSize_(lengthSize) {}

    std::vector<ModelUnit> read(std::span<const std::uint8_t> sample)
    {
        const hevc::LengthPrefixedSplit split = hevc::splitLengthPrefixed(sample, lengthSize_);
        if (!split.complete) {
            return {};
        }
        units_.assign(split.nalUnits.size(), ModelUnit{});
        pictureOpen_ = false;
        runLost_ = false;
        changedSet_.reset();
        for (std::size_t index = 0; index < units_.size(); ++index) {
            const hevc::NalUnitSpan& span = split.nalUnits[index];
            units_[index].offset = span.offset;
            place(index, sample.subspan(static_cast<std::size_t>(span.offset), static_cast<std::size_t>(span.size)));
        }
        return units_;
    }

private:
    void place(std::size_t index, std::span<const std::uint8_t> nal)
    {
        const std::optional<hevc::NalUnitHeader> header = hevc::nalUnitHeaderFields(nal);
        if (!header || header->nuh_layer_id != 0) {
            return;
        }
        if (isParameterSetType(header->nal_unit_type)) {
            if (model_.takeParameterSet(nal) && !changedSet_) {
                changedSet_ = index;
            }
        } else if (hevc::isVcl(header->nal_unit_type) && hevc::firstSliceSegmentInPicFlag(nal).value_or(false)) {
            model_.beginPicture(nal);
            units_[index].placement.leftOut =
                hevc::parseNalUnitHeader(nal) ? SliceLeftOut::No : SliceLeftOut::OfLostPicture;
            pictureOpen_ = true;
            changedSet_.reset();
        } else if (hevc::isVcl(header->nal_unit_type)) {
            units_[index].placement.leftOut = pictureOpen_ ? placeOnPicture(model_.judgeLaterSlice(nal))
                                                           : placeBeforePicture(model_.judgeLaterSlice(nal));
        }
    }

    // FFmpeg decodes the sample's other slice segments into its picture, or refuses them itself.
    SliceLeftOut placeOnPicture(const Verdict& verdict)
    {
        if (verdict.setChanged && verdict.couldBeThePictures()) {
            markChangedSet();
            return leftOutWhenCutOff(verdict);
        }
        return verdict.pictureLost ? SliceLeftOut::OfLostPicture : SliceLeftOut::No;
    }

    // Slice segments of the picture of the sample before, behind a set that changed one it uses.
    SliceLeftOut placeBeforePicture(const Verdict& verdict)
    {
        if (verdict.setChanged && verdict.couldBeThePictures()) {
            markChangedSet();
        }
        const SliceLeftOut leftOut = runLost_ ? SliceLeftOut::OfLostPicture : leftOutWhenCutOff(verdict);
        runLost_ = leftOut == SliceLeftOut::OfLostPicture;
        return leftOut;
    }

    void markChangedSet()
    {
        if (changedSet_) {
            units_[*changedSet_].placement.changesPicturesParameterSet = true;
        }
    }

    unsigned lengthSize_;
    PlacementModel model_;
    std::vector<ModelUnit> units_;
    bool pictureOpen_ = false;
    // Whether a slice segment before the sample's first picture lost its picture.
    bool runLost_ = false;
    // The first parameter set in the sample that changed one its picture (or the picture of the
    // sample before) uses.
    std::optional<std::size_t> changedSet_;
};

void checkPlacements(const NalUnitsOfPacket& placed, const std::vector<ModelUnit>& expected)
{
    check(placed.size() == expected.size(), "the sample's units are the model's");
    for (std::size_t index = 0; index < placed.size(); ++index) {
        check(placed[index].begin == expected[index].offset, "each unit where the model reads it");
        check(placed[index].leftOut == expected[index].placement.leftOut,
              "each slice segment is left out as the model says");
        check(placed[index].changesPicturesParameterSet == expected[index].placement.changesPicturesParameterSet,
              "the parameter sets that changed a picture are marked as the model says");
    }
}

// The samples of one track, read as the reader reads a container's.
class SampleRun {
public:
    explicit SampleRun(unsigned lengthSize)
        : framing_{lengthSize}, model_(lengthSize), copies_(framing_), packet_(av_packet_alloc())
    {
        check(packet_ != nullptr, "a packet is allocated");
    }

    void take(std::span<const std::uint8_t> sample)
    {
        if (sample.empty() || av_new_packet(packet_.get(), static_cast<int>(sample.size())) < 0) {
            return;
        }
        std::memcpy(packet_->data, sample.data(), sample.size());
        NalUnitsOfPacket units = vexilo::ffmpeg::splitPacket(sample, framing_);
        placement_.placeSample(units, sample);
        checkPlacements(units, model_.read(sample));
        copies_.take(*packet_, units);
        av_packet_unref(packet_.get());
    }

    void finish() { copies_.finish(); }

private:
    NalFraming framing_;
    vexilo::ffmpeg::SlicePlacement placement_;
    SampleReading model_;
    DecoderCopies copies_;
    PacketPtr packet_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    const std::span<const std::uint8_t> input(data, size);
    SampleRun run(kLengthSizes[input[0] % kLengthSizes.size()]);
    for (std::size_t at = 1; at + kSampleSizeBytes <= input.size();) {
        const std::size_t sampleSize = (std::size_t{input[at]} << 8U) | input[at + 1];
        at += kSampleSizeBytes;
        const std::size_t taken = std::min(sampleSize, input.size() - at);
        run.take(input.subspan(at, taken));
        at += taken;
    }
    run.finish();
    return 0;
}
