// The repository over caches written by the real cache writer: results on the GUI thread,
// the errors with their codes, and the jobs it was told to abandon.

#include "vexilo/application/AnalysisRepository.h"
#include "AnalysisCacheTestSupport.h"
#include "DocumentRelease.h"
#include "PictureIdentityMap.h"
#include "vexilo/test/LiveThreads.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <tuple>

namespace vexilo::application {
namespace {

using analysis::StreamAnalysis;
namespace cachetest = analysis::cachetest;

// The upper bound for each wait on the repository's signals; qWaitFor returns as soon as its
// condition holds.
constexpr int kWaitMs = 30000;
// Long enough for a job over a small cache to finish and post while the GUI thread sleeps.
constexpr auto kJobFinishes = std::chrono::milliseconds(1500);

// Records the repository's four signals so that a test can count them and read their arguments.
struct RepositorySpies {
    explicit RepositorySpies(AnalysisRepository& repository)
        : streams(&repository, &AnalysisRepository::streamLoaded),
          pictures(&repository, &AnalysisRepository::pictureLoaded),
          cleared(&repository, &AnalysisRepository::cacheCleared),
          errors(&repository, &AnalysisRepository::repositoryError)
    {
    }

    // Lets a test wait for any outcome, success or error, without guessing which one will come.
    [[nodiscard]] qsizetype total() const { return streams.size() + pictures.size() + cleared.size() + errors.size(); }
    [[nodiscard]] bool waitForAny(int timeoutMs = kWaitMs) const
    {
        return QTest::qWaitFor([this] { return total() > 0; }, timeoutMs);
    }
    [[nodiscard]] AnalysisRepositoryError error(int index = 0) const
    {
        // The first argument of the index-th error signal, taken out of its QVariant.
        return errors.at(index).at(0).value<AnalysisRepositoryError>();
    }
    [[nodiscard]] PictureAnalysisPayload picture(int index = 0) const
    {
        return pictures.at(index).at(0).value<PictureAnalysisPayload>();
    }

    QSignalSpy streams;
    QSignalSpy pictures;
    QSignalSpy cleared;
    QSignalSpy errors;
};

// The repository's job threads alive in this process, found by the name they give themselves.
int jobThreadCount()
{
    return vexilo::test::liveThreadsNamed("vexiloCacheJob");
}

class AnalysisRepositoryTest : public ::testing::Test {
protected:
    // Each test gets a fresh temporary root, removed with the fixture; the cache lives in its
    // "cache" subdirectory.
    std::filesystem::path directory() const { return std::filesystem::path(root_.path().toStdString()) / "cache"; }

    analysis::CacheManifest writeCache(std::uint64_t pictures)
    {
        // Returns the manifest it wrote, so that tests can pass its picture entries to
        // loadPicture.
        return test::writeCache(directory(), pictures);
    }

private:
    QTemporaryDir root_;
};

TEST_F(AnalysisRepositoryTest, LoadsTheStreamAndMergedPicturesOnTheGuiThread)
{
    const auto manifest = writeCache(3);
    AnalysisRepository repository;
    RepositorySpies spies(repository);
    QThread* emittingThread = nullptr;
    // Records the thread the slot ran on; the last check compares it with the GUI thread.
    QObject::connect(&repository, &AnalysisRepository::pictureLoaded, &repository,
                     [&emittingThread] { emittingThread = QThread::currentThread(); });

    repository.loadStream(directory(), cachetest::kFingerprintA, 7);
    ASSERT_TRUE(spies.waitForAny());
    // On failure, the first error's message is printed to tell why.
    ASSERT_EQ(spies.streams.size(), 1) << spies.error().message.toStdString();
    // The stream signal's arguments are the generation passed in, the manifest written, and a
    // stream analysis with the three pictures.
    EXPECT_EQ(spies.streams.at(0).at(0).toULongLong(), 7U);
    EXPECT_EQ(spies.streams.at(0).at(1).value<analysis::CacheManifest>(), manifest);
    EXPECT_EQ(spies.streams.at(0).at(2).value<StreamAnalysisPtr>()->pictures.size(), 3U);

    // manifest.pictures[1] is the second picture, whose cached id is ids::picture(2); 42 is the
    // project picture id it is loaded for.
    repository.loadPicture(directory(), manifest.pictures[1], 42, cachetest::kFingerprintA, 7);
    ASSERT_TRUE(QTest::qWaitFor([&] { return spies.pictures.size() + spies.errors.size() == 1; }, kWaitMs));
    ASSERT_EQ(spies.pictures.size(), 1) << spies.error().message.toStdString();
    const PictureAnalysisPayload payload = spies.picture();
    EXPECT_EQ(payload.pictureId, 42);
    EXPECT_EQ(payload.generation, 7U);
    ASSERT_EQ(payload.analysis->pictures.size(), 1U);
    EXPECT_EQ(payload.analysis->pictures[0].id, cachetest::ids::picture(2));
    EXPECT_EQ(payload.analysis->slices.size(), 1U);
    EXPECT_EQ(payload.analysis->parameterSets.size(), 3U) << "merged with the stream's parameter sets";
    EXPECT_EQ(payload.analysis->cus.size(), 2U);
    EXPECT_EQ(emittingThread, QCoreApplication::instance()->thread());
}

TEST_F(AnalysisRepositoryTest, PictureIdsAreRewrittenBeforeTheDocumentIsShared)
{
    const auto manifest = writeCache(3);
    auto identities = std::make_shared<PictureIdentityMap>();
    // Binds project picture 42 to decode id 2.
    identities->bind(42, 2);
    AnalysisRepository repository;
    repository.setPictureIdentities(identities);
    RepositorySpies spies(repository);
    repository.loadStream(directory(), cachetest::kFingerprintA, 1);
    ASSERT_TRUE(spies.waitForAny());

    // Picture 2 is bound to project picture 42; picture 3 is not bound, so its own decode id is
    // found in its document and becomes the id it was loaded for.
    repository.loadPicture(directory(), manifest.pictures[1], 42, cachetest::kFingerprintA, 1);
    repository.loadPicture(directory(), manifest.pictures[2], 7, cachetest::kFingerprintA, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return spies.pictures.size() + spies.errors.size() == 2; }, kWaitMs));
    ASSERT_EQ(spies.pictures.size(), 2) << spies.error().message.toStdString();
    // Each delivered document must carry its load's project id (42 or 7) on its picture, its slice
    // and every unit that names a picture, in whichever order the two arrived.
    for (int index = 0; index < 2; ++index) {
        const PictureAnalysisPayload payload = spies.picture(index);
        ASSERT_TRUE(payload.analysis);
        const auto expected = static_cast<std::uint64_t>(payload.pictureId);
        EXPECT_EQ(payload.analysis->pictures.at(0).pictureId, expected);
        EXPECT_EQ(payload.analysis->slices.at(0).pictureId, expected);
        for (const analysis::NalUnitInfo& unit : payload.analysis->nalUnits) {
            if (unit.pictureId) {
                EXPECT_EQ(*unit.pictureId, expected);
            }
        }
    }
}

// An error's detail names its picture in the analyzer's numbering; the log and the picture table
// show it beside the project's Picture ID, so it is rewritten as the references are.
TEST(PictureIdentityMapTest, PicturesNamedInErrorDetailsAreTheProjectsPictures)
{
    PictureIdentityMap identities;
    identities.bind(42, 2);
    identities.bind(43, 3);
    StreamAnalysis document;
    document.pictures.resize(1);
    document.pictures[0].pictureId = 2;
    // The cases cover a bound id at the start of the detail, a bound id after another field, an id
    // with no binding, and the name embedded in a longer field name.
    for (const char* detail : {"pictureId=2; decodeIndex=1; ctus=4", "path=/clips/a.hevc; pictureId=3",
                               "pictureId=9; decodeIndex=7", "targetpictureId=2; packetIndex=5"}) {
        document.errors.emplace_back().detail = detail;
    }
    identities.rewritePictureIdentities(42, document);
    EXPECT_EQ(document.pictures[0].pictureId, 42U);
    EXPECT_EQ(document.errors[0].detail, "pictureId=42; decodeIndex=1; ctus=4");
    EXPECT_EQ(document.errors[1].detail, "path=/clips/a.hevc; pictureId=43");
    EXPECT_EQ(document.errors[2].detail, "pictureId=N/A; decodeIndex=7") << "a picture the project does not know";
    EXPECT_EQ(document.errors[3].detail, "targetpictureId=2; packetIndex=5") << "another field's name";
}

TEST_F(AnalysisRepositoryTest, CacheFaultsBecomeErrorsWithTheirCodesAndTheJobsGeneration)
{
    // Each case damages a freshly written cache, then expects exactly one error with the given
    // code, generation 11, a non-empty detail and no picture id.
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> damage;
        std::optional<std::string> expected;
        const char* code;
        const char* message;  // null: the cache reader's own text
    };
    const std::vector<Case> cases{
        {"newer manifest container", [](const auto& dir) { test::makeNewerContainer(dir / "manifest.json"); },
         std::nullopt, "analysis_cache.unsupported_version", kCacheFormatChangedMessage},
        {"newer stream container", [](const auto& dir) { test::makeNewerContainer(test::streamFile(dir)); },
         std::nullopt, "analysis_cache.unsupported_version", kCacheFormatChangedMessage},
        {"another source expected", [](const auto&) {}, cachetest::kFingerprintB, "analysis_cache.stale", nullptr},
        {"no cache", [](const auto& dir) { std::filesystem::remove_all(dir); }, std::nullopt,
         "analysis_cache.io_error", nullptr},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        writeCache(2);
        testCase.damage(directory());
        AnalysisRepository repository;
        RepositorySpies spies(repository);
        repository.loadStream(directory(), testCase.expected, 11);
        ASSERT_TRUE(spies.waitForAny());
        ASSERT_EQ(spies.errors.size(), 1);
        const AnalysisRepositoryError error = spies.error();
        EXPECT_EQ(error.code, QLatin1String(testCase.code));
        if (testCase.message != nullptr) {
            EXPECT_EQ(error.message, QLatin1String(testCase.message));
        }
        EXPECT_FALSE(error.detail.isEmpty());
        EXPECT_FALSE(error.pictureId.has_value());
        EXPECT_EQ(error.generation, 11U);
        // Removed so that the next case writes its cache from scratch.
        std::filesystem::remove_all(directory());
    }
}

TEST_F(AnalysisRepositoryTest, PictureLoadWithoutItsStreamFileNamesThePicture)
{
    const auto manifest = writeCache(2);
    // Only the stream file is deleted, so the failure comes from reading the stream yet still
    // carries picture id 5.
    std::filesystem::remove(test::streamFile(directory()));
    AnalysisRepository repository;
    RepositorySpies spies(repository);
    repository.loadPicture(directory(), manifest.pictures[0], 5, std::nullopt, 3);
    ASSERT_TRUE(spies.waitForAny());
    ASSERT_EQ(spies.errors.size(), 1);
    const AnalysisRepositoryError error = spies.error();
    EXPECT_EQ(error.code, "analysis_cache.io_error");
    EXPECT_EQ(error.pictureId, std::optional<domain::PictureId>(5));
    EXPECT_EQ(error.generation, 3U);
    EXPECT_TRUE(error.detail.endsWith(QLatin1String("stream.vxmeta")));
}

TEST_F(AnalysisRepositoryTest, PictureFaultsNameThePicture)
{
    const auto manifest = writeCache(2);
    AnalysisRepository repository;
    RepositorySpies spies(repository);
    // An entry whose id the manifest does not list, pointing at a real picture file.
    analysis::ManifestPictureEntry unknown{cachetest::ids::picture(99), manifest.pictures[0].path};
    repository.loadPicture(directory(), unknown, 8, std::nullopt, 1);
    // The second picture's file gets a newer container version before its load is queued.
    test::makeNewerContainer(directory() / manifest.pictures[1].path);
    repository.loadPicture(directory(), manifest.pictures[1], 9, std::nullopt, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return spies.errors.size() == 2; }, kWaitMs));
    EXPECT_EQ(spies.pictures.size(), 0);
    std::map<domain::PictureId, QString> codes;
    for (int index = 0; index < 2; ++index) {
        // Keyed by picture id, because the two jobs may finish in either order; an error without
        // an id would land under -1.
        codes[spies.error(index).pictureId.value_or(-1)] = spies.error(index).code;
    }
    EXPECT_EQ(codes[8], "analysis_cache.invalid_payload") << "a picture the manifest does not list";
    EXPECT_EQ(codes[9], "analysis_cache.unsupported_version");
}

TEST_F(AnalysisRepositoryTest, ClearingRemovesTheDirectoryAndAMissingOneCountsAsCleared)
{
    writeCache(1);
    AnalysisRepository repository;
    RepositorySpies spies(repository);
    repository.clearCache(directory(), 4);
    ASSERT_TRUE(spies.waitForAny());
    ASSERT_EQ(spies.cleared.size(), 1);
    EXPECT_EQ(spies.cleared.at(0).at(0).toULongLong(), 4U);
    EXPECT_FALSE(std::filesystem::exists(directory()));

    // Clearing the directory again, now that it is missing, still reports it cleared, with its own
    // generation 5.
    repository.clearCache(directory(), 5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return spies.total() == 2; }, kWaitMs));
    ASSERT_EQ(spies.cleared.size(), 2);
    EXPECT_EQ(spies.cleared.at(1).at(0).toULongLong(), 5U);
}

TEST_F(AnalysisRepositoryTest, ClearingBelowAFileFailsWithTheSystemsText)
{
    std::filesystem::create_directories(directory());
    std::ofstream(directory() / "file") << "x";
    AnalysisRepository repository;
    RepositorySpies spies(repository);
    // The parent of this path is a regular file, so removing it can fail with the system's error
    // text.
    repository.clearCache(directory() / "file" / "below", 6);
    ASSERT_TRUE(spies.waitForAny());
    if (spies.cleared.size() == 1) {
        // Skipped where the filesystem library reports such a path as absent, which the repository
        // counts as cleared.
        GTEST_SKIP() << "this library counts a path below a file as absent";
    }
    ASSERT_EQ(spies.errors.size(), 1);
    EXPECT_EQ(spies.error().code, kClearFailedCode);
    EXPECT_EQ(spies.error().message, kClearFailedMessage);
    EXPECT_TRUE(spies.error().detail.contains(QLatin1String("below: ")));
}

TEST_F(AnalysisRepositoryTest, CancelledJobsPostNothingEvenWhenTheirResultIsAlreadyQueued)
{
    const auto manifest = writeCache(2);
    AnalysisRepository repository;
    RepositorySpies spies(repository);

    repository.loadStream(directory(), std::nullopt, 1);
    // Cancels the first stream load straight after it is queued.
    repository.cancelAllJobs();
    // The GUI thread sleeps without an event loop: the jobs finish and post meanwhile.
    repository.loadPicture(directory(), manifest.pictures[0], 1, std::nullopt, 1);
    repository.loadStream(directory(), std::nullopt, 1);
    repository.clearCache(directory() / "absent", 1);
    // Jobs started before the next cancel get time to finish and post. Their results wait in the
    // queue, since no events are processed during the sleep.
    std::this_thread::sleep_for(kJobFinishes);
    // This cancel must drop results that are already queued, so that none reach the spies once
    // events run.
    repository.cancelAllJobs();
    // Lets queued events run; any result the cancel missed would be counted here.
    QTest::qWait(300);
    EXPECT_EQ(spies.total(), 0);

    // A job started after the cancel, with generation 2, must deliver as usual.
    repository.loadStream(directory(), std::nullopt, 2);
    ASSERT_TRUE(spies.waitForAny()) << "jobs started after the cancel deliver";
    EXPECT_EQ(spies.streams.size(), 1);
}

TEST_F(AnalysisRepositoryTest, DestroyingTheRepositoryWhileJobsRunIsSafeAndSilent)
{
    // 200 pictures, so that many jobs are still queued or running when the repository goes away.
    const auto manifest = writeCache(200);
    int delivered = 0;
    {
        auto repository = std::make_unique<AnalysisRepository>();
        QObject::connect(repository.get(), &AnalysisRepository::streamLoaded, [&delivered] { ++delivered; });
        QObject::connect(repository.get(), &AnalysisRepository::pictureLoaded, [&delivered] { ++delivered; });
        for (const auto& entry : manifest.pictures) {
            repository->loadPicture(directory(), entry, 1, std::nullopt, 1);
        }
        repository->loadStream(directory(), std::nullopt, 1);
        // A short wait so that some jobs are running when the repository is destroyed at the end
        // of this scope.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Processes anything the jobs posted; none of it may reach the connected lambdas.
    QTest::qWait(200);
    EXPECT_EQ(delivered, 0);
}

TEST_F(AnalysisRepositoryTest, ManyPictureLoadsRunOnAFewThreads)
{
    const auto manifest = writeCache(300);
    // The thread that frees documents is started by the first document shared, possibly from a
    // job thread while the threads are counted: start it first.
    std::ignore = shareDocument(analysis::StreamAnalysis{});
    AnalysisRepository repository;
    RepositorySpies spies(repository);
    int mostThreads = 0;
    domain::PictureId pictureId = 0;
    for (const auto& entry : manifest.pictures) {
        repository.loadPicture(directory(), entry, ++pictureId, cachetest::kFingerprintA, 1);
        // Sampled after each queued load; the number of live job threads must stay between one and
        // three.
        mostThreads = std::max(mostThreads, jobThreadCount());
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return spies.total() == 300; }, kWaitMs));
    EXPECT_EQ(spies.pictures.size(), 300);
    EXPECT_GE(mostThreads, 1);
    EXPECT_LE(mostThreads, 3);
    EXPECT_LE(jobThreadCount(), 3) << "finished jobs leave no thread behind";

    // Right after stopAllJobs returns, no thread named vexiloCacheJob may remain.
    repository.stopAllJobs();
    EXPECT_EQ(jobThreadCount(), 0) << "stopAllJobs joins every job thread";
}

}  // namespace
}  // namespace vexilo::application
