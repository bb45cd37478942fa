/*
 * Converts raw observer event numbers into the document's enums, optionals and text. Most enum
 * conversions go through keptInRange, which accepts 1 to a per-enum highest value and falls back
 * to the enum's zero value. The reference-list and slice-type conversions map from 0 instead. The
 * helpers also count CU and TU records into a picture summary, format FNV-1a 64 fingerprints, and
 * turn a path, a sentinel timestamp or a profile_idc with a bit depth into document values.
 */
#include "builder/BuilderValues.h"

#include <cstdio>

namespace vexilo::analyzer {
namespace {

constexpr char kHashPrefix[] = "fnv1a64:";

// Value 0 and anything above highest both become Enum{}, the zero enumerator. For example,
// parseStatusOf(3) has highest 2 and returns Enum{}, while parseStatusOf(2) keeps 2.
template <typename Enum>
Enum keptInRange(std::uint32_t value, std::uint32_t highest) noexcept
{
    return value >= 1 && value <= highest ? static_cast<Enum>(value) : Enum{};
}

// Both counters start absent and become present together on the first record: a non-leaf first
// record gives records 1 and leaves 0, not an absent leaf count.
void countTreeRecord(std::optional<std::uint64_t>& records, std::optional<std::uint64_t>& leaves, bool leaf) noexcept
{
    records = records.value_or(0) + 1;
    leaves = leaves.value_or(0) + (leaf ? 1 : 0);
}

}  // namespace

void countBlockRecord(analysis::PictureAnalysisSummary& picture, const analysis::CuInfo& cu) noexcept
{
    countTreeRecord(picture.cuCount, picture.leafCuCount, analysis::isLeafUnit(cu));
}

void countBlockRecord(analysis::PictureAnalysisSummary& picture, const analysis::TuInfo& tu) noexcept
{
    countTreeRecord(picture.tuCount, picture.leafTuCount, analysis::isLeafUnit(tu));
}

std::string fnv1a64Fingerprint(std::uint64_t hash)
{
    // Room for 16 hex digits plus the terminating NUL. %016llx zero-pads, so a hash of 255 becomes
    // "fnv1a64:00000000000000ff".
    char digits[17] = {};
    std::snprintf(digits, sizeof(digits), "%016llx", static_cast<unsigned long long>(hash));
    return kHashPrefix + std::string(digits);
}

std::string pathToUtf8Text(const std::filesystem::path& path)
{
    const std::u8string utf8 = path.u8string();
    // The UTF-8 bytes from u8string are copied one by one into a plain std::string, with no
    // transcoding.
    return std::string(utf8.begin(), utf8.end());
}

std::optional<std::int64_t> optionalTimestamp(std::int64_t value) noexcept
{
    // The lowest int64 value is the sentinel for "no timestamp"; every other value, negatives
    // included, is kept.
    return value == std::numeric_limits<std::int64_t>::min() ? std::nullopt : std::optional<std::int64_t>(value);
}

analysis::ParseStatus parseStatusOf(std::uint32_t value) noexcept
{
    return keptInRange<analysis::ParseStatus>(value, 2);
}

analysis::BlockParseStatus blockParseStatusOf(std::uint32_t value) noexcept
{
    return keptInRange<analysis::BlockParseStatus>(value, 2);
}

analysis::ReferenceStatus referenceStatusOf(std::uint32_t value) noexcept
{
    return keptInRange<analysis::ReferenceStatus>(value, 4);
}

analysis::ValueOrigin valueOriginOf(std::uint32_t value) noexcept
{
    return keptInRange<analysis::ValueOrigin>(value, 3);
}

analysis::PictureType pictureTypeOf(std::uint32_t value) noexcept
{
    return keptInRange<analysis::PictureType>(value, 3);
}

analysis::SeiStatus seiStatusOf(std::uint32_t value) noexcept
{
    return keptInRange<analysis::SeiStatus>(value, 3);
}

analysis::PredictionMode predictionModeOf(std::uint32_t value) noexcept
{
    return keptInRange<analysis::PredictionMode>(value, 3);
}

analysis::InterDirection interDirectionOf(std::uint32_t value) noexcept
{
    return keptInRange<analysis::InterDirection>(value, 3);
}

analysis::PartitionMode partitionModeOf(std::uint32_t value) noexcept
{
    return keptInRange<analysis::PartitionMode>(value, 8);
}

analysis::ParameterSetKind parameterSetKindOf(std::uint32_t value) noexcept
{
    return keptInRange<analysis::ParameterSetKind>(value, 3);
}

// Unlike the keptInRange conversions, 0 is a valid value here. Any value from 2 upward becomes
// Unknown.
analysis::ReferenceList referenceListOf(std::uint32_t value) noexcept
{
    switch (value) {
    case 0: return analysis::ReferenceList::L0;
    case 1: return analysis::ReferenceList::L1;
    default: return analysis::ReferenceList::Unknown;
    }
}

analysis::SliceType sliceTypeOf(std::uint32_t value) noexcept
{
    // Values from 3 upward become Undetermined rather than a slice type.
    switch (value) {
    case 0: return analysis::SliceType::B;
    case 1: return analysis::SliceType::P;
    case 2: return analysis::SliceType::I;
    default: return analysis::SliceType::Undetermined;
    }
}

analysis::StreamProfile profileOf(std::int64_t profileIdc, std::uint32_t lumaBitDepth) noexcept
{
    // Anything that is not a profile_idc reads as "other profile".
    const std::uint8_t idc = profileIdc >= 0 && profileIdc <= 255 ? static_cast<std::uint8_t>(profileIdc) : 0;
    // A depth of 0 or above 255 is passed as absent, not clamped; for example 300 gives nullopt,
    // while 10 gives 10.
    const std::optional<std::uint8_t> depth =
        lumaBitDepth >= 1 && lumaBitDepth <= 255 ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(lumaBitDepth))
                                                 : std::nullopt;
    return analysis::profileFromProfileIdc(idc, depth);
}

}  // namespace vexilo::analyzer
