/*
 * Finds, among the HEVC parameter sets of a stream's extradata, the first SPS whose sample bit
 * depths FFmpeg's HEVC decoder does not decode, and reports its luma and chroma depths with a
 * reason. spsNalUnits picks the SPS units out of either Annex B or hvcC framing.
 * findUndecodableHevcFormat strips each unit's header, unescapes it into RBSP and parses it, and
 * reasonNotDecoded judges the result. The AVCodecParameters overload looks only when FFmpeg's
 * probe found no picture size.
 */
#include "vexilo/ffmpeg_handles/HevcDecoderLimits.h"
#include "vexilo/ffmpeg_handles/NalFraming.h"

#include "bit_reader.h"
#include "nal_unit.h"
#include "parameter_sets.h"

extern "C" {
#include <libavcodec/codec_par.h>
}

#include <algorithm>
#include <array>
#include <vector>

namespace vexilo::ffmpeg {
namespace {

// The sample depths FFmpeg's HEVC decoder has pixel formats for; its SPS parser refuses any
// other ("The following bit-depths are currently specified: 8, 9, 10 and 12 bits"), and also
// chroma of another depth than luma.
constexpr std::array<std::uint32_t, 4> kDecodedBitDepths{8, 9, 10, 12};
constexpr std::string_view kBitDepthNotDecoded =
    "Samples of this bit depth are not decoded by this build's FFmpeg, which decodes HEVC samples of 8, 9, 10 "
    "and 12 bits";
constexpr std::string_view kMixedBitDepthsNotDecoded =
    "Luma and chroma samples of different bit depths are not decoded by this build's FFmpeg";

bool decodedBitDepth(std::uint32_t bitDepth)
{
    return std::find(kDecodedBitDepths.begin(), kDecodedBitDepths.end(), bitDepth) != kDecodedBitDepths.end();
}

std::optional<std::string_view> reasonNotDecoded(const hevc::Sps& sps)
{
    // Without chroma (chroma_format_idc 0), BitDepthC is never checked.
    const bool hasChroma = sps.chroma_format_idc != 0;
    // The depth check runs first, so luma 8 with chroma 11 gets the bit-depth reason rather than
    // the mixed-depth one.
    if (!decodedBitDepth(sps.BitDepthY) || (hasChroma && !decodedBitDepth(sps.BitDepthC))) {
        return kBitDepthNotDecoded;
    }
    if (hasChroma && sps.BitDepthC != sps.BitDepthY) {
        return kMixedBitDepthsNotDecoded;
    }
    return std::nullopt;
}

std::vector<std::span<const std::uint8_t>> spsNalUnits(std::span<const std::uint8_t> parameterSets)
{
    std::vector<std::span<const std::uint8_t>> units;
    // A unit whose header does not parse, that is not an SPS, or that holds nothing past its
    // header is dropped, since there is no payload to parse.
    const auto take = [&](std::uint64_t offset, std::uint64_t size) {
        const std::span<const std::uint8_t> unit = parameterSets.subspan(offset, size);
        const std::optional<hevc::NalUnitHeader> header = hevc::parseNalUnitHeader(unit);
        if (header && header->nal_unit_type == hevc::SPS_NUT && unit.size() > hevc::kNalUnitHeaderSize) {
            units.push_back(unit);
        }
    };
    // When neither Annex B framing is seen nor an hvcC record parses, the list stays empty.
    if (nalFramingOf(parameterSets).annexB()) {
        for (const hevc::NalUnitSpan& unit : hevc::splitAnnexB(parameterSets)) {
            take(unit.offset, unit.size);
        }
    } else if (const auto record = hevc::parseHvcC(parameterSets)) {
        for (const hevc::HvcCNalUnit& unit : record->nalUnits) {
            take(unit.offset, unit.size);
        }
    }
    return units;
}

} // namespace

std::string UndecodableHevcFormat::detail() const
{
    // For example, depths 14 and 14 give "bitDepthLuma=14; bitDepthChroma=14".
    return "bitDepthLuma=" + std::to_string(bitDepthLuma) + "; bitDepthChroma=" + std::to_string(bitDepthChroma);
}

std::optional<UndecodableHevcFormat> findUndecodableHevcFormat(std::span<const std::uint8_t> parameterSets)
{
    for (const std::span<const std::uint8_t> unit : spsNalUnits(parameterSets)) {
        const hevc::Rbsp rbsp = hevc::unescapeRbsp(unit.subspan(hevc::kNalUnitHeaderSize));
        const hevc::ParseResult<hevc::Sps> sps = hevc::parseSps(rbsp.bytes);
        // An SPS that fails to parse is skipped, not reported.
        if (!sps.value) {
            continue;
        }
        // The first undecodable SPS in framing order is returned; later ones are not examined.
        if (const std::optional<std::string_view> reason = reasonNotDecoded(*sps.value)) {
            return UndecodableHevcFormat{*reason, sps.value->BitDepthY, sps.value->BitDepthC};
        }
    }
    return std::nullopt;
}

std::optional<UndecodableHevcFormat> findUndecodableHevcFormat(const AVCodecParameters& parameters)
{
    const std::span<const std::uint8_t> extradata = extradataOf(parameters);
    // A stream with a positive width and height, or with no extradata, is not examined.
    if ((parameters.width > 0 && parameters.height > 0) || extradata.empty()) {
        return std::nullopt;
    }
    return findUndecodableHevcFormat(extradata);
}

} // namespace vexilo::ffmpeg
