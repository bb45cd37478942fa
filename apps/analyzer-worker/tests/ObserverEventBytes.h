/*
 * Builds observer events as raw byte buffers for tests, writing every field with memcpy at a fixed
 * offset rather than through the ABI structs. EventBytes owns a zeroed, 8-byte-aligned buffer and
 * fills the fields every kind shares (size, ABI version, kind, ordinal, display index, timestamps,
 * dimensions, picture type). Each free function starts an event of one kind and byte size and then
 * writes that kind's fields with chained put calls. header() then hands the buffer to code that
 * reads VexiloObserverEventHeader. Any field no call writes stays zero.
 */
#pragma once

// Observer events built byte by byte at the documented offsets, independent of the
// structs of the layout header, so that the tests also pin the layouts down.

#include "vexilo/hevc_observer/observer_abi.h"

#include <cstdint>
#include <cstring>
#include <cctype>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexilo::analyzer::testing {

// A GoogleTest parameter name from a case description.
inline std::string caseName(const char* description)
{
    std::string name;
    for (const char* c = description; *c != 0; ++c) {
        // The cast to unsigned char keeps isalnum defined for bytes above 127; every other
        // character becomes '_', so "two slices, wpp" gives "two_slices__wpp".
        name += std::isalnum(static_cast<unsigned char>(*c)) != 0 ? *c : '_';
    }
    return name;
}

class EventBytes {
public:
    // The buffer is rounded up to whole 64-bit words plus one spare word and zero-filled: size 120
    // gives 16 words, 128 bytes. The word type gives the alignment header() relies on. put does no
    // bounds check, so offset plus sizeof(T) must stay within this buffer.
    EventBytes(std::uint32_t kind, std::uint32_t size) : words_((size + 7) / 8 + 1, 0), size_(size)
    {
        put<std::uint32_t>(0, size);
        put<std::uint32_t>(4, VEXILO_OBSERVER_ABI_VERSION);
        put<std::uint32_t>(8, kind);
        // The display index starts at -1 and both timestamps at the int64 minimum, until
        // displayIndex and timestamps overwrite them.
        put<std::int64_t>(24, -1);
        put<std::int64_t>(32, std::numeric_limits<std::int64_t>::min());
        put<std::int64_t>(40, std::numeric_limits<std::int64_t>::min());
    }

    template <typename T>
    EventBytes& put(std::size_t offset, T value)
    {
        // memcpy writes at any offset without the alignment and aliasing rules that a typed store
        // through a cast pointer would have to meet.
        std::memcpy(bytes() + offset, &value, sizeof(T));
        return *this;
    }

    template <typename T>
    [[nodiscard]] T get(std::size_t offset) const
    {
        // Value-initialised so that a T larger than what was written still reads back defined
        // bytes.
        T value{};
        std::memcpy(&value, bytes() + offset, sizeof(T));
        return value;
    }

    // Setters for the shared header fields at offsets 16, 24, 32/40, 48/52 and 56; each returns
    // *this so the builders can chain them.
    EventBytes& ordinal(std::uint64_t value) { return put<std::uint64_t>(16, value); }
    EventBytes& displayIndex(std::int64_t value) { return put<std::int64_t>(24, value); }
    EventBytes& timestamps(std::int64_t pts, std::int64_t dts) { return put<std::int64_t>(32, pts).put<std::int64_t>(40, dts); }
    EventBytes& size(std::uint32_t width, std::uint32_t height) { return put<std::uint32_t>(48, width).put<std::uint32_t>(52, height); }
    EventBytes& pictureType(std::uint32_t value) { return put<std::uint32_t>(56, value); }

    // Keeps a copy of the SEI payload alive as long as the event, and points the event at it.
    EventBytes& payload(std::vector<std::uint8_t> bytes)
    {
        // The vector lives on the heap behind a shared pointer, so its data pointer stays valid
        // when the event is copied or returned by value, and copies share one payload. An empty
        // payload stores a null pointer at offset 96.
        payload_ = std::make_shared<std::vector<std::uint8_t>>(std::move(bytes));
        return put<const std::uint8_t*>(96, payload_->empty() ? nullptr : payload_->data());
    }

    // The pointer is only valid while this EventBytes lives; readers should take the event's
    // length from byteSize, not from the buffer's capacity.
    [[nodiscard]] const VexiloObserverEventHeader* header() const
    {
        return reinterpret_cast<const VexiloObserverEventHeader*>(words_.data());
    }
    [[nodiscard]] std::uint32_t byteSize() const { return size_; }

private:
    std::uint8_t* bytes() { return reinterpret_cast<std::uint8_t*>(words_.data()); }
    [[nodiscard]] const std::uint8_t* bytes() const { return reinterpret_cast<const std::uint8_t*>(words_.data()); }

    std::vector<std::uint64_t> words_;
    // The declared event size, also written at offset 0; it can be smaller than the buffer.
    std::uint32_t size_;
    std::shared_ptr<std::vector<std::uint8_t>> payload_;
};

// A 64-byte event holds only the shared header, so a marker differs from the defaults only in kind
// and ordinal.
inline EventBytes marker(std::uint32_t kind, std::uint64_t ordinal)
{
    return EventBytes(kind, 64).ordinal(ordinal);
}

// A NAL unit within a packet (`indexInPacket` 0 begins one, and its access unit).
inline EventBytes nalUnitEvent(std::uint64_t nalIdentity, std::int64_t byteOffset, std::uint32_t nalUnitType,
                               std::uint64_t ordinal = 0, std::uint32_t indexInPacket = 1)
{
    // The identity goes in twice: offset 112 gets it as given and offset 80 gets 0xABCD0000 plus
    // it, so identity 3 gives 0xABCD0003. Offset 108 is 1 only for a non-negative byte offset.
    EventBytes event(VEXILO_OBSERVER_EVENT_NAL_UNIT, 120);
    event.ordinal(ordinal)
        .put<std::int64_t>(64, byteOffset)
        .put<std::uint64_t>(72, 100)
        .put<std::uint64_t>(80, 0xABCD0000u + nalIdentity)
        .put<std::uint32_t>(88, indexInPacket)
        .put<std::uint32_t>(92, 4)
        .put<std::uint32_t>(96, nalUnitType)
        .put<std::uint32_t>(108, byteOffset >= 0 ? 1 : 0)
        .put<std::uint64_t>(112, nalIdentity);
    return event;
}

// kind 7, 8 or 9; parameterSetKind 1-3 follows the kind.
inline EventBytes parameterSetEvent(std::uint32_t kind, std::uint32_t parameterSetId, std::uint32_t width = 0,
                                    std::uint32_t height = 0, std::uint64_t contentHash = 0x1234)
{
    // Offset 76 gets kind - 6, so kinds 7, 8 and 9 give 1, 2 and 3. Offset 84 is all ones for a
    // VPS and 0 for the other two kinds; the remaining words are fixed constants.
    EventBytes event(kind, 1176);
    event.put<std::uint64_t>(64, contentHash)
        .put<std::uint32_t>(76, kind - 6)
        .put<std::uint32_t>(80, parameterSetId)
        .put<std::uint32_t>(84, kind == VEXILO_OBSERVER_EVENT_VPS ? 0xFFFFFFFFu : 0u)
        .put<std::uint32_t>(88, width)
        .put<std::uint32_t>(92, height)
        .put<std::uint32_t>(96, 1)
        .put<std::uint32_t>(100, 93)
        .put<std::uint32_t>(104, 1)
        .put<std::uint32_t>(108, 8)
        .put<std::uint32_t>(112, 8)
        .put<std::uint32_t>(116, 6)
        .put<std::uint32_t>(120, 1);
    return event;
}

inline EventBytes seiEvent(std::uint32_t payloadType, const std::vector<std::uint8_t>& payload,
                           std::uint64_t payloadHash = 0x77)
{
    // The payload length is written both as 64 bits at offset 64 and as 32 bits at 104. The
    // payload call comes last and writes its pointer into offsets 96 to 103, clear of the length
    // at 104; the vector is copied into the event, so the caller's vector need not outlive it.
    EventBytes event(VEXILO_OBSERVER_EVENT_SEI_MESSAGE, 112);
    event.put<std::uint64_t>(64, payload.size())
        .put<std::uint64_t>(72, payloadHash)
        .put<std::uint32_t>(84, payloadType)
        .put<std::uint32_t>(92, 1)
        .put<std::uint32_t>(104, static_cast<std::uint32_t>(payload.size()))
        .payload(payload);
    return event;
}

inline EventBytes sliceEvent(std::uint64_t nalIdentity, std::uint64_t sliceIdentity, std::uint64_t pictureIdentity,
                             std::uint32_t sliceSegmentAddress = 0)
{
    // Offset 124 is 1 only for segment address 0. The address is also written at 140 and 200, and
    // the picture identity is cut to 32 bits at 160. The puts touch disjoint bytes, so their order
    // does not matter.
    EventBytes event(VEXILO_OBSERVER_EVENT_SLICE_SEGMENT_HEADER, 216);
    event.put<std::uint64_t>(64, nalIdentity)
        .put<std::uint64_t>(72, sliceIdentity)
        .put<std::uint64_t>(80, pictureIdentity)
        .put<std::uint64_t>(88, 0x1FFFF)
        .put<std::uint64_t>(96, 0x3F)
        .put<std::uint32_t>(104, 1)
        .put<std::uint32_t>(124, sliceSegmentAddress == 0 ? 1 : 0)
        .put<std::uint32_t>(140, sliceSegmentAddress)
        .put<std::uint32_t>(144, 2)
        .put<std::uint32_t>(148, 2)
        .put<std::int32_t>(160, static_cast<std::int32_t>(pictureIdentity))
        .put<std::int32_t>(196, 30)
        .put<std::int32_t>(168, -1)
        .put<std::uint32_t>(176, 1)
        .put<std::uint32_t>(180, 1)
        .put<std::uint32_t>(200, sliceSegmentAddress);
    return event;
}

// Kinds 12, 13, 15 and 16 share their first fields; `index` goes to offset 80 (or 88
// for a DPB slot).
inline EventBytes sliceChildEvent(std::uint32_t kind, std::uint64_t sliceIdentity, std::uint64_t pictureIdentity,
                                  std::uint32_t index)
{
    // A DPB snapshot entry is 104 bytes and takes its index at 88 with fixed words at 96 and 100;
    // the other kinds are 112 bytes, take the index at 80 and fill 84 to 95.
    const std::uint32_t size = kind == VEXILO_OBSERVER_EVENT_DPB_SNAPSHOT_ENTRY ? 104 : 112;
    EventBytes event(kind, size);
    event.put<std::uint64_t>(64, sliceIdentity).put<std::uint64_t>(72, pictureIdentity);
    if (kind == VEXILO_OBSERVER_EVENT_DPB_SNAPSHOT_ENTRY) {
        event.put<std::uint32_t>(88, index).put<std::uint32_t>(96, 0x3).put<std::uint32_t>(100, 1);
    } else {
        event.put<std::uint32_t>(80, index).put<std::int32_t>(84, -1).put<std::int32_t>(88, 7).put<std::uint32_t>(92, 1);
    }
    return event;
}

inline EventBytes referenceListEvent(std::uint64_t sliceIdentity, std::uint64_t pictureIdentity, std::uint32_t list,
                                     std::uint32_t listIndex, std::uint64_t targetPictureId)
{
    // The target picture goes at 80, the list at 88 and the position within it at 92.
    EventBytes event(VEXILO_OBSERVER_EVENT_REFERENCE_LIST_ENTRY, 112);
    event.put<std::uint64_t>(64, sliceIdentity)
        .put<std::uint64_t>(72, pictureIdentity)
        .put<std::uint64_t>(80, targetPictureId)
        .put<std::uint32_t>(88, list)
        .put<std::uint32_t>(92, listIndex)
        .put<std::int32_t>(96, 0)
        .put<std::uint32_t>(104, 1);
    return event;
}

inline EventBytes pictureOutputEvent(std::uint64_t pictureIdentity, std::int64_t displayIndex,
                                     std::int64_t decodeIndex, std::uint32_t width = 64, std::uint32_t height = 64)
{
    EventBytes event(VEXILO_OBSERVER_EVENT_PICTURE_OUTPUT, 96);
    // Timestamps are derived from the indices: display index 2 and decode index 1 give pts 200,
    // dts 100, and 4 at offset 80.
    event.displayIndex(displayIndex).timestamps(displayIndex * 100, decodeIndex * 100).size(width, height).pictureType(1);
    event.put<std::uint64_t>(64, pictureIdentity).put<std::int64_t>(72, decodeIndex).put<std::int32_t>(80, 2 * static_cast<std::int32_t>(displayIndex));
    return event;
}

inline EventBytes ctuEvent(std::uint64_t sliceIdentity, std::uint64_t pictureIdentity, std::uint32_t ctuAddress,
                           std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height)
{
    // The CTU address is written at both 80 and 84.
    EventBytes event(VEXILO_OBSERVER_EVENT_CTU, 120);
    event.put<std::uint64_t>(64, sliceIdentity)
        .put<std::uint64_t>(72, pictureIdentity)
        .put<std::uint32_t>(80, ctuAddress)
        .put<std::uint32_t>(84, ctuAddress)
        .put<std::uint32_t>(92, x)
        .put<std::uint32_t>(96, y)
        .put<std::uint32_t>(100, width)
        .put<std::uint32_t>(104, height)
        .put<std::uint32_t>(108, 1);
    return event;
}

inline EventBytes cuEvent(std::uint64_t sliceIdentity, std::uint64_t pictureIdentity, std::uint32_t ctuAddress,
                          std::uint64_t cuIdentity, std::uint64_t parentCuIdentity, std::uint32_t x, std::uint32_t y,
                          std::uint32_t size)
{
    // The CU is square, with size at 132 and 136, and its identity cut to 32 bits is also written
    // at 120.
    EventBytes event(VEXILO_OBSERVER_EVENT_CU, 208);
    event.put<std::uint64_t>(64, sliceIdentity)
        .put<std::uint64_t>(72, pictureIdentity)
        .put<std::uint64_t>(80, cuIdentity)
        .put<std::uint64_t>(88, parentCuIdentity)
        .put<std::uint64_t>(104, 0x1FFE)
        .put<std::uint32_t>(112, ctuAddress)
        .put<std::uint32_t>(120, static_cast<std::uint32_t>(cuIdentity))
        .put<std::uint32_t>(124, x)
        .put<std::uint32_t>(128, y)
        .put<std::uint32_t>(132, size)
        .put<std::uint32_t>(136, size)
        .put<std::uint32_t>(152, 2)
        .put<std::uint32_t>(156, 1)
        .put<std::int32_t>(168, 30)
        .put<std::uint32_t>(172, 1)
        .put<std::int32_t>(180, 29)
        .put<std::int32_t>(184, 29)
        .put<std::int32_t>(196, 0);
    return event;
}

inline EventBytes puEvent(std::uint64_t sliceIdentity, std::uint64_t pictureIdentity, std::uint32_t ctuAddress,
                          std::uint64_t cuIdentity, std::uint32_t partIndex, std::uint32_t x, std::uint32_t y,
                          std::uint32_t size, std::int32_t refIdxL0)
{
    EventBytes event(VEXILO_OBSERVER_EVENT_PU, 240);
    // The shifts are done in unsigned int and then widened; bits 2, 3, 8, 9, 11, 15 and 17 give
    // 166668, and offset 88 gets 1 << 7, which is 128.
    const std::uint64_t maskB = (1u << 2) | (1u << 3) | (1u << 8) | (1u << 9) | (1u << 11) | (1u << 15) | (1u << 17);
    event.put<std::uint64_t>(64, sliceIdentity)
        .put<std::uint64_t>(72, pictureIdentity)
        .put<std::uint64_t>(80, cuIdentity)
        .put<std::uint64_t>(88, (1u << 7))
        .put<std::uint64_t>(96, maskB)
        .put<std::uint32_t>(104, ctuAddress)
        .put<std::uint32_t>(112, partIndex)
        .put<std::uint32_t>(116, 1)
        .put<std::uint32_t>(120, 1)
        .put<std::uint32_t>(124, x)
        .put<std::uint32_t>(128, y)
        .put<std::uint32_t>(132, size)
        .put<std::uint32_t>(136, size)
        .put<std::int32_t>(140, -1)
        .put<std::int32_t>(144, -1)
        .put<std::uint32_t>(156, 1)
        .put<std::int32_t>(160, refIdxL0)
        .put<std::int32_t>(164, -1)
        .put<std::int32_t>(168, 4)
        .put<std::int32_t>(172, -1)
        .put<std::int32_t>(192, 5)
        .put<std::int32_t>(196, -3)
        .put<std::int32_t>(208, 1)
        .put<std::int32_t>(212, 2)
        .put<std::uint32_t>(224, 1)
        .put<std::uint32_t>(232, 1);
    return event;
}

inline EventBytes tuEvent(std::uint64_t sliceIdentity, std::uint64_t pictureIdentity, std::uint32_t ctuAddress,
                          std::uint64_t cuIdentity, std::uint64_t tuIdentity, std::uint64_t parentTuIdentity,
                          std::uint32_t x, std::uint32_t y, std::uint32_t size)
{
    // The mask at 112 is bits 1, 3 and 18, that is 262154; as in cuEvent, the size goes in twice
    // and the identity is cut to 32 bits at 128.
    EventBytes event(VEXILO_OBSERVER_EVENT_TU, 264);
    event.put<std::uint64_t>(64, sliceIdentity)
        .put<std::uint64_t>(72, pictureIdentity)
        .put<std::uint64_t>(80, cuIdentity)
        .put<std::uint64_t>(88, tuIdentity)
        .put<std::uint64_t>(96, parentTuIdentity)
        .put<std::uint64_t>(112, (1u << 1) | (1u << 3) | (1u << 18))
        .put<std::uint32_t>(120, ctuAddress)
        .put<std::uint32_t>(128, static_cast<std::uint32_t>(tuIdentity))
        .put<std::uint32_t>(132, x)
        .put<std::uint32_t>(136, y)
        .put<std::uint32_t>(140, size)
        .put<std::uint32_t>(144, size)
        .put<std::uint32_t>(156, 1)
        .put<std::int32_t>(220, 31)
        .put<std::uint32_t>(252, 1);
    return event;
}

// Kind 23; `element` and `message` are cut to their fields.
inline EventBytes syntaxDiagnosticEvent(std::uint64_t nalIdentity, std::uint32_t nalUnitType, std::uint32_t outcome,
                                        std::string_view element, std::string_view message,
                                        std::optional<std::uint64_t> bitPosition)
{
    // Without a bit position, offset 72 holds 0 and the flag at 88 is 0, so a reader can tell an
    // absent position from position 0.
    EventBytes event(VEXILO_OBSERVER_EVENT_SYNTAX_DIAGNOSTIC, VEXILO_OBSERVER_MIN_SIZE_SYNTAX_DIAGNOSTIC);
    event.put<std::uint64_t>(64, nalIdentity)
        .put<std::uint64_t>(72, bitPosition.value_or(0))
        .put<std::uint32_t>(80, nalUnitType)
        .put<std::uint32_t>(84, outcome)
        .put<std::uint32_t>(88, bitPosition ? 1U : 0U);
    // At most one byte less than the field is copied, so the zeroed last byte keeps each text
    // NUL-terminated however long the input is; longer text is cut.
    for (std::size_t i = 0; i < element.size() && i + 1 < VEXILO_OBSERVER_DIAGNOSTIC_ELEMENT_BYTES; ++i) {
        event.put<char>(96 + i, element[i]);
    }
    for (std::size_t i = 0; i < message.size() && i + 1 < VEXILO_OBSERVER_DIAGNOSTIC_MESSAGE_BYTES; ++i) {
        event.put<char>(144 + i, message[i]);
    }
    return event;
}

inline EventBytes vpsLayerSetEvent(std::uint32_t vpsId, std::uint32_t layerSetIndex, std::uint32_t maxLayerId,
                                   std::uint64_t mask)
{
    // The layer mask comes first at 64, before the VPS id, set index and highest layer id.
    EventBytes event(VEXILO_OBSERVER_EVENT_VPS_LAYER_SET, 88);
    event.put<std::uint64_t>(64, mask)
        .put<std::uint32_t>(72, vpsId)
        .put<std::uint32_t>(76, layerSetIndex)
        .put<std::uint32_t>(80, maxLayerId);
    return event;
}

}  // namespace vexilo::analyzer::testing
