/*
 * Classifies input paths by their lower-cased extension, checking it against
 * kOpenedInputExtensions and kMovFamilyExtensions. It also builds the message for a type that is
 * not opened, which names the rejected extension and lists every opened one.
 */
#include "vexilo/ffmpeg_handles/InputFileTypes.h"

#include <algorithm>

namespace vexilo::ffmpeg {
namespace {

constexpr std::string_view kUnopenedTypePrefix = "Vexilo does not open ";
constexpr std::string_view kUnopenedTypeFiles = " files";
constexpr std::string_view kFilesWithoutExtension = "files without an extension";
constexpr std::string_view kOpenedTypesPrefix = "; it opens HEVC streams in ";
constexpr std::string_view kOpenedTypesSuffix = " files";

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& extensions, std::string_view extension)
{
    return std::find(extensions.begin(), extensions.end(), extension) != extensions.end();
}

}  // namespace

std::string lowerCaseExtension(const std::filesystem::path& path)
{
    // The extension keeps its leading dot, so "clip.MP4" gives ".mp4".
    std::string extension = path.extension().string();
    // Only ASCII A to Z are lowered, with no locale; other bytes pass unchanged.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    return extension;
}

bool isOpenedInputExtension(std::string_view extension)
{
    return contains(kOpenedInputExtensions, extension);
}

bool isMovFamilyExtension(std::string_view extension)
{
    return contains(kMovFamilyExtensions, extension);
}

std::string openedInputExtensionList(std::string_view conjunction)
{
    std::string list;
    // A comma goes before each entry but the first, and the conjunction before the last. For three
    // entries A, B and C with "and", the result is "A, B, and C".
    for (std::size_t index = 0; index < kOpenedInputExtensions.size(); ++index) {
        if (index > 0) {
            list += ", ";
        }
        if (index + 1 == kOpenedInputExtensions.size()) {
            list.append(conjunction).append(" ");
        }
        list += kOpenedInputExtensions[index];
    }
    return list;
}

std::string unopenedInputTypeText(std::string_view extension)
{
    std::string text(kUnopenedTypePrefix);
    // A path with no extension gets the fixed wording for files without one.
    if (extension.empty()) {
        text += kFilesWithoutExtension;
    } else {
        text.append(extension).append(kUnopenedTypeFiles);
    }
    // For example, ".txt" gives the prefix, then ".txt files; it opens HEVC streams in ", then the
    // list, then " files".
    return text.append(kOpenedTypesPrefix).append(openedInputExtensionList("and")).append(kOpenedTypesSuffix);
}

}  // namespace vexilo::ffmpeg
