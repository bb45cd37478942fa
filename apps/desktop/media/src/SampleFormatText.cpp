/*
 * Builds the user-facing text for a pixel format and its sample bit depth, filling Qt %1/%2
 * placeholders. For example, 10, "yuv420p10le" and full range give "10-bit yuv420p10le, full
 * range".
 */
#include "vexilo/media/SampleFormatText.h"

namespace vexilo::media {
namespace {

constexpr const char* kFullRange = "%1, full range";
constexpr const char* kBitDepth = "%1-bit %2";
constexpr const char* kUnknownBitDepth = "unknown";

}  // namespace

QString pixelFormatText(const std::string& pixelFormatName, domain::ColourRange range) {
    const QString name = QString::fromStdString(pixelFormatName);
    // Only Full range adds the suffix; every other range shows the bare format name.
    return range == domain::ColourRange::Full ? QString::fromLatin1(kFullRange).arg(name) : name;
}

QString sampleFormatText(std::int32_t bitDepth, const std::string& pixelFormatName, domain::ColourRange range) {
    // A bit depth below 1 is shown as "unknown" instead of a number.
    const QString depth = bitDepth >= 1 ? QString::number(bitDepth) : QString::fromLatin1(kUnknownBitDepth);
    return QString::fromLatin1(kBitDepth).arg(depth, pixelFormatText(pixelFormatName, range));
}

}  // namespace vexilo::media
