// The file types whose HEVC stream Vexilo opens, one list for the worker, the desktop's own
// decoder and the window: an input is taken or refused by its name alone, before anything
// reads it, and every refusal names the same types.
#pragma once

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <string_view>

namespace vexilo::ffmpeg {

// Annex-B elementary streams.
inline constexpr std::array kElementaryStreamExtensions{std::string_view{".hevc"}, std::string_view{".h265"}};
// An HEVC track of an MP4 or QuickTime file, read through FFmpeg's "mov" demuxer.
inline constexpr std::array kMovFamilyExtensions{std::string_view{".mp4"}, std::string_view{".m4v"},
                                                 std::string_view{".mov"}};
// Both, in that order.
inline constexpr std::array kOpenedInputExtensions = [] {
    std::array<std::string_view, kElementaryStreamExtensions.size() + kMovFamilyExtensions.size()> all{};
    std::copy(kMovFamilyExtensions.begin(), kMovFamilyExtensions.end(),
              std::copy(kElementaryStreamExtensions.begin(), kElementaryStreamExtensions.end(), all.begin()));
    return all;
}();

// The name's extension with its dot, ASCII letters in lower case: ".hevc" for clip.HEVC, ".bak"
// for clip.hevc.bak, empty without one.
[[nodiscard]] std::string lowerCaseExtension(const std::filesystem::path& path);

// Both take an extension as lowerCaseExtension gives it.
[[nodiscard]] bool isOpenedInputExtension(std::string_view extension);
[[nodiscard]] bool isMovFamilyExtension(std::string_view extension);

// Every opened extension in list order, `conjunction` before the last: with "and",
// ".hevc, .h265, .mp4, .m4v, and .mov".
[[nodiscard]] std::string openedInputExtensionList(std::string_view conjunction);

// Why a file of another type is not opened, naming the types that are; said of the file's type,
// not of its content, which nothing has read.
[[nodiscard]] std::string unopenedInputTypeText(std::string_view extension);

}  // namespace vexilo::ffmpeg
