#include "builder/AccessUnits.h"

#include "vexilo/ffmpeg_handles/AccessUnitRule.h"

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

// Walks the NAL units in stream order and places them in the access units the stream's reader cut
// its packets into, and within a packet by the rule every reader of the stream follows.
class AccessUnitWalk {
public:
    AccessUnitWalk(analysis::StreamAnalysis& document, const NalUnitIds& packetStarts)
        : document_(document), packetStarts_(packetStarts)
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
        // A unit without a place in the stream before the first unit that has one is the
        // configuration record's (or made for one of its sets or messages).
        if (!placedAny_ && !nal.byteSpanReliable) {
            return;
        }
        placedAny_ = true;
        if (packetStarts_.contains(nal.id)) {
            endAccessUnitBefore(taken_);
            rule_.reset();
        }
        const analysis::SliceInfo* slice = sliceOf(nal);
        const ffmpeg::AccessUnitRole role =
            ffmpeg::accessUnitRoleOf(static_cast<std::uint8_t>(nal.nalUnitType.value_or(kUnknownType)),
                                     static_cast<std::uint8_t>(nal.layerId.value_or(0)),
                                     slice != nullptr && slice->firstSliceSegmentInPic.value_or(false));
        if (const ffmpeg::AccessUnitRule::Cut cut = rule_.take(role)) {
            endAccessUnitBefore(*cut);
        }
        units_.push_back({taken_++, &nal, slice});
    }

    // Units after the last slice segment belong to an access unit whose picture never came.
    void finish()
    {
        if (const ffmpeg::AccessUnitRule::Cut cut = rule_.finish()) {
            endAccessUnitBefore(*cut);
        }
        endAccessUnitBefore(taken_);
    }

private:
    // A NAL unit whose type the document does not know takes no part in placing the others.
    static constexpr std::uint32_t kUnknownType = 63;

    struct Unit {
        std::uint64_t index = 0;
        NalUnitInfo* nal = nullptr;
        const analysis::SliceInfo* slice = nullptr;
    };

    [[nodiscard]] const analysis::SliceInfo* sliceOf(const NalUnitInfo& nal) const
    {
        if (nal.kind != NalUnitKind::Slice) {
            return nullptr;
        }
        const auto found = sliceOfNal_.find(nal.id);
        return found == sliceOfNal_.end() ? nullptr : found->second;
    }

    // The units before `index` are one access unit: each takes the picture of its first slice
    // segment (a slice segment its own, where it has one).
    void endAccessUnitBefore(std::uint64_t index)
    {
        std::size_t end = 0;
        std::optional<std::uint64_t> picture;
        for (; end < units_.size() && units_[end].index < index; ++end) {
            if (!picture && units_[end].slice != nullptr) {
                picture = units_[end].slice->pictureId.value_or(analysis::kUndecodedPictureId);
            }
        }
        for (std::size_t unit = 0; unit < end; ++unit) {
            const Unit& placed = units_[unit];
            const std::uint64_t own = placed.slice != nullptr && placed.slice->pictureId
                                          ? *placed.slice->pictureId
                                          : picture.value_or(analysis::kUndecodedPictureId);
            if (!isParameterSet(placed.nal->kind)) {
                assign(*placed.nal, own);
            }
        }
        units_.erase(units_.begin(), units_.begin() + static_cast<std::ptrdiff_t>(end));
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
    const NalUnitIds& packetStarts_;
    std::unordered_map<StableId, const analysis::SliceInfo*, StableIdHash> sliceOfNal_;
    std::unordered_map<StableId, std::vector<std::size_t>, StableIdHash> messagesOfNal_;
    ffmpeg::AccessUnitRule rule_;
    std::uint64_t taken_ = 0;
    bool placedAny_ = false;
    // The units of the access unit being read (and those before a cut not yet made).
    std::vector<Unit> units_;
};

} // namespace

void linkNalUnitsToAccessUnits(analysis::StreamAnalysis& document, const NalUnitIds& packetStarts)
{
    AccessUnitWalk walk(document, packetStarts);
    for (NalUnitInfo& nal : document.nalUnits) {
        walk.take(nal);
    }
    walk.finish();
}

} // namespace vexilo::analyzer
