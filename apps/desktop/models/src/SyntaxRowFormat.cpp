/*
 * Turns parsed parameter-set, NAL unit and slice data into display rows (syntax name, value,
 * condition, status, semantics) and short text labels. The profile_tier_level() rows come from
 * PtlEntryRows, which walks one entry in coded order and picks the branch rows its profile takes.
 * PtlConditions builds that entry's condition strings. Repeated strings are cached per thread:
 * interned literals, general field names, compatibility flag names, small numbers and condition
 * sets. The lookups return cached copies, so each thread pays for each string only once.
 */
#include "SyntaxRowFormat.h"

#include "NalUnitIndex.h"
#include "SyntaxBranches.h"

#include <array>
#include <unordered_map>
#include <utility>

namespace vexilo::syntaxrows {
namespace {

using analysis::ProfileTierLevelInfo;

constexpr const char* kPtlStructureCondition = "profile_tier_level()";
constexpr const char* kProfilePresentCondition = "profilePresentFlag == true";
// The %1 marker is filled with the sub-layer id through QString::arg, so each sub-layer gets its
// own condition text.
constexpr const char* kSubLayerProfileCondition = "sub-layer data loop && sub_layer_profile_present_flag[%1] == true";
constexpr const char* kSubLayerLevelCondition = "sub-layer data loop && sub_layer_level_present_flag[%1] == true";
constexpr const char* kSubLayerFlagLoop = "sub-layer flag loop";
// Condition shown on the reserved_zero_2bits padding rows written after the sub-layer present
// flags.
constexpr const char* kAlignmentCondition = "maxNumSubLayersMinus1 > 0 && reserved sub-layer loop";
constexpr const char* kCompatibilityLoop = " && profile compatibility loop";
constexpr const char* kConjunction = " && ";
constexpr const char* kReservedBitsSemantics = "Reserved bits are read by the decoder but not exported";
// One flag per bit of the 32-bit profileCompatibilityFlags mask; bit j becomes flag [j].
constexpr int kCompatibilityFlagCount = 32;
// profile_tier_level() pads the sub-layer flag pairs to eight sub-layers.
constexpr int kPaddedSubLayerCount = 8;

// Pairs a syntax name with a pointer to the optional flag it shows, so that tables of these drive
// appendFlag without per-flag code.
struct PtlFlagField {
    const char* name;
    std::optional<bool> ProfileTierLevelInfo::*field;
};

// profile_tier_level() codes these after the compatibility flags, in this order.
constexpr std::array<PtlFlagField, 4> kSourceFlags{{
    {"progressive_source_flag", &ProfileTierLevelInfo::progressiveSourceFlag},
    {"interlaced_source_flag", &ProfileTierLevelInfo::interlacedSourceFlag},
    {"non_packed_constraint_flag", &ProfileTierLevelInfo::nonPackedConstraintFlag},
    {"frame_only_constraint_flag", &ProfileTierLevelInfo::frameOnlyConstraintFlag},
}};

// Then, for the format range extensions profiles, these.
constexpr std::array<PtlFlagField, 9> kRangeExtensionFlags{{
    {"max_12bit_constraint_flag", &ProfileTierLevelInfo::max12bitConstraintFlag},
    {"max_10bit_constraint_flag", &ProfileTierLevelInfo::max10bitConstraintFlag},
    {"max_8bit_constraint_flag", &ProfileTierLevelInfo::max8bitConstraintFlag},
    {"max_422chroma_constraint_flag", &ProfileTierLevelInfo::max422chromaConstraintFlag},
    {"max_420chroma_constraint_flag", &ProfileTierLevelInfo::max420chromaConstraintFlag},
    {"max_monochrome_constraint_flag", &ProfileTierLevelInfo::maxMonochromeConstraintFlag},
    {"intra_constraint_flag", &ProfileTierLevelInfo::intraConstraintFlag},
    {"one_picture_only_constraint_flag", &ProfileTierLevelInfo::onePictureOnlyConstraintFlag},
    {"lower_bit_rate_constraint_flag", &ProfileTierLevelInfo::lowerBitRateConstraintFlag},
}};

// These single flags are coded only inside one profile branch, so they are appended on their own
// rather than from a table.
constexpr PtlFlagField kMax14bitFlag{"max_14bit_constraint_flag", &ProfileTierLevelInfo::max14bitConstraintFlag};
constexpr PtlFlagField kOnePictureOnlyFlag{"one_picture_only_constraint_flag",
                                           &ProfileTierLevelInfo::onePictureOnlyConstraintFlag};
constexpr PtlFlagField kInbldFlag{"inbld_flag", &ProfileTierLevelInfo::inbldFlag};

// Maps an SEI payloadType number to its syntax name; seiPayloadTypeName scans these linearly.
struct SeiPayloadName {
    std::uint32_t payloadType;
    const char* name;
};

constexpr std::array<SeiPayloadName, 18> kSeiPayloadNames{{
    {0, "buffering_period"},
    {1, "pic_timing"},
    {4, "user_data_registered_itu_t_t35"},
    {5, "user_data_unregistered"},
    {6, "recovery_point"},
    {19, "film_grain_characteristics"},
    {45, "frame_packing_arrangement"},
    {47, "display_orientation"},
    {129, "active_parameter_sets"},
    {130, "decoding_unit_info"},
    {132, "decoded_picture_hash"},
    {136, "time_code"},
    {137, "mastering_display_colour_volume"},
    {144, "content_light_level_info"},
    {147, "alternative_transfer_characteristics"},
    {148, "ambient_viewing_environment"},
    {149, "content_colour_volume"},
    {176, "three_dimensional_reference_displays_info"},
}};

// The conditions of one profile_tier_level() entry's rows: where its profile is coded, and
// each profile-dependent branch inside that. Made once per entry, so that its rows share them.
struct PtlConditions {
    // Every branch is first nested in the profile condition, then the two 14-bit branches are
    // rebuilt inside the range-extension condition. The loop must run first, because the second
    // step reads the RangeExtensionFlags slot it fills. A 14-bit row's condition then reads
    // "profile && range-extension && 14-bit".
    PtlConditions(QString profileCondition, bool subLayer) : profile(std::move(profileCondition))
    {
        compatibility = profile + QLatin1String(kCompatibilityLoop);
        for (std::size_t branch = 0; branch < branches.size(); ++branch) {
            branches[branch] = within(profile, static_cast<ProfileBranch>(branch), subLayer);
        }
        // The 14-bit flag and its reserved bits are coded inside the range-extension branch.
        for (const ProfileBranch branch : {ProfileBranch::FourteenBitFlag, ProfileBranch::NoFourteenBitFlag}) {
            of(branch) = within(of(ProfileBranch::RangeExtensionFlags), branch, subLayer);
        }
    }

    // Writable access to one branch slot by enum, used only while the constructor builds the
    // conditions.
    [[nodiscard]] QString& of(ProfileBranch branch) { return branches[static_cast<std::size_t>(branch)]; }

    QString profile;
    QString compatibility;
    // Indexed by the ProfileBranch value cast to size_t; holds the full condition text for each
    // branch.
    std::array<QString, kProfileBranchCount> branches;

private:
    static QString within(const QString& outer, ProfileBranch branch, bool subLayer)
    {
        // Joins the outer condition and the branch's own condition with " && ".
        return outer + QLatin1String(kConjunction) + profileBranchCondition(branch, subLayer);
    }
};

// The rows of one profile_tier_level() entry: prefix "general_" or "sub_layer_",
// suffix "" or "[i]".
class PtlEntryRows {
public:
    // Keeps references to the row vector and the entry, so both must outlive this object; callers
    // use it as a temporary. conditions_ refers into a thread-local cache that is never cleared.
    PtlEntryRows(std::vector<SyntaxRow>& rows, const ProfileTierLevelInfo& entry)
        : rows_(rows), entry_(entry), subLayer_(entry.subLayerId), conditions_(conditionsOf(entry.subLayerId))
    {
        // For example, subLayerId 2 gives names like "sub_layer_level_idc[2]". An entry without an
        // id gets the "general_" prefix and no suffix.
        if (subLayer_) {
            prefix_ = QStringLiteral("sub_layer_");
            suffix_ = QStringLiteral("[%1]").arg(*subLayer_);
        } else {
            prefix_ = QStringLiteral("general_");
        }
    }

    void append()
    {
        // Profile rows are written only when profile_idc was stored; the level row below does not
        // depend on it.
        if (entry_.profileIdc) {
            appendProfile();
        }
        // general_level_idc is coded whatever profilePresentFlag says; a sub-layer's
        // level follows its own level-present flag.
        appendNumber("level_idc", entry_.levelIdc,
                     subLayer_ ? internedText(kSubLayerLevelCondition).arg(*subLayer_)
                               : internedText(kPtlStructureCondition));
    }

private:
    // The general conditions are built once per thread. Sub-layer conditions are built once per
    // sub-layer id and kept in a map. References to unordered_map elements survive later
    // insertions, so a returned reference stays valid.
    static const PtlConditions& conditionsOf(const std::optional<std::uint8_t>& subLayer)
    {
        if (!subLayer) {
            thread_local const PtlConditions general(internedText(kProfilePresentCondition), false);
            return general;
        }
        thread_local std::unordered_map<std::uint8_t, PtlConditions> subLayers;
        const auto found = subLayers.find(*subLayer);
        if (found != subLayers.end()) {
            return found->second;
        }
        // Reached only on a cache miss; emplace returns the new element, whose reference is handed
        // back.
        return subLayers.emplace(*subLayer, PtlConditions(internedText(kSubLayerProfileCondition).arg(*subLayer), true))
            .first->second;
    }

    // The order of the table: the profile's own fields, the compatibility flags, the source
    // flags, then the flags and reserved bits of the branches the profile takes.
    void appendProfile()
    {
        appendNumber("profile_space", entry_.profileSpace, conditions_.profile);
        appendFlag("tier_flag", entry_.tierFlag, conditions_.profile);
        appendNumber("profile_idc", entry_.profileIdc, conditions_.profile);
        appendCompatibilityFlags();
        for (const PtlFlagField& flag : kSourceFlags) {
            appendFlag(flag, conditions_.profile);
        }
        // Every path writes 43 bits. Range extensions give 9 flags + 1 + 33 or 9 + 34.
        // One-picture-only gives 7 + 1 + 35. Otherwise a single 43-bit reserved row is written.
        if (taken(ProfileBranch::RangeExtensionFlags)) {
            appendRangeExtensionFlags();
        } else if (taken(ProfileBranch::OnePictureOnlyFlag)) {
            const QString& branch = branchCondition(ProfileBranch::OnePictureOnlyFlag);
            appendReserved("reserved_zero_7bits", branch);
            appendFlag(kOnePictureOnlyFlag, branch);
            appendReserved("reserved_zero_35bits", branch);
        } else {
            appendReserved("reserved_zero_43bits", branchCondition(ProfileBranch::NoConstraintFlags));
        }
        // The last bit of the block is either inbld_flag or one reserved bit, depending on the
        // profile.
        if (taken(ProfileBranch::InbldFlag)) {
            appendFlag(kInbldFlag, branchCondition(ProfileBranch::InbldFlag));
        } else {
            appendReserved("reserved_zero_bit", branchCondition(ProfileBranch::NoInbldFlag));
        }
    }

    void appendRangeExtensionFlags()
    {
        for (const PtlFlagField& flag : kRangeExtensionFlags) {
            appendFlag(flag, branchCondition(ProfileBranch::RangeExtensionFlags));
        }
        // The 14-bit branch is chosen here, inside the range-extension path, matching the nested
        // conditions built by PtlConditions.
        if (taken(ProfileBranch::FourteenBitFlag)) {
            const QString& branch = branchCondition(ProfileBranch::FourteenBitFlag);
            appendFlag(kMax14bitFlag, branch);
            appendReserved("reserved_zero_33bits", branch);
        } else {
            appendReserved("reserved_zero_34bits", branchCondition(ProfileBranch::NoFourteenBitFlag));
        }
    }

    [[nodiscard]] bool taken(ProfileBranch branch) const
    {
        // Absent profile_idc or compatibility flags count as 0 when deciding which branch the
        // profile takes.
        return profileBranchTaken(branch, entry_.profileIdc.value_or(0), entry_.profileCompatibilityFlags.value_or(0));
    }

    // Returns a reference into the shared condition set, so rows copy the same cached text.
    [[nodiscard]] const QString& branchCondition(ProfileBranch branch) const
    {
        return conditions_.branches[static_cast<std::size_t>(branch)];
    }

    // The general names repeat for every parameter set: they are made once.
    QString nameOf(const char* field) const
    {
        // Sub-layer names carry the id and are built on every call. General names are cached per
        // thread, keyed by the literal's address rather than its text.
        if (subLayer_) {
            return prefix_ + QLatin1String(field) + suffix_;
        }
        thread_local std::unordered_map<const char*, QString> generalNames;
        const auto [entry, inserted] = generalNames.try_emplace(field);
        if (inserted) {
            entry->second = prefix_ + QLatin1String(field);
        }
        return entry->second;
    }

    static QString generalCompatibilityName(int j)
    {
        // Built once per thread for indices 0 to 31; callers must pass j in that range, since the
        // array is not bounds-checked.
        thread_local const std::array<QString, kCompatibilityFlagCount> names = [] {
            std::array<QString, kCompatibilityFlagCount> made;
            for (int flag = 0; flag < kCompatibilityFlagCount; ++flag) {
                made[static_cast<std::size_t>(flag)] = QStringLiteral("general_profile_compatibility_flag[%1]").arg(flag);
            }
            return made;
        }();
        return names[static_cast<std::size_t>(j)];
    }

    void appendNumber(const char* field, const std::optional<std::uint8_t>& value, const QString& condition)
    {
        // An absent value writes no row at all, rather than an "N/A" row.
        if (value) {
            rows_.push_back({nameOf(field), numberText(*value), condition, internedText(kStatusPresent), {}});
        }
    }

    void appendFlag(const char* field, const std::optional<bool>& value, const QString& condition)
    {
        if (value) {
            rows_.push_back({nameOf(field), boolText(*value), condition, internedText(kStatusPresent), {}});
        }
    }

    void appendFlag(const PtlFlagField& flag, const QString& condition)
    {
        // Reads the flag from this entry through the stored member pointer.
        appendFlag(flag.name, entry_.*(flag.field), condition);
    }

    void appendReserved(const char* field, const QString& condition)
    {
        // Reserved rows are always written, with an "N/A" value and unsupported status, because
        // their bits are not stored.
        appendUnsupportedRow(rows_, nameOf(field), condition, internedText(kReservedBitsSemantics));
    }

    void appendCompatibilityFlags()
    {
        // Without a stored mask, none of the 32 compatibility rows are written.
        if (!entry_.profileCompatibilityFlags) {
            return;
        }
        const std::uint32_t mask = *entry_.profileCompatibilityFlags;
        for (int j = 0; j < kCompatibilityFlagCount; ++j) {
            const QString name = subLayer_ ? QStringLiteral("sub_layer_profile_compatibility_flag[%1][%2]")
                                                 .arg(*subLayer_)
                                                 .arg(j)
                                           : generalCompatibilityName(j);
            // Bit j of the mask gives flag [j]; for example, mask 0x6 makes flags [1] and [2] true
            // and the rest false.
            rows_.push_back({name, boolText(((mask >> j) & 1U) != 0U), conditions_.compatibility,
                             internedText(kStatusPresent), {}});
        }
    }

    std::vector<SyntaxRow>& rows_;
    const ProfileTierLevelInfo& entry_;
    std::optional<std::uint8_t> subLayer_;
    const PtlConditions& conditions_;
    QString prefix_;
    QString suffix_;
};

template <typename T>
QString formatOptionalNumber(const std::optional<T>& value)
{
    // An empty optional shows the shared "N/A" text instead of a number.
    return value ? numberText(*value) : internedText(kNotAvailable);
}

// A "_minus<offset>" syntax value from a stored quantity; "N/A" below the offset.
template <typename T>
QString formatOptionalMinus(const std::optional<T>& value, T offset)
{
    // The check also avoids unsigned wrap-around: a stored 0 with offset 1 gives "N/A" rather than
    // a huge number.
    if (!value || *value < offset) {
        return internedText(kNotAvailable);
    }
    // For example, a stored 10 with offset 8 shows "2".
    return numberText(static_cast<T>(*value - offset));
}

template <std::size_t N>
QString textOfCode(unsigned code, const std::array<const char*, N>& texts, const char* otherwise)
{
    // Codes past the table or on a null slot fall back to the given text. Every table here leaves
    // slot 0 null, so code 0 also gets the fallback.
    return internedText(code < N && texts[code] != nullptr ? texts[code] : otherwise);
}

}  // namespace

// Converts each literal once per thread and returns copies of the cached QString afterwards. The
// key is the pointer, so it should point at text that never changes, such as a string literal. Two
// pointers with the same text get separate entries.
QString internedText(const char* literal)
{
    thread_local std::unordered_map<const char*, QString> texts;
    const auto [entry, inserted] = texts.try_emplace(literal);
    if (inserted) {
        entry->second = QString::fromLatin1(literal);
    }
    return entry->second;
}

QString sharedNumberText(int value)
{
    // Precomputes the texts for 0 to kSharedNumberCount - 1 once per thread. value must lie in
    // that range, since the vector is indexed without a check.
    thread_local const std::vector<QString> numbers = [] {
        std::vector<QString> made;
        made.reserve(static_cast<std::size_t>(kSharedNumberCount));
        for (int number = 0; number < kSharedNumberCount; ++number) {
            made.push_back(QString::number(number));
        }
        return made;
    }();
    return numbers[static_cast<std::size_t>(value)];
}

void appendSyntaxRow(std::vector<SyntaxRow>& rows, QString syntax, QString value, QString condition, bool present,
                     QString semantics)
{
    // present selects the "present" status; otherwise the status is "unknown".
    rows.push_back({std::move(syntax), std::move(value), std::move(condition),
                    internedText(present ? kStatusPresent : kStatusUnknown), std::move(semantics)});
}

void appendUnsupportedRow(std::vector<SyntaxRow>& rows, QString syntax, QString condition, QString semantics)
{
    // Used for syntax whose bits are parsed but not kept, so the value is always "N/A".
    rows.push_back({std::move(syntax), internedText(kNotAvailable), std::move(condition),
                    internedText(kStatusUnsupported), std::move(semantics)});
}

void appendExportedSyntaxRow(std::vector<SyntaxRow>& rows, const analysis::ParameterSetInfo& parameterSet,
                             const QString& syntax, QString condition, QString semantics)
{
    // The lookup compares against std::string_view names, so the QString is converted to UTF-8 and
    // kept alive in name for the call.
    const QByteArray name = syntax.toUtf8();
    if (const analysis::SyntaxElementInfo* element =
            findSyntaxElement(parameterSet, std::string_view(name.constData(), static_cast<std::size_t>(name.size())))) {
        // No row is written when the element was not exported; otherwise its numeric value is
        // shown.
        rows.push_back({syntax, numberText(element->value), std::move(condition),
                        internedText(kStatusPresent), std::move(semantics)});
    }
}

void appendProfileTierLevelRows(std::vector<SyntaxRow>& rows, const analysis::ParameterSetInfo& parameterSet)
{
    const std::vector<ProfileTierLevelInfo>& entries = parameterSet.profileTierLevels;
    if (entries.empty()) {
        return;
    }
    // The first stored entry is written first; without a subLayerId it gets the general_ names and
    // conditions.
    PtlEntryRows(rows, entries.front()).append();
    // Sub-layer entries are gathered in stored order, because the coded layout visits them twice:
    // once for their flags and once for their data.
    std::vector<const ProfileTierLevelInfo*> subLayers;
    for (const ProfileTierLevelInfo& entry : entries) {
        if (entry.subLayerId) {
            subLayers.push_back(&entry);
        }
    }
    // The present flags of every sub-layer come first, then the padding, then each sub-layer's data.
    for (const ProfileTierLevelInfo* entry : subLayers) {
        const QString suffix = QStringLiteral("[%1]").arg(*entry->subLayerId);
        const QString condition = internedText(kSubLayerFlagLoop);
        rows.push_back({QStringLiteral("sub_layer_profile_present_flag") + suffix, boolText(entry->profilePresentFlag),
                        condition, internedText(kStatusPresent), {}});
        rows.push_back({QStringLiteral("sub_layer_level_present_flag") + suffix, boolText(entry->levelPresentFlag),
                        condition, internedText(kStatusPresent), {}});
    }
    // Without the stored sub-layer count, the highest listed sub-layer bounds it.
    const int maxNumSubLayersMinus1 = parameterSet.maxSubLayers && *parameterSet.maxSubLayers > 0
                                          ? *parameterSet.maxSubLayers - 1
                                          : (subLayers.empty() ? 0 : *subLayers.back()->subLayerId + 1);
    // With the value 2, padding rows reserved_zero_2bits[2] through [7] are written: six rows. A
    // value of 0 writes none.
    if (maxNumSubLayersMinus1 > 0) {
        for (int i = maxNumSubLayersMinus1; i < kPaddedSubLayerCount; ++i) {
            appendUnsupportedRow(rows, QStringLiteral("reserved_zero_2bits[%1]").arg(i),
                                 internedText(kAlignmentCondition), internedText(kReservedBitsSemantics));
        }
    }
    // Each sub-layer's profile and level rows follow the padding, in the order gathered above.
    for (const ProfileTierLevelInfo* entry : subLayers) {
        PtlEntryRows(rows, *entry).append();
    }
}

const analysis::SyntaxElementInfo* findSyntaxElement(const analysis::ParameterSetInfo& parameterSet,
                                                     std::string_view name)
{
    // Linear scan that returns the first element whose name matches. The pointer refers into
    // parameterSet and is null when nothing matches.
    for (const analysis::SyntaxElementInfo& element : parameterSet.syntaxElements) {
        if (element.name == name) {
            return &element;
        }
    }
    return nullptr;
}

bool syntaxFieldIsSet(const analysis::ParameterSetInfo& parameterSet, std::string_view name)
{
    const analysis::SyntaxElementInfo* element = findSyntaxElement(parameterSet, name);
    // An element that is absent or whose value is 0 both count as not set.
    return element != nullptr && element->value != 0;
}

bool startsWithAscii(std::string_view text, const char* prefix)
{
    // prefix must be a null-terminated string; an empty prefix always matches.
    return text.starts_with(std::string_view(prefix));
}

QString nalUnitSummaryText(const analysis::NalUnitInfo& nalUnit)
{
    // For example, an SPS at byte 120 of size 34 gives "SPS byte=120 size=34 id:0000002a".
    return QStringLiteral("%1 byte=%2 size=%3 %4")
        .arg(nalUnitKindText(nalUnit.kind))
        .arg(nalUnit.byteOffset)
        .arg(nalUnit.byteSize)
        .arg(stableIdText(nalUnit.id));
}

QString nalUnitSummaryById(const NalUnitIndex& nalUnits, const analysis::StableId& id)
{
    const analysis::NalUnitInfo* nalUnit = nalUnits.find(id);
    // An id that the index cannot resolve shows "N/A" rather than an empty summary.
    return nalUnit != nullptr ? nalUnitSummaryText(*nalUnit) : internedText(kNotAvailable);
}

QString parameterSetRbspName(analysis::ParameterSetKind kind)
{
    static constexpr std::array<const char*, 4> kNames{nullptr, "video_parameter_set_rbsp()",
                                                       "seq_parameter_set_rbsp()", "pic_parameter_set_rbsp()"};
    // Kinds 1 to 3 map to their RBSP names; any other code gives the generic
    // "parameter_set_rbsp()".
    return textOfCode(static_cast<unsigned>(kind), kNames, "parameter_set_rbsp()");
}

QString sliceSummaryText(const analysis::SliceInfo& slice)
{
    // The multi-argument arg() fills all four markers in one pass, so a "%" inside one value is
    // not substituted again.
    return QStringLiteral("Slice %1 POC=%2 CTU=%3 %4")
        .arg(sliceTypeText(slice.type), formatOptionalInt32(slice.poc), formatOptionalUInt32(slice.firstCtuAddress),
             stableIdText(slice.id));
}

QString seiPayloadTypeName(std::uint32_t payloadType)
{
    for (const SeiPayloadName& entry : kSeiPayloadNames) {
        if (entry.payloadType == payloadType) {
            // For example, 137 gives "mastering_display_colour_volume"; a type not in the table,
            // such as 200, gives "payload_type_200".
            return internedText(entry.name);
        }
    }
    return QStringLiteral("payload_type_%1").arg(payloadType);
}

// Each width gets its own exported wrapper over the shared template.
QString formatOptionalUInt8(const std::optional<std::uint8_t>& value) { return formatOptionalNumber(value); }
QString formatOptionalUInt16(const std::optional<std::uint16_t>& value) { return formatOptionalNumber(value); }
QString formatOptionalUInt32(const std::optional<std::uint32_t>& value) { return formatOptionalNumber(value); }
QString formatOptionalUInt64(const std::optional<std::uint64_t>& value) { return formatOptionalNumber(value); }
QString formatOptionalInt16(const std::optional<std::int16_t>& value) { return formatOptionalNumber(value); }
QString formatOptionalInt32(const std::optional<std::int32_t>& value) { return formatOptionalNumber(value); }

QString formatOptionalBool(const std::optional<bool>& value)
{
    // Same "N/A" rule as the numeric formatters, but shown as "true" or "false".
    return value ? boolText(*value) : internedText(kNotAvailable);
}

QString formatOptionalUInt8Minus8(const std::optional<std::uint8_t>& value)
{
    // For example, a stored bit depth of 10 shows "2"; values below 8 show "N/A".
    return formatOptionalMinus<std::uint8_t>(value, 8);
}

QString formatOptionalUInt8Minus1(const std::optional<std::uint8_t>& value)
{
    // A stored 0 shows "N/A", since no "_minus1" value can represent it.
    return formatOptionalMinus<std::uint8_t>(value, 1);
}

QString formatOptionalUInt16Minus1(const std::optional<std::uint16_t>& value)
{
    // Same rule as the 8-bit form, applied to 16-bit quantities.
    return formatOptionalMinus<std::uint16_t>(value, 1);
}

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

QString nalUnitKindText(analysis::NalUnitKind kind)
{
    static constexpr std::array<const char*, 8> kTexts{nullptr, "VPS", "SPS", "PPS", "AUD",
                                                       "Prefix SEI", "Suffix SEI", "Slice"};
    // Kind 0 and any code of 8 or more show "Unknown".
    return textOfCode(static_cast<unsigned>(kind), kTexts, "Unknown");
}

QString parameterSetKindText(analysis::ParameterSetKind kind)
{
    static constexpr std::array<const char*, 4> kTexts{nullptr, "VPS", "SPS", "PPS"};
    // Codes 1 to 3 map to VPS, SPS and PPS; any other code shows "Unknown".
    return textOfCode(static_cast<unsigned>(kind), kTexts, "Unknown");
}

QString profileText(analysis::StreamProfile profile)
{
    static constexpr std::array<const char*, 3> kTexts{nullptr, "Main", "Main 10"};
    // Only two profiles have names; every other code, including 0, shows "Unknown".
    return textOfCode(static_cast<unsigned>(profile), kTexts, "Unknown");
}

QString sliceTypeText(analysis::SliceType type)
{
    static constexpr std::array<const char*, 4> kTexts{nullptr, "I", "P", "B"};
    // Codes 1 to 3 map to I, P and B; any other code shows "Unknown".
    return textOfCode(static_cast<unsigned>(type), kTexts, "Unknown");
}

QString parseStatusText(analysis::ParseStatus status)
{
    static constexpr std::array<const char*, 3> kTexts{nullptr, "parsed", "malformed"};
    // The fallback here is lowercase "unknown", unlike the kind and profile labels.
    return textOfCode(static_cast<unsigned>(status), kTexts, "unknown");
}

QString rpsSourceText(analysis::ValueOrigin origin)
{
    static constexpr std::array<const char*, 4> kTexts{nullptr, "slice-header", "sps", "derived"};
    // Codes 1 to 3 name where the value came from; any other code shows "unknown".
    return textOfCode(static_cast<unsigned>(origin), kTexts, "unknown");
}

QString referenceStatusText(analysis::ReferenceStatus status)
{
    static constexpr std::array<const char*, 5> kTexts{nullptr, "available", "unavailable", "corrupt",
                                                       "current-picture"};
    // Codes 1 to 4 map to a reference status; any other code shows "unknown".
    return textOfCode(static_cast<unsigned>(status), kTexts, "unknown");
}

QString stableIdText(const analysis::StableId& id)
{
    // Only id.low is shown, in lowercase hex padded to at least eight digits; for example, 255
    // gives "id:000000ff".
    return QStringLiteral("id:%1").arg(id.low, 8, 16, QLatin1Char('0'));
}

}  // namespace vexilo::syntaxrows
