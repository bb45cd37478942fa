/*
 * Turns parsed HEVC syntax structures into fixed-layout observer events: parameter sets, SEI
 * messages, slice segment headers, reference picture set entries, reference list and DPB entries,
 * reference-state markers, picture output and syntax diagnostics. Each public writer calls
 * makeEvent, which zero-initialises the event struct and fills its header from the kind, the
 * struct's size and the caller's EventStamp. The writer then copies fields across, turning
 * "_minus1"/"_minus2"/"_div2" syntax values into real counts and packing booleans into bit words.
 * Helpers in the anonymous namespace do the repeated packing work, such as flag words, sub-layer
 * arrays, windows and tile grids. No state is shared between calls, and each writer returns its
 * event by value.
 */
#include "event_writer.h"

#include "fnv1a.h"

#include <algorithm>
#include <array>
#include <utility>

namespace vexilo::hevc {

namespace {
// Status codes for slice and reference-state events. SEI events use their own codes, where a
// complete message reports 1 and an incomplete one reports 3.
constexpr std::uint32_t kStatusOk = 1;
constexpr std::uint32_t kStatusMalformed = 2;
constexpr std::uint32_t kSeiStatusParsed = 1;
constexpr std::uint32_t kSeiStatusMalformed = 3;

// Turns a bool into 0 or 1 so it can be stored in 32-bit event fields or shifted into a mask.
constexpr std::uint32_t flagValue(bool flag) { return flag ? 1U : 0U; }

// Only ever ORs the bit in and never clears it. A false value leaves the word as it was, which is
// correct only because makeEvent zero-initialises every event, or because the caller starts from a
// word it built itself.
template <typename Word>
void setBit(Word& word, Word bit, bool value)
{
    if (value) {
        word |= bit;
    }
}

// Signaled slice header elements and the presence bit that reports each.
constexpr std::array<std::pair<SignaledField, std::uint64_t>, 17> kSliceSignaledBits = {{
    {kFirstSliceSegmentInPicFlag, VEXILO_OBSERVER_SLICE_A_FIRST_SLICE_SEGMENT_IN_PIC},
    {kNoOutputOfPriorPicsFlag, VEXILO_OBSERVER_SLICE_A_NO_OUTPUT_OF_PRIOR_PICS},
    {kSlicePicParameterSetId, VEXILO_OBSERVER_SLICE_A_PPS_ID},
    {kDependentSliceSegmentFlag, VEXILO_OBSERVER_SLICE_A_DEPENDENT_SLICE_SEGMENT},
    {kSliceSegmentAddress, VEXILO_OBSERVER_SLICE_A_SLICE_SEGMENT_ADDRESS},
    {kSliceTypeField, VEXILO_OBSERVER_SLICE_A_SIGNALED_SLICE_TYPE},
    {kPicOutputFlag, VEXILO_OBSERVER_SLICE_A_SLICE_PIC_OUTPUT},
    {kSlicePicOrderCntLsb, VEXILO_OBSERVER_SLICE_A_SLICE_PIC_ORDER_CNT_LSB},
    {kShortTermRefPicSetSpsFlag, VEXILO_OBSERVER_SLICE_A_SHORT_TERM_REF_PIC_SET_SPS},
    {kShortTermRefPicSetIdx, VEXILO_OBSERVER_SLICE_A_SHORT_TERM_REF_PIC_SET_IDX},
    {kNumRefIdxActiveOverrideFlag, VEXILO_OBSERVER_SLICE_A_NUM_REF_IDX_ACTIVE_OVERRIDE},
    {kNumRefIdxL0Active, VEXILO_OBSERVER_SLICE_A_NUM_REF_IDX_L0_ACTIVE},
    {kNumRefIdxL1Active, VEXILO_OBSERVER_SLICE_A_NUM_REF_IDX_L1_ACTIVE},
    {kRefPicListModificationFlagL0, VEXILO_OBSERVER_SLICE_A_REF_PIC_LIST_MODIFICATION_L0},
    {kRefPicListModificationFlagL1, VEXILO_OBSERVER_SLICE_A_REF_PIC_LIST_MODIFICATION_L1},
    {kSliceQpDelta, VEXILO_OBSERVER_SLICE_A_SLICE_QP_DELTA},
    {kNumEntryPointOffsets, VEXILO_OBSERVER_SLICE_A_NUM_ENTRY_POINT_OFFSETS},
}};

// Value-initialising with {} zeroes every field the writer never touches, so absent syntax
// elements read as 0. The header size is sizeof(Event), which lets a reader tell how large the
// struct is.
template <typename Event>
Event makeEvent(std::uint32_t kind, const EventStamp& stamp)
{
    Event event{};
    fillEventHeader(event.header, kind, static_cast<std::uint32_t>(sizeof(Event)), stamp);
    return event;
}

// Passes the stored constraint flag word through unchanged. General and sub-layer profiles both go
// through here, so they are always reported the same way.
std::uint32_t profileFlags(const ProfileInfo& info) { return info.constraintFlags; }

// Copies at most Bytes - 1 characters and always writes a terminating NUL. For example, a
// 12-character message into an 8-byte field copies 7 characters and puts '\0' at index 7. Bytes
// after the terminator keep their zero from makeEvent.
template <std::size_t Bytes>
void copyText(char (&field)[Bytes], std::string_view text)
{
    const std::size_t length = std::min(text.size(), Bytes - 1U);
    std::copy_n(text.data(), length, field);
    field[length] = '\0';
}

// The general profile describes the highest sub-layer. The loop covers only the
// maxNumSubLayersMinus1 lower sub-layers, setting bit i of a presence mask for each one that
// carries profile or level data. For example, with maxNumSubLayersMinus1 = 2, profile flags {1, 0}
// and level flags {1, 1}, the profile mask becomes 0b01 and the level mask 0b11. The per-sub-layer
// event arrays must hold at least that many entries.
void writeProfileTierLevel(VexiloObserverParameterSetEvent& event, const ProfileTierLevel& ptl)
{
    event.profileIdc = ptl.general.profile_idc;
    event.levelIdc = ptl.general.level_idc;
    event.generalProfileSpace = ptl.general.profile_space;
    event.generalTierFlag = flagValue(ptl.general.tier_flag);
    event.generalProfileCompatibilityFlags = ptl.general.profile_compatibility_flags;
    event.generalConstraintFlags = profileFlags(ptl.general);
    event.generalConstraintPresence = ptl.general.constraintFlagsPresent;
    for (std::uint32_t i = 0; i < ptl.maxNumSubLayersMinus1; ++i) {
        const ProfileInfo& sub = ptl.subLayer[i];
        if (ptl.sub_layer_profile_present_flag[i]) {
            event.subLayerProfilePresentMask |= 1U << i;
            event.subLayerProfileSpace[i] = sub.profile_space;
            event.subLayerTierFlag[i] = flagValue(sub.tier_flag);
            event.subLayerProfileIdc[i] = sub.profile_idc;
            event.subLayerProfileCompatibilityFlags[i] = sub.profile_compatibility_flags;
            event.subLayerConstraintFlags[i] = profileFlags(sub);
            event.subLayerConstraintPresence[i] = sub.constraintFlagsPresent;
        }
        if (ptl.sub_layer_level_present_flag[i]) {
            event.subLayerLevelPresentMask |= 1U << i;
            event.subLayerLevelIdc[i] = sub.level_idc;
        }
    }
}

// Walks indices 0..maxSubLayersMinus1, capped at the array size N, so a larger signalled count
// cannot index past the parsed array. Entries not marked signaled are skipped, which leaves their
// output slots zero.
template <std::size_t N>
void writeSubLayerOrdering(const std::array<SubLayerOrdering, N>& ordering, std::uint32_t maxSubLayersMinus1,
                           std::uint32_t* buffering, std::uint32_t* reorder, std::uint32_t* latency)
{
    for (std::uint32_t i = 0; i <= maxSubLayersMinus1 && i < N; ++i) {
        if (!ordering[i].signaled) {
            continue;
        }
        // Converts the minus1 form to an actual buffer size: a max_dec_pic_buffering_minus1 of 4
        // is written as 5. Reorder and latency values are copied as coded.
        buffering[i] = ordering[i].max_dec_pic_buffering_minus1 + 1U;
        reorder[i] = ordering[i].max_num_reorder_pics;
        latency[i] = ordering[i].max_latency_increase_plus1;
    }
}

// The output order is left, right, top, bottom, and the destination must hold four entries.
void writeWindow(std::uint32_t* offsets, const Window& window)
{
    offsets[0] = window.left;
    offsets[1] = window.right;
    offsets[2] = window.top;
    offsets[3] = window.bottom;
}

// Builds the SPS flag word from zero, one bit per syntax flag. The range extension flags are read
// from sps.range whether or not sps_range_extension_flag is set.
std::uint64_t spsFlagWord(const Sps& sps)
{
    std::uint64_t flags = 0;
    setBit(flags, VEXILO_OBSERVER_SPS_SEPARATE_COLOUR_PLANE, sps.separate_colour_plane_flag);
    setBit(flags, VEXILO_OBSERVER_SPS_CONFORMANCE_WINDOW, sps.conformance_window_flag);
    setBit(flags, VEXILO_OBSERVER_SPS_SUB_LAYER_ORDERING_INFO_PRESENT, sps.sps_sub_layer_ordering_info_present_flag);
    setBit(flags, VEXILO_OBSERVER_SPS_SCALING_LIST_ENABLED, sps.scaling_list_enabled_flag);
    setBit(flags, VEXILO_OBSERVER_SPS_SCALING_LIST_DATA_PRESENT, sps.sps_scaling_list_data_present_flag);
    setBit(flags, VEXILO_OBSERVER_SPS_AMP_ENABLED, sps.amp_enabled_flag);
    setBit(flags, VEXILO_OBSERVER_SPS_LONG_TERM_REF_PICS_PRESENT, sps.long_term_ref_pics_present_flag);
    setBit(flags, VEXILO_OBSERVER_SPS_PCM_ENABLED, sps.pcm_enabled_flag);
    setBit(flags, VEXILO_OBSERVER_SPS_PCM_LOOP_FILTER_DISABLED, sps.pcm_loop_filter_disabled_flag);
    setBit(flags, VEXILO_OBSERVER_SPS_STRONG_INTRA_SMOOTHING_ENABLED, sps.strong_intra_smoothing_enabled_flag);
    setBit(flags, VEXILO_OBSERVER_SPS_VUI_PARAMETERS_PRESENT, sps.vui_parameters_present_flag);
    setBit(flags, VEXILO_OBSERVER_SPS_EXTENSION_PRESENT, sps.sps_extension_present_flag);
    setBit(flags, VEXILO_OBSERVER_SPS_RANGE_EXTENSION, sps.sps_range_extension_flag);
    setBit(flags, VEXILO_OBSERVER_SPS_MULTILAYER_EXTENSION, sps.sps_multilayer_extension_flag);
    setBit(flags, VEXILO_OBSERVER_SPS_3D_EXTENSION, sps.sps_3d_extension_flag);
    setBit(flags, VEXILO_OBSERVER_SPS_SCC_EXTENSION, sps.sps_scc_extension_flag);
    const SpsRangeExtension& r = sps.range;
    setBit(flags, VEXILO_OBSERVER_SPS_TRANSFORM_SKIP_ROTATION_ENABLED, r.transform_skip_rotation_enabled_flag);
    setBit(flags, VEXILO_OBSERVER_SPS_TRANSFORM_SKIP_CONTEXT_ENABLED, r.transform_skip_context_enabled_flag);
    setBit(flags, VEXILO_OBSERVER_SPS_IMPLICIT_RDPCM_ENABLED, r.implicit_rdpcm_enabled_flag);
    setBit(flags, VEXILO_OBSERVER_SPS_EXPLICIT_RDPCM_ENABLED, r.explicit_rdpcm_enabled_flag);
    setBit(flags, VEXILO_OBSERVER_SPS_EXTENDED_PRECISION_PROCESSING, r.extended_precision_processing_flag);
    setBit(flags, VEXILO_OBSERVER_SPS_INTRA_SMOOTHING_DISABLED, r.intra_smoothing_disabled_flag);
    setBit(flags, VEXILO_OBSERVER_SPS_HIGH_PRECISION_OFFSETS_ENABLED, r.high_precision_offsets_enabled_flag);
    setBit(flags, VEXILO_OBSERVER_SPS_PERSISTENT_RICE_ADAPTATION_ENABLED, r.persistent_rice_adaptation_enabled_flag);
    setBit(flags, VEXILO_OBSERVER_SPS_CABAC_BYPASS_ALIGNMENT_ENABLED, r.cabac_bypass_alignment_enabled_flag);
    return flags;
}

// Covers only the flags stored directly in the VUI. writeVuiHrd adds the HRD-related bits to the
// same word afterwards.
std::uint64_t vuiFlagWord(const VuiParameters& vui)
{
    std::uint64_t flags = 0;
    setBit(flags, VEXILO_OBSERVER_VUI_ASPECT_RATIO_INFO_PRESENT, vui.aspect_ratio_info_present_flag);
    setBit(flags, VEXILO_OBSERVER_VUI_OVERSCAN_INFO_PRESENT, vui.overscan_info_present_flag);
    setBit(flags, VEXILO_OBSERVER_VUI_OVERSCAN_APPROPRIATE, vui.overscan_appropriate_flag);
    setBit(flags, VEXILO_OBSERVER_VUI_VIDEO_SIGNAL_TYPE_PRESENT, vui.video_signal_type_present_flag);
    setBit(flags, VEXILO_OBSERVER_VUI_VIDEO_FULL_RANGE, vui.video_full_range_flag);
    setBit(flags, VEXILO_OBSERVER_VUI_COLOUR_DESCRIPTION_PRESENT, vui.colour_description_present_flag);
    setBit(flags, VEXILO_OBSERVER_VUI_CHROMA_LOC_INFO_PRESENT, vui.chroma_loc_info_present_flag);
    setBit(flags, VEXILO_OBSERVER_VUI_NEUTRAL_CHROMA_INDICATION, vui.neutral_chroma_indication_flag);
    setBit(flags, VEXILO_OBSERVER_VUI_FIELD_SEQ, vui.field_seq_flag);
    setBit(flags, VEXILO_OBSERVER_VUI_FRAME_FIELD_INFO_PRESENT, vui.frame_field_info_present_flag);
    setBit(flags, VEXILO_OBSERVER_VUI_DEFAULT_DISPLAY_WINDOW, vui.default_display_window_flag);
    setBit(flags, VEXILO_OBSERVER_VUI_TIMING_INFO_PRESENT, vui.vui_timing_info_present_flag);
    setBit(flags, VEXILO_OBSERVER_VUI_POC_PROPORTIONAL_TO_TIMING, vui.vui_poc_proportional_to_timing_flag);
    setBit(flags, VEXILO_OBSERVER_VUI_HRD_PARAMETERS_PRESENT, vui.vui_hrd_parameters_present_flag);
    setBit(flags, VEXILO_OBSERVER_VUI_BITSTREAM_RESTRICTION, vui.bitstream_restriction_flag);
    setBit(flags, VEXILO_OBSERVER_VUI_TILES_FIXED_STRUCTURE, vui.tiles_fixed_structure_flag);
    setBit(flags, VEXILO_OBSERVER_VUI_MOTION_VECTORS_OVER_PIC_BOUNDARIES, vui.motion_vectors_over_pic_boundaries_flag);
    setBit(flags, VEXILO_OBSERVER_VUI_RESTRICTED_REF_PIC_LISTS, vui.restricted_ref_pic_lists_flag);
    return flags;
}

// Masks the length to the field width before shifting, so an oversized value cannot spill into a
// neighbouring slot. For example, if the width were 5 bits, the mask would be 31, and a
// length_minus1 of 23 shifted by 5 would give 736.
std::uint32_t hrdLength(std::uint32_t lengthMinus1, std::uint32_t shift)
{
    constexpr std::uint32_t kLengthMask = (1U << VEXILO_OBSERVER_HRD_LENGTH_BITS) - 1U;
    return (lengthMinus1 & kLengthMask) << shift;
}

// What the buffering period, picture timing and decoding unit information SEI need of the
// HRD parameters to be read: they carry neither their fields' lengths nor their CPB count.
void writeVuiHrd(VexiloObserverParameterSetEvent& event, const HrdParameters& hrd,
                 std::uint32_t sps_max_sub_layers_minus1)
{
    // These bits are ORed into vuiFlags, which writeVui has already set from vuiFlagWord. Calling
    // this first would lose them when that word is assigned.
    setBit(event.vuiFlags, VEXILO_OBSERVER_VUI_NAL_HRD_PARAMETERS_PRESENT, hrd.nal_hrd_parameters_present_flag);
    setBit(event.vuiFlags, VEXILO_OBSERVER_VUI_VCL_HRD_PARAMETERS_PRESENT, hrd.vcl_hrd_parameters_present_flag);
    setBit(event.vuiFlags, VEXILO_OBSERVER_VUI_SUB_PIC_HRD_PARAMS_PRESENT, hrd.sub_pic_hrd_params_present_flag);
    setBit(event.vuiFlags, VEXILO_OBSERVER_VUI_SUB_PIC_CPB_PARAMS_IN_PIC_TIMING_SEI,
           hrd.sub_pic_cpb_params_in_pic_timing_sei_flag);
    // Packs all five length_minus1 values into one word, each at its own shift. A reader unpacks
    // them with the same shifts and mask.
    event.hrdLengthsMinus1 =
        hrdLength(hrd.initial_cpb_removal_delay_length_minus1,
                  VEXILO_OBSERVER_HRD_INITIAL_CPB_REMOVAL_DELAY_LENGTH_SHIFT) |
        hrdLength(hrd.au_cpb_removal_delay_length_minus1, VEXILO_OBSERVER_HRD_AU_CPB_REMOVAL_DELAY_LENGTH_SHIFT) |
        hrdLength(hrd.dpb_output_delay_length_minus1, VEXILO_OBSERVER_HRD_DPB_OUTPUT_DELAY_LENGTH_SHIFT) |
        hrdLength(hrd.du_cpb_removal_delay_increment_length_minus1,
                  VEXILO_OBSERVER_HRD_DU_CPB_REMOVAL_DELAY_INCREMENT_LENGTH_SHIFT) |
        hrdLength(hrd.dpb_output_delay_du_length_minus1, VEXILO_OBSERVER_HRD_DPB_OUTPUT_DELAY_DU_LENGTH_SHIFT);
    // The SEI are read for the whole stream, every sub-layer decoded (HighestTid the highest).
    const std::size_t highest = std::min<std::size_t>(sps_max_sub_layers_minus1, hrd.subLayers.size() - 1);
    // The CPB count is taken from the highest decoded sub-layer, clamped to the entries present.
    // For example, sps_max_sub_layers_minus1 = 2 with three sub-layer entries uses index 2, and
    // cpb_cnt_minus1 = 0 gives hrdCpbCnt = 1. With only one entry, index 0 is used.
    event.hrdCpbCnt = hrd.subLayers[highest].cpb_cnt_minus1 + 1U;
}

// Called only when the SPS signals VUI. Apart from the HRD part, every value is copied whatever
// its own presence flag says, so readers should consult vuiFlags to know which values were
// signalled.
void writeVui(VexiloObserverParameterSetEvent& event, const VuiParameters& vui, std::uint32_t sps_max_sub_layers_minus1)
{
    // This assignment must come before writeVuiHrd, which ORs further bits into the same word.
    event.vuiFlags = vuiFlagWord(vui);
    if (vui.vui_hrd_parameters_present_flag) {
        writeVuiHrd(event, vui.hrd, sps_max_sub_layers_minus1);
    }
    event.aspectRatioIdc = vui.aspect_ratio_idc;
    event.sarWidth = vui.sar_width;
    event.sarHeight = vui.sar_height;
    event.videoFormat = vui.video_format;
    event.colourPrimaries = vui.colour_primaries;
    event.transferCharacteristics = vui.transfer_characteristics;
    event.matrixCoeffs = vui.matrix_coeffs;
    event.chromaSampleLocTypeTopField = vui.chroma_sample_loc_type_top_field;
    event.chromaSampleLocTypeBottomField = vui.chroma_sample_loc_type_bottom_field;
    writeWindow(event.defaultDisplayWindowOffsets, vui.defaultDisplayWindow);
    event.vuiNumUnitsInTick = vui.vui_num_units_in_tick;
    event.vuiTimeScale = vui.vui_time_scale;
    event.vuiNumTicksPocDiffOneMinus1 = vui.vui_num_ticks_poc_diff_one_minus1;
    event.minSpatialSegmentationIdc = vui.min_spatial_segmentation_idc;
    event.maxBytesPerPicDenom = vui.max_bytes_per_pic_denom;
    event.maxBitsPerMinCuDenom = vui.max_bits_per_min_cu_denom;
    event.log2MaxMvLengthHorizontal = vui.log2_max_mv_length_horizontal;
    event.log2MaxMvLengthVertical = vui.log2_max_mv_length_vertical;
}

// Uniform spacing and loop filtering across tiles are reported only when tiles are enabled, so
// values stored without tiles never show up. The other flags are copied as stored.
std::uint64_t ppsFlagWord(const Pps& pps)
{
    std::uint64_t flags = 0;
    setBit(flags, VEXILO_OBSERVER_PPS_SIGN_DATA_HIDING_ENABLED, pps.sign_data_hiding_enabled_flag);
    setBit(flags, VEXILO_OBSERVER_PPS_CABAC_INIT_PRESENT, pps.cabac_init_present_flag);
    setBit(flags, VEXILO_OBSERVER_PPS_CONSTRAINED_INTRA_PRED, pps.constrained_intra_pred_flag);
    setBit(flags, VEXILO_OBSERVER_PPS_TRANSFORM_SKIP_ENABLED, pps.transform_skip_enabled_flag);
    setBit(flags, VEXILO_OBSERVER_PPS_CU_QP_DELTA_ENABLED, pps.cu_qp_delta_enabled_flag);
    setBit(flags, VEXILO_OBSERVER_PPS_SLICE_CHROMA_QP_OFFSETS_PRESENT, pps.pps_slice_chroma_qp_offsets_present_flag);
    setBit(flags, VEXILO_OBSERVER_PPS_WEIGHTED_PRED, pps.weighted_pred_flag);
    setBit(flags, VEXILO_OBSERVER_PPS_WEIGHTED_BIPRED, pps.weighted_bipred_flag);
    setBit(flags, VEXILO_OBSERVER_PPS_TRANSQUANT_BYPASS_ENABLED, pps.transquant_bypass_enabled_flag);
    setBit(flags, VEXILO_OBSERVER_PPS_UNIFORM_SPACING, pps.tiles_enabled_flag && pps.uniform_spacing_flag);
    setBit(flags, VEXILO_OBSERVER_PPS_LOOP_FILTER_ACROSS_TILES_ENABLED,
           pps.tiles_enabled_flag && pps.loop_filter_across_tiles_enabled_flag);
    setBit(flags, VEXILO_OBSERVER_PPS_LOOP_FILTER_ACROSS_SLICES_ENABLED, pps.pps_loop_filter_across_slices_enabled_flag);
    setBit(flags, VEXILO_OBSERVER_PPS_DEBLOCKING_FILTER_CONTROL_PRESENT, pps.deblocking_filter_control_present_flag);
    setBit(flags, VEXILO_OBSERVER_PPS_DEBLOCKING_FILTER_OVERRIDE_ENABLED, pps.deblocking_filter_override_enabled_flag);
    setBit(flags, VEXILO_OBSERVER_PPS_DEBLOCKING_FILTER_DISABLED, pps.pps_deblocking_filter_disabled_flag);
    setBit(flags, VEXILO_OBSERVER_PPS_SCALING_LIST_DATA_PRESENT, pps.pps_scaling_list_data_present_flag);
    setBit(flags, VEXILO_OBSERVER_PPS_LISTS_MODIFICATION_PRESENT, pps.lists_modification_present_flag);
    setBit(flags, VEXILO_OBSERVER_PPS_SLICE_SEGMENT_HEADER_EXTENSION_PRESENT, pps.slice_segment_header_extension_present_flag);
    setBit(flags, VEXILO_OBSERVER_PPS_EXTENSION_PRESENT, pps.pps_extension_present_flag);
    setBit(flags, VEXILO_OBSERVER_PPS_RANGE_EXTENSION, pps.pps_range_extension_flag);
    setBit(flags, VEXILO_OBSERVER_PPS_MULTILAYER_EXTENSION, pps.pps_multilayer_extension_flag);
    setBit(flags, VEXILO_OBSERVER_PPS_3D_EXTENSION, pps.pps_3d_extension_flag);
    setBit(flags, VEXILO_OBSERVER_PPS_SCC_EXTENSION, pps.pps_scc_extension_flag);
    setBit(flags, VEXILO_OBSERVER_PPS_CROSS_COMPONENT_PREDICTION_ENABLED, pps.range.cross_component_prediction_enabled_flag);
    setBit(flags, VEXILO_OBSERVER_PPS_CHROMA_QP_OFFSET_LIST_ENABLED, pps.range.chroma_qp_offset_list_enabled_flag);
    return flags;
}

// Prefers the tile grid derived from the PPS together with its SPS. That grid gives the real
// column widths and row heights, including when spacing is uniform. The derived arrays are copied
// whole, so the event arrays must be at least as long as the grid.
void writeTileSizes(VexiloObserverParameterSetEvent& event, const Pps& pps, const Sps* sps)
{
    event.numTileColumns = pps.num_tile_columns_minus1 + 1U;
    event.numTileRows = pps.num_tile_rows_minus1 + 1U;
    if (sps != nullptr) {
        try {
            const TileGrid grid = deriveTileGrid(*sps, pps);
            std::copy(grid.colWidth.begin(), grid.colWidth.end(), event.columnWidths);
            std::copy(grid.rowHeight.begin(), grid.rowHeight.end(), event.rowHeights);
            // Returning here skips the fallback below, so a successful derivation is never
            // overwritten.
            return;
        } catch (const SyntaxError&) {
            // The grid does not fit this SPS; report what the PPS itself says.
        }
    }
    // The fallback writes only the explicitly coded sizes, converted from minus1. If the PPS
    // stored none, for example because it uses uniform spacing, the width and height arrays stay
    // zero and only the counts describe the grid.
    for (std::size_t i = 0; i < pps.column_width_minus1.size(); ++i) {
        event.columnWidths[i] = pps.column_width_minus1[i] + 1U;
    }
    for (std::size_t i = 0; i < pps.row_height_minus1.size(); ++i) {
        event.rowHeights[i] = pps.row_height_minus1[i] + 1U;
    }
}
} // namespace

// Public so that callers can stamp headers of their own. The size is supplied by the caller rather
// than computed here, and must match the struct the header sits in.
void fillEventHeader(VexiloObserverEventHeader& header, std::uint32_t kind, std::uint32_t size, const EventStamp& stamp)
{
    header.size = size;
    header.abiVersion = VEXILO_OBSERVER_ABI_VERSION;
    header.kind = kind;
    header.displayIndex = stamp.displayIndex;
    header.pts = stamp.pts;
    header.dts = stamp.dts;
    header.width = stamp.width;
    header.height = stamp.height;
    header.pictureType = stamp.pictureType;
}

// Produces a header-only event with a default EventStamp, so it carries no picture position or
// timing beyond what EventStamp{} holds.
VexiloObserverEventHeader writeMarkerEvent(std::uint32_t kind)
{
    VexiloObserverEventHeader header{};
    fillEventHeader(header, kind, VEXILO_OBSERVER_EVENT_HEADER_SIZE, EventStamp{});
    return header;
}

// A position of 0 is both a real position and the value used when the position is unknown. Readers
// must check bitPositionKnown. Element and message text longer than their fields is cut off by
// copyText.
VexiloObserverSyntaxDiagnosticEvent writeSyntaxDiagnosticEvent(const DiagnosticFacts& facts, const EventStamp& stamp)
{
    auto event = makeEvent<VexiloObserverSyntaxDiagnosticEvent>(VEXILO_OBSERVER_EVENT_SYNTAX_DIAGNOSTIC, stamp);
    event.nalIdentity = facts.nalIdentity;
    event.nalUnitType = facts.nalUnitType;
    event.outcome = facts.outcome;
    event.bitPosition = facts.bitPosition.value_or(0);
    event.bitPositionKnown = flagValue(facts.bitPosition.has_value());
    copyText(event.element, facts.element);
    copyText(event.message, facts.message);
    return event;
}

// An unknown byte offset is written as -1 and also flagged through byteLocationKnown.
VexiloObserverNalUnitEvent writeNalUnitEvent(const NalUnitFacts& nal, const EventStamp& stamp)
{
    auto event = makeEvent<VexiloObserverNalUnitEvent>(VEXILO_OBSERVER_EVENT_NAL_UNIT, stamp);
    event.byteOffset = nal.byteOffset ? static_cast<std::int64_t>(*nal.byteOffset) : -1;
    event.byteLocationKnown = flagValue(nal.byteOffset.has_value());
    event.byteSize = nal.byteSize;
    event.contentHash = nal.contentHash;
    event.indexInPacket = nal.indexInPacket;
    event.startCodeLength = nal.startCodeLength;
    event.nalUnitType = nal.header.nal_unit_type;
    event.layerId = nal.header.nuh_layer_id;
    // The temporal ID comes from the NAL header's own TemporalId(), not from the stored raw field.
    event.temporalId = nal.header.TemporalId();
    event.nalIdentity = nal.nalIdentity;
    return event;
}

// Fills the shared parameter-set event layout with VPS fields. Fields belonging only to SPS or PPS
// stay zero.
VexiloObserverParameterSetEvent writeVpsEvent(const Vps& vps, std::uint64_t contentHash, const EventStamp& stamp)
{
    auto event = makeEvent<VexiloObserverParameterSetEvent>(VEXILO_OBSERVER_EVENT_VPS, stamp);
    event.contentHash = contentHash;
    event.parameterSetKind = VEXILO_OBSERVER_PARAMETER_SET_VPS;
    event.parameterSetId = vps.vps_video_parameter_set_id;
    // A VPS refers to no other parameter set, so the sentinel ID is written here.
    event.referencedParameterSetId = VEXILO_OBSERVER_NO_PARAMETER_SET_ID;
    event.maxSubLayers = vps.vps_max_sub_layers_minus1 + 1U;
    setBit(event.flags, VEXILO_OBSERVER_PS_TEMPORAL_ID_NESTING, vps.vps_temporal_id_nesting_flag);
    setBit(event.flags, VEXILO_OBSERVER_PS_VPS_BASE_LAYER_INTERNAL, vps.vps_base_layer_internal_flag);
    setBit(event.flags, VEXILO_OBSERVER_PS_VPS_BASE_LAYER_AVAILABLE, vps.vps_base_layer_available_flag);
    event.vpsLayerCount = vps.vps_max_layers_minus1 + 1U;
    event.vpsSubLayerOrderingInfoPresent = flagValue(vps.vps_sub_layer_ordering_info_present_flag);
    // Ordering entries are written for sub-layers 0..vps_max_sub_layers_minus1 according to each
    // entry's signaled mark, independent of vps_sub_layer_ordering_info_present_flag.
    writeSubLayerOrdering(vps.subLayerOrdering, vps.vps_max_sub_layers_minus1, event.vpsMaxDecPicBufferingPlus1,
                          event.vpsMaxNumReorderPics, event.vpsMaxLatencyIncreasePlus1);
    event.vpsMaxLayerId = vps.vps_max_layer_id;
    event.vpsNumLayerSets = vps.vps_num_layer_sets_minus1 + 1U;
    event.vpsTimingInfoPresent = flagValue(vps.vps_timing_info_present_flag);
    event.vpsNumUnitsInTick = vps.vps_num_units_in_tick;
    event.vpsTimeScale = vps.vps_time_scale;
    event.vpsPocProportionalToTiming = flagValue(vps.vps_poc_proportional_to_timing_flag);
    event.vpsNumTicksPocDiffOneMinus1 = vps.vps_num_ticks_poc_diff_one_minus1;
    event.vpsNumHrdParameters = vps.vps_num_hrd_parameters;
    event.vpsExtension = flagValue(vps.vps_extension_flag);
    writeProfileTierLevel(event, vps.profileTierLevel);
    return event;
}

// Writes one event per layer set, pairing the set's index and included-layer mask with the VPS
// that defines it.
VexiloObserverVpsLayerSetEvent writeVpsLayerSetEvent(const Vps& vps, const VpsLayerSet& layerSet,
                                                     const EventStamp& stamp)
{
    auto event = makeEvent<VexiloObserverVpsLayerSetEvent>(VEXILO_OBSERVER_EVENT_VPS_LAYER_SET, stamp);
    event.includedLayerMask = layerSet.includedLayerMask;
    event.vpsId = vps.vps_video_parameter_set_id;
    event.layerSetIndex = layerSet.layerSetIndex;
    event.maxLayerId = vps.vps_max_layer_id;
    return event;
}

// Fills the shared parameter-set event with SPS fields and references the VPS by ID.
VexiloObserverParameterSetEvent writeSpsEvent(const Sps& sps, std::uint64_t contentHash, const EventStamp& stamp)
{
    auto event = makeEvent<VexiloObserverParameterSetEvent>(VEXILO_OBSERVER_EVENT_SPS, stamp);
    event.contentHash = contentHash;
    event.parameterSetKind = VEXILO_OBSERVER_PARAMETER_SET_SPS;
    event.parameterSetId = sps.sps_seq_parameter_set_id;
    event.referencedParameterSetId = sps.sps_video_parameter_set_id;
    event.width = sps.pic_width_in_luma_samples;
    event.height = sps.pic_height_in_luma_samples;
    // The header dimensions are replaced by the coded luma size, overriding whatever width and
    // height the stamp carried.
    event.header.width = event.width;
    event.header.height = event.height;
    event.chromaFormatIdc = sps.chroma_format_idc;
    event.bitDepthLuma = sps.BitDepthY;
    event.bitDepthChroma = sps.BitDepthC;
    event.log2CtuSize = sps.CtbLog2SizeY;
    event.maxSubLayers = sps.sps_max_sub_layers_minus1 + 1U;
    event.numShortTermRefPicSets = sps.num_short_term_ref_pic_sets;
    setBit(event.flags, VEXILO_OBSERVER_PS_TEMPORAL_ID_NESTING, sps.sps_temporal_id_nesting_flag);
    setBit(event.flags, VEXILO_OBSERVER_PS_SAMPLE_ADAPTIVE_OFFSET_ENABLED, sps.sample_adaptive_offset_enabled_flag);
    setBit(event.flags, VEXILO_OBSERVER_PS_TEMPORAL_MVP_ENABLED, sps.sps_temporal_mvp_enabled_flag);
    writeProfileTierLevel(event, sps.profileTierLevel);
    event.spsFlags = spsFlagWord(sps);
    event.log2MaxPicOrderCntLsb = sps.log2_max_pic_order_cnt_lsb_minus4 + 4U;
    writeSubLayerOrdering(sps.subLayerOrdering, sps.sps_max_sub_layers_minus1, event.spsMaxDecPicBufferingPlus1,
                          event.spsMaxNumReorderPics, event.spsMaxLatencyIncreasePlus1);
    event.log2MinLumaCodingBlockSize = sps.MinCbLog2SizeY;
    event.log2DiffMaxMinLumaCodingBlockSize = sps.log2_diff_max_min_luma_coding_block_size;
    event.log2MinLumaTransformBlockSize = sps.MinTbLog2SizeY;
    event.log2DiffMaxMinLumaTransformBlockSize = sps.log2_diff_max_min_luma_transform_block_size;
    event.maxTransformHierarchyDepthInter = sps.max_transform_hierarchy_depth_inter;
    event.maxTransformHierarchyDepthIntra = sps.max_transform_hierarchy_depth_intra;
    writeWindow(event.conformanceWindowOffsets, sps.conformanceWindow);
    event.numLongTermRefPicsSps = sps.num_long_term_ref_pics_sps;
    // Each long-term candidate copies its POC LSB and sets bit i of the used-by-current-picture
    // mask. For example, flags {1, 0, 1} give 0b101 = 5.
    for (std::uint32_t i = 0; i < sps.num_long_term_ref_pics_sps; ++i) {
        event.ltRefPicPocLsbSps[i] = sps.lt_ref_pic_poc_lsb_sps[i];
        event.usedByCurrPicLtSpsFlags |= flagValue(sps.used_by_curr_pic_lt_sps_flag[i]) << i;
    }
    // PCM bit depths and block sizes are written only when PCM is enabled. Otherwise they stay
    // zero.
    if (sps.pcm_enabled_flag) {
        event.pcmSampleBitDepthLuma = sps.PcmBitDepthY;
        event.pcmSampleBitDepthChroma = sps.PcmBitDepthC;
        event.log2MinPcmLumaCodingBlockSize = sps.Log2MinIpcmCbSizeY;
        event.log2MaxPcmLumaCodingBlockSize = sps.Log2MaxIpcmCbSizeY;
    }
    event.spsExtension4bits = sps.sps_extension_4bits;
    // The VUI and its HRD summary are written only when signalled, so those fields stay zero in an
    // SPS without VUI.
    if (sps.vui_parameters_present_flag) {
        writeVui(event, sps.vui, sps.sps_max_sub_layers_minus1);
    }
    return event;
}

// sps may be null. In that case writeTileSizes reports only the sizes coded in the PPS itself.
VexiloObserverParameterSetEvent writePpsEvent(const Pps& pps, const Sps* sps, std::uint64_t contentHash,
                                              const EventStamp& stamp)
{
    auto event = makeEvent<VexiloObserverParameterSetEvent>(VEXILO_OBSERVER_EVENT_PPS, stamp);
    event.contentHash = contentHash;
    event.parameterSetKind = VEXILO_OBSERVER_PARAMETER_SET_PPS;
    event.parameterSetId = pps.pps_pic_parameter_set_id;
    event.referencedParameterSetId = pps.pps_seq_parameter_set_id;
    setBit(event.flags, VEXILO_OBSERVER_PS_TILES_ENABLED, pps.tiles_enabled_flag);
    setBit(event.flags, VEXILO_OBSERVER_PS_ENTROPY_CODING_SYNC_ENABLED, pps.entropy_coding_sync_enabled_flag);
    setBit(event.flags, VEXILO_OBSERVER_PS_DEPENDENT_SLICE_SEGMENTS_ENABLED, pps.dependent_slice_segments_enabled_flag);
    setBit(event.flags, VEXILO_OBSERVER_PS_OUTPUT_FLAG_PRESENT, pps.output_flag_present_flag);
    writeTileSizes(event, pps, sps);
    event.ppsFlags = ppsFlagWord(pps);
    event.numExtraSliceHeaderBits = pps.num_extra_slice_header_bits;
    event.numRefIdxL0DefaultActive = pps.num_ref_idx_l0_default_active_minus1 + 1U;
    event.numRefIdxL1DefaultActive = pps.num_ref_idx_l1_default_active_minus1 + 1U;
    event.initQpMinus26 = pps.init_qp_minus26;
    event.diffCuQpDeltaDepth = pps.diff_cu_qp_delta_depth;
    event.cbQpOffset = pps.pps_cb_qp_offset;
    event.crQpOffset = pps.pps_cr_qp_offset;
    // The deblocking offsets are coded divided by two, so they are doubled back. A
    // pps_beta_offset_div2 of -3 becomes -6.
    event.betaOffset = 2 * pps.pps_beta_offset_div2;
    event.tcOffset = 2 * pps.pps_tc_offset_div2;
    // Restores the coded offsets: a log2_parallel_merge_level_minus2 of 0 gives 2.
    event.log2ParallelMergeLevel = pps.log2_parallel_merge_level_minus2 + 2U;
    event.ppsExtension4bits = pps.pps_extension_4bits;
    const PpsRangeExtension& range = pps.range;
    event.log2MaxTransformSkipBlockSize = range.log2_max_transform_skip_block_size_minus2 + 2U;
    event.diffCuChromaQpOffsetDepth = range.diff_cu_chroma_qp_offset_depth;
    event.chromaQpOffsetListLenMinus1 = range.chroma_qp_offset_list_len_minus1;
    // List entries are copied only when the list is enabled, for indices 0..len_minus1. For
    // example, len_minus1 = 2 copies three Cb and three Cr offsets. The length itself is reported
    // either way.
    if (range.chroma_qp_offset_list_enabled_flag) {
        for (std::uint32_t i = 0; i <= range.chroma_qp_offset_list_len_minus1; ++i) {
            event.cbQpOffsetList[i] = range.cb_qp_offset_list[i];
            event.crQpOffsetList[i] = range.cr_qp_offset_list[i];
        }
    }
    event.log2SaoOffsetScaleLuma = range.log2_sao_offset_scale_luma;
    event.log2SaoOffsetScaleChroma = range.log2_sao_offset_scale_chroma;
    return event;
}

// Hashes the payload bytes with 64-bit FNV-1a, so identical payloads can be matched without
// comparing bytes.
VexiloObserverSeiMessageEvent writeSeiMessageEvent(const SeiMessage& message, std::uint32_t indexInNal,
                                                   std::uint32_t nalUnitType, const EventStamp& stamp)
{
    auto event = makeEvent<VexiloObserverSeiMessageEvent>(VEXILO_OBSERVER_EVENT_SEI_MESSAGE, stamp);
    event.payloadSize = message.payloadSize;
    event.payloadHash = fnv1a64(message.payload);
    event.messageIndexInNal = indexInNal;
    event.payloadType = message.payloadType;
    event.nalUnitType = nalUnitType;
    event.status = message.complete ? kSeiStatusParsed : kSeiStatusMalformed;
    // The pointer refers to the message's own payload bytes, so the message must outlive any use
    // of the event's payload. An empty payload yields nullptr rather than a pointer into an empty
    // container.
    event.payload = message.payload.empty() ? nullptr : message.payload.data();
    // The byte length is clamped to the 32-bit field. payloadSize above is copied separately from
    // the message.
    event.payloadBytesLength = static_cast<std::uint32_t>(std::min<std::size_t>(message.payload.size(), UINT32_MAX));
    return event;
}

// Mask A records which header elements were actually coded, read from the header's signaled bit
// set. Mask B records which derived values are available. Values that are not flagged keep
// whatever the header or facts struct held, often zero.
VexiloObserverSliceEvent writeSliceEvent(const SliceSegmentHeader& h, const SliceFacts& facts, const EventStamp& stamp)
{
    auto event = makeEvent<VexiloObserverSliceEvent>(VEXILO_OBSERVER_EVENT_SLICE_SEGMENT_HEADER, stamp);
    event.nalIdentity = facts.nalIdentity;
    event.sliceIdentity = facts.sliceIdentity;
    event.pictureIdentity = facts.pictureIdentity;
    for (const auto& [field, bit] : kSliceSignaledBits) {
        // Tests bit `field` of the signaled set. For example, if the bit at kSliceQpDelta is set,
        // the slice QP delta presence bit is set in presentMaskA.
        setBit(event.presentMaskA, bit, ((h.signaled >> field) & 1U) != 0);
    }
    // A picture identity of 0 is treated as "no picture assigned".
    setBit(event.presentMaskB, VEXILO_OBSERVER_SLICE_B_PICTURE_IDENTITY, facts.pictureIdentity != 0);
    setBit(event.presentMaskB, VEXILO_OBSERVER_SLICE_B_SLICE_TYPE, facts.parsed);
    setBit(event.presentMaskB, VEXILO_OBSERVER_SLICE_B_FIRST_CTU_ADDRESS, facts.parsed);
    setBit(event.presentMaskB, VEXILO_OBSERVER_SLICE_B_POC, facts.poc.has_value());
    setBit(event.presentMaskB, VEXILO_OBSERVER_SLICE_B_SLICE_QP, facts.parsed);
    setBit(event.presentMaskB, VEXILO_OBSERVER_SLICE_B_TILE_ID, facts.parsed);
    // The parser's error code is reported only for a failed parse, so a successful slice always
    // shows 0.
    event.parseStatus = facts.parsed ? kStatusOk : kStatusMalformed;
    event.parserErrorCode = facts.parsed ? 0 : facts.errorCode;
    event.nalUnitType = h.nal.nal_unit_type;
    event.temporalId = h.nal.TemporalId();
    // The offset is clamped so that an offset above the 32-bit range saturates instead of
    // wrapping.
    event.sliceDataNalOffset = static_cast<std::uint32_t>(std::min<std::uint64_t>(facts.sliceDataNalOffset, UINT32_MAX));
    event.firstSliceSegmentInPic = flagValue(h.first_slice_segment_in_pic_flag);
    event.noOutputOfPriorPics = flagValue(h.no_output_of_prior_pics_flag);
    event.ppsId = h.slice_pic_parameter_set_id;
    event.dependentSliceSegment = flagValue(h.dependent_slice_segment_flag);
    event.sliceSegmentAddress = h.slice_segment_address;
    event.signaledSliceType = h.slice_type;
    event.sliceType = h.slice_type;
    event.slicePicOutput = flagValue(h.pic_output_flag);
    event.slicePicOrderCntLsb = static_cast<std::int32_t>(h.slice_pic_order_cnt_lsb);
    event.poc = facts.poc.value_or(0);
    event.shortTermRefPicSetSps = flagValue(h.short_term_ref_pic_set_sps_flag);
    // -1 marks a short-term set coded in the slice header itself, where no SPS index applies.
    event.shortTermRefPicSetIdx =
        h.short_term_ref_pic_set_sps_flag ? static_cast<std::int32_t>(h.short_term_ref_pic_set_idx) : -1;
    event.numRefIdxActiveOverride = flagValue(h.num_ref_idx_active_override_flag);
    // Intra slices use no reference lists, and only B slices use list 1, so the counts are forced
    // to 0 there whatever the stored minus1 values hold.
    event.numRefIdxL0Active = h.isIntra() ? 0 : h.num_ref_idx_l0_active_minus1 + 1U;
    event.numRefIdxL1Active = h.isB() ? h.num_ref_idx_l1_active_minus1 + 1U : 0;
    event.refPicListModificationL0 = flagValue(h.ref_pic_list_modification_flag_l0);
    event.refPicListModificationL1 = flagValue(h.ref_pic_list_modification_flag_l1);
    event.sliceQpDelta = h.slice_qp_delta;
    event.sliceQp = h.SliceQpY;
    // The first CTU address is reported as the slice segment address.
    event.firstCtuAddress = h.slice_segment_address;
    event.tileId = h.TileIdOfFirstCtb;
    event.numEntryPointOffsets = h.num_entry_point_offsets;
    return event;
}

// Records where each value of a short-term RPS entry came from. A set chosen from the SPS is
// "inferred" and a set coded in the slice header is "signaled". With inter-RPS prediction, the
// delta POCs are "derived", while the used flag keeps the set's origin.
VexiloObserverShortTermRpsEvent writeShortTermRpsEvent(const ShortTermRpsEntry& entry, std::uint32_t entryIndex,
                                                       const SliceSegmentHeader& header,
                                                       const PictureIdentityFacts& identity, const EventStamp& stamp)
{
    auto event = makeEvent<VexiloObserverShortTermRpsEvent>(VEXILO_OBSERVER_EVENT_SHORT_TERM_RPS_ENTRY, stamp);
    event.sliceIdentity = identity.sliceIdentity;
    event.pictureIdentity = identity.pictureIdentity;
    event.entryIndex = entryIndex;
    event.deltaPoc = entry.deltaPoc;
    event.poc = entry.poc;
    event.used = flagValue(entry.used);
    event.negative = flagValue(entry.negative);
    const std::uint32_t setOrigin =
        header.short_term_ref_pic_set_sps_flag ? VEXILO_OBSERVER_ORIGIN_INFERRED : VEXILO_OBSERVER_ORIGIN_SIGNALED;
    event.deltaPocOrigin = header.stRps.inter_ref_pic_set_prediction_flag ? VEXILO_OBSERVER_ORIGIN_DERIVED : setOrigin;
    event.usedOrigin = setOrigin;
    return event;
}

// Long-term entries taken from the SPS candidate list are marked inferred, and those coded in the
// slice header are marked signaled.
VexiloObserverLongTermRpsEvent writeLongTermRpsEvent(const LongTermRpsEntry& entry, std::uint32_t entryIndex,
                                                     const PictureIdentityFacts& identity, const EventStamp& stamp)
{
    auto event = makeEvent<VexiloObserverLongTermRpsEvent>(VEXILO_OBSERVER_EVENT_LONG_TERM_RPS_ENTRY, stamp);
    event.sliceIdentity = identity.sliceIdentity;
    event.pictureIdentity = identity.pictureIdentity;
    event.entryIndex = entryIndex;
    event.pocLsb = static_cast<std::int32_t>(entry.pocLsb);
    event.poc = entry.poc;
    event.used = flagValue(entry.used);
    event.deltaPocMsbPresent = flagValue(entry.delta_poc_msb_present_flag);
    event.deltaPocMsbCycle = entry.delta_poc_msb_cycle_lt;
    event.origin = entry.fromSps ? VEXILO_OBSERVER_ORIGIN_INFERRED : VEXILO_OBSERVER_ORIGIN_SIGNALED;
    return event;
}

// Copies a single list entry. The caller supplies the status and the resolved target picture ID,
// and nothing is looked up here.
VexiloObserverReferenceListEvent writeReferenceListEvent(const ReferenceTarget& target, std::uint64_t targetPictureId,
                                                         std::uint32_t status, std::uint32_t list,
                                                         std::uint32_t listIndex, const PictureIdentityFacts& identity,
                                                         const EventStamp& stamp)
{
    auto event = makeEvent<VexiloObserverReferenceListEvent>(VEXILO_OBSERVER_EVENT_REFERENCE_LIST_ENTRY, stamp);
    event.sliceIdentity = identity.sliceIdentity;
    event.pictureIdentity = identity.pictureIdentity;
    event.targetPictureId = targetPictureId;
    event.list = list;
    event.listIndex = listIndex;
    event.poc = target.poc;
    event.longTerm = flagValue(target.longTerm);
    event.status = status;
    return event;
}

// Writes one DPB slot for the snapshot taken while decoding the given picture. The marking field
// takes one value, so at most one of the short-term and long-term bits is ever set.
VexiloObserverDpbEntryEvent writeDpbEntryEvent(const DpbPicture& picture, std::uint32_t slot, std::uint32_t status,
                                               const PictureIdentityFacts& identity, const EventStamp& stamp)
{
    auto event = makeEvent<VexiloObserverDpbEntryEvent>(VEXILO_OBSERVER_EVENT_DPB_SNAPSHOT_ENTRY, stamp);
    event.sliceIdentity = identity.sliceIdentity;
    event.pictureIdentity = identity.pictureIdentity;
    event.pictureId = picture.pictureIdentity;
    event.slot = slot;
    // The signed POC is converted modulo 2^32, so a PicOrderCntVal of -1 is stored as 4294967295.
    // Readers should reinterpret it as signed.
    event.poc = static_cast<std::uint32_t>(picture.PicOrderCntVal);
    setBit(event.frameFlags, VEXILO_OBSERVER_DPB_OUTPUT, picture.neededForOutput);
    setBit(event.frameFlags, VEXILO_OBSERVER_DPB_SHORT_TERM_REFERENCE, picture.marking == ReferenceMarking::ShortTerm);
    setBit(event.frameFlags, VEXILO_OBSERVER_DPB_LONG_TERM_REFERENCE, picture.marking == ReferenceMarking::LongTerm);
    // Further flags: bit 3 the picture being decoded, bit 4 a picture generated for a missing reference.
    setBit(event.frameFlags, VEXILO_OBSERVER_DPB_FRAME_FLAG_3, picture.current);
    setBit(event.frameFlags, VEXILO_OBSERVER_DPB_FRAME_FLAG_4, picture.generated);
    event.status = status;
    return event;
}

// The error code is reported only when construction failed. The counts let a reader check how many
// entry events belong to this picture.
VexiloObserverReferenceStateEvent writeReferenceStateEvent(const ReferenceStateCounts& counts,
                                                           const PictureIdentityFacts& identity, const EventStamp& stamp)
{
    auto event = makeEvent<VexiloObserverReferenceStateEvent>(VEXILO_OBSERVER_EVENT_REFERENCE_STATE_MARKER, stamp);
    event.sliceIdentity = identity.sliceIdentity;
    event.pictureIdentity = identity.pictureIdentity;
    event.status = counts.constructed ? kStatusOk : kStatusMalformed;
    event.errorCode = counts.constructed ? 0 : counts.errorCode;
    event.shortTermRpsCount = counts.shortTerm;
    event.longTermRpsCount = counts.longTerm;
    event.refPicListL0Count = counts.listL0;
    event.refPicListL1Count = counts.listL1;
    event.dpbEntryCount = counts.dpbEntries;
    return event;
}

VexiloObserverPictureOutputEvent writePictureOutputEvent(const OutputFacts& facts, const EventStamp& stamp)
{
    auto event = makeEvent<VexiloObserverPictureOutputEvent>(VEXILO_OBSERVER_EVENT_PICTURE_OUTPUT, stamp);
    event.pictureIdentity = facts.pictureIdentity;
    // The cast comes before the subtraction, so an identity of 1 gives decode index 0 and an
    // identity of 0 gives -1 rather than a wrapped value.
    event.decodeIndex = static_cast<std::int64_t>(facts.pictureIdentity) - 1;
    event.poc = facts.poc;
    event.nalUnitType = facts.nalUnitType;
    event.temporalId = facts.temporalId;
    return event;
}

} // namespace vexilo::hevc
