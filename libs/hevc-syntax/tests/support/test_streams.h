// The intact streams every road is held against on one thread and on many: the clips the tests
// generate (but the longest and the densest, which other tests take through each road) and the
// reference streams.
#pragma once

#include <filesystem>
#include <vector>

namespace vexilo::hevc::test {

[[nodiscard]] std::vector<std::filesystem::path> generatedTestClips(const std::filesystem::path& mediaDirectory);
[[nodiscard]] std::vector<std::filesystem::path> referenceTestStreams();

} // namespace vexilo::hevc::test
