/*
 * Lists the intact streams the tests run against and gives each a name it can be opened under.
 * generatedTestClips joins a fixed clip list to a media directory, and referenceTestStreams
 * collects the ".bit" files under the reference streams directory's "hm" folder. openableExtension
 * maps ".bit" to ".hevc" and leaves other extensions alone. openableCopy uses that mapping to
 * return either the stream itself or a renamed copy in a caller-chosen directory.
 */
#include "test_streams.h"

#include <algorithm>
#include <array>

namespace vexilo::hevc::test {
namespace {

// The name a reference stream takes so that it opens as the HEVC elementary stream it is.
constexpr std::string_view kElementaryStreamExtension = ".hevc";

} // namespace

std::vector<std::filesystem::path> generatedTestClips(const std::filesystem::path& mediaDirectory)
{
    // Only file names: the paths are built under `mediaDirectory` without checking that each file
    // exists.
    static constexpr std::array kClips{"main_420_8bit_gop8.hevc",
                                       "main10_420_10bit.hevc",
                                       "rext_422_10bit.hevc",
                                       "rext_444_8bit.hevc",
                                       "mono_400_8bit.hevc",
                                       "wavefront_slices.hevc",
                                       "lossless.hevc",
                                       "amp_weighted_sei.hevc",
                                       "odd_size_intra.hevc",
                                       "quality_high.hevc",
                                       "main_420_8bit_gop8.mp4",
                                       "main10_420_10bit.mov",
                                       "main_420_8bit_gop8_fragmented.mp4",
                                       "odd_177x97_444_8bit.hevc",
                                       "bpyramid_420_8bit.mp4",
                                       "bpyramid_420_10bit.mov",
                                       "audio_first_hevc.mp4",
                                       "observer_444_12bit_intra.hevc",
                                       "observer_422_12bit.hevc",
                                       "observer_open_gop_pyramid.mp4",
                                       "observer_tools_420_8bit.hevc",
                                       "observer_slices_wpp_10bit.hevc",
                                       "models_temporal_layers.hevc",
                                       "models_vui_timing.hevc",
                                       "lowdelay_sei_per_picture.hevc",
                                       "intra_only_no_sei.hevc",
                                       "viewer_1080p_420_8bit.hevc"};
    std::vector<std::filesystem::path> clips;
    for (const char* clip : kClips) {
        clips.push_back(mediaDirectory / clip);
    }
    return clips;
}

std::vector<std::filesystem::path> referenceTestStreams()
{
    std::vector<std::filesystem::path> streams;
    // The std::filesystem::directory_iterator constructor throws std::filesystem::filesystem_error
    // if the folder cannot be opened.
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(VEXILO_REFERENCE_STREAMS_DIR) / "hm")) {
        if (entry.path().extension() == kReferenceStreamExtension) {
            streams.push_back(entry.path());
        }
    }
    // Directory iteration order is unspecified; sorting keeps the list, and tests parameterised by
    // it, in the same order on every run.
    std::sort(streams.begin(), streams.end());
    return streams;
}

std::filesystem::path openableExtension(const std::filesystem::path& stream)
{
    return stream.extension() == kReferenceStreamExtension ? std::filesystem::path(kElementaryStreamExtension)
                                                           : stream.extension();
}

std::filesystem::path openableCopy(const std::filesystem::path& stream, const std::filesystem::path& directory)
{
    const std::filesystem::path extension = openableExtension(stream);
    // Only a reference stream gets a new extension, so every other stream is returned as it is,
    // with nothing copied.
    if (extension == stream.extension()) {
        return stream;
    }
    // For example, "clip.bit" becomes `directory`/"clip.hevc"; overwrite_existing lets repeated
    // runs reuse the same directory.
    std::filesystem::path copy = directory / stream.filename().replace_extension(extension);
    std::filesystem::copy_file(stream, copy, std::filesystem::copy_options::overwrite_existing);
    return copy;
}

} // namespace vexilo::hevc::test
