#include "cache/PicturesEncodedAhead.h"

#include "vexilo/analysis/AnalysisCodec.h"
#include "vexilo/analysis/cache/CacheContainer.h"
#include "vexilo/analysis/cache/CacheWriter.h"

#include "CacheTestSupport.h"
#include "WorkBeside.h"

#include "vexilo/test/OneCorePin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vexilo::analysis {
namespace {

namespace ids = cachetest::ids;
using cachetest::kFingerprintA;
using cachetest::makeAnalysis;
using cachetest::readBytes;
using cachetest::ScratchDirectory;

std::vector<std::uint8_t> serialized(const StreamAnalysis& document)
{
    return std::get<std::vector<std::uint8_t>>(serializeStreamAnalysis(document));
}

// An analysis whose pictures in `withoutBlocks` have none of their own.
StreamAnalysis analysisWithBarePictures(std::uint64_t pictures, const std::set<std::uint64_t>& withoutBlocks)
{
    StreamAnalysis analysis = makeAnalysis(0, false);
    for (std::uint64_t n = 1; n <= pictures; ++n) {
        cachetest::addPicture(analysis, n, !withoutBlocks.contains(n));
    }
    return analysis;
}

// Every file the write left, by its name in the directory, with its bytes.
std::map<std::string, std::vector<std::uint8_t>> cacheFiles(const std::filesystem::path& root)
{
    std::map<std::string, std::vector<std::uint8_t>> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            files.emplace(std::filesystem::relative(entry.path(), root).generic_string(), readBytes(entry.path()));
        }
    }
    return files;
}

// Every fifth picture is one the encoders leave to the writer.
std::optional<std::vector<std::uint8_t>> encodeAllButEveryFifth(StreamAnalysis& document)
{
    if (document.pictures.front().pictureId.value_or(0) % 5 == 0) {
        return std::nullopt;
    }
    return serialized(document);
}

TEST(PicturesEncodedAheadTest, EncodersHandTheWriterEachPictureInOrderAsItWouldHaveEncodedItOrLeaveItToIt)
{
    // Pictures without blocks of their own never reach the encode: the writer takes them.
    const StreamAnalysis analysis = analysisWithBarePictures(40, {2, 9, 10, 33});
    const PictureDocumentSplit split(analysis);
    const auto encode = encodeAllButEveryFifth;
    for (const std::size_t encoders : {0u, 1u, 3u}) {
        SCOPED_TRACE(encoders);
        PicturesEncodedAhead ahead(split, encode, encoders);
        StreamAnalysis expected;
        for (std::size_t index = 0; index < split.size(); ++index) {
            SCOPED_TRACE(index);
            split.fill(index, expected);
            EXPECT_EQ(split.hasBlockStructure(index), hasBlockStructure(expected));
            const PicturesEncodedAhead::Picture taken = ahead.take(index);
            // Split again by the writer, never handed over.
            EXPECT_EQ(taken.document, nullptr);
            if (encoders == 0 || expected.pictures.front().pictureId.value_or(0) % 5 == 0 ||
                !hasBlockStructure(expected)) {
                EXPECT_FALSE(taken.payload.has_value());
            } else {
                ASSERT_TRUE(taken.payload.has_value());
                EXPECT_EQ(*taken.payload, serialized(expected));
                EXPECT_EQ(taken.checksum, std::optional(fnv1a64(*taken.payload)));
            }
        }
    }
}

TEST(PicturesEncodedAheadTest, AFailedEncodeIsLeftToTheWriterAndAWriterThatStopsEarlyLeavesNoEncoderBehind)
{
    const StreamAnalysis analysis = makeAnalysis(64, true);
    const PictureDocumentSplit split(analysis);
    std::atomic<std::size_t> encoded = 0;
    {
        PicturesEncodedAhead ahead(
            split,
            [&](StreamAnalysis& document) -> std::optional<std::vector<std::uint8_t>> {
                ++encoded;
                if (document.pictures.front().pictureId == 3u) {
                    throw std::bad_alloc();
                }
                return serialized(document);
            },
            3);
        for (std::size_t index = 0; index < 5; ++index) {
            EXPECT_EQ(ahead.take(index).payload.has_value(), index != 2) << index;
        }
    }
    // The encoders went no further than a few pictures past the last one taken.
    EXPECT_LT(encoded.load(), 5u + 3 * 2 + 3);
}

// Pictures that can be made only once, made on several threads at once: each is made exactly
// once, the writer gets every payload in order or the made document of a picture the encoders
// leave to it, and what making a picture threw reaches the writer when it takes that picture.
TEST(PicturesEncodedAheadTest, PicturesMadeOnceComeToTheWriterInOrderAsPayloadsOrAsMade)
{
    const StreamAnalysis analysis = analysisWithBarePictures(40, {2, 9, 10, 33});
    const PictureDocumentSplit split(analysis);
    constexpr std::size_t kUnmakeable = 21;
    const auto encode = encodeAllButEveryFifth;
    for (const std::size_t threads : {0u, 1u, 4u}) {
        SCOPED_TRACE(threads);
        std::vector<std::atomic<int>> makes(split.size());
        const auto make = [&](std::size_t index, StreamAnalysis& document) {
            ++makes[index];
            if (index == kUnmakeable) {
                throw std::bad_alloc();
            }
            split.fill(index, document);
            return hasBlockStructure(document);
        };
        PicturesEncodedAhead ahead(split.size(), make, encode, threads);
        StreamAnalysis expected;
        for (std::size_t index = 0; index < split.size(); ++index) {
            SCOPED_TRACE(index);
            if (index == kUnmakeable) {
                EXPECT_THROW(static_cast<void>(ahead.take(index)), std::bad_alloc);
                continue;
            }
            const PicturesEncodedAhead::Picture taken = ahead.take(index);
            split.fill(index, expected);
            const bool leftToWriter =
                !hasBlockStructure(expected) || expected.pictures.front().pictureId.value_or(0) % 5 == 0;
            EXPECT_EQ(taken.payload.has_value(), !leftToWriter);
            EXPECT_EQ(taken.document != nullptr, leftToWriter);
            if (taken.payload) {
                EXPECT_EQ(*taken.payload, serialized(expected));
                // Summed beside the writer, or left to it to sum a few at a time.
                EXPECT_EQ(taken.checksum, threads == 0 ? std::nullopt : std::optional(fnv1a64(*taken.payload)));
            } else if (taken.document) {
                EXPECT_EQ(serialized(*taken.document), serialized(expected));
            }
        }
        for (std::size_t index = 0; index < split.size(); ++index) {
            EXPECT_EQ(makes[index].load(), 1) << index;
        }
    }
}

// What the pictures of a write hold on their way to disk, told from outside the writer: a picture
// being made holds its weight, and its payload from when it is made until its file is written.
class PicturesOnTheirWay {
public:
    PicturesOnTheirWay(std::vector<std::uint64_t> payloadBytes, std::size_t heavy, std::uint64_t limitBytes)
        : payloadBytes_(std::move(payloadBytes)), heavy_(heavy), limitBytes_(limitBytes)
    {
    }

    // Each picture weighs its payload; the heavy one more than the limit.
    [[nodiscard]] std::uint64_t weigh(std::size_t index) const
    {
        return index == heavy_ ? 100 * limitBytes_ : payloadBytes_[index];
    }

    void makingStarts(std::size_t index)
    {
        const std::lock_guard lock(mutex_);
        if (index == heavy_) {
            EXPECT_EQ(heldBytes_, 0U) << "the heavy picture is made alone";
            heavyBeingMade_ = true;
            return;
        }
        EXPECT_FALSE(heavyBeingMade_) << "nothing is made beside the heavy picture";
        hold(weigh(index));
    }

    void makingEnds(std::size_t index)
    {
        const std::lock_guard lock(mutex_);
        if (index == heavy_) {
            heavyBeingMade_ = false;
        } else {
            heldBytes_ -= weigh(index);
        }
        hold(payloadBytes_[index]);
    }

    void written(std::size_t index)
    {
        const std::lock_guard lock(mutex_);
        heldBytes_ -= payloadBytes_[index];
    }

    [[nodiscard]] std::uint64_t mostHeldBytes() const { return mostHeldBytes_; }

private:
    void hold(std::uint64_t bytes)
    {
        heldBytes_ += bytes;
        mostHeldBytes_ = std::max(mostHeldBytes_, heldBytes_);
    }

    std::vector<std::uint64_t> payloadBytes_;
    std::size_t heavy_;
    std::uint64_t limitBytes_;
    std::mutex mutex_;
    std::uint64_t heldBytes_ = 0;
    std::uint64_t mostHeldBytes_ = 0;
    bool heavyBeingMade_ = false;
};

// Pictures made side by side and written to a slow disk: the pictures being made and the payloads
// not yet written take no more memory together than the limit, however many threads make them
// and however slow the disk is; one heavier than the limit by itself is still made, alone.
TEST(PicturesEncodedAheadTest, PicturesOnTheirWayToASlowDiskStayWithinTheirMemoryLimit)
{
    constexpr std::size_t kPictures = 32;
    constexpr std::size_t kHeavy = 9;
    constexpr auto kMaking = std::chrono::milliseconds(1);
    constexpr auto kSlowDisk = std::chrono::milliseconds(4);
    const StreamAnalysis whole = makeAnalysis(kPictures, true);
    StreamAnalysis stream = whole;
    clearBlockStructure(stream);
    const PictureDocumentSplit split(whole);
    std::vector<std::uint64_t> payloadBytes;
    std::map<std::string, std::size_t> pictureOfFile;
    const CacheManifest manifest = buildCacheManifest(stream);
    StreamAnalysis document;
    for (std::size_t index = 0; index < kPictures; ++index) {
        split.fill(index, document);
        payloadBytes.push_back(serialized(document).size());
        pictureOfFile.emplace(std::filesystem::path(manifest.pictures[index].path).filename().string(), index);
    }
    // Three payloads of the largest at once.
    const std::uint64_t limitBytes = 3 * *std::max_element(payloadBytes.begin(), payloadBytes.end());
    PicturesOnTheirWay onTheirWay(payloadBytes, kHeavy, limitBytes);

    CacheWriteOptions options;
    options.picturesInFlight = {[&](std::size_t index) { return onTheirWay.weigh(index); }, limitBytes};
    options.beforeStagingPictureFile = [&](const std::filesystem::path& file) {
        std::this_thread::sleep_for(kSlowDisk);
        onTheirWay.written(pictureOfFile.at(file.filename().string()));
    };
    const PictureDocumentMaker makePicture = [&](std::size_t index, StreamAnalysis& picture) {
        onTheirWay.makingStarts(index);
        std::this_thread::sleep_for(kMaking);
        split.fill(index, picture);
        onTheirWay.makingEnds(index);
    };
    ScratchDirectory directory;
    const auto written = writeAnalysisCachePictureByPicture(directory.path(), stream, makePicture, options);
    ASSERT_FALSE(isCacheError(written)) << std::get<CacheError>(written).message;
    EXPECT_EQ(std::get<CacheManifest>(written).pictures.size(), kPictures);
    EXPECT_LE(onTheirWay.mostHeldBytes(), limitBytes);
}

// A limit that holds every picture stripped of its blocks and no picture with them.
std::uint64_t limitBelowBlocks(const StreamAnalysis& analysis)
{
    const PictureDocumentSplit split(analysis);
    std::size_t largestStripped = 0;
    std::size_t smallestWithBlocks = SIZE_MAX;
    StreamAnalysis document;
    for (std::size_t index = 0; index < split.size(); ++index) {
        split.fill(index, document);
        if (hasBlockStructure(document)) {
            smallestWithBlocks = std::min(smallestWithBlocks, serialized(document).size());
        }
        clearBlockStructure(document);
        PictureAnalysisSummary& summary = document.pictures.front();
        summary.completeness = PictureCompleteness::Partial;
        summary.ctuCount.reset();
        summary.cuCount.reset();
        summary.puCount.reset();
        summary.tuCount.reset();
        largestStripped = std::max(largestStripped, serialized(document).size());
    }
    EXPECT_LT(largestStripped, smallestWithBlocks);
    return largestStripped;
}

// Pictures the encoders take on and pictures the writer takes the careful way, interleaved:
// some without blocks of their own take the earlier run's, and under a lowered limit every
// picture loses its blocks, told to the caller in picture order.
TEST(PicturesEncodedAheadTest, AWriteWithEncodersBesideLeavesTheFilesAWriteAloneLeaves)
{
    if (pictureEncodersBesideTheWriter(24) == 0) {
        GTEST_SKIP() << "one core: a write has no encoders beside it to compare with";
    }
    const StreamAnalysis earlier = makeAnalysis(24, true);
    const std::set<std::uint64_t> bare = {3, 7, 8, 15, 24};
    const StreamAnalysis reanalysis = analysisWithBarePictures(24, bare);
    const auto write = [&](const CacheWriteOptions& options) {
        ScratchDirectory directory;
        EXPECT_FALSE(isCacheError(writeAnalysisCache(directory.path(), earlier, {})));
        EXPECT_FALSE(isCacheError(writeAnalysisCache(directory.path(), reanalysis, options)));
        auto files = cacheFiles(directory.path());
        files.erase(std::string(kCacheWriterLockFileName));
        return files;
    };
    for (const std::optional<std::uint64_t> limit : {std::optional<std::uint64_t>{}, std::optional{limitBelowBlocks(reanalysis)}}) {
        SCOPED_TRACE(limit.value_or(0));
        const auto optionsTelling = [&](std::vector<std::uint64_t>& omitted) {
            CacheWriteOptions options;
            options.pictureDocumentLimitBytes = limit;
            options.onPictureBlocksOmitted = [&omitted](StreamAnalysis& document, const OmittedPictureBlocks&) {
                omitted.push_back(document.pictures.front().pictureId.value_or(0));
            };
            return options;
        };
        std::vector<std::uint64_t> omittedAlone;
        std::map<std::string, std::vector<std::uint8_t>> alone;
        {
            const vexilo::test::OneCorePin pin;
            alone = write(optionsTelling(omittedAlone));
        }
        std::vector<std::uint64_t> omittedBeside;
        EXPECT_EQ(write(optionsTelling(omittedBeside)), alone);
        EXPECT_EQ(omittedBeside, omittedAlone);
        EXPECT_EQ(omittedAlone.size(), limit ? 24 - bare.size() : 0u);
        EXPECT_TRUE(std::is_sorted(omittedAlone.begin(), omittedAlone.end()));
    }
}

// Thread starts that fail as if memory ran out: after one thread of each kind has started, or at
// once. The threads started, or the writer alone, do the work, and the write leaves what a
// write alone leaves; no thread is left joinable behind the failure.
TEST(PicturesEncodedAheadTest, AThreadStartThatFailsForWantOfMemoryLeavesTheWorkToTheThreadsStarted)
{
    if (pictureEncodersBesideTheWriter(24) < 2) {
        GTEST_SKIP() << "fewer than three cores: no thread start can fail after another started";
    }
    const StreamAnalysis analysis = makeAnalysis(24, true);
    const auto write = [&] {
        ScratchDirectory directory;
        EXPECT_FALSE(isCacheError(writeAnalysisCache(directory.path(), analysis, {})));
        auto files = cacheFiles(directory.path());
        files.erase(std::string(kCacheWriterLockFileName));
        return files;
    };
    std::map<std::string, std::vector<std::uint8_t>> alone;
    {
        const vexilo::test::OneCorePin pin;
        alone = write();
    }
    struct FailingStarts {
        const char* name;
        std::size_t startsBetweenFailures;
    };
    for (const FailingStarts failing : {FailingStarts{"after each first start", 2}, FailingStarts{"at once", 1}}) {
        SCOPED_TRACE(failing.name);
        std::size_t starts = 0;
        beforeStartingThreadBeside() = [&] {
            if (++starts % failing.startsBetweenFailures == 0) {
                throw std::bad_alloc();
            }
        };
        const auto written = write();
        beforeStartingThreadBeside() = {};
        EXPECT_EQ(written, alone);
        EXPECT_GE(starts, 2U);
    }
}

}  // namespace
}  // namespace vexilo::analysis
