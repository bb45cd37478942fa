/*
 * The decoder observer interface shared by the HEVC syntax observer (which fills the
 * events) and the analyzer worker (which reads them). One definition of every record,
 * offset and bit, so that both sides cannot drift apart.
 *
 * Every multi-byte value is little-endian in the natural alignment of its width;
 * pointers are 64-bit. An event starts with the 64-byte header and is at least as long
 * as its kind's minimum size; each payload struct below has exactly that minimum size
 * and embeds the header as its first member. Readers copy an event into the struct of
 * its kind (after checking the size) rather than casting the pointer.
 *
 * Plain C: compiles as C11 and as C++.
 */
#ifndef VEXILO_HEVC_OBSERVER_OBSERVER_ABI_H
#define VEXILO_HEVC_OBSERVER_OBSERVER_ABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
/* C++ spells the compile-time check static_assert. Both it and C11's _Static_assert take a
   condition and a message literal, so one macro serves both languages. */
#define VEXILO_OBSERVER_STATIC_ASSERT(condition, message) static_assert(condition, message)
#else
/* The C11 keyword is used directly because in C static_assert is only a macro from assert.h, which
   this header does not include. */
#define VEXILO_OBSERVER_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#endif

/* The message is built by stringizing and literal concatenation.
   VEXILO_OBSERVER_CHECK_SIZE(VexiloObserverEventHeader, 64) fails with "VexiloObserverEventHeader
   must be 64 bytes". Every record below is pinned this way, so adding, removing or resizing a
   field stops the build instead of silently shifting the layout that both sides read. */
#define VEXILO_OBSERVER_CHECK_SIZE(type, bytes) \
    VEXILO_OBSERVER_STATIC_ASSERT(sizeof(type) == (bytes), #type " must be " #bytes " bytes")
/* offsetof comes from stddef.h, included above. Each use pins one field; when a field before it
   changes width, the build reports, for example, "VexiloObserverEventHeader.kind must sit at 8". */
#define VEXILO_OBSERVER_CHECK_OFFSET(type, field, offset) \
    VEXILO_OBSERVER_STATIC_ASSERT(offsetof(type, field) == (offset), #type "." #field " must sit at " #offset)

/* The callback, opaque and SEI payload pointers take 8 bytes each in the records. On a 32-bit
   target they would take 4 and move every later offset, so the build refuses such a target
   instead. */
VEXILO_OBSERVER_STATIC_ASSERT(sizeof(void*) == 8, "the observer records assume 64-bit pointers");

/* ---------------------------------------------------------------------------------- */
/* Versions, kinds, masks and results                                                  */
/* ---------------------------------------------------------------------------------- */

#define VEXILO_OBSERVER_ABI_VERSION 8u
/* Equals the size the registration record's own size check asserts. A caller stores it in the
   record's size field. */
#define VEXILO_OBSERVER_REGISTRATION_SIZE 32u
/* The header's size. Every payload field below lies at this offset or beyond. */
#define VEXILO_OBSERVER_EVENT_HEADER_SIZE 64u

/* These are the values of the header's kind field, running from 1 to 23 without a gap. Kind k is
   delivered when bit k-1 of the registration's eventMask is set. */
typedef enum VexiloObserverEventKind {
    /* Start and end markers carry the header alone, the 64 bytes of
       VEXILO_OBSERVER_MIN_SIZE_MARKER. */
    VEXILO_OBSERVER_EVENT_START_MARKER = 1,
    VEXILO_OBSERVER_EVENT_END_MARKER = 2,
    VEXILO_OBSERVER_EVENT_PICTURE_LIFECYCLE = 3,
    VEXILO_OBSERVER_EVENT_PICTURE_LIFECYCLE_UPDATE = 4,
    VEXILO_OBSERVER_EVENT_LIFECYCLE = 5,
    /* The fuzz target's note() reads this kind and keeps byteOffset under nalIdentity, but only
       when byteLocationKnown is non-zero. */
    VEXILO_OBSERVER_EVENT_NAL_UNIT = 6,
    /* Kinds 7, 8 and 9 share VexiloObserverParameterSetEvent and one minimum size. The payload's
       parameterSetKind tells the three apart as well. */
    VEXILO_OBSERVER_EVENT_VPS = 7,
    VEXILO_OBSERVER_EVENT_SPS = 8,
    VEXILO_OBSERVER_EVENT_PPS = 9,
    /* Its event points at payload bytes outside the record. The fuzz target's touchEvent reads
       them during the callback, the only time they are valid. */
    VEXILO_OBSERVER_EVENT_SEI_MESSAGE = 10,
    /* note() reads this kind and records pictureIdentity for each slice segment whose
       firstSliceSegmentInPic is zero. */
    VEXILO_OBSERVER_EVENT_SLICE_SEGMENT_HEADER = 11,
    /* Kinds 12 and 13 share VEXILO_OBSERVER_MIN_SIZE_RPS_ENTRY, though each has its own struct. */
    VEXILO_OBSERVER_EVENT_SHORT_TERM_RPS_ENTRY = 12,
    VEXILO_OBSERVER_EVENT_LONG_TERM_RPS_ENTRY = 13,
    VEXILO_OBSERVER_EVENT_REFERENCE_LIST_ENTRY = 14,
    VEXILO_OBSERVER_EVENT_DPB_SNAPSHOT_ENTRY = 15,
    /* The reference-state marker has its own minimum, equal in value to the RPS and reference-list
       minimums: all three are 112. */
    VEXILO_OBSERVER_EVENT_REFERENCE_STATE_MARKER = 16,
    VEXILO_OBSERVER_EVENT_PICTURE_OUTPUT = 17,
    /* Kinds 18 to 21 are the coding-block events. The stream-index mask leaves them out; the full
       mask includes them. */
    VEXILO_OBSERVER_EVENT_CTU = 18,
    VEXILO_OBSERVER_EVENT_CU = 19,
    VEXILO_OBSERVER_EVENT_PU = 20,
    VEXILO_OBSERVER_EVENT_TU = 21,
    /* The highest kind the full mask covers. Its bit, bit 21 (0x200000), is set in both the
       stream-index mask and the full mask. */
    VEXILO_OBSERVER_EVENT_VPS_LAYER_SET = 22,
    /* Bit 22 would select this kind, but neither predefined mask sets it; syntax diagnostics are
       delivered whatever the mask holds. */
    VEXILO_OBSERVER_EVENT_SYNTAX_DIAGNOSTIC = 23
} VexiloObserverEventKind;

/* Equals the highest kind because the kinds are numbered from 1 without gaps. */
#define VEXILO_OBSERVER_EVENT_KIND_COUNT 23u

/* Minimum byte size of an event of each kind (header included). Kinds above 23 pass
 * with the header alone. */
#define VEXILO_OBSERVER_MIN_SIZE_MARKER 64u
/* Each minimum equals the size its payload struct asserts below. For the NAL unit event that is
   120: 64 bytes of header and 56 bytes of fields. */
#define VEXILO_OBSERVER_MIN_SIZE_NAL_UNIT 120u
/* One minimum for kinds 7, 8 and 9: the 1176 bytes of VexiloObserverParameterSetEvent, the largest
   record in this header. */
#define VEXILO_OBSERVER_MIN_SIZE_PARAMETER_SET 1176u
/* 112 bytes, which includes the 8-byte payload pointer but not the bytes it points at. */
#define VEXILO_OBSERVER_MIN_SIZE_SEI_MESSAGE 112u
/* The 216 bytes VexiloObserverSliceEvent asserts. */
#define VEXILO_OBSERVER_MIN_SIZE_SLICE_SEGMENT_HEADER 216u
/* Shared by kinds 12 and 13; both RPS structs assert 112. */
#define VEXILO_OBSERVER_MIN_SIZE_RPS_ENTRY 112u
#define VEXILO_OBSERVER_MIN_SIZE_REFERENCE_LIST_ENTRY 112u
/* 104 bytes: the DPB entry ends on its status field at 100, with no trailing reserved word. */
#define VEXILO_OBSERVER_MIN_SIZE_DPB_SNAPSHOT_ENTRY 104u
#define VEXILO_OBSERVER_MIN_SIZE_REFERENCE_STATE_MARKER 112u
/* 96 bytes, the size of VexiloObserverPictureOutputEvent. */
#define VEXILO_OBSERVER_MIN_SIZE_PICTURE_OUTPUT 96u
#define VEXILO_OBSERVER_MIN_SIZE_CTU 120u
/* The CU, PU and TU minimums are 208, 240 and 264, the sizes their structs assert. */
#define VEXILO_OBSERVER_MIN_SIZE_CU 208u
#define VEXILO_OBSERVER_MIN_SIZE_PU 240u
#define VEXILO_OBSERVER_MIN_SIZE_TU 264u
#define VEXILO_OBSERVER_MIN_SIZE_VPS_LAYER_SET 88u
/* 96 bytes of fixed fields, then the 48-byte element array and the 128-byte message array: 272 in
   all. */
#define VEXILO_OBSERVER_MIN_SIZE_SYNTAX_DIAGNOSTIC 272u

/* Registration event mask: bit k-1 set = deliver events of kind k. Syntax diagnostics
 * (kind 23) are delivered whatever the mask says: an analysis always learns what the
 * observer refused. */
#define VEXILO_OBSERVER_EVENT_MASK_BIT(kind) (UINT64_C(1) << ((kind) - 1u))
/* Kinds 1-17 and 22: everything but the coding blocks ("stream_index"). */
#define VEXILO_OBSERVER_EVENT_MASK_STREAM_INDEX UINT64_C(0x21FFFF)
/* Kinds 1-22 ("picture_structure", "bounded_structure"). */
#define VEXILO_OBSERVER_EVENT_MASK_ALL UINT64_C(0x3FFFFF)

/* Callback results: the event was stored (or dropped and counted), or the collector
 * failed for good and the decoder may stop delivering. */
#define VEXILO_OBSERVER_RESULT_OK 0
/* Returned by a callback whose collector failed for good; after it the decoder may stop
   delivering. */
#define VEXILO_OBSERVER_RESULT_FATAL (-1)
/* Attach refused without calling the decoder (AVERROR(EINVAL)). */
#define VEXILO_OBSERVER_RESULT_INVALID_ARGUMENT (-22)

/* Header sentinels. */
#define VEXILO_OBSERVER_NO_DISPLAY_INDEX INT64_C(-1)
/* INT64_MIN, not -1, marks an absent pts or dts, so negative timestamps stay expressible. */
#define VEXILO_OBSERVER_NO_TIMESTAMP INT64_MIN
/* Stored where a parameter set refers to none, as in referencedParameterSetId. */
#define VEXILO_OBSERVER_NO_PARAMETER_SET_ID UINT32_C(0xFFFFFFFF)

/* Header pictureType. */
#define VEXILO_OBSERVER_PICTURE_TYPE_I 1u
/* pictureType runs I, P, B as 1, 2, 3; any other value means no type. */
#define VEXILO_OBSERVER_PICTURE_TYPE_P 2u
#define VEXILO_OBSERVER_PICTURE_TYPE_B 3u

/* Parameter-set kind at payload offset 76. */
#define VEXILO_OBSERVER_PARAMETER_SET_VPS 1u
/* The values of parameterSetKind. They follow the order of event kinds 7, 8 and 9. */
#define VEXILO_OBSERVER_PARAMETER_SET_SPS 2u
#define VEXILO_OBSERVER_PARAMETER_SET_PPS 3u

/* Slice types at offsets 144 and 148 (the syntax element's own coding). */
#define VEXILO_OBSERVER_SLICE_TYPE_B 0u
/* The slice_type syntax element's own values, used by signaledSliceType and sliceType at offsets
   144 and 148. */
#define VEXILO_OBSERVER_SLICE_TYPE_P 1u
#define VEXILO_OBSERVER_SLICE_TYPE_I 2u

/* Reference-list entry list at offset 88. */
#define VEXILO_OBSERVER_LIST_L0 0u
/* Values of the list field at offset 88 of the reference-list entry, shared with the L0 and L1
   pairs of the PU record. */
#define VEXILO_OBSERVER_LIST_L1 1u

/* SEI payload bytes carried by the worker's normalised copy. */
#define VEXILO_OBSERVER_SEI_PAYLOAD_COPY_LIMIT 256u

/* ---------------------------------------------------------------------------------- */
/* Event header (first 64 bytes of every event)                                        */
/* ---------------------------------------------------------------------------------- */

typedef struct VexiloObserverEventHeader {
    /* Covers the header and the payload. A reader checks it against the minimum for its kind
       before copying. The fuzz target's readWhole copies exactly this many bytes, in chunks of at
       most 4096. */
    uint32_t size;          /* byte size of the whole event */
    /* Stamped into every event, just as the registration carries it. */
    uint32_t abiVersion;    /* VEXILO_OBSERVER_ABI_VERSION */
    /* A VexiloObserverEventKind value. Kinds above 23 are accepted with the header alone. */
    uint32_t kind;          /* VexiloObserverEventKind */
    /* Brings the first four 32-bit words to 16 bytes, so that ordinal starts on an 8-byte
       boundary. */
    uint32_t reserved12;    /* not read by the worker */
    uint64_t ordinal;       /* running number; NAL key when the byte location is absent */
    /* Set to VEXILO_OBSERVER_NO_DISPLAY_INDEX when the event belongs to no displayed picture. */
    int64_t displayIndex;   /* -1 = none */
    /* VEXILO_OBSERVER_NO_TIMESTAMP marks an absent pts, and likewise an absent dts. */
    int64_t pts;            /* INT64_MIN = absent */
    int64_t dts;            /* INT64_MIN = absent */
    /* Parameter-set events carry their own coded width and height at 88 and 92, which take the
       place of these two fields. */
    uint32_t width;         /* luma samples, 0 = absent */
    uint32_t height;        /* luma samples, 0 = absent */
    uint32_t pictureType;   /* 1 I, 2 P, 3 B, other = none */
    /* Pads the header to exactly 64 bytes, a multiple of 8, so that each payload's 64-bit first
       field is aligned. */
    uint32_t headerReserved;
} VexiloObserverEventHeader;

/* Pins the header at 64 bytes, the value of both VEXILO_OBSERVER_EVENT_HEADER_SIZE and the marker
   minimum. */
VEXILO_OBSERVER_CHECK_SIZE(VexiloObserverEventHeader, 64);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverEventHeader, abiVersion, 4);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverEventHeader, kind, 8);
/* 16 is four 32-bit words. The 64-bit fields then follow at 16, 24, 32 and 40. */
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverEventHeader, ordinal, 16);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverEventHeader, displayIndex, 24);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverEventHeader, pts, 32);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverEventHeader, dts, 40);
/* width, height, pictureType and headerReserved fill bytes 48 to 64. */
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverEventHeader, width, 48);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverEventHeader, height, 52);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverEventHeader, pictureType, 56);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverEventHeader, headerReserved, 60);

/* ---------------------------------------------------------------------------------- */
/* Registration                                                                        */
/* ---------------------------------------------------------------------------------- */

/* Called once per event, on the thread that makes the feed call (observer_feed.h) and from
 * inside that call; the deliveries of one registration never overlap, those of registrations
 * on different codec contexts may run at once. The event is valid only during the call. The second argument is reserved (pass 0). Returns
 * VEXILO_OBSERVER_RESULT_OK or VEXILO_OBSERVER_RESULT_FATAL. */
typedef int (*VexiloObserverCallback)(void* opaque, uint64_t flags,
                                      const VexiloObserverEventHeader* event);

/* A caller fills this record and passes it to av_vexilo_set_observer, which copies it. The
   caller's record need not outlive that call. */
typedef struct VexiloObserverRegistration {
    /* Set to VEXILO_OBSERVER_REGISTRATION_SIZE, 32. */
    uint32_t size;       /* VEXILO_OBSERVER_REGISTRATION_SIZE */
    uint32_t abiVersion; /* VEXILO_OBSERVER_ABI_VERSION */
    /* One bit per kind: VEXILO_OBSERVER_EVENT_MASK_ALL selects kinds 1 to 22. Diagnostics need no
       bit. */
    uint64_t eventMask;  /* VEXILO_OBSERVER_EVENT_MASK_BIT(kind) per delivered kind */
    /* At offset 16, 8-aligned after the two 32-bit words and the 64-bit mask. */
    VexiloObserverCallback callback;
    /* Passed back unchanged as the callback's first argument. The fuzz target passes its Delivered
       record here and casts it back in touchEvent. */
    void* opaque;
} VexiloObserverRegistration;

/* 4 + 4 + 8 + 8 + 8 = 32. The two pointer fields depend on the 64-bit pointer check above. */
VEXILO_OBSERVER_CHECK_SIZE(VexiloObserverRegistration, 32);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverRegistration, abiVersion, 4);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverRegistration, eventMask, 8);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverRegistration, callback, 16);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverRegistration, opaque, 24);

/* Declared here rather than included, so this header builds without FFmpeg's headers. The
   functions below take only a pointer to it. */
struct AVCodecContext;

/* Installs the observer on a decoder context before avcodec_open2; the record is
 * copied. Negative = failure. */
int av_vexilo_set_observer(struct AVCodecContext* context,
                           const VexiloObserverRegistration* registration);

/* Removes the observer; no callback runs once this has returned. Negative = failure. */
int av_vexilo_clear_observer(struct AVCodecContext* context);

/* ---------------------------------------------------------------------------------- */
/* Kind 6: NAL unit                                                                    */
/* ---------------------------------------------------------------------------------- */

typedef struct VexiloObserverNalUnitEvent {
    /* Every payload struct embeds the header first, so its own fields start at 64. */
    VexiloObserverEventHeader header;
    /* Meaningful only when byteLocationKnown is non-zero, which note() checks before storing it. */
    int64_t byteOffset; /* in the input; -1 = absent */
    uint64_t byteSize;
    uint64_t contentHash;
    uint32_t indexInPacket; /* position among the NAL units of its packet or configuration record */
    uint32_t startCodeLength; /* 3 or 4 */
    uint32_t nalUnitType;
    /* layerId and temporalId are stored in 32 bits, but only their low byte carries the value. */
    uint32_t layerId;    /* low byte used */
    uint32_t temporalId; /* low byte used */
    /* Gates byteOffset. When it is zero, the header's ordinal serves as the NAL key instead. */
    uint32_t byteLocationKnown; /* non-zero = byteOffset is valid */
    /* Slice and diagnostic events carry a nalIdentity too. The fuzz target joins a slice event to
       its NAL unit's byte offset through this value, reversing nalUnitOffsets into an
       offset-to-identity map. */
    uint64_t nalIdentity; /* non-zero; later events of the thread inherit it */
} VexiloObserverNalUnitEvent;

/* 64 + 3×8 + 6×4 + 8 = 120, with nalIdentity at 112 on an 8-byte boundary. */
VEXILO_OBSERVER_CHECK_SIZE(VexiloObserverNalUnitEvent, 120);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverNalUnitEvent, byteOffset, 64);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverNalUnitEvent, byteSize, 72);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverNalUnitEvent, contentHash, 80);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverNalUnitEvent, indexInPacket, 88);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverNalUnitEvent, startCodeLength, 92);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverNalUnitEvent, nalUnitType, 96);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverNalUnitEvent, layerId, 100);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverNalUnitEvent, temporalId, 104);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverNalUnitEvent, byteLocationKnown, 108);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverNalUnitEvent, nalIdentity, 112);

/* ---------------------------------------------------------------------------------- */
/* Kinds 7, 8, 9: VPS, SPS, PPS (one layout; fields of the other kinds are zero)        */
/* ---------------------------------------------------------------------------------- */

#define VEXILO_OBSERVER_MAX_SUB_LAYERS 7
/* Sizes both window-offset arrays, 16 bytes each: the conformance window at 616 to 632 and the
   default display window at 836 to 852. */
#define VEXILO_OBSERVER_WINDOW_OFFSET_COUNT 4 /* left, right, top, bottom */
/* 32 entries of ltRefPicPocLsbSps: 128 bytes, from 636 to 764. */
#define VEXILO_OBSERVER_MAX_LONG_TERM_REF_PICS_SPS 32
/* 20 column widths of 4 bytes: 924 to 1004. Changing any of these counts moves every later field,
   and the offset checks below then fail to compile. */
#define VEXILO_OBSERVER_MAX_TILE_COLUMNS 20
/* 22 row heights of 4 bytes: 1004 to 1092. */
#define VEXILO_OBSERVER_MAX_TILE_ROWS 22
/* Sizes both chroma QP offset lists, 24 bytes each, at 1120 and 1144. */
#define VEXILO_OBSERVER_MAX_CHROMA_QP_OFFSET_LIST 6

/* Bit word at offset 136. */
#define VEXILO_OBSERVER_PS_TEMPORAL_ID_NESTING (1u << 0)
/* Bits of the 32-bit flags word at offset 136. One layout serves all three kinds, so a bit that
   the event's kind does not carry stays zero. */
#define VEXILO_OBSERVER_PS_TILES_ENABLED (1u << 1)
#define VEXILO_OBSERVER_PS_ENTROPY_CODING_SYNC_ENABLED (1u << 2)
#define VEXILO_OBSERVER_PS_SAMPLE_ADAPTIVE_OFFSET_ENABLED (1u << 3)
#define VEXILO_OBSERVER_PS_TEMPORAL_MVP_ENABLED (1u << 4)
#define VEXILO_OBSERVER_PS_DEPENDENT_SLICE_SEGMENTS_ENABLED (1u << 5)
#define VEXILO_OBSERVER_PS_OUTPUT_FLAG_PRESENT (1u << 6)
#define VEXILO_OBSERVER_PS_VPS_BASE_LAYER_INTERNAL (1u << 7)
#define VEXILO_OBSERVER_PS_VPS_BASE_LAYER_AVAILABLE (1u << 8)

/* Constraint flag bits (general at 280/284, per sub-layer at 408/436). */
#define VEXILO_OBSERVER_PTL_PROGRESSIVE_SOURCE (1u << 0)
/* These bits fill two words. generalConstraintFlags holds each flag's value and
   generalConstraintPresence says which flags were signaled, so a zero in the first reads as 0 only
   where the second has that bit set. The sub-layer arrays at 408 and 436 pair the same way, one
   entry per sub-layer. */
#define VEXILO_OBSERVER_PTL_INTERLACED_SOURCE (1u << 1)
#define VEXILO_OBSERVER_PTL_NON_PACKED_CONSTRAINT (1u << 2)
#define VEXILO_OBSERVER_PTL_FRAME_ONLY_CONSTRAINT (1u << 3)
#define VEXILO_OBSERVER_PTL_MAX_12BIT_CONSTRAINT (1u << 4)
#define VEXILO_OBSERVER_PTL_MAX_10BIT_CONSTRAINT (1u << 5)
#define VEXILO_OBSERVER_PTL_MAX_8BIT_CONSTRAINT (1u << 6)
#define VEXILO_OBSERVER_PTL_MAX_422CHROMA_CONSTRAINT (1u << 7)
#define VEXILO_OBSERVER_PTL_MAX_420CHROMA_CONSTRAINT (1u << 8)
#define VEXILO_OBSERVER_PTL_MAX_MONOCHROME_CONSTRAINT (1u << 9)
#define VEXILO_OBSERVER_PTL_INTRA_CONSTRAINT (1u << 10)
#define VEXILO_OBSERVER_PTL_ONE_PICTURE_ONLY_CONSTRAINT (1u << 11)
#define VEXILO_OBSERVER_PTL_LOWER_BIT_RATE_CONSTRAINT (1u << 12)
#define VEXILO_OBSERVER_PTL_MAX_14BIT_CONSTRAINT (1u << 13)
/* Bit 14 is the highest. All 15 bits fit the 32-bit words that hold them. */
#define VEXILO_OBSERVER_PTL_INBLD (1u << 14)

/* SPS flag word at offset 496. Bits 7 and 9 carry the two SPS flags that sit between
 * their neighbours in syntax order. */
#define VEXILO_OBSERVER_SPS_SEPARATE_COLOUR_PLANE (UINT64_C(1) << 0)
/* Bits of the 64-bit spsFlags at 496. UINT64_C keeps each shift in 64-bit arithmetic, though only
   bits 0 to 24 are defined. */
#define VEXILO_OBSERVER_SPS_CONFORMANCE_WINDOW (UINT64_C(1) << 1)
#define VEXILO_OBSERVER_SPS_SUB_LAYER_ORDERING_INFO_PRESENT (UINT64_C(1) << 2)
#define VEXILO_OBSERVER_SPS_SCALING_LIST_ENABLED (UINT64_C(1) << 3)
#define VEXILO_OBSERVER_SPS_SCALING_LIST_DATA_PRESENT (UINT64_C(1) << 4)
#define VEXILO_OBSERVER_SPS_AMP_ENABLED (UINT64_C(1) << 5)
#define VEXILO_OBSERVER_SPS_LONG_TERM_REF_PICS_PRESENT (UINT64_C(1) << 6)
#define VEXILO_OBSERVER_SPS_PCM_ENABLED (UINT64_C(1) << 7)
#define VEXILO_OBSERVER_SPS_PCM_LOOP_FILTER_DISABLED (UINT64_C(1) << 8)
#define VEXILO_OBSERVER_SPS_STRONG_INTRA_SMOOTHING_ENABLED (UINT64_C(1) << 9)
#define VEXILO_OBSERVER_SPS_VUI_PARAMETERS_PRESENT (UINT64_C(1) << 10)
#define VEXILO_OBSERVER_SPS_EXTENSION_PRESENT (UINT64_C(1) << 11)
#define VEXILO_OBSERVER_SPS_RANGE_EXTENSION (UINT64_C(1) << 12)
#define VEXILO_OBSERVER_SPS_MULTILAYER_EXTENSION (UINT64_C(1) << 13)
#define VEXILO_OBSERVER_SPS_3D_EXTENSION (UINT64_C(1) << 14)
#define VEXILO_OBSERVER_SPS_SCC_EXTENSION (UINT64_C(1) << 15)
#define VEXILO_OBSERVER_SPS_TRANSFORM_SKIP_ROTATION_ENABLED (UINT64_C(1) << 16)
#define VEXILO_OBSERVER_SPS_TRANSFORM_SKIP_CONTEXT_ENABLED (UINT64_C(1) << 17)
#define VEXILO_OBSERVER_SPS_IMPLICIT_RDPCM_ENABLED (UINT64_C(1) << 18)
#define VEXILO_OBSERVER_SPS_EXPLICIT_RDPCM_ENABLED (UINT64_C(1) << 19)
#define VEXILO_OBSERVER_SPS_EXTENDED_PRECISION_PROCESSING (UINT64_C(1) << 20)
#define VEXILO_OBSERVER_SPS_INTRA_SMOOTHING_DISABLED (UINT64_C(1) << 21)
#define VEXILO_OBSERVER_SPS_HIGH_PRECISION_OFFSETS_ENABLED (UINT64_C(1) << 22)
#define VEXILO_OBSERVER_SPS_PERSISTENT_RICE_ADAPTATION_ENABLED (UINT64_C(1) << 23)
#define VEXILO_OBSERVER_SPS_CABAC_BYPASS_ALIGNMENT_ENABLED (UINT64_C(1) << 24)

/* VUI flag word at offset 792. */
#define VEXILO_OBSERVER_VUI_ASPECT_RATIO_INFO_PRESENT (UINT64_C(1) << 0)
/* Bits of the 64-bit vuiFlags at 792. Bits 0 to 21 are in use, counting the HRD flags below. */
#define VEXILO_OBSERVER_VUI_OVERSCAN_INFO_PRESENT (UINT64_C(1) << 1)
#define VEXILO_OBSERVER_VUI_OVERSCAN_APPROPRIATE (UINT64_C(1) << 2)
#define VEXILO_OBSERVER_VUI_VIDEO_SIGNAL_TYPE_PRESENT (UINT64_C(1) << 3)
#define VEXILO_OBSERVER_VUI_VIDEO_FULL_RANGE (UINT64_C(1) << 4)
#define VEXILO_OBSERVER_VUI_COLOUR_DESCRIPTION_PRESENT (UINT64_C(1) << 5)
#define VEXILO_OBSERVER_VUI_CHROMA_LOC_INFO_PRESENT (UINT64_C(1) << 6)
#define VEXILO_OBSERVER_VUI_NEUTRAL_CHROMA_INDICATION (UINT64_C(1) << 7)
#define VEXILO_OBSERVER_VUI_FIELD_SEQ (UINT64_C(1) << 8)
#define VEXILO_OBSERVER_VUI_FRAME_FIELD_INFO_PRESENT (UINT64_C(1) << 9)
#define VEXILO_OBSERVER_VUI_DEFAULT_DISPLAY_WINDOW (UINT64_C(1) << 10)
#define VEXILO_OBSERVER_VUI_TIMING_INFO_PRESENT (UINT64_C(1) << 11)
#define VEXILO_OBSERVER_VUI_POC_PROPORTIONAL_TO_TIMING (UINT64_C(1) << 12)
#define VEXILO_OBSERVER_VUI_HRD_PARAMETERS_PRESENT (UINT64_C(1) << 13)
#define VEXILO_OBSERVER_VUI_BITSTREAM_RESTRICTION (UINT64_C(1) << 14)
#define VEXILO_OBSERVER_VUI_TILES_FIXED_STRUCTURE (UINT64_C(1) << 15)
#define VEXILO_OBSERVER_VUI_MOTION_VECTORS_OVER_PIC_BOUNDARIES (UINT64_C(1) << 16)
#define VEXILO_OBSERVER_VUI_RESTRICTED_REF_PIC_LISTS (UINT64_C(1) << 17)
/* The flags of the VUI's hrd_parameters(), set only with VEXILO_OBSERVER_VUI_HRD_PARAMETERS_PRESENT. */
#define VEXILO_OBSERVER_VUI_NAL_HRD_PARAMETERS_PRESENT (UINT64_C(1) << 18)
/* Bits 18 to 21 stay zero unless bit 13, VEXILO_OBSERVER_VUI_HRD_PARAMETERS_PRESENT, is set. */
#define VEXILO_OBSERVER_VUI_VCL_HRD_PARAMETERS_PRESENT (UINT64_C(1) << 19)
#define VEXILO_OBSERVER_VUI_SUB_PIC_HRD_PARAMS_PRESENT (UINT64_C(1) << 20)
#define VEXILO_OBSERVER_VUI_SUB_PIC_CPB_PARAMS_IN_PIC_TIMING_SEI (UINT64_C(1) << 21)

/* The lengths the VUI's hrd_parameters() give the fields of the buffering period, picture timing
 * and decoding unit information SEI, each a syntax value (a length less one, 0 to 31) of five
 * bits in the word at offset 788, at the shift named here. */
#define VEXILO_OBSERVER_HRD_LENGTH_BITS 5u
/* The field at shift s reads as (hrdLengthsMinus1 >> s) & 31, and the length is that value plus
   one. A field of 23 means 24-bit fields, 0 means 1 bit, and 31 means 32 bits. */
#define VEXILO_OBSERVER_HRD_INITIAL_CPB_REMOVAL_DELAY_LENGTH_SHIFT 0u
#define VEXILO_OBSERVER_HRD_AU_CPB_REMOVAL_DELAY_LENGTH_SHIFT 5u
#define VEXILO_OBSERVER_HRD_DPB_OUTPUT_DELAY_LENGTH_SHIFT 10u
#define VEXILO_OBSERVER_HRD_DU_CPB_REMOVAL_DELAY_INCREMENT_LENGTH_SHIFT 15u
/* The five fields at shifts 0 to 20 take bits 0 to 24 of the 32-bit word. No field here uses bits
   25 to 31. */
#define VEXILO_OBSERVER_HRD_DPB_OUTPUT_DELAY_DU_LENGTH_SHIFT 20u

/* PPS flag word at offset 888. */
#define VEXILO_OBSERVER_PPS_SIGN_DATA_HIDING_ENABLED (UINT64_C(1) << 0)
/* Bits of the 64-bit ppsFlags at 888; bits 0 to 24 are in use. */
#define VEXILO_OBSERVER_PPS_CABAC_INIT_PRESENT (UINT64_C(1) << 1)
#define VEXILO_OBSERVER_PPS_CONSTRAINED_INTRA_PRED (UINT64_C(1) << 2)
#define VEXILO_OBSERVER_PPS_TRANSFORM_SKIP_ENABLED (UINT64_C(1) << 3)
#define VEXILO_OBSERVER_PPS_CU_QP_DELTA_ENABLED (UINT64_C(1) << 4)
#define VEXILO_OBSERVER_PPS_SLICE_CHROMA_QP_OFFSETS_PRESENT (UINT64_C(1) << 5)
#define VEXILO_OBSERVER_PPS_WEIGHTED_PRED (UINT64_C(1) << 6)
#define VEXILO_OBSERVER_PPS_WEIGHTED_BIPRED (UINT64_C(1) << 7)
#define VEXILO_OBSERVER_PPS_TRANSQUANT_BYPASS_ENABLED (UINT64_C(1) << 8)
#define VEXILO_OBSERVER_PPS_UNIFORM_SPACING (UINT64_C(1) << 9)
#define VEXILO_OBSERVER_PPS_LOOP_FILTER_ACROSS_TILES_ENABLED (UINT64_C(1) << 10)
#define VEXILO_OBSERVER_PPS_LOOP_FILTER_ACROSS_SLICES_ENABLED (UINT64_C(1) << 11)
#define VEXILO_OBSERVER_PPS_DEBLOCKING_FILTER_CONTROL_PRESENT (UINT64_C(1) << 12)
#define VEXILO_OBSERVER_PPS_DEBLOCKING_FILTER_OVERRIDE_ENABLED (UINT64_C(1) << 13)
#define VEXILO_OBSERVER_PPS_DEBLOCKING_FILTER_DISABLED (UINT64_C(1) << 14)
#define VEXILO_OBSERVER_PPS_SCALING_LIST_DATA_PRESENT (UINT64_C(1) << 15)
#define VEXILO_OBSERVER_PPS_LISTS_MODIFICATION_PRESENT (UINT64_C(1) << 16)
#define VEXILO_OBSERVER_PPS_SLICE_SEGMENT_HEADER_EXTENSION_PRESENT (UINT64_C(1) << 17)
#define VEXILO_OBSERVER_PPS_EXTENSION_PRESENT (UINT64_C(1) << 18)
#define VEXILO_OBSERVER_PPS_RANGE_EXTENSION (UINT64_C(1) << 19)
#define VEXILO_OBSERVER_PPS_MULTILAYER_EXTENSION (UINT64_C(1) << 20)
#define VEXILO_OBSERVER_PPS_3D_EXTENSION (UINT64_C(1) << 21)
#define VEXILO_OBSERVER_PPS_SCC_EXTENSION (UINT64_C(1) << 22)
#define VEXILO_OBSERVER_PPS_CROSS_COMPONENT_PREDICTION_ENABLED (UINT64_C(1) << 23)
#define VEXILO_OBSERVER_PPS_CHROMA_QP_OFFSET_LIST_ENABLED (UINT64_C(1) << 24)

/* One layout for VPS, SPS and PPS events. A reader goes by parameterSetKind at 76, since the
   fields of the other two kinds are zero. */
typedef struct VexiloObserverParameterSetEvent {
    VexiloObserverEventHeader header;
    /* At 64, directly after the header and 8-aligned. */
    uint64_t contentHash;
    /* Fills 72 to 76, keeping the 32-bit fields from 76 on their checked offsets. */
    uint32_t reserved72;
    /* One of VEXILO_OBSERVER_PARAMETER_SET_VPS, _SPS or _PPS. */
    uint32_t parameterSetKind; /* 1 VPS, 2 SPS, 3 PPS */
    uint32_t parameterSetId;
    /* VEXILO_OBSERVER_NO_PARAMETER_SET_ID when the set names none. */
    uint32_t referencedParameterSetId; /* 0xFFFFFFFF = none */
    uint32_t width;  /* coded picture width; replaces the header width */
    uint32_t height; /* replaces the header height */
    uint32_t profileIdc; /* general_profile_idc */
    uint32_t levelIdc;   /* general_level_idc */
    uint32_t chromaFormatIdc;
    uint32_t bitDepthLuma;
    uint32_t bitDepthChroma;
    uint32_t log2CtuSize;
    /* The per-sub-layer arrays below hold VEXILO_OBSERVER_MAX_SUB_LAYERS entries, seven each. */
    uint32_t maxSubLayers;
    uint32_t numShortTermRefPicSets; /* SPS */
    uint32_t numTileColumns;         /* PPS */
    uint32_t numTileRows;            /* PPS */
    /* Holds the VEXILO_OBSERVER_PS_* bits; it sits at offset 136. */
    uint32_t flags;                  /* VEXILO_OBSERVER_PS_* */
    /* VPS */
    uint32_t vpsLayerCount;
    uint32_t vpsSubLayerOrderingInfoPresent;
    /* Storing the value plus one lets 0 stand for no entry: a stored 5 is a syntax value of 4.
       Seven 4-byte entries span 148 to 176. */
    uint32_t vpsMaxDecPicBufferingPlus1[VEXILO_OBSERVER_MAX_SUB_LAYERS]; /* 0 = no entry */
    /* 176 = 148 + 28. Each seven-entry array moves the next field by 28 bytes. */
    uint32_t vpsMaxNumReorderPics[VEXILO_OBSERVER_MAX_SUB_LAYERS];
    /* 204 to 232, after which vpsMaxLayerId follows. */
    uint32_t vpsMaxLatencyIncreasePlus1[VEXILO_OBSERVER_MAX_SUB_LAYERS];
    uint32_t vpsMaxLayerId;
    uint32_t vpsNumLayerSets;
    uint32_t vpsTimingInfoPresent;
    uint32_t vpsNumUnitsInTick;
    uint32_t vpsTimeScale;
    uint32_t vpsPocProportionalToTiming;
    uint32_t vpsNumTicksPocDiffOneMinus1;
    uint32_t vpsNumHrdParameters;
    uint32_t vpsExtension;
    /* profile, tier and level */
    uint32_t generalProfileSpace;
    uint32_t generalTierFlag;
    uint32_t generalProfileCompatibilityFlags; /* bit j = flag j */
    uint32_t generalConstraintFlags;           /* VEXILO_OBSERVER_PTL_* values */
    uint32_t generalConstraintPresence;        /* VEXILO_OBSERVER_PTL_* signaled */
    uint32_t subLayerProfilePresentMask;       /* bit i = sub-layer i */
    uint32_t subLayerLevelPresentMask;
    /* The seven-entry sub-layer arrays run back to back from 296 in steps of 28 (296, 324, 352,
       380, 408, 436, 464), and the last one ends at 492. */
    uint32_t subLayerProfileSpace[VEXILO_OBSERVER_MAX_SUB_LAYERS];
    uint32_t subLayerTierFlag[VEXILO_OBSERVER_MAX_SUB_LAYERS];
    uint32_t subLayerProfileIdc[VEXILO_OBSERVER_MAX_SUB_LAYERS];
    uint32_t subLayerProfileCompatibilityFlags[VEXILO_OBSERVER_MAX_SUB_LAYERS];
    uint32_t subLayerConstraintFlags[VEXILO_OBSERVER_MAX_SUB_LAYERS];
    uint32_t subLayerConstraintPresence[VEXILO_OBSERVER_MAX_SUB_LAYERS];
    uint32_t subLayerLevelIdc[VEXILO_OBSERVER_MAX_SUB_LAYERS];
    /* Pads 492 to 496 so that the 64-bit spsFlags lies 8-aligned. Natural alignment would
       otherwise insert the same 4 bytes unnamed. */
    uint32_t reserved492;
    /* SPS */
    uint64_t spsFlags; /* VEXILO_OBSERVER_SPS_* */
    /* A syntax value of 0 is stored as 4, which means picture order count LSBs wrap at 2 to the
       4th, that is 16. */
    uint32_t log2MaxPicOrderCntLsb; /* syntax value plus 4 */
    /* 508 to 536. The reorder array follows at 536 to 564 and the latency array at 564 to 592. */
    uint32_t spsMaxDecPicBufferingPlus1[VEXILO_OBSERVER_MAX_SUB_LAYERS];
    uint32_t spsMaxNumReorderPics[VEXILO_OBSERVER_MAX_SUB_LAYERS];
    uint32_t spsMaxLatencyIncreasePlus1[VEXILO_OBSERVER_MAX_SUB_LAYERS];
    /* A syntax value of 0 reads as 3, an 8-sample minimum coding block. */
    uint32_t log2MinLumaCodingBlockSize;  /* syntax value plus 3 */
    uint32_t log2DiffMaxMinLumaCodingBlockSize;
    /* A syntax value of 0 reads as 2, a 4-sample minimum transform block. */
    uint32_t log2MinLumaTransformBlockSize; /* syntax value plus 2 */
    uint32_t log2DiffMaxMinLumaTransformBlockSize;
    uint32_t maxTransformHierarchyDepthInter;
    uint32_t maxTransformHierarchyDepthIntra;
    /* Four offsets in left, right, top, bottom order, 616 to 632. */
    uint32_t conformanceWindowOffsets[VEXILO_OBSERVER_WINDOW_OFFSET_COUNT];
    uint32_t numLongTermRefPicsSps;
    /* 32 entries of 4 bytes, 636 to 764. numLongTermRefPicsSps just before it sits at 632. */
    uint32_t ltRefPicPocLsbSps[VEXILO_OBSERVER_MAX_LONG_TERM_REF_PICS_SPS];
    uint32_t usedByCurrPicLtSpsFlags; /* bit i = used_by_curr_pic_lt_sps_flag[i] */
    uint32_t pcmSampleBitDepthLuma;   /* syntax value plus 1 */
    uint32_t pcmSampleBitDepthChroma; /* syntax value plus 1 */
    uint32_t log2MinPcmLumaCodingBlockSize;
    uint32_t log2MaxPcmLumaCodingBlockSize;
    uint32_t spsExtension4bits;
    /* At 788, the last field before vuiFlags. Its five 5-bit fields are read with the
       VEXILO_OBSERVER_HRD_* shifts, and it holds values only with the VUI's HRD parameters. */
    uint32_t hrdLengthsMinus1; /* VEXILO_OBSERVER_HRD_*_SHIFT fields, with the VUI's HRD parameters */
    /* VUI */
    uint64_t vuiFlags; /* VEXILO_OBSERVER_VUI_* */
    uint32_t aspectRatioIdc;
    uint32_t sarWidth;
    uint32_t sarHeight;
    uint32_t videoFormat;
    uint32_t colourPrimaries;
    uint32_t transferCharacteristics;
    uint32_t matrixCoeffs;
    uint32_t chromaSampleLocTypeTopField;
    uint32_t chromaSampleLocTypeBottomField;
    /* 836 to 852, in the same left, right, top, bottom order as the conformance window. */
    uint32_t defaultDisplayWindowOffsets[VEXILO_OBSERVER_WINDOW_OFFSET_COUNT];
    uint32_t vuiNumUnitsInTick;
    uint32_t vuiTimeScale;
    uint32_t vuiNumTicksPocDiffOneMinus1;
    uint32_t minSpatialSegmentationIdc;
    uint32_t maxBytesPerPicDenom;
    uint32_t maxBitsPerMinCuDenom;
    uint32_t log2MaxMvLengthHorizontal;
    uint32_t log2MaxMvLengthVertical;
    uint32_t hrdCpbCnt; /* cpb_cnt_minus1 plus 1 of the highest sub-layer, with the VUI's HRD parameters */
    /* PPS */
    uint64_t ppsFlags; /* VEXILO_OBSERVER_PPS_* */
    uint32_t numExtraSliceHeaderBits;
    uint32_t numRefIdxL0DefaultActive; /* syntax value plus 1 */
    uint32_t numRefIdxL1DefaultActive; /* syntax value plus 1 */
    /* Signed: the initial QP is 26 plus this value, so a stored -26 means an initial QP of 0. */
    int32_t initQpMinus26;
    uint32_t diffCuQpDeltaDepth;
    /* cbQpOffset and crQpOffset are signed offsets stored as signaled. */
    int32_t cbQpOffset;
    int32_t crQpOffset;
    uint32_t columnWidths[VEXILO_OBSERVER_MAX_TILE_COLUMNS]; /* column_width_minus1 + 1 */
    uint32_t rowHeights[VEXILO_OBSERVER_MAX_TILE_ROWS];     /* row_height_minus1 + 1 */
    /* A div2 value of -3 is stored as -6; tcOffset is stored the same way. */
    int32_t betaOffset; /* twice pps_beta_offset_div2 */
    int32_t tcOffset;   /* twice pps_tc_offset_div2 */
    uint32_t log2ParallelMergeLevel; /* syntax value plus 2 */
    uint32_t ppsExtension4bits;
    uint32_t log2MaxTransformSkipBlockSize; /* syntax value plus 2 */
    uint32_t diffCuChromaQpOffsetDepth;
    uint32_t chromaQpOffsetListLenMinus1;
    /* Signed entries, six per list: Cb at 1120 to 1144, Cr at 1144 to 1168. */
    int32_t cbQpOffsetList[VEXILO_OBSERVER_MAX_CHROMA_QP_OFFSET_LIST];
    int32_t crQpOffsetList[VEXILO_OBSERVER_MAX_CHROMA_QP_OFFSET_LIST];
    uint32_t log2SaoOffsetScaleLuma;
    /* Ends at 1176, the struct's asserted size and VEXILO_OBSERVER_MIN_SIZE_PARAMETER_SET. */
    uint32_t log2SaoOffsetScaleChroma;
} VexiloObserverParameterSetEvent;

/* 1176 is also a multiple of 8, so an array of these records would keep each spsFlags, vuiFlags
   and ppsFlags aligned. */
VEXILO_OBSERVER_CHECK_SIZE(VexiloObserverParameterSetEvent, 1176);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, contentHash, 64);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, reserved72, 72);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, parameterSetKind, 76);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, parameterSetId, 80);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, referencedParameterSetId, 84);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, width, 88);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, height, 92);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, profileIdc, 96);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, levelIdc, 100);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, chromaFormatIdc, 104);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, bitDepthLuma, 108);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, bitDepthChroma, 112);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, log2CtuSize, 116);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, maxSubLayers, 120);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, numShortTermRefPicSets, 124);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, numTileColumns, 128);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, numTileRows, 132);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, flags, 136);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, vpsLayerCount, 140);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, vpsSubLayerOrderingInfoPresent, 144);
/* The array offsets from here on follow from the seven-entry count. A different
   VEXILO_OBSERVER_MAX_SUB_LAYERS would shift every one of them and fail these checks. */
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, vpsMaxDecPicBufferingPlus1, 148);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, vpsMaxNumReorderPics, 176);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, vpsMaxLatencyIncreasePlus1, 204);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, vpsMaxLayerId, 232);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, vpsNumLayerSets, 236);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, vpsTimingInfoPresent, 240);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, vpsNumUnitsInTick, 244);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, vpsTimeScale, 248);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, vpsPocProportionalToTiming, 252);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, vpsNumTicksPocDiffOneMinus1, 256);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, vpsNumHrdParameters, 260);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, vpsExtension, 264);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, generalProfileSpace, 268);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, generalTierFlag, 272);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, generalProfileCompatibilityFlags, 276);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, generalConstraintFlags, 280);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, generalConstraintPresence, 284);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, subLayerProfilePresentMask, 288);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, subLayerLevelPresentMask, 292);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, subLayerProfileSpace, 296);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, subLayerTierFlag, 324);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, subLayerProfileIdc, 352);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, subLayerProfileCompatibilityFlags, 380);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, subLayerConstraintFlags, 408);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, subLayerConstraintPresence, 436);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, subLayerLevelIdc, 464);
/* 496 is the first 64-bit field after the sub-layer arrays; reserved492 is what brings it to this
   boundary. */
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, spsFlags, 496);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, log2MaxPicOrderCntLsb, 504);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, spsMaxDecPicBufferingPlus1, 508);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, spsMaxNumReorderPics, 536);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, spsMaxLatencyIncreasePlus1, 564);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, log2MinLumaCodingBlockSize, 592);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, log2DiffMaxMinLumaCodingBlockSize, 596);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, log2MinLumaTransformBlockSize, 600);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, log2DiffMaxMinLumaTransformBlockSize, 604);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, maxTransformHierarchyDepthInter, 608);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, maxTransformHierarchyDepthIntra, 612);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, conformanceWindowOffsets, 616);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, numLongTermRefPicsSps, 632);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, ltRefPicPocLsbSps, 636);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, usedByCurrPicLtSpsFlags, 764);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, pcmSampleBitDepthLuma, 768);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, pcmSampleBitDepthChroma, 772);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, log2MinPcmLumaCodingBlockSize, 776);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, log2MaxPcmLumaCodingBlockSize, 780);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, spsExtension4bits, 784);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, hrdLengthsMinus1, 788);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, vuiFlags, 792);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, aspectRatioIdc, 800);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, sarWidth, 804);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, sarHeight, 808);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, videoFormat, 812);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, colourPrimaries, 816);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, transferCharacteristics, 820);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, matrixCoeffs, 824);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, chromaSampleLocTypeTopField, 828);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, chromaSampleLocTypeBottomField, 832);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, defaultDisplayWindowOffsets, 836);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, vuiNumUnitsInTick, 852);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, vuiTimeScale, 856);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, vuiNumTicksPocDiffOneMinus1, 860);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, minSpatialSegmentationIdc, 864);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, maxBytesPerPicDenom, 868);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, maxBitsPerMinCuDenom, 872);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, log2MaxMvLengthHorizontal, 876);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, log2MaxMvLengthVertical, 880);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, hrdCpbCnt, 884);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, ppsFlags, 888);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, numExtraSliceHeaderBits, 896);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, numRefIdxL0DefaultActive, 900);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, numRefIdxL1DefaultActive, 904);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, initQpMinus26, 908);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, diffCuQpDeltaDepth, 912);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, cbQpOffset, 916);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, crQpOffset, 920);
/* 924 + 20×4 = 1004 and 1004 + 22×4 = 1092: the two tile bounds fix where betaOffset lies. */
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, columnWidths, 924);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, rowHeights, 1004);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, betaOffset, 1092);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, tcOffset, 1096);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, log2ParallelMergeLevel, 1100);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, ppsExtension4bits, 1104);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, log2MaxTransformSkipBlockSize, 1108);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, diffCuChromaQpOffsetDepth, 1112);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, chromaQpOffsetListLenMinus1, 1116);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, cbQpOffsetList, 1120);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, crQpOffsetList, 1144);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, log2SaoOffsetScaleLuma, 1168);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverParameterSetEvent, log2SaoOffsetScaleChroma, 1172);

/* ---------------------------------------------------------------------------------- */
/* Kind 10: SEI message                                                                */
/* ---------------------------------------------------------------------------------- */

/* SEI status at offset 92. */
#define VEXILO_OBSERVER_SEI_STATUS_PARSED 1u
/* Values of status at offset 92: parsed, unsupported or malformed. An unsupported or malformed
   message still arrives as an event. */
#define VEXILO_OBSERVER_SEI_STATUS_UNSUPPORTED 2u
#define VEXILO_OBSERVER_SEI_STATUS_MALFORMED 3u

/* SEI message event. Its payload pointer refers to memory that lives only during the callback. */
typedef struct VexiloObserverSeiMessageEvent {
    VexiloObserverEventHeader header;
    /* The SEI's own payload size. The bytes reachable at payload are counted separately, by
       payloadBytesLength, and the fuzz target bounds its read by that count. */
    uint64_t payloadSize; /* SEI payload size in bytes */
    uint64_t payloadHash;
    uint32_t messageIndexInNal; /* 0 for the first message of its SEI NAL unit */
    uint32_t payloadType;
    uint32_t nalUnitType;       /* of the SEI NAL unit: prefix or suffix */
    uint32_t status; /* VEXILO_OBSERVER_SEI_STATUS_* */
    /* An 8-byte pointer at 96, aligned after the 32-bit status at 92. */
    const uint8_t* payload; /* valid only during the callback */
    uint32_t payloadBytesLength; /* bytes at payload */
    /* Pads 108 to 112. */
    uint32_t reserved108;
} VexiloObserverSeiMessageEvent;

VEXILO_OBSERVER_CHECK_SIZE(VexiloObserverSeiMessageEvent, 112);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverSeiMessageEvent, payloadSize, 64);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverSeiMessageEvent, payloadHash, 72);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverSeiMessageEvent, messageIndexInNal, 80);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverSeiMessageEvent, payloadType, 84);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverSeiMessageEvent, nalUnitType, 88);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverSeiMessageEvent, status, 92);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverSeiMessageEvent, payload, 96);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverSeiMessageEvent, payloadBytesLength, 104);

/* ---------------------------------------------------------------------------------- */
/* Kind 11: slice segment header                                                       */
/* ---------------------------------------------------------------------------------- */

/* presentMaskA: bit set = the field was signaled. */
#define VEXILO_OBSERVER_SLICE_A_FIRST_SLICE_SEGMENT_IN_PIC (UINT64_C(1) << 0)
/* Bits of presentMaskA, 0 to 16, one per signaled syntax field of the slice segment header. */
#define VEXILO_OBSERVER_SLICE_A_NO_OUTPUT_OF_PRIOR_PICS (UINT64_C(1) << 1)
#define VEXILO_OBSERVER_SLICE_A_PPS_ID (UINT64_C(1) << 2)
#define VEXILO_OBSERVER_SLICE_A_DEPENDENT_SLICE_SEGMENT (UINT64_C(1) << 3)
#define VEXILO_OBSERVER_SLICE_A_SLICE_SEGMENT_ADDRESS (UINT64_C(1) << 4)
#define VEXILO_OBSERVER_SLICE_A_SIGNALED_SLICE_TYPE (UINT64_C(1) << 5)
#define VEXILO_OBSERVER_SLICE_A_SLICE_PIC_OUTPUT (UINT64_C(1) << 6)
#define VEXILO_OBSERVER_SLICE_A_SLICE_PIC_ORDER_CNT_LSB (UINT64_C(1) << 7)
#define VEXILO_OBSERVER_SLICE_A_SHORT_TERM_REF_PIC_SET_SPS (UINT64_C(1) << 8)
#define VEXILO_OBSERVER_SLICE_A_SHORT_TERM_REF_PIC_SET_IDX (UINT64_C(1) << 9)
#define VEXILO_OBSERVER_SLICE_A_NUM_REF_IDX_ACTIVE_OVERRIDE (UINT64_C(1) << 10)
#define VEXILO_OBSERVER_SLICE_A_NUM_REF_IDX_L0_ACTIVE (UINT64_C(1) << 11)
#define VEXILO_OBSERVER_SLICE_A_NUM_REF_IDX_L1_ACTIVE (UINT64_C(1) << 12)
#define VEXILO_OBSERVER_SLICE_A_REF_PIC_LIST_MODIFICATION_L0 (UINT64_C(1) << 13)
#define VEXILO_OBSERVER_SLICE_A_REF_PIC_LIST_MODIFICATION_L1 (UINT64_C(1) << 14)
#define VEXILO_OBSERVER_SLICE_A_SLICE_QP_DELTA (UINT64_C(1) << 15)
#define VEXILO_OBSERVER_SLICE_A_NUM_ENTRY_POINT_OFFSETS (UINT64_C(1) << 16)
/* presentMaskB: bit set = the derived value is known. */
#define VEXILO_OBSERVER_SLICE_B_PICTURE_IDENTITY (UINT64_C(1) << 0)
/* Bits of presentMaskB, one per derived value. Bit 0 says pictureIdentity is known. */
#define VEXILO_OBSERVER_SLICE_B_SLICE_TYPE (UINT64_C(1) << 1)
#define VEXILO_OBSERVER_SLICE_B_FIRST_CTU_ADDRESS (UINT64_C(1) << 2)
#define VEXILO_OBSERVER_SLICE_B_POC (UINT64_C(1) << 3)
#define VEXILO_OBSERVER_SLICE_B_SLICE_QP (UINT64_C(1) << 4)
#define VEXILO_OBSERVER_SLICE_B_TILE_ID (UINT64_C(1) << 5)

/* Slice segment header event. It links back to its NAL unit through nalIdentity and to its picture
   through pictureIdentity. */
typedef struct VexiloObserverSliceEvent {
    VexiloObserverEventHeader header;
    /* The same identity as in the NAL unit event that carried this segment; note() keys its slice
       records by it. */
    uint64_t nalIdentity;
    uint64_t sliceIdentity;
    /* The fuzz target treats 0 as no picture: a left-out slice segment that does not begin a
       picture must carry 0 here, or no slice event at all. */
    uint64_t pictureIdentity; /* decode-order picture id, shared with kind 17 */
    uint64_t presentMaskA;
    uint64_t presentMaskB;
    /* Uses VEXILO_OBSERVER_PARSE_STATUS_PARSED and _MALFORMED. */
    uint32_t parseStatus;    /* 1, 2, other = 0 */
    int32_t parserErrorCode; /* kept when negative */
    uint32_t nalUnitType;
    uint32_t temporalId;
    /* A byte offset within the NAL unit, so it counts the NAL unit header. */
    uint32_t sliceDataNalOffset; /* byte offset of slice_segment_data() in the NAL unit */
    /* Zero marks a segment that does not begin its picture; only these go into note()'s
       laterSlicePictures. */
    uint32_t firstSliceSegmentInPic;
    uint32_t noOutputOfPriorPics;
    uint32_t ppsId; /* 16-bit */
    uint32_t dependentSliceSegment;
    uint32_t sliceSegmentAddress; /* also the slice order value when signaled */
    /* Both use the slice-type coding, B 0, P 1, I 2. signaledSliceType is the header's value, and
       sliceType is the derived one, valid when VEXILO_OBSERVER_SLICE_B_SLICE_TYPE is set. */
    uint32_t signaledSliceType;   /* 0 B, 1 P, 2 I */
    uint32_t sliceType;           /* 0 B, 1 P, 2 I */
    uint32_t slicePicOutput;
    /* Signed, as is poc, which is valid when VEXILO_OBSERVER_SLICE_B_POC is set. */
    int32_t slicePicOrderCntLsb;
    int32_t poc;
    uint32_t shortTermRefPicSetSps;
    int32_t shortTermRefPicSetIdx; /* -1 = none */
    uint32_t numRefIdxActiveOverride;
    /* Only the low byte carries the value, for numRefIdxL0Active and numRefIdxL1Active alike. */
    uint32_t numRefIdxL0Active; /* low byte */
    uint32_t numRefIdxL1Active; /* low byte */
    uint32_t refPicListModificationL0;
    uint32_t refPicListModificationL1;
    int32_t sliceQpDelta; /* 16-bit */
    int32_t sliceQp;      /* 16-bit */
    uint32_t firstCtuAddress; /* the slice order value when no segment address */
    /* Valid when VEXILO_OBSERVER_SLICE_B_TILE_ID is set. */
    uint32_t tileId;
    uint32_t numEntryPointOffsets;
    /* Pads 212 to 216, keeping the size a multiple of 8. */
    uint32_t reserved212;
} VexiloObserverSliceEvent;

/* 64 bytes of header, five 64-bit fields to 104, then 28 32-bit words to 216. */
VEXILO_OBSERVER_CHECK_SIZE(VexiloObserverSliceEvent, 216);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverSliceEvent, nalIdentity, 64);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverSliceEvent, sliceIdentity, 72);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverSliceEvent, pictureIdentity, 80);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverSliceEvent, presentMaskA, 88);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverSliceEvent, presentMaskB, 96);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverSliceEvent, parseStatus, 104);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverSliceEvent, parserErrorCode, 108);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverSliceEvent, nalUnitType, 112);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverSliceEvent, temporalId, 116);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverSliceEvent, sliceDataNalOffset, 120);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverSliceEvent, firstSliceSegmentInPic, 124);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverSliceEvent, noOutputOfPriorPics, 128);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverSliceEvent, ppsId, 132);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverSliceEvent, dependentSliceSegment, 136);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverSliceEvent, sliceSegmentAddress, 140);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverSliceEvent, signaledSliceType, 144);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverSliceEvent, sliceType, 148);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverSliceEvent, slicePicOutput, 152);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverSliceEvent, slicePicOrderCntLsb, 156);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverSliceEvent, poc, 160);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverSliceEvent, shortTermRefPicSetSps, 164);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverSliceEvent, shortTermRefPicSetIdx, 168);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverSliceEvent, numRefIdxActiveOverride, 172);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverSliceEvent, numRefIdxL0Active, 176);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverSliceEvent, numRefIdxL1Active, 180);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverSliceEvent, refPicListModificationL0, 184);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverSliceEvent, refPicListModificationL1, 188);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverSliceEvent, sliceQpDelta, 192);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverSliceEvent, sliceQp, 196);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverSliceEvent, firstCtuAddress, 200);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverSliceEvent, tileId, 204);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverSliceEvent, numEntryPointOffsets, 208);

/* ---------------------------------------------------------------------------------- */
/* Kinds 12, 13, 16: RPS entries and the reference-state marker                        */
/* ---------------------------------------------------------------------------------- */

/* Value origins (kinds 12 and 13), 1-3, other = 0. */
#define VEXILO_OBSERVER_ORIGIN_SLICE_HEADER 1u
/* Values of deltaPocOrigin, usedOrigin and the long-term origin field. */
#define VEXILO_OBSERVER_ORIGIN_SPS 2u
#define VEXILO_OBSERVER_ORIGIN_DERIVED 3u
/* The same origins by how the value came about. */
#define VEXILO_OBSERVER_ORIGIN_SIGNALED VEXILO_OBSERVER_ORIGIN_SLICE_HEADER
/* Aliases: SIGNALED is 1 and INFERRED is 2, the same numbers as SLICE_HEADER and SPS, so a switch
   cannot list both names of one value. */
#define VEXILO_OBSERVER_ORIGIN_INFERRED VEXILO_OBSERVER_ORIGIN_SPS

/* Parse status (slice 104, CTU 108, CU 172, PU 232, TU 252) and reference-state status
 * (kind 16, offset 80): 1 parsed, 2 malformed (with a negative error code), other = 0. */
#define VEXILO_OBSERVER_PARSE_STATUS_PARSED 1u
/* 2 comes with a negative error code in the record's error field. */
#define VEXILO_OBSERVER_PARSE_STATUS_MALFORMED 2u

/* Reference status (kinds 14, 15; PU 224, 228): 1-4, other = 0. */
#define VEXILO_OBSERVER_REFERENCE_AVAILABLE 1u
/* Reference status values, used by the reference-list and DPB entries and by the PU's refStatusL0
   and refStatusL1. */
#define VEXILO_OBSERVER_REFERENCE_UNAVAILABLE 2u
#define VEXILO_OBSERVER_REFERENCE_CORRUPT 3u
/* 4 marks a reference to the picture being decoded itself. */
#define VEXILO_OBSERVER_REFERENCE_CURRENT_PICTURE 4u

/* One short-term RPS entry, tied to its slice and picture by the two identities after the header. */
typedef struct VexiloObserverShortTermRpsEvent {
    VexiloObserverEventHeader header;
    uint64_t sliceIdentity;
    uint64_t pictureIdentity;
    uint32_t entryIndex;
    /* Signed, as is poc after it. */
    int32_t deltaPoc;
    int32_t poc;
    uint32_t used;
    uint32_t negative;
    /* deltaPocOrigin and usedOrigin take the VEXILO_OBSERVER_ORIGIN_* values. */
    uint32_t deltaPocOrigin;
    uint32_t usedOrigin;
    /* Pads 108 to 112. */
    uint32_t reserved108;
} VexiloObserverShortTermRpsEvent;

/* One long-term RPS entry. Its first three fields match the short-term record's types and offsets. */
typedef struct VexiloObserverLongTermRpsEvent {
    VexiloObserverEventHeader header;
    uint64_t sliceIdentity;
    uint64_t pictureIdentity;
    uint32_t entryIndex;
    int32_t pocLsb;
    int32_t poc;
    uint32_t used;
    uint32_t deltaPocMsbPresent;
    uint32_t deltaPocMsbCycle;
    /* Takes the VEXILO_OBSERVER_ORIGIN_* values. */
    uint32_t origin;
    uint32_t reserved108;
} VexiloObserverLongTermRpsEvent;

/* Reference-state marker, kind 16. Its status uses the parse-status values. */
typedef struct VexiloObserverReferenceStateEvent {
    VexiloObserverEventHeader header;
    uint64_t sliceIdentity;
    uint64_t pictureIdentity;
    uint32_t status;   /* 1, 2, other = 0 */
    int32_t errorCode; /* kept when negative */
    /* Five 32-bit counts at 88 to 108, the DPB one at 104. */
    uint32_t shortTermRpsCount;
    uint32_t longTermRpsCount;
    uint32_t refPicListL0Count;
    uint32_t refPicListL1Count;
    uint32_t dpbEntryCount;
    uint32_t reserved108;
} VexiloObserverReferenceStateEvent;

/* Each of the three records is 112 bytes: 64 of header, 16 of identities, 32 of 32-bit fields. */
VEXILO_OBSERVER_CHECK_SIZE(VexiloObserverShortTermRpsEvent, 112);
VEXILO_OBSERVER_CHECK_SIZE(VexiloObserverLongTermRpsEvent, 112);
VEXILO_OBSERVER_CHECK_SIZE(VexiloObserverReferenceStateEvent, 112);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverShortTermRpsEvent, sliceIdentity, 64);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverShortTermRpsEvent, pictureIdentity, 72);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverShortTermRpsEvent, entryIndex, 80);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverShortTermRpsEvent, deltaPoc, 84);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverShortTermRpsEvent, poc, 88);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverShortTermRpsEvent, used, 92);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverShortTermRpsEvent, negative, 96);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverShortTermRpsEvent, deltaPocOrigin, 100);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverShortTermRpsEvent, usedOrigin, 104);
/* pocLsb takes the place of the short-term deltaPoc at 84. */
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverLongTermRpsEvent, pocLsb, 84);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverLongTermRpsEvent, deltaPocMsbPresent, 96);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverLongTermRpsEvent, deltaPocMsbCycle, 100);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverLongTermRpsEvent, origin, 104);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverReferenceStateEvent, status, 80);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverReferenceStateEvent, errorCode, 84);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverReferenceStateEvent, shortTermRpsCount, 88);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverReferenceStateEvent, dpbEntryCount, 104);

/* ---------------------------------------------------------------------------------- */
/* Kinds 14, 15: reference-list entry, DPB snapshot entry                              */
/* ---------------------------------------------------------------------------------- */

/* DPB frame flags (kind 15, offset 96). */
#define VEXILO_OBSERVER_DPB_OUTPUT (1u << 0)
/* Bits of the DPB entry's frameFlags at offset 96. */
#define VEXILO_OBSERVER_DPB_SHORT_TERM_REFERENCE (1u << 1)
#define VEXILO_OBSERVER_DPB_LONG_TERM_REFERENCE (1u << 2)
#define VEXILO_OBSERVER_DPB_FRAME_FLAG_3 (1u << 3)
#define VEXILO_OBSERVER_DPB_FRAME_FLAG_4 (1u << 4)

/* One reference-list entry. list and listIndex place it, and targetPictureId names the picture it
   refers to. */
typedef struct VexiloObserverReferenceListEvent {
    VexiloObserverEventHeader header;
    uint64_t sliceIdentity;
    uint64_t pictureIdentity;
    uint64_t targetPictureId; /* 0 = none */
    /* VEXILO_OBSERVER_LIST_L0 or _L1. */
    uint32_t list;            /* 0 L0, 1 L1 */
    uint32_t listIndex;
    int32_t poc;
    uint32_t longTerm;
    uint32_t status; /* 1-4, other = 0 */
    /* Pads 108 to 112. */
    uint32_t reserved108;
} VexiloObserverReferenceListEvent;

/* One DPB slot as seen from a slice. It has no trailing pad and ends at 104. */
typedef struct VexiloObserverDpbEntryEvent {
    VexiloObserverEventHeader header;
    uint64_t sliceIdentity;
    uint64_t pictureIdentity;
    uint64_t pictureId; /* the slot's picture, 0 = none */
    uint32_t slot;
    uint32_t poc;
    uint32_t frameFlags; /* VEXILO_OBSERVER_DPB_* */
    uint32_t status;     /* 1-4, other = 0 */
} VexiloObserverDpbEntryEvent;

VEXILO_OBSERVER_CHECK_SIZE(VexiloObserverReferenceListEvent, 112);
VEXILO_OBSERVER_CHECK_SIZE(VexiloObserverDpbEntryEvent, 104);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverReferenceListEvent, targetPictureId, 80);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverReferenceListEvent, list, 88);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverReferenceListEvent, listIndex, 92);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverReferenceListEvent, poc, 96);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverReferenceListEvent, longTerm, 100);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverReferenceListEvent, status, 104);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverDpbEntryEvent, pictureId, 80);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverDpbEntryEvent, slot, 88);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverDpbEntryEvent, poc, 92);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverDpbEntryEvent, frameFlags, 96);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverDpbEntryEvent, status, 100);

/* ---------------------------------------------------------------------------------- */
/* Kind 17: picture output                                                             */
/* ---------------------------------------------------------------------------------- */

typedef struct VexiloObserverPictureOutputEvent {
    /* Emitted when a picture is output. pictureIdentity matches the slice events of the same
       picture. */
    VexiloObserverEventHeader header;
    uint64_t pictureIdentity; /* decode-order picture id; non-zero */
    int64_t decodeIndex;      /* -1 = none */
    int32_t poc;
    uint32_t nalUnitType; /* of the picture's slice segments */
    uint32_t temporalId;
    /* Pads 92 to 96. */
    uint32_t reserved92;
} VexiloObserverPictureOutputEvent;

/* 64 + 8 + 8 + 4×4 = 96. */
VEXILO_OBSERVER_CHECK_SIZE(VexiloObserverPictureOutputEvent, 96);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverPictureOutputEvent, pictureIdentity, 64);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverPictureOutputEvent, decodeIndex, 72);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverPictureOutputEvent, poc, 80);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverPictureOutputEvent, nalUnitType, 84);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverPictureOutputEvent, temporalId, 88);

/* ---------------------------------------------------------------------------------- */
/* Kinds 18-21: CTU, CU, PU, TU                                                        */
/* ---------------------------------------------------------------------------------- */

/* Block rectangle in luma samples; width and height must be non-zero. */
typedef struct VexiloObserverBlockBounds {
    /* All four members are 32-bit, so the struct is 4-aligned and may sit at offsets such as 92
       that are not multiples of 8. */
    uint32_t x;
    uint32_t y;
    uint32_t width;
    uint32_t height;
} VexiloObserverBlockBounds;

/* 16 bytes, fixing the field after bounds 16 bytes further on in the CTU, CU, PU and TU records. */
VEXILO_OBSERVER_CHECK_SIZE(VexiloObserverBlockBounds, 16);

/* Prediction mode (CU 152, PU 116), 1-3, other = 0. */
#define VEXILO_OBSERVER_PRED_MODE_INTRA 1u
/* Values of predictionMode in the CU and PU records. 0 and values above 3 mean unknown. */
#define VEXILO_OBSERVER_PRED_MODE_INTER 2u
#define VEXILO_OBSERVER_PRED_MODE_SKIP 3u
/* Partition mode (CU 156, PU 120): PartMode + 1, other = 0. */
#define VEXILO_OBSERVER_PART_MODE_2Nx2N 1u
/* PartMode plus one, so that 0 means unknown: PartMode 0, 2Nx2N, is stored as 1 and PartMode 7,
   nRx2N, as 8. */
#define VEXILO_OBSERVER_PART_MODE_2NxN 2u
#define VEXILO_OBSERVER_PART_MODE_Nx2N 3u
#define VEXILO_OBSERVER_PART_MODE_NxN 4u
#define VEXILO_OBSERVER_PART_MODE_2NxnU 5u
#define VEXILO_OBSERVER_PART_MODE_2NxnD 6u
#define VEXILO_OBSERVER_PART_MODE_nLx2N 7u
#define VEXILO_OBSERVER_PART_MODE_nRx2N 8u
/* Inter direction (PU 156), 1-3, other = 0. */
#define VEXILO_OBSERVER_INTER_DIRECTION_L0 1u
#define VEXILO_OBSERVER_INTER_DIRECTION_L1 2u
/* 3 is L0 | L1. */
#define VEXILO_OBSERVER_INTER_DIRECTION_BI 3u

/* One CTU. Its CU, PU and TU events carry the same ctuAddress. */
typedef struct VexiloObserverCtuEvent {
    VexiloObserverEventHeader header;
    uint64_t sliceIdentity;
    uint64_t pictureIdentity;
    uint32_t ctuAddress;   /* raster scan; batching key of the CTU's blocks */
    uint32_t ctuAddressTs; /* tile scan */
    uint32_t ctuAuxValue;
    /* At 92, 4-aligned; it ends at 108 where parseStatus begins. */
    VexiloObserverBlockBounds bounds;
    uint32_t parseStatus;    /* 1, 2, other = 0 */
    int32_t parserErrorCode; /* kept when negative */
    /* Pads 116 to 120. */
    uint32_t reserved116;
} VexiloObserverCtuEvent;

VEXILO_OBSERVER_CHECK_SIZE(VexiloObserverCtuEvent, 120);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverCtuEvent, sliceIdentity, 64);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverCtuEvent, pictureIdentity, 72);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverCtuEvent, ctuAddress, 80);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverCtuEvent, ctuAddressTs, 84);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverCtuEvent, ctuAuxValue, 88);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverCtuEvent, bounds, 92);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverCtuEvent, parseStatus, 108);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverCtuEvent, parserErrorCode, 112);

/* CU presentMask (offset 104): bit set = the effective value is known. */
#define VEXILO_OBSERVER_CU_DEPTH (UINT64_C(1) << 1)
/* Bits of the CU's presentMask at 104, one per effective value known. */
#define VEXILO_OBSERVER_CU_SPLIT (UINT64_C(1) << 2)
#define VEXILO_OBSERVER_CU_SKIP (UINT64_C(1) << 3)
#define VEXILO_OBSERVER_CU_PREDICTION_MODE (UINT64_C(1) << 4)
#define VEXILO_OBSERVER_CU_PARTITION_MODE (UINT64_C(1) << 5)
#define VEXILO_OBSERVER_CU_PCM (UINT64_C(1) << 6)
#define VEXILO_OBSERVER_CU_TRANSQUANT_BYPASS (UINT64_C(1) << 7)
#define VEXILO_OBSERVER_CU_QP (UINT64_C(1) << 8)
#define VEXILO_OBSERVER_CU_CHROMA_QP_CB (UINT64_C(1) << 9)
#define VEXILO_OBSERVER_CU_CHROMA_QP_CR (UINT64_C(1) << 10)
#define VEXILO_OBSERVER_CU_QP_DELTA (UINT64_C(1) << 11)
#define VEXILO_OBSERVER_CU_CHROMA_QP_OFFSET (UINT64_C(1) << 12)
/* CU signaled mask (offset 96): bit set = the syntax element was signaled. */
#define VEXILO_OBSERVER_CU_SIGNALED_SPLIT (UINT64_C(1) << 0)
/* Bits of the CU's signaledMask at 96, one per syntax element read from the stream. */
#define VEXILO_OBSERVER_CU_SIGNALED_SKIP (UINT64_C(1) << 1)
#define VEXILO_OBSERVER_CU_SIGNALED_PREDICTION_MODE (UINT64_C(1) << 2)
#define VEXILO_OBSERVER_CU_SIGNALED_PARTITION_MODE (UINT64_C(1) << 3)
#define VEXILO_OBSERVER_CU_SIGNALED_PCM (UINT64_C(1) << 4)
#define VEXILO_OBSERVER_CU_SIGNALED_TRANSQUANT_BYPASS (UINT64_C(1) << 5)
#define VEXILO_OBSERVER_CU_SIGNALED_QP_DELTA (UINT64_C(1) << 6)
#define VEXILO_OBSERVER_CU_SIGNALED_CHROMA_QP_OFFSET_FLAG (UINT64_C(1) << 7)
#define VEXILO_OBSERVER_CU_SIGNALED_CHROMA_QP_OFFSET_INDEX (UINT64_C(1) << 8)

/* One coding unit in the quadtree. cuIdentity and parentCuIdentity link it to its parent; PU and
   TU events name it by cuIdentity. */
typedef struct VexiloObserverCuEvent {
    VexiloObserverEventHeader header;
    uint64_t sliceIdentity;
    uint64_t pictureIdentity;
    uint64_t cuIdentity;       /* quadtree identity; non-zero */
    /* 0 marks a root CU, one with no parent. */
    uint64_t parentCuIdentity; /* 0 = none */
    uint64_t signaledMask;     /* VEXILO_OBSERVER_CU_SIGNALED_* */
    uint64_t presentMask;      /* VEXILO_OBSERVER_CU_* */
    uint32_t ctuAddress;
    uint32_t reserved116;
    uint32_t cuOrderKey; /* secondary sort key */
    VexiloObserverBlockBounds bounds;
    uint32_t depth; /* low byte */
    uint32_t split;
    uint32_t skip;
    uint32_t predictionMode; /* 1-3, other = 0 */
    uint32_t partitionMode;  /* 1-8, other = 0 */
    uint32_t pcm;
    uint32_t transquantBypass;
    int32_t qp; /* 16-bit */
    /* Takes the parse-status values; parserErrorCode after it is signed. */
    uint32_t parseStatus;
    int32_t parserErrorCode;
    int32_t chromaQpCb;
    int32_t chromaQpCr;
    int32_t qpDelta;
    uint32_t chromaQpOffsetFlag;
    /* Signed, as are the chroma QP offsets after it. */
    int32_t chromaQpOffsetIndex;
    int32_t chromaQpOffsetCb;
    /* Ends at 208 with no pad, since the record already ends on a multiple of 8. */
    int32_t chromaQpOffsetCr;
} VexiloObserverCuEvent;

VEXILO_OBSERVER_CHECK_SIZE(VexiloObserverCuEvent, 208);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverCuEvent, sliceIdentity, 64);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverCuEvent, pictureIdentity, 72);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverCuEvent, cuIdentity, 80);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverCuEvent, parentCuIdentity, 88);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverCuEvent, signaledMask, 96);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverCuEvent, presentMask, 104);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverCuEvent, ctuAddress, 112);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverCuEvent, reserved116, 116);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverCuEvent, cuOrderKey, 120);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverCuEvent, bounds, 124);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverCuEvent, depth, 140);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverCuEvent, split, 144);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverCuEvent, skip, 148);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverCuEvent, predictionMode, 152);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverCuEvent, partitionMode, 156);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverCuEvent, pcm, 160);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverCuEvent, transquantBypass, 164);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverCuEvent, qp, 168);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverCuEvent, parseStatus, 172);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverCuEvent, parserErrorCode, 176);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverCuEvent, chromaQpCb, 180);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverCuEvent, chromaQpCr, 184);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverCuEvent, qpDelta, 188);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverCuEvent, chromaQpOffsetFlag, 192);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverCuEvent, chromaQpOffsetIndex, 196);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverCuEvent, chromaQpOffsetCb, 200);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverCuEvent, chromaQpOffsetCr, 204);

/* PU presentMaskA (offset 88): bit set = the syntax element was signaled. */
#define VEXILO_OBSERVER_PU_A_SIGNALED_INTRA_LUMA_MODE (UINT64_C(1) << 0)
/* Bits of the PU's presentMaskA at 88, one per signaled syntax element. */
#define VEXILO_OBSERVER_PU_A_SIGNALED_INTRA_CHROMA_MODE (UINT64_C(1) << 1)
#define VEXILO_OBSERVER_PU_A_SIGNALED_MERGE_FLAG (UINT64_C(1) << 2)
#define VEXILO_OBSERVER_PU_A_SIGNALED_MERGE_INDEX (UINT64_C(1) << 3)
#define VEXILO_OBSERVER_PU_A_SIGNALED_INTER_DIRECTION (UINT64_C(1) << 4)
#define VEXILO_OBSERVER_PU_A_SIGNALED_REF_IDX_L0 (UINT64_C(1) << 5)
#define VEXILO_OBSERVER_PU_A_SIGNALED_REF_IDX_L1 (UINT64_C(1) << 6)
#define VEXILO_OBSERVER_PU_A_SIGNALED_MVD_L0 (UINT64_C(1) << 7)
#define VEXILO_OBSERVER_PU_A_SIGNALED_MVD_L1 (UINT64_C(1) << 8)
/* PU presentMaskB (offset 96): bit set = the effective value is known. */
#define VEXILO_OBSERVER_PU_B_PARTITION_MODE (UINT64_C(1) << 2)
/* Bits of the PU's presentMaskB at 96, one per effective value known. */
#define VEXILO_OBSERVER_PU_B_PREDICTION_MODE (UINT64_C(1) << 3)
#define VEXILO_OBSERVER_PU_B_INTRA_LUMA_MODE (UINT64_C(1) << 4)
#define VEXILO_OBSERVER_PU_B_INTRA_CHROMA_MODE (UINT64_C(1) << 5)
#define VEXILO_OBSERVER_PU_B_MERGE_FLAG (UINT64_C(1) << 6)
#define VEXILO_OBSERVER_PU_B_MERGE_INDEX (UINT64_C(1) << 7)
#define VEXILO_OBSERVER_PU_B_INTER_DIRECTION (UINT64_C(1) << 8)
#define VEXILO_OBSERVER_PU_B_REF_IDX_L0 (UINT64_C(1) << 9)
#define VEXILO_OBSERVER_PU_B_REF_IDX_L1 (UINT64_C(1) << 10)
#define VEXILO_OBSERVER_PU_B_REF_POC_L0 (UINT64_C(1) << 11)
#define VEXILO_OBSERVER_PU_B_REF_POC_L1 (UINT64_C(1) << 12)
#define VEXILO_OBSERVER_PU_B_MV_L0 (UINT64_C(1) << 15)
#define VEXILO_OBSERVER_PU_B_MV_L1 (UINT64_C(1) << 16)
#define VEXILO_OBSERVER_PU_B_MVD_L0 (UINT64_C(1) << 17)
#define VEXILO_OBSERVER_PU_B_MVD_L1 (UINT64_C(1) << 18)

/* Highest partIndex a PU may carry. */
#define VEXILO_OBSERVER_PU_MAX_PART_INDEX 3u

/* Two 32-bit components, 8 bytes, 4-aligned. */
typedef struct VexiloObserverMotionVector {
    /* In quarter luma samples: x = 6 is a sample and a half to the right. */
    int32_t x; /* quarter luma samples */
    int32_t y;
} VexiloObserverMotionVector;

/* One prediction unit of a CU. cuIdentity names the owning CU's cuIdentity. */
typedef struct VexiloObserverPuEvent {
    VexiloObserverEventHeader header;
    uint64_t sliceIdentity;
    uint64_t pictureIdentity;
    uint64_t cuIdentity; /* the owning CU */
    uint64_t presentMaskA; /* VEXILO_OBSERVER_PU_A_* */
    uint64_t presentMaskB; /* VEXILO_OBSERVER_PU_B_* */
    uint32_t ctuAddress;
    uint32_t reserved108;
    uint32_t partIndex;      /* 0-3 */
    uint32_t predictionMode; /* 1-3, other = 0 */
    uint32_t partitionMode;  /* 1-8, other = 0 */
    VexiloObserverBlockBounds bounds;
    /* -1 when there is no value, as with intraChromaMode. */
    int32_t intraLumaMode;   /* -1 = none */
    int32_t intraChromaMode; /* -1 = none */
    uint32_t mergeFlag;
    uint32_t mergeIndex;
    uint32_t interDirection; /* 1-3, other = 0 */
    int32_t refIdxL0;        /* -1 = none */
    int32_t refIdxL1;        /* -1 = none */
    int32_t refPocL0;        /* -1 = none */
    int32_t refPocL1;        /* -1 = none */
    /* 64-bit at 176 and 184, 8-aligned after refPocL1 ends at 176. */
    uint64_t puL0ReferenceValue;
    uint64_t puL1ReferenceValue;
    /* Four vectors of 8 bytes, 192 to 224: the motion vectors, then the motion vector differences. */
    VexiloObserverMotionVector mvL0;
    VexiloObserverMotionVector mvL1;
    VexiloObserverMotionVector mvdL0;
    VexiloObserverMotionVector mvdL1;
    /* Take the VEXILO_OBSERVER_REFERENCE_* values, one per list. */
    uint32_t refStatusL0; /* 1-4, other = 0 */
    uint32_t refStatusL1; /* 1-4, other = 0 */
    uint32_t parseStatus;
    uint32_t parserErrorCode; /* a negative value in two's complement */
} VexiloObserverPuEvent;

/* 224 bytes of fields up to the statuses, then four 32-bit words, 240 in all. */
VEXILO_OBSERVER_CHECK_SIZE(VexiloObserverPuEvent, 240);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverPuEvent, sliceIdentity, 64);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverPuEvent, pictureIdentity, 72);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverPuEvent, cuIdentity, 80);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverPuEvent, presentMaskA, 88);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverPuEvent, presentMaskB, 96);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverPuEvent, ctuAddress, 104);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverPuEvent, reserved108, 108);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverPuEvent, partIndex, 112);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverPuEvent, predictionMode, 116);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverPuEvent, partitionMode, 120);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverPuEvent, bounds, 124);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverPuEvent, intraLumaMode, 140);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverPuEvent, intraChromaMode, 144);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverPuEvent, mergeFlag, 148);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverPuEvent, mergeIndex, 152);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverPuEvent, interDirection, 156);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverPuEvent, refIdxL0, 160);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverPuEvent, refIdxL1, 164);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverPuEvent, refPocL0, 168);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverPuEvent, refPocL1, 172);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverPuEvent, puL0ReferenceValue, 176);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverPuEvent, puL1ReferenceValue, 184);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverPuEvent, mvL0, 192);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverPuEvent, mvL1, 200);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverPuEvent, mvdL0, 208);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverPuEvent, mvdL1, 216);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverPuEvent, refStatusL0, 224);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverPuEvent, refStatusL1, 228);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverPuEvent, parseStatus, 232);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverPuEvent, parserErrorCode, 236);

/* TU presentMask (offset 112): bit set = the effective value is known. */
#define VEXILO_OBSERVER_TU_DEPTH (UINT64_C(1) << 1)
/* Bits of the TU's presentMask at 112, one per effective value known. */
#define VEXILO_OBSERVER_TU_SPLIT (UINT64_C(1) << 2)
#define VEXILO_OBSERVER_TU_CBF_LUMA (UINT64_C(1) << 3)
#define VEXILO_OBSERVER_TU_CBF_CB (UINT64_C(1) << 4)
#define VEXILO_OBSERVER_TU_CBF_CR (UINT64_C(1) << 5)
#define VEXILO_OBSERVER_TU_TRANSFORM_SKIP_LUMA (UINT64_C(1) << 6)
#define VEXILO_OBSERVER_TU_TRANSFORM_SKIP_CB (UINT64_C(1) << 7)
#define VEXILO_OBSERVER_TU_TRANSFORM_SKIP_CR (UINT64_C(1) << 8)
#define VEXILO_OBSERVER_TU_EXPLICIT_RDPCM_LUMA (UINT64_C(1) << 9)
#define VEXILO_OBSERVER_TU_EXPLICIT_RDPCM_CB (UINT64_C(1) << 10)
#define VEXILO_OBSERVER_TU_EXPLICIT_RDPCM_CR (UINT64_C(1) << 11)
#define VEXILO_OBSERVER_TU_RDPCM_DIRECTION_LUMA (UINT64_C(1) << 12)
#define VEXILO_OBSERVER_TU_RDPCM_DIRECTION_CB (UINT64_C(1) << 13)
#define VEXILO_OBSERVER_TU_RDPCM_DIRECTION_CR (UINT64_C(1) << 14)
#define VEXILO_OBSERVER_TU_IMPLICIT_RDPCM_LUMA (UINT64_C(1) << 15)
#define VEXILO_OBSERVER_TU_IMPLICIT_RDPCM_CB (UINT64_C(1) << 16)
#define VEXILO_OBSERVER_TU_IMPLICIT_RDPCM_CR (UINT64_C(1) << 17)
#define VEXILO_OBSERVER_TU_QP (UINT64_C(1) << 18)
#define VEXILO_OBSERVER_TU_CHROMA_QP_CB (UINT64_C(1) << 19)
#define VEXILO_OBSERVER_TU_CHROMA_QP_CR (UINT64_C(1) << 20)
#define VEXILO_OBSERVER_TU_QP_DELTA (UINT64_C(1) << 21)
#define VEXILO_OBSERVER_TU_CHROMA_QP_OFFSET (UINT64_C(1) << 22)
#define VEXILO_OBSERVER_TU_TRANSQUANT_BYPASS (UINT64_C(1) << 23)
/* TU signaled mask (offset 104). */
#define VEXILO_OBSERVER_TU_SIGNALED_SPLIT (UINT64_C(1) << 0)
/* Bits of the TU's signaledMask at 104. */
#define VEXILO_OBSERVER_TU_SIGNALED_CBF_LUMA (UINT64_C(1) << 1)
#define VEXILO_OBSERVER_TU_SIGNALED_CBF_CB (UINT64_C(1) << 2)
#define VEXILO_OBSERVER_TU_SIGNALED_CBF_CR (UINT64_C(1) << 3)
#define VEXILO_OBSERVER_TU_SIGNALED_TRANSFORM_SKIP_LUMA (UINT64_C(1) << 4)
#define VEXILO_OBSERVER_TU_SIGNALED_TRANSFORM_SKIP_CB (UINT64_C(1) << 5)
#define VEXILO_OBSERVER_TU_SIGNALED_TRANSFORM_SKIP_CR (UINT64_C(1) << 6)
#define VEXILO_OBSERVER_TU_SIGNALED_EXPLICIT_RDPCM_LUMA (UINT64_C(1) << 7)
#define VEXILO_OBSERVER_TU_SIGNALED_EXPLICIT_RDPCM_CB (UINT64_C(1) << 8)
#define VEXILO_OBSERVER_TU_SIGNALED_EXPLICIT_RDPCM_CR (UINT64_C(1) << 9)
#define VEXILO_OBSERVER_TU_SIGNALED_RDPCM_DIRECTION_LUMA (UINT64_C(1) << 10)
#define VEXILO_OBSERVER_TU_SIGNALED_RDPCM_DIRECTION_CB (UINT64_C(1) << 11)
#define VEXILO_OBSERVER_TU_SIGNALED_RDPCM_DIRECTION_CR (UINT64_C(1) << 12)
#define VEXILO_OBSERVER_TU_SIGNALED_QP_DELTA (UINT64_C(1) << 13)
#define VEXILO_OBSERVER_TU_SIGNALED_CHROMA_QP_OFFSET_FLAG (UINT64_C(1) << 14)
#define VEXILO_OBSERVER_TU_SIGNALED_CHROMA_QP_OFFSET_INDEX (UINT64_C(1) << 15)

/* Per colour component: luma, Cb, Cr. */
typedef struct VexiloObserverComponentFlags {
    /* Three 32-bit values in luma, Cb, Cr order: 12 bytes. */
    uint32_t luma;
    uint32_t cb;
    uint32_t cr;
} VexiloObserverComponentFlags;

/* The signed counterpart, also 12 bytes. */
typedef struct VexiloObserverComponentValues {
    int32_t luma;
    int32_t cb;
    int32_t cr;
} VexiloObserverComponentValues;

/* One transform unit in the transform tree. tuIdentity and parentTuIdentity link it to its parent
   and cuIdentity links it to its CU. */
typedef struct VexiloObserverTuEvent {
    VexiloObserverEventHeader header;
    uint64_t sliceIdentity;
    uint64_t pictureIdentity;
    uint64_t cuIdentity;       /* the owning CU */
    uint64_t tuIdentity;       /* non-zero */
    /* 0 marks the root of the transform tree. */
    uint64_t parentTuIdentity; /* 0 = none */
    uint64_t signaledMask;     /* VEXILO_OBSERVER_TU_SIGNALED_* */
    uint64_t presentMask;      /* VEXILO_OBSERVER_TU_* */
    uint32_t ctuAddress;
    uint32_t reserved124;
    uint32_t tuOrderKey; /* secondary sort key */
    VexiloObserverBlockBounds bounds;
    uint32_t depth; /* low byte */
    uint32_t split;
    /* Five 12-byte groups from 156: coded block flags, transform skip, explicit RDPCM, implicit
       RDPCM, then rdpcmDirection at 204 to 216. */
    VexiloObserverComponentFlags codedBlockFlags;
    VexiloObserverComponentFlags transformSkip;
    VexiloObserverComponentFlags explicitRdpcm;
    VexiloObserverComponentFlags implicitRdpcm;
    VexiloObserverComponentValues rdpcmDirection; /* -1 = none */
    uint32_t transquantBypass;
    /* Only 16 bits carry the value, though it is stored in 32. */
    int32_t qp; /* 16-bit */
    int32_t chromaQpCb;
    int32_t chromaQpCr;
    int32_t qpDelta;
    uint32_t chromaQpOffsetFlag;
    int32_t chromaQpOffsetIndex;
    int32_t chromaQpOffsetCb;
    int32_t chromaQpOffsetCr;
    uint32_t parseStatus;
    uint32_t parserErrorCode; /* a negative value in two's complement */
    /* Pads 260 to 264, keeping the size a multiple of 8. */
    uint32_t reserved260;
} VexiloObserverTuEvent;

VEXILO_OBSERVER_CHECK_SIZE(VexiloObserverTuEvent, 264);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverTuEvent, sliceIdentity, 64);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverTuEvent, pictureIdentity, 72);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverTuEvent, cuIdentity, 80);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverTuEvent, tuIdentity, 88);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverTuEvent, parentTuIdentity, 96);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverTuEvent, signaledMask, 104);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverTuEvent, presentMask, 112);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverTuEvent, ctuAddress, 120);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverTuEvent, reserved124, 124);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverTuEvent, tuOrderKey, 128);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverTuEvent, bounds, 132);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverTuEvent, depth, 148);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverTuEvent, split, 152);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverTuEvent, codedBlockFlags, 156);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverTuEvent, transformSkip, 168);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverTuEvent, explicitRdpcm, 180);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverTuEvent, implicitRdpcm, 192);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverTuEvent, rdpcmDirection, 204);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverTuEvent, transquantBypass, 216);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverTuEvent, qp, 220);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverTuEvent, chromaQpCb, 224);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverTuEvent, chromaQpCr, 228);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverTuEvent, qpDelta, 232);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverTuEvent, chromaQpOffsetFlag, 236);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverTuEvent, chromaQpOffsetIndex, 240);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverTuEvent, chromaQpOffsetCb, 244);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverTuEvent, chromaQpOffsetCr, 248);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverTuEvent, parseStatus, 252);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverTuEvent, parserErrorCode, 256);

/* ---------------------------------------------------------------------------------- */
/* Kind 22: VPS layer set                                                              */
/* ---------------------------------------------------------------------------------- */

#define VEXILO_OBSERVER_LAYER_SET_INDEX_MIN 1u
/* Layer set indices run from 1 to 1023; index 0 never appears in kind 22. */
#define VEXILO_OBSERVER_LAYER_SET_INDEX_MAX 1023u
/* The highest value maxLayerId takes. */
#define VEXILO_OBSERVER_LAYER_ID_MAX 63u

/* One VPS layer set, tied to its VPS by vpsId. */
typedef struct VexiloObserverVpsLayerSetEvent {
    VexiloObserverEventHeader header;
    /* A 64-bit word at 64, right after the header. */
    uint64_t includedLayerMask;
    uint32_t vpsId;         /* the owning VPS */
    uint32_t layerSetIndex; /* 1-1023 */
    uint32_t maxLayerId;    /* 0-63 */
    /* Pads 84 to 88. */
    uint32_t reserved84;
} VexiloObserverVpsLayerSetEvent;

VEXILO_OBSERVER_CHECK_SIZE(VexiloObserverVpsLayerSetEvent, 88);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverVpsLayerSetEvent, includedLayerMask, 64);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverVpsLayerSetEvent, vpsId, 72);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverVpsLayerSetEvent, layerSetIndex, 76);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverVpsLayerSetEvent, maxLayerId, 80);

/* ---------------------------------------------------------------------------------- */
/* Kind 23: syntax diagnostic                                                          */
/* ---------------------------------------------------------------------------------- */

/* What became of the structure the diagnostic is about. */
#define VEXILO_OBSERVER_DIAGNOSTIC_TOLERATED 1u /* a value out of its range that decoders accept; kept */
/* REJECTED structures are left out of the events, so a reader learns of them only through this
   diagnostic. */
#define VEXILO_OBSERVER_DIAGNOSTIC_REJECTED 2u  /* refused and left out of the events */
/* After this outcome no further event follows. */
#define VEXILO_OBSERVER_DIAGNOSTIC_SESSION_FAILED 3u /* the observer failed; no event follows */

/* With the terminating NUL, element holds at most 47 characters. */
#define VEXILO_OBSERVER_DIAGNOSTIC_ELEMENT_BYTES 48u
/* With the terminating NUL, message holds at most 127 characters. */
#define VEXILO_OBSERVER_DIAGNOSTIC_MESSAGE_BYTES 128u

/* Syntax diagnostic, delivered whatever the registration mask holds. */
typedef struct VexiloObserverSyntaxDiagnosticEvent {
    VexiloObserverEventHeader header;
    uint64_t nalIdentity; /* the NAL unit it is about; 0 = none */
    /* Bits from the NAL unit's first byte, its header and emulation prevention bytes
     * counted: where the element starts, or where the parser stood when it gave up. */
    uint64_t bitPosition;
    /* nalUnitType and outcome at 80 and 84, then bitPositionKnown at 88 and a pad to 96. */
    uint32_t nalUnitType;
    uint32_t outcome;          /* VEXILO_OBSERVER_DIAGNOSTIC_* */
    uint32_t bitPositionKnown; /* non-zero = bitPosition is valid */
    uint32_t reserved92;
    /* 96 to 144. */
    char element[VEXILO_OBSERVER_DIAGNOSTIC_ELEMENT_BYTES]; /* syntax element or variable; NUL-terminated, may be empty */
    /* 144 to 272, the end of the record. */
    char message[VEXILO_OBSERVER_DIAGNOSTIC_MESSAGE_BYTES]; /* NUL-terminated */
} VexiloObserverSyntaxDiagnosticEvent;

/* 96 bytes of fixed fields plus 48 and 128 bytes of text. */
VEXILO_OBSERVER_CHECK_SIZE(VexiloObserverSyntaxDiagnosticEvent, 272);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverSyntaxDiagnosticEvent, nalIdentity, 64);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverSyntaxDiagnosticEvent, bitPosition, 72);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverSyntaxDiagnosticEvent, nalUnitType, 80);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverSyntaxDiagnosticEvent, outcome, 84);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverSyntaxDiagnosticEvent, bitPositionKnown, 88);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverSyntaxDiagnosticEvent, element, 96);
VEXILO_OBSERVER_CHECK_OFFSET(VexiloObserverSyntaxDiagnosticEvent, message, 144);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* VEXILO_HEVC_OBSERVER_OBSERVER_ABI_H */
