// The intact streams every road is held against on one thread and on many: the clips the tests
// generate (but the longest and the densest, which other tests take through each road) and the
// reference streams.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace vexilo::hevc::test {

// The reference streams are kept under a name the roads that open files by their type refuse.
inline constexpr std::string_view kReferenceStreamExtension = ".bit";

[[nodiscard]] std::vector<std::filesystem::path> generatedTestClips(const std::filesystem::path& mediaDirectory);
[[nodiscard]] std::vector<std::filesystem::path> referenceTestStreams();

// The extension the stream opens under: its own, or ".hevc" for a reference stream, which is an
// HEVC elementary stream.
[[nodiscard]] std::filesystem::path openableExtension(const std::filesystem::path& stream);

// The stream itself where its name opens, else a copy of it in `directory` under a name that opens.
[[nodiscard]] std::filesystem::path openableCopy(const std::filesystem::path& stream,
                                                 const std::filesystem::path& directory);

} // namespace vexilo::hevc::test
