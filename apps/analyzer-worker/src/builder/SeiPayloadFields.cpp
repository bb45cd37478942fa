/*
 * Decodes the fields of the other SEI payload types into named entries. Two tables map payload
 * types to decoders: byte-aligned payloads read fixed offsets straight from the bytes, while
 * bit-reader payloads walk their syntax tables through a FieldReader over a BitReader.
 * appendSeiPayloadFields picks the decoder and gives it one EntrySink, which caps the entries and
 * sets the overflow flag. Bit decoders read in syntax order and stop at the first failed stop
 * field, keeping what was read before it.
 */
#include "builder/SeiPayloadFields.h"

#include "builder/SeiFieldReader.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

namespace vexilo::analyzer {
namespace {

using Payload = std::span<const std::uint8_t>;
using namespace sei;

constexpr std::size_t kUuidSize = 16;
constexpr std::size_t kMaxActiveSpsIds = 16;
constexpr std::uint64_t kMaxReferenceDisplays = 32;
constexpr std::size_t kColourComponents = 3;
// A country code of 255 means an extension byte follows.
constexpr std::uint8_t kExtendedCountryCode = 255;
constexpr std::uint64_t kSideBySideQuincunxFreeType = 5;
constexpr std::size_t kMaxByteFieldSize = 8;

// i(n): n bits, sign-extended from bit n - 1.
std::optional<std::int64_t> readSigned(BitReader& reader, unsigned n)
{
    const std::optional<std::uint64_t> bits = readBits(reader, n);
    if (!bits) {
        return std::nullopt;
    }
    // A zero width has no sign bit, and 64 bits already fill the int64_t, so both are cast
    // unchanged.
    if (n == 0 || n == kMaxFieldBits) {
        return static_cast<std::int64_t>(*bits);
    }
    const std::uint64_t signBit = std::uint64_t{1} << (n - 1);
    // XOR with the sign bit, then subtracting it, extends the sign. For n = 5 and bits 11110 (30),
    // this gives (30 ^ 16) - 16 = -2.
    return static_cast<std::int64_t>(*bits ^ signBit) - static_cast<std::int64_t>(signBit);
}

// n bytes (0 to 8) at a byte offset, big-endian; empty when they run past the end.
std::optional<std::uint64_t> readBigEndianValue(Payload bytes, std::size_t offset, std::size_t n)
{
    // Comparing n with the bytes left after offset avoids computing offset + n. For example,
    // {0x01, 0x02} at offset 0 with n = 2 gives 0x0102 = 258.
    if (n > kMaxByteFieldSize || offset > bytes.size() || n > bytes.size() - offset) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < n; ++i) {
        value = (value << 8) | bytes[offset + i];
    }
    return value;
}

// --- byte-aligned payloads -------------------------------------------------------

void addByteArray(EntrySink& sink, const char* name, Payload payload, std::size_t first)
{
    for (std::size_t i = first; i < payload.size(); ++i) {
        // Indices restart at 0 from first, so itu_t_t35_payload_byte[0] is the byte after the
        // country code bytes.
        sink.add(indexed(name, i - first), std::int64_t{payload[i]});
    }
}

void decodeUserDataRegistered(Payload payload, EntrySink& sink)
{
    if (payload.empty()) {
        return;
    }
    sink.add("itu_t_t35_country_code", std::int64_t{payload[0]});
    std::size_t first = 1;
    // Only a 255 code followed by at least one more byte has an extension byte; a lone 255 gives
    // just the country code.
    if (payload[0] == kExtendedCountryCode && payload.size() >= 2) {
        sink.add("itu_t_t35_country_code_extension_byte", std::int64_t{payload[1]});
        first = 2;
    }
    addByteArray(sink, "itu_t_t35_payload_byte", payload, first);
}

void decodeUserDataUnregistered(Payload payload, EntrySink& sink)
{
    // A payload shorter than the UUID adds no entries at all.
    if (payload.size() < kUuidSize) {
        return;
    }
    static constexpr char kHexDigits[] = "0123456789abcdef";
    std::string uuid;
    for (std::size_t i = 0; i < kUuidSize; ++i) {
        // Each byte becomes two lowercase hex digits, high nibble first. The 32 characters go into
        // the entry's display text, while its value stays 0.
        uuid += kHexDigits[payload[i] >> 4];
        uuid += kHexDigits[payload[i] & 0x0F];
    }
    sink.add("uuid_iso_iec_11578", std::int64_t{0}, uuid);
    addByteArray(sink, "user_data_payload_byte", payload, kUuidSize);
}

// One big-endian byte field present when the payload is long enough.
struct ByteField {
    const char* name;
    std::size_t offset;
    std::size_t size;
};

void addByteFields(EntrySink& sink, Payload payload, std::span<const ByteField> fields)
{
    for (const ByteField& field : fields) {
        // Each field is checked on its own, so a short payload still gives the fields that fit. A
        // 20-byte mastering display payload gives all but min_display_mastering_luminance.
        if (const auto value = readBigEndianValue(payload, field.offset, field.size)) {
            sink.add(field.name, *value);
        }
    }
}

constexpr ByteField kMasteringDisplayFields[] = {
    {"display_primaries_x[0]", 0, 2},  {"display_primaries_y[0]", 2, 2},
    {"display_primaries_x[1]", 4, 2},  {"display_primaries_y[1]", 6, 2},
    {"display_primaries_x[2]", 8, 2},  {"display_primaries_y[2]", 10, 2},
    {"white_point_x", 12, 2},          {"white_point_y", 14, 2},
    {"max_display_mastering_luminance", 16, 4}, {"min_display_mastering_luminance", 20, 4},
};
constexpr ByteField kContentLightLevelFields[] = {
    {"max_content_light_level", 0, 2},
    {"max_pic_average_light_level", 2, 2},
};
constexpr ByteField kAlternativeTransferFields[] = {
    {"preferred_transfer_characteristics", 0, 1},
};
constexpr ByteField kAmbientViewingFields[] = {
    {"ambient_illuminance", 0, 4},
    {"ambient_light_x", 4, 2},
    {"ambient_light_y", 6, 2},
};

void decodeDecodedPictureHash(Payload payload, EntrySink& sink)
{
    if (payload.empty()) {
        return;
    }
    const std::uint8_t hashType = payload[0];
    sink.add("hash_type", std::int64_t{hashType});
    std::size_t offset = 1;
    for (std::size_t c = 0; c < kColourComponents; ++c) {
        // Type 0 takes 16 bytes per colour component, type 1 a 2-byte CRC and type 2 a 4-byte
        // checksum; other types stop after hash_type. A full type 2 payload is 1 + 3 × 4 = 13
        // bytes.
        switch (hashType) {
        case 0:
            // offset never exceeds the payload size here, so the subtraction cannot wrap. A
            // component short of 16 bytes ends the hash.
            if (payload.size() - offset < 16) {
                return;
            }
            for (std::size_t i = 0; i < 16; ++i) {
                sink.add(indexed("picture_md5", c, i), std::int64_t{payload[offset + i]});
            }
            offset += 16;
            break;
        case 1:
        case 2: {
            const std::size_t size = hashType == 1 ? 2 : 4;
            const auto value = readBigEndianValue(payload, offset, size);
            if (!value) {
                return;
            }
            sink.add(indexed(hashType == 1 ? "picture_crc" : "picture_checksum", c), *value);
            offset += size;
            break;
        }
        default:
            return;
        }
    }
}

// --- bit-reader payloads ---------------------------------------------------------

constexpr Field kRecoveryPointFields[] = {
    {"recovery_poc_cnt", Coding::Se, 0, OnFailure::Stop},
    bitsField("exact_match_flag", 1, OnFailure::Skip),
    bitsField("broken_link_flag", 1, OnFailure::Stop),
};

void decodeRecoveryPoint(FieldReader& fields)
{
    // readAll ends only when recovery_poc_cnt or broken_link_flag fails. A failed exact_match_flag
    // is left out without an entry.
    fields.readAll(kRecoveryPointFields);
}

// head[1] below is separate_colour_description_present_flag, which gates the colour description
// fields.
constexpr Field kFilmGrainHead[] = {
    bitsField("film_grain_model_id", 2, OnFailure::Stop),
    bitsField("separate_colour_description_present_flag", 1, OnFailure::Stop),
};
constexpr Field kFilmGrainColourDescription[] = {
    bitsField("film_grain_bit_depth_luma_minus8", 3, OnFailure::Stop),
    bitsField("film_grain_bit_depth_chroma_minus8", 3, OnFailure::Stop),
    bitsField("film_grain_full_range_flag", 1, OnFailure::Stop),
    bitsField("film_grain_colour_primaries", 8, OnFailure::Stop),
    bitsField("film_grain_transfer_characteristics", 8, OnFailure::Stop),
    bitsField("film_grain_matrix_coeffs", 8, OnFailure::Stop),
};
constexpr Field kFilmGrainBlending[] = {
    bitsField("blending_mode_id", 2, OnFailure::Stop),
    bitsField("log2_scale_factor", 4, OnFailure::Stop),
};
constexpr Field kCompModelPresent = bitsField("comp_model_present_flag", 1, OnFailure::Stop);
constexpr Field kNumIntensityIntervals = bitsField("num_intensity_intervals_minus1", 8, OnFailure::Stop);
constexpr Field kNumModelValues = bitsField("num_model_values_minus1", 3, OnFailure::Stop);
constexpr Field kIntensityLower = bitsField("intensity_interval_lower_bound", 8, OnFailure::Stop);
constexpr Field kIntensityUpper = bitsField("intensity_interval_upper_bound", 8, OnFailure::Stop);
constexpr Field kCompModelValue = {"comp_model_value", Coding::Se, 0, OnFailure::Stop};
constexpr Field kFilmGrainPersistence = bitsField("film_grain_characteristics_persistence_flag", 1, OnFailure::Skip);

// One modelled component: its two counts, then at once its intervals, each with its bounds
// and its model values, as the film grain syntax orders them.
bool readComponentModel(FieldReader& fields, std::size_t c)
{
    std::int64_t intervals = 0;
    std::int64_t modelValues = 0;
    if (!fields.read(kNumIntensityIntervals, indexed(kNumIntensityIntervals.name, c), intervals) ||
        !fields.read(kNumModelValues, indexed(kNumModelValues.name, c), modelValues)) {
        return false;
    }
    // Both counts are stored minus one, so the 8-bit interval count gives 1 to 256 intervals and
    // the 3-bit count gives 1 to 8 values each. Entries are named like comp_model_value[c][i][j].
    for (std::int64_t i = 0; i <= intervals; ++i) {
        std::int64_t ignored = 0;
        if (!fields.read(kIntensityLower, indexed(kIntensityLower.name, c, i), ignored) ||
            !fields.read(kIntensityUpper, indexed(kIntensityUpper.name, c, i), ignored)) {
            return false;
        }
        for (std::int64_t j = 0; j <= modelValues; ++j) {
            if (!fields.read(kCompModelValue, indexed(kCompModelValue.name, c, i, j), ignored)) {
                return false;
            }
        }
    }
    return true;
}

bool readFilmGrainModels(FieldReader& fields)
{
    std::array<std::int64_t, kColourComponents> present{};
    // All three presence flags come before any component model, so they are collected first and
    // the models are read in a second pass.
    for (std::size_t c = 0; c < kColourComponents; ++c) {
        if (!fields.read(kCompModelPresent, indexed(kCompModelPresent.name, c), present[c])) {
            return false;
        }
    }
    for (std::size_t c = 0; c < kColourComponents; ++c) {
        if (present[c] != 0 && !readComponentModel(fields, c)) {
            return false;
        }
    }
    return true;
}

void decodeFilmGrain(FieldReader& fields)
{
    std::int64_t cancel = 0;
    // A set cancel flag ends the message after that flag.
    if (!fields.read(bitsField("film_grain_characteristics_cancel_flag", 1, OnFailure::Stop), cancel) || cancel != 0) {
        return;
    }
    std::array<std::int64_t, std::size(kFilmGrainHead)> head{};
    if (!fields.readAll(kFilmGrainHead, &head)) {
        return;
    }
    if (head[1] != 0 && !fields.readAll(kFilmGrainColourDescription)) {
        return;
    }
    // Blending comes before the component models, and a failure in either skips the persistence
    // flag.
    if (!fields.readAll(kFilmGrainBlending) || !readFilmGrainModels(fields)) {
        return;
    }
    // The persistence flag is a skip field, so a short payload just leaves it out.
    fields.read(kFilmGrainPersistence);
}

constexpr Field kFramePackingBody[] = {
    bitsField("frame_packing_arrangement_type", 7, OnFailure::Stop),
    bitsField("quincunx_sampling_flag", 1, OnFailure::Stop),
    bitsField("content_interpretation_type", 6, OnFailure::Stop),
    bitsField("spatial_flipping_flag", 1, OnFailure::Stop),
    bitsField("frame0_flipped_flag", 1, OnFailure::Stop),
    bitsField("field_views_flag", 1, OnFailure::Stop),
    bitsField("current_frame_is_frame0_flag", 1, OnFailure::Stop),
    bitsField("frame0_self_contained_flag", 1, OnFailure::Stop),
    bitsField("frame1_self_contained_flag", 1, OnFailure::Stop),
};
constexpr Field kFramePackingGrid[] = {
    bitsField("frame0_grid_position_x", 4, OnFailure::Stop),
    bitsField("frame0_grid_position_y", 4, OnFailure::Stop),
    bitsField("frame1_grid_position_x", 4, OnFailure::Stop),
    bitsField("frame1_grid_position_y", 4, OnFailure::Stop),
};
constexpr Field kFramePackingTail[] = {
    bitsField("frame_packing_arrangement_reserved_byte", 8, OnFailure::Stop),
    bitsField("frame_packing_arrangement_persistence_flag", 1, OnFailure::Stop),
};
constexpr Field kUpsampledAspectRatio = bitsField("upsampled_aspect_ratio_flag", 1, OnFailure::Stop);

void decodeFramePacking(FieldReader& fields)
{
    // The identifier and the cancel flag count only together.
    const Field id{"frame_packing_arrangement_id", Coding::Ue, 0, OnFailure::Stop};
    const Field cancelFlag = bitsField("frame_packing_arrangement_cancel_flag", 1, OnFailure::Stop);
    // readValue records nothing, so the id and cancel flag are added only after both are read. A
    // failure on either leaves neither.
    const std::optional<std::int64_t> idValue = fields.readValue(id);
    const std::optional<std::int64_t> cancel = idValue ? fields.readValue(cancelFlag) : std::nullopt;
    if (!cancel) {
        return;
    }
    fields.sink().add(id.name, *idValue);
    fields.sink().add(cancelFlag.name, *cancel);
    if (*cancel == 0) {
        std::array<std::int64_t, std::size(kFramePackingBody)> body{};
        if (!fields.readAll(kFramePackingBody, &body)) {
            return;
        }
        // body[0] is the arrangement type and body[1] the quincunx flag. Grid positions follow
        // only when quincunx is clear and the type is not kSideBySideQuincunxFreeType.
        const bool quincunx = body[1] != 0;
        if (!quincunx && body[0] != static_cast<std::int64_t>(kSideBySideQuincunxFreeType) &&
            !fields.readAll(kFramePackingGrid)) {
            return;
        }
        if (!fields.readAll(kFramePackingTail)) {
            return;
        }
    }
    // The upsampled aspect ratio flag is read whether or not the arrangement was cancelled.
    fields.read(kUpsampledAspectRatio);
}

constexpr Field kDisplayOrientationFields[] = {
    bitsField("hor_flip", 1, OnFailure::Skip),
    bitsField("ver_flip", 1, OnFailure::Skip),
    bitsField("anticlockwise_rotation", 16, OnFailure::Skip),
    bitsField("display_orientation_persistence_flag", 1, OnFailure::Stop),
};

void decodeDisplayOrientation(FieldReader& fields)
{
    std::int64_t cancel = 0;
    if (!fields.read(bitsField("display_orientation_cancel_flag", 1, OnFailure::Stop), cancel) || cancel != 0) {
        return;
    }
    // The first three fields are skip fields, and readBits does not move on a read longer than
    // what is left. So a short 16-bit rotation can still leave the one-bit persistence flag
    // readable.
    fields.readAll(kDisplayOrientationFields);
}

constexpr Field kActiveParameterSetsHead[] = {
    bitsField("active_video_parameter_set_id", 4, OnFailure::Skip),
    bitsField("self_contained_cvs_flag", 1, OnFailure::Skip),
    bitsField("no_parameter_set_update_flag", 1, OnFailure::Skip),
    {"num_sps_ids_minus1", Coding::Ue, 0, OnFailure::Stop},
};
constexpr Field kActiveSpsId = {"active_seq_parameter_set_id", Coding::Ue, 0, OnFailure::Skip};

void decodeActiveParameterSets(FieldReader& fields)
{
    std::array<std::int64_t, std::size(kActiveParameterSetsHead)> head{};
    // Only num_sps_ids_minus1 ends the message on failure; head[3] holds it as the loop bound.
    if (!fields.readAll(kActiveParameterSetsHead, &head)) {
        return;
    }
    // At most 16 ids are read, whatever the count says. Each id is a skip field, so a failed read
    // does not end the loop.
    for (std::int64_t i = 0; i <= head[3] && i < static_cast<std::int64_t>(kMaxActiveSpsIds); ++i) {
        std::int64_t ignored = 0;
        fields.read(kActiveSpsId, indexed(kActiveSpsId.name, i), ignored);
    }
}

// Reads one clock timestamp; false when a stop field failed.
bool readClockTimestamp(FieldReader& fields, std::int64_t i)
{
    // Builds a one-off field and names its entry with the timestamp index, such as n_frames[1].
    // value is a shared dummy for fields whose value is not needed.
    const auto field = [&](const char* name, unsigned bits, OnFailure onFailure, std::int64_t& value) {
        return fields.read(bitsField(name, bits, onFailure), indexed(name, i), value);
    };
    std::int64_t value = 0;
    std::int64_t flag = 0;
    if (!field("clock_timestamp_flag", 1, OnFailure::Stop, flag)) {
        return false;
    }
    // A clear clock_timestamp_flag means this timestamp holds nothing more.
    if (flag == 0) {
        return true;
    }
    field("units_field_based_flag", 1, OnFailure::Skip, value);
    field("counting_type", 5, OnFailure::Skip, value);
    std::int64_t fullTimestamp = 0;
    if (!field("full_timestamp_flag", 1, OnFailure::Stop, fullTimestamp)) {
        return false;
    }
    field("discontinuity_flag", 1, OnFailure::Skip, value);
    field("cnt_dropped_flag", 1, OnFailure::Skip, value);
    field("n_frames", 9, OnFailure::Skip, value);
    // A full timestamp carries seconds, minutes and hours with no flags.
    if (fullTimestamp != 0) {
        field("seconds_value", 6, OnFailure::Skip, value);
        field("minutes_value", 6, OnFailure::Skip, value);
        field("hours_value", 5, OnFailure::Skip, value);
    } else {
        // Each unit is present only when the previous one is; a clear flag skips
        // straight to the time offset.
        static constexpr std::array<std::pair<const char*, const char*>, 3> kUnits = {
            std::pair{"seconds_flag", "seconds_value"}, std::pair{"minutes_flag", "minutes_value"},
            std::pair{"hours_flag", "hours_value"}};
        static constexpr std::array<unsigned, 3> kUnitBits = {6, 6, 5};
        for (std::size_t unit = 0; unit < kUnits.size(); ++unit) {
            if (!field(kUnits[unit].first, 1, OnFailure::Stop, flag)) {
                return false;
            }
            if (flag == 0) {
                break;
            }
            field(kUnits[unit].second, kUnitBits[unit], OnFailure::Skip, value);
        }
    }
    std::int64_t offsetLength = 0;
    // time_offset_length is 5 bits, so the signed offset that follows is 0 to 31 bits wide; zero
    // means no offset field.
    if (!field("time_offset_length", 5, OnFailure::Stop, offsetLength)) {
        return false;
    }
    if (offsetLength != 0) {
        // A failed offset read adds no entry but still counts as a read timestamp.
        if (const auto offset = readSigned(fields.bits(), static_cast<unsigned>(offsetLength))) {
            fields.sink().add(indexed("time_offset_value", i), *offset);
        }
    }
    return true;
}

void decodeTimeCode(FieldReader& fields)
{
    std::int64_t clockCount = 0;
    // num_clock_ts is 2 bits, so 0 to 3 timestamps follow. The first one that fails a stop field
    // ends the message.
    if (!fields.read(bitsField("num_clock_ts", 2, OnFailure::Stop), clockCount)) {
        return;
    }
    for (std::int64_t i = 0; i < clockCount; ++i) {
        if (!readClockTimestamp(fields, i)) {
            return;
        }
    }
}

// u(n) with n from an exponent and a precision; a negative n reads nothing.
unsigned mantissaBits(std::int64_t exponent, std::int64_t precision)
{
    // With exponent 0, precision 31 gives 1 bit; with exponent 10 and precision 25, it gives 10 +
    // 25 - 31 = 4 bits. The cap of 65 still lies above kMaxFieldBits, so readBits returns empty
    // for any larger width.
    const std::int64_t n = exponent != 0 ? exponent + precision - 31 : precision - 30;
    return n < 0 ? 0u : static_cast<unsigned>(std::min<std::int64_t>(n, 65));
}

bool readReferenceDisplay(FieldReader& fields, std::int64_t i, std::int64_t precisionWidth, bool viewingDistance,
                          std::int64_t precisionDistance)
{
    BitReader& bits = fields.bits();
    const auto left = readUe(bits);
    // The view ids and width exponent are read before any entry is added, so the three appear
    // together or not at all.
    const auto right = left ? readUe(bits) : std::nullopt;
    const auto exponentWidth = right ? readBits(bits, 6) : std::nullopt;
    if (!exponentWidth) {
        return false;
    }
    EntrySink& sink = fields.sink();
    sink.add(indexed("left_view_id", i), *left);
    sink.add(indexed("right_view_id", i), *right);
    sink.add(indexed("exponent_ref_display_width", i), *exponentWidth);
    // The mantissa's width comes from the exponent just read and the precision from the message
    // head.
    const auto mantissaWidth = readBits(bits, mantissaBits(static_cast<std::int64_t>(*exponentWidth), precisionWidth));
    if (!mantissaWidth) {
        return false;
    }
    sink.add(indexed("mantissa_ref_display_width", i), *mantissaWidth);
    if (viewingDistance) {
        const auto exponentDistance = readBits(bits, 6);
        if (!exponentDistance) {
            return false;
        }
        sink.add(indexed("exponent_ref_viewing_distance", i), *exponentDistance);
        const auto mantissaDistance =
            readBits(bits, mantissaBits(static_cast<std::int64_t>(*exponentDistance), precisionDistance));
        if (!mantissaDistance) {
            return false;
        }
        sink.add(indexed("mantissa_ref_viewing_distance", i), *mantissaDistance);
    }
    const auto shiftPresent = readBits(bits, 1);
    if (!shiftPresent) {
        return false;
    }
    sink.add(indexed("additional_shift_present_flag", i), *shiftPresent);
    // A failed shift read adds no entry but does not end the display.
    if (*shiftPresent != 0) {
        if (const auto shift = readBits(bits, 10)) {
            sink.add(indexed("num_sample_shift_plus512", i), *shift);
        }
    }
    return true;
}

void decodeThreeDimensionalReferenceDisplays(FieldReader& fields)
{
    std::int64_t precisionWidth = 0;
    std::int64_t viewingDistance = 0;
    std::int64_t precisionDistance = 0;
    std::int64_t displaysMinus1 = 0;
    if (!fields.read({"prec_ref_display_width", Coding::Ue, 0, OnFailure::Stop}, precisionWidth) ||
        !fields.read(bitsField("ref_viewing_distance_flag", 1, OnFailure::Stop), viewingDistance)) {
        return;
    }
    // prec_ref_viewing_dist is present only with the viewing distance flag, so precisionDistance
    // stays 0 otherwise.
    if (viewingDistance != 0 &&
        !fields.read({"prec_ref_viewing_dist", Coding::Ue, 0, OnFailure::Stop}, precisionDistance)) {
        return;
    }
    if (!fields.read({"num_ref_displays_minus1", Coding::Ue, 0, OnFailure::Stop}, displaysMinus1)) {
        return;
    }
    // There are displaysMinus1 + 1 displays, at most 32. A display that fails ends the loop, yet
    // the extension flag is still attempted.
    const std::int64_t displays = std::min<std::int64_t>(displaysMinus1 + 1, kMaxReferenceDisplays);
    for (std::int64_t i = 0; i < displays; ++i) {
        if (!readReferenceDisplay(fields, i, precisionWidth, viewingDistance != 0, precisionDistance)) {
            break;
        }
    }
    fields.read(bitsField("three_dimensional_reference_displays_extension_flag", 1, OnFailure::Stop));
}

enum PayloadType : std::uint32_t {
    kUserDataRegistered = 4,
    kUserDataUnregistered = 5,
    kRecoveryPoint = 6,
    kFilmGrainCharacteristics = 19,
    kFramePackingArrangement = 45,
    kDisplayOrientation = 47,
    kActiveParameterSets = 129,
    kDecodedPictureHash = 132,
    kTimeCode = 136,
    kMasteringDisplayColourVolume = 137,
    kContentLightLevelInfo = 144,
    kAlternativeTransferCharacteristics = 147,
    kAmbientViewingEnvironment = 148,
    kThreeDimensionalReferenceDisplaysInfo = 176,
};

// A plain function pointer keeps the struct a literal type, as the constexpr table needs.
struct BitPayloadDecoder {
    std::uint32_t payloadType;
    void (*decode)(FieldReader& fields);
};

// Each entry maps a payload type to a decoder that reads through a FieldReader;
// appendSeiPayloadFields scans the table in order.
constexpr BitPayloadDecoder kBitPayloadDecoders[] = {
    {kRecoveryPoint, decodeRecoveryPoint},
    {kFilmGrainCharacteristics, decodeFilmGrain},
    {kFramePackingArrangement, decodeFramePacking},
    {kDisplayOrientation, decodeDisplayOrientation},
    {kActiveParameterSets, decodeActiveParameterSets},
    {kTimeCode, decodeTimeCode},
    {kThreeDimensionalReferenceDisplaysInfo, decodeThreeDimensionalReferenceDisplays},
};

struct BytePayloadDecoder {
    std::uint32_t payloadType;
    void (*decode)(Payload payload, EntrySink& sink);
};

// Byte decoders take the raw payload. The captureless lambdas convert to the plain function
// pointer the table holds.
constexpr BytePayloadDecoder kBytePayloadDecoders[] = {
    {kUserDataRegistered, decodeUserDataRegistered},
    {kUserDataUnregistered, decodeUserDataUnregistered},
    {kDecodedPictureHash, decodeDecodedPictureHash},
    {kMasteringDisplayColourVolume,
     [](Payload payload, EntrySink& sink) { addByteFields(sink, payload, kMasteringDisplayFields); }},
    {kContentLightLevelInfo,
     [](Payload payload, EntrySink& sink) { addByteFields(sink, payload, kContentLightLevelFields); }},
    {kAlternativeTransferCharacteristics,
     [](Payload payload, EntrySink& sink) { addByteFields(sink, payload, kAlternativeTransferFields); }},
    {kAmbientViewingEnvironment,
     [](Payload payload, EntrySink& sink) { addByteFields(sink, payload, kAmbientViewingFields); }},
};

}  // namespace

void appendSeiPayloadFields(std::uint32_t payloadType, Payload payload, Entries& entries, bool& overflow)
{
    // The sink checks the size of the whole vector, so entries already in it count toward the cap.
    EntrySink sink(entries, overflow);
    // Byte-aligned types are looked up first, then bit-reader ones. A type in neither table adds
    // nothing.
    for (const BytePayloadDecoder& decoder : kBytePayloadDecoders) {
        if (decoder.payloadType == payloadType) {
            decoder.decode(payload, sink);
            return;
        }
    }
    for (const BitPayloadDecoder& decoder : kBitPayloadDecoders) {
        if (decoder.payloadType == payloadType) {
            // Each bit payload gets a fresh reader that starts at its first bit.
            BitReader reader(payload);
            FieldReader fields(reader, sink);
            decoder.decode(fields);
            return;
        }
    }
}

}  // namespace vexilo::analyzer
