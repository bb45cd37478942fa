// The task service driving the real worker over generated streams, reading back the cache it
// wrote, and the service's own refusals.

#include "TaskServiceRecorder.h"
#include "vexilo/application/AnalysisCacheLocation.h"

#include <gtest/gtest.h>

#include <QStandardPaths>
#include <QTemporaryDir>

#include <fstream>
#include <map>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

namespace vexilo::application {
namespace {

using test::TaskServiceRecorder;
using Status = PictureAnalysisStatus;

QString testMedia(const char* name)
{
    return QStringLiteral(VEXILO_TEST_MEDIA_DIR "/") + QLatin1String(name);
}

// Each test's cache sits in a "cache-root" subdirectory of its own temporary directory, so runs
// never share cached analyses and the cache goes away with the fixture; the worker is the real
// analyzer build named by the build-time macro.
AnalysisTaskServiceOptions serviceOptions(const QTemporaryDir& root)
{
    AnalysisTaskServiceOptions options;
    options.worker.workerProgram = QStringLiteral(VEXILO_WORKER_EXECUTABLE);
    options.cacheRoot = pathFromQString(root.path()) / "cache-root";
    return options;
}

// Takes the pictures by value and returns them ordered by displayIndex, so the tests can pick
// pictures by display position without relying on the order in which the recorder received them.
std::vector<domain::PictureInfo> sortedByDisplay(std::vector<domain::PictureInfo> pictures)
{
    std::sort(pictures.begin(), pictures.end(),
              [](const auto& left, const auto& right) { return left.displayIndex < right.displayIndex; });
    return pictures;
}

// Returns true only when both waits succeed and no error was recorded. If the first wait ends on
// an error, setDecodedPictures is still called, the second wait is satisfied at once by the same
// error, and the final errors.empty() check turns the result false. A timeout in either wait also
// gives false.
bool analyseToIndex(AnalysisTaskService& service, TaskServiceRecorder& recorder, const QString& source)
{
    service.startAnalysis(source, false);
    if (!TaskServiceRecorder::waitFor([&] { return recorder.has("analysisFinished") || !recorder.errors.empty(); })) {
        return false;
    }
    // The controller hands the service the decoded pictures before the index arrives.
    service.setDecodedPictures(recorder.frames);
    return TaskServiceRecorder::waitFor([&] { return recorder.has("analysisIndexReady") || !recorder.errors.empty(); }) &&
           recorder.errors.empty();
}

// A fresh QTemporaryDir per test gives every test its own empty cache root, removed when the
// fixture is destroyed.
class AnalysisTaskServiceTest : public ::testing::Test {
protected:
    QTemporaryDir root_;
};

TEST_F(AnalysisTaskServiceTest, AnalysesABPyramidStreamAndRewritesEveryReferenceToOutputPictures)
{
    AnalysisTaskService service(nullptr, serviceOptions(root_));
    TaskServiceRecorder recorder(service);
    const QString source = testMedia("bpyramid_420_8bit.mp4");
    ASSERT_TRUE(analyseToIndex(service, recorder, source)) << recorder.firstErrorText().toStdString();
    // The service's cache directory must match the one computed from the same root and source
    // path, so the directory depends only on these two inputs.
    EXPECT_EQ(service.cacheDirectory(), analysisCacheDirectory(pathFromQString(root_.path()) / "cache-root", source));
    ASSERT_FALSE(recorder.frames.empty());

    const std::vector<domain::PictureInfo> pictures = sortedByDisplay(recorder.frames);
    for (const domain::PictureInfo& picture : pictures) {
        EXPECT_EQ(service.pictureAnalysisStatus(picture.id), Status::IndexReady) << picture.id;
    }
    // Asking for the last picture in display order is the case farthest from decode order, which
    // makes the check below, that this picture's payload comes first, meaningful.
    service.preloadPictureAnalyses(pictures.back().id);
    // The wait ends only when there is one payload per picture, so the preload has to cover every
    // picture and not just the one asked for.
    ASSERT_TRUE(TaskServiceRecorder::waitFor([&] { return recorder.payloads.size() == pictures.size(); }))
        << recorder.payloads.size() << " of " << pictures.size() << "; " << recorder.firstErrorText().toStdString();
    EXPECT_EQ(recorder.payloads.front().pictureId, pictures.back().id) << "the asked-for picture loads first";

    const std::vector<QString> expectedOrder{"analysisStarted", "analysisFinished", "streamAnalysisLoaded",
                                             "analysisIndexReady", "pictureAnalysisLoaded"};
    EXPECT_EQ(recorder.distinctOrder(), expectedOrder);
    // Every signal recorded during the run must carry the service's current generation; a stray
    // value would mean some result was tagged with an older or newer run.
    const std::uint64_t generation = service.generation();
    for (const qulonglong each : recorder.generations) {
        EXPECT_EQ(each, generation);
    }

    // Each payload names its own picture by the project's id; every reference and DPB entry
    // names the output picture whose POC it carries.
    std::map<std::uint64_t, std::int32_t> pocOfPicture;
    // Set when any picture's decode index differs from its display index, which proves the stream
    // reorders pictures; without reordering, mapping references by position would pass as easily
    // as mapping them by POC.
    bool ordersDiffer = false;
    for (const PictureAnalysisPayload& payload : recorder.payloads) {
        // Each per-picture payload holds exactly one picture summary, so front() is the picture
        // the payload is named for.
        ASSERT_EQ(payload.analysis->pictures.size(), 1U);
        const auto& summary = payload.analysis->pictures.front();
        EXPECT_EQ(summary.pictureId, std::optional(static_cast<std::uint64_t>(payload.pictureId)));
        ASSERT_TRUE(summary.poc.has_value());
        // POCs are gathered in a first pass over all payloads because a reference can name a
        // picture whose payload arrives later in the list.
        pocOfPicture[static_cast<std::uint64_t>(payload.pictureId)] = *summary.poc;
        ordersDiffer = ordersDiffer || summary.decodeIndex != summary.displayIndex;
        for (const auto& slice : payload.analysis->slices) {
            EXPECT_EQ(slice.pictureId, summary.pictureId);
        }
        EXPECT_EQ(service.pictureAnalysisStatus(payload.pictureId), Status::IndexReady);
    }
    EXPECT_TRUE(ordersDiffer) << "the stream must reorder for this test to mean anything";
    // Counts the references checked, so the test fails if a stream without references passes
    // vacuously.
    std::size_t checkedReferences = 0;
    for (const PictureAnalysisPayload& payload : recorder.payloads) {
        for (const auto& reference : payload.analysis->referencePictures) {
            ASSERT_TRUE(reference.targetPictureId.has_value()) << "every reference of a whole stream maps";
            ASSERT_TRUE(pocOfPicture.contains(*reference.targetPictureId));
            EXPECT_EQ(pocOfPicture[*reference.targetPictureId], reference.poc) << "picture " << payload.pictureId;
            ++checkedReferences;
        }
        for (const auto& entry : payload.analysis->dpbSnapshotEntries) {
            // DPB entries may carry no picture id; only the entries that do are checked against
            // the POC map.
            if (entry.pictureId) {
                ASSERT_TRUE(pocOfPicture.contains(*entry.pictureId));
                EXPECT_EQ(pocOfPicture[*entry.pictureId], entry.poc);
            }
        }
    }
    // With N pictures, a total above N shows that some pictures carry more than one reference, as
    // B pictures referring both backward and forward do.
    EXPECT_GT(checkedReferences, pictures.size()) << "B pictures reference two pictures";
    service.shutdown();
}

// Only the asked-for picture of a preload, and every picture asked for on its own, carries the
// stream's records the views show; the rest carry their own records, as complete as ever.
TEST_F(AnalysisTaskServiceTest, PreloadCompletesOnlyTheAskedForPictureAndALoadCompletesAny)
{
    AnalysisTaskService service(nullptr, serviceOptions(root_));
    TaskServiceRecorder recorder(service);
    ASSERT_TRUE(analyseToIndex(service, recorder, testMedia("main_420_8bit_gop8.hevc")))
        << recorder.firstErrorText().toStdString();
    const std::vector<domain::PictureInfo> pictures = sortedByDisplay(recorder.frames);
    // Display index 3 is used for the preload and index 5 for the later load, so this stream needs
    // at least six pictures.
    const domain::PictureId asked = pictures[3].id;
    service.preloadPictureAnalyses(asked);
    ASSERT_TRUE(TaskServiceRecorder::waitFor([&] { return recorder.payloads.size() == pictures.size(); }))
        << recorder.firstErrorText().toStdString();
    std::map<domain::PictureId, StreamAnalysisPtr> preloaded;
    for (const PictureAnalysisPayload& payload : recorder.payloads) {
        // Only the asked-for picture gets a Complete payload; every other payload has the
        // PictureRecords extent, which holds no parameter sets but still holds slices.
        const bool complete = payload.pictureId == asked;
        EXPECT_EQ(payload.extent, complete ? analysis::PayloadExtent::Complete : analysis::PayloadExtent::PictureRecords)
            << payload.pictureId;
        EXPECT_EQ(payload.analysis->parameterSets.empty(), !complete) << payload.pictureId;
        EXPECT_FALSE(payload.analysis->slices.empty()) << payload.pictureId;
        preloaded[payload.pictureId] = payload.analysis;
    }

    const domain::PictureId later = pictures[5].id;
    // Clearing the recorded payloads makes front() below the payload of this load, not one left
    // over from the preload.
    recorder.payloads.clear();
    service.loadPictureAnalysis(later);
    ASSERT_TRUE(TaskServiceRecorder::waitFor([&] { return !recorder.payloads.empty(); }));
    const PictureAnalysisPayload& loaded = recorder.payloads.front();
    EXPECT_EQ(loaded.extent, analysis::PayloadExtent::Complete);
    // A separate load of a picture returns Complete: it carries the same parameter sets the
    // preload gave the asked-for picture, and the same slices, picture summaries and errors the
    // preload gave this picture.
    EXPECT_EQ(loaded.analysis->parameterSets, preloaded.at(asked)->parameterSets);
    EXPECT_EQ(loaded.analysis->slices, preloaded.at(later)->slices);
    EXPECT_EQ(loaded.analysis->pictures, preloaded.at(later)->pictures);
    EXPECT_EQ(loaded.analysis->errors, preloaded.at(later)->errors);
    service.shutdown();
}

TEST_F(AnalysisTaskServiceTest, ReanalyzeEmptiesTheCacheDirectoryAndAPlainAnalyzeKeepsIt)
{
    AnalysisTaskService service(nullptr, serviceOptions(root_));
    TaskServiceRecorder recorder(service);
    const QString source = testMedia("main_420_8bit_gop8.hevc");
    ASSERT_TRUE(analyseToIndex(service, recorder, source)) << recorder.firstErrorText().toStdString();
    const auto marker = service.cacheDirectory() / "left-over";
    // The temporary ofstream writes the marker and closes at the end of the statement, so the file
    // exists before the checks that follow.
    std::ofstream(marker) << "x";
    const std::uint64_t before = service.generation();

    // A plain start keeps the cache directory's contents and moves the generation up by exactly
    // one.
    service.startAnalysis(source, false);
    EXPECT_TRUE(std::filesystem::exists(marker));
    EXPECT_EQ(service.generation(), before + 1);
    EXPECT_TRUE(service.isBusy());
    // This reanalyze request arrives while the first run is still busy, so it is ignored and the
    // marker survives.
    service.startAnalysis(source, true);
    EXPECT_TRUE(std::filesystem::exists(marker)) << "a start while busy does nothing";
    ASSERT_TRUE(TaskServiceRecorder::waitFor([&] { return !service.isBusy(); }));

    // Once the service is idle, a reanalyze empties the directory of the leftover file but leaves
    // the directory itself in place for the new run.
    service.startAnalysis(source, true);
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_TRUE(std::filesystem::is_directory(service.cacheDirectory()));
    service.shutdown();
}

TEST_F(AnalysisTaskServiceTest, ClearCacheWithoutASourceReportsAtOnceWithANewGeneration)
{
    AnalysisTaskService service(nullptr, serviceOptions(root_));
    TaskServiceRecorder recorder(service);
    const std::uint64_t before = service.generation();
    // With no source open there is nothing to delete, so the signal is checked right away without
    // waiting: clearCache reports cacheCleared synchronously, with a generation one above the
    // earlier one.
    service.clearCache();
    ASSERT_EQ(recorder.generations.size(), 1U);
    EXPECT_TRUE(recorder.has("cacheCleared"));
    EXPECT_EQ(recorder.generations.front(), before + 1);
}

TEST_F(AnalysisTaskServiceTest, ClearCacheRemovesTheSourcesDirectoryAndForgetsItsPictures)
{
    AnalysisTaskService service(nullptr, serviceOptions(root_));
    TaskServiceRecorder recorder(service);
    ASSERT_TRUE(analyseToIndex(service, recorder, testMedia("main_420_8bit_gop8.hevc")))
        << recorder.firstErrorText().toStdString();
    const domain::PictureId first = recorder.frames.front().id;
    // The preload starts loads that are still in flight when the clear runs; the wait below checks
    // that none of them is delivered afterwards.
    service.preloadPictureAnalyses();
    service.clearCache();
    ASSERT_TRUE(TaskServiceRecorder::waitFor([&] { return recorder.has("cacheCleared"); }));
    EXPECT_FALSE(std::filesystem::exists(service.cacheDirectory()));
    // The clear also drops the service's knowledge of the pictures, so their status falls back
    // from IndexReady to None.
    EXPECT_EQ(service.pictureAnalysisStatus(first), Status::None);
    EXPECT_EQ(recorder.count("pictureAnalysesForgotten"), 1U) << "said once, when the clear forgot them";
    // Gives any load started before the clear time to arrive; because the test expects that
    // nothing arrives, a fixed wait is used instead of waitFor.
    QTest::qWait(200);
    EXPECT_TRUE(recorder.payloads.empty()) << "loads started before the clear are dropped";
    service.shutdown();
}

// A run forgets every picture's analysis when it starts and says so at once. Cancelled, it leaves
// what the cache holds: the complete analysis it began over is read back as a reopen reads it;
// after a reanalysis, which deleted it, no picture has one.
TEST_F(AnalysisTaskServiceTest, ACancelledRunLeavesWhatTheCacheStillHolds)
{
    AnalysisTaskService service(nullptr, serviceOptions(root_));
    TaskServiceRecorder recorder(service);
    const QString source = testMedia("reopen_600_pictures.hevc");
    ASSERT_TRUE(analyseToIndex(service, recorder, source)) << recorder.firstErrorText().toStdString();
    const std::vector<domain::PictureInfo> pictures = recorder.frames;
    ASSERT_FALSE(pictures.empty());
    // True only when every picture of the first run reports the given status; an empty picture
    // list would pass trivially, which the assertion above rules out.
    const auto everyPictureIs = [&](Status status) {
        return std::all_of(pictures.begin(), pictures.end(), [&](const domain::PictureInfo& picture) {
            return service.pictureAnalysisStatus(picture.id) == status;
        });
    };
    ASSERT_TRUE(everyPictureIs(Status::IndexReady));

    // The first pass is a plain analyze, which keeps the cache, and the second is a reanalyze,
    // which deletes it. Counters are read again before each pass so that each pass is judged only
    // on its own signals.
    for (const bool reanalyze : {false, true}) {
        SCOPED_TRACE(reanalyze ? "Reanalyze" : "Analyze Stream");
        const std::size_t forgotten = recorder.count("pictureAnalysesForgotten");
        const std::size_t canceled = recorder.count("analysisCanceled");
        const std::size_t loaded = recorder.streams.size();
        service.startAnalysis(source, reanalyze);
        // The forget is reported inside startAnalysis itself, since it is checked right away
        // without waiting, and every status has already dropped to None.
        EXPECT_EQ(recorder.count("pictureAnalysesForgotten"), forgotten + 1);
        EXPECT_TRUE(everyPictureIs(Status::None));
        EXPECT_TRUE(service.isRunningAnalysis());
        service.cancelAnalysis();
        ASSERT_TRUE(TaskServiceRecorder::waitFor([&] { return recorder.count("analysisCanceled") > canceled; }));
        EXPECT_FALSE(service.isRunningAnalysis());
        if (!reanalyze) {
            // After a cancelled plain run, the cache that is still complete is loaded again as a
            // new stream load, so every picture is back to IndexReady.
            ASSERT_TRUE(TaskServiceRecorder::waitFor([&] { return recorder.streams.size() > loaded; }));
            EXPECT_TRUE(everyPictureIs(Status::IndexReady));
        } else {
            // After a cancelled reanalysis the cache is gone. Because the check is for the absence
            // of a load, a fixed wait is used, after which the stream count has not grown and no
            // status has returned.
            QTest::qWait(300);
            EXPECT_EQ(recorder.streams.size(), loaded);
            EXPECT_TRUE(everyPictureIs(Status::None));
        }
    }
    service.shutdown();
}

// A run still waiting for its worker is cancelled by the service itself, which says so: no
// worker ever will.
TEST_F(AnalysisTaskServiceTest, ARunCancelledBeforeItsWorkerStartedSaysItIsCanceled)
{
    AnalysisTaskService service(nullptr, serviceOptions(root_));
    TaskServiceRecorder recorder(service);
    // The checks run right after the start, before the worker has reported analysisStarted, so the
    // cancel lands while the run is still waiting for its worker.
    service.startAnalysis(testMedia("main_420_8bit_gop8.hevc"), false);
    ASSERT_TRUE(service.isRunningAnalysis());
    ASSERT_FALSE(recorder.has("analysisStarted"));
    service.cancelAnalysis();
    // Since no worker will answer, the service emits analysisCanceled itself, synchronously inside
    // cancelAnalysis, and drops to idle.
    EXPECT_TRUE(recorder.has("analysisCanceled"));
    EXPECT_FALSE(service.isBusy());
    QTest::qWait(300);
    EXPECT_FALSE(recorder.has("analysisStarted")) << "the worker, once up, is sent nothing";
    service.shutdown();
}

// A reused cache waiting to be read, and a wipe under way, are work in hand: a run started beside
// either would lose the listing or have the cache deleted under it. A clear drops the reuse load
// and says so, so that the open waiting for its listing goes on without it.
TEST_F(AnalysisTaskServiceTest, AReuseLoadOrAWipeInHandKeepsTheServiceBusy)
{
    const QString source = testMedia("main_420_8bit_gop8.hevc");
    {
        // A first service builds a complete cache and is destroyed at the end of this block, so
        // the second service finds that cache on disk as a reopen would.
        AnalysisTaskService first(nullptr, serviceOptions(root_));
        TaskServiceRecorder recorder(first);
        ASSERT_TRUE(analyseToIndex(first, recorder, source)) << recorder.firstErrorText().toStdString();
        first.shutdown();
    }
    AnalysisTaskService service(nullptr, serviceOptions(root_));
    TaskServiceRecorder recorder(service);
    // Reusing the cache makes the service busy without starting a run, so cancelAnalysis would
    // have nothing to end.
    ASSERT_TRUE(service.reuseCachedAnalysis(source));
    EXPECT_TRUE(service.isBusy());
    EXPECT_FALSE(service.isRunningAnalysis()) << "no run that a cancel would end";
    const std::uint64_t reused = service.generation();
    // Both requests are ignored while the reuse load is in hand; an unchanged generation shows
    // that neither one started work.
    service.startAnalysis(source, true);
    service.analyzePictureStructure(0);
    EXPECT_EQ(service.generation(), reused) << "nothing starts beside the reuse load";
    EXPECT_TRUE(std::filesystem::exists(service.cacheDirectory()));

    // The clear drops the pending reuse load and reports cachedAnalysisDropped synchronously,
    // while the wipe itself goes on in the background and keeps the service busy until
    // cacheCleared.
    service.clearCache();
    EXPECT_TRUE(recorder.has("cachedAnalysisDropped"));
    EXPECT_TRUE(service.isBusy()) << "the wipe is under way";
    EXPECT_FALSE(service.isRunningAnalysis());
    // Asking for the dropped reuse load after the clear must produce no listing; the fixed wait
    // below gives any stray listing time to appear.
    service.loadReusedAnalysis();
    ASSERT_TRUE(TaskServiceRecorder::waitFor([&] { return recorder.has("cacheCleared"); }));
    EXPECT_FALSE(service.isBusy());
    QTest::qWait(200);
    EXPECT_FALSE(recorder.has("cachedPicturesListed")) << "the dropped load lists nothing";
    EXPECT_FALSE(std::filesystem::exists(service.cacheDirectory()));
    service.shutdown();
}

TEST_F(AnalysisTaskServiceTest, PictureRequestsWithoutAnIndexAreRefused)
{
    AnalysisTaskService service(nullptr, serviceOptions(root_));
    TaskServiceRecorder recorder(service);
    // With no source and no index, a structure request is ignored silently and records no error.
    service.analyzePictureStructure(5);
    EXPECT_TRUE(recorder.errors.empty()) << "nothing happens without a source";

    ASSERT_TRUE(analyseToIndex(service, recorder, testMedia("main_420_8bit_gop8.hevc")))
        << recorder.firstErrorText().toStdString();
    // An id that the stream's index does not contain triggers the identity error, as opposed to
    // the no-source case above.
    constexpr domain::PictureId kUnknown = 987654;
    service.analyzePictureStructure(kUnknown);
    ASSERT_EQ(recorder.errors.size(), 1U);
    EXPECT_EQ(recorder.errors[0].code, "analysis.picture_identity_missing");
    EXPECT_EQ(recorder.errors[0].message, "No analyzer decode-picture identity is available");
    EXPECT_EQ(recorder.errors[0].pictureId, std::optional(kUnknown));
    EXPECT_TRUE(recorder.errors[0].recoverable);
    // A refused request also leaves a None state for the picture, carrying the hint message shown
    // to the user, and does not leave the service busy.
    EXPECT_EQ(recorder.lastState[kUnknown].status, Status::None);
    EXPECT_EQ(recorder.lastState[kUnknown].message, "Run Analyze Stream first to build the picture index");
    EXPECT_FALSE(service.isBusy());

    // A load of an unknown picture gets no error signal, only a None state with its own message.
    service.loadPictureAnalysis(kUnknown);
    EXPECT_EQ(recorder.lastState[kUnknown].status, Status::None);
    EXPECT_EQ(recorder.lastState[kUnknown].message, "No cached analysis for this picture");
    service.shutdown();
}

TEST_F(AnalysisTaskServiceTest, PictureStructureAnalysisReloadsTheIndexUnderANewGeneration)
{
    AnalysisTaskService service(nullptr, serviceOptions(root_));
    TaskServiceRecorder recorder(service);
    ASSERT_TRUE(analyseToIndex(service, recorder, testMedia("main_420_8bit_gop8.hevc")))
        << recorder.firstErrorText().toStdString();
    const domain::PictureId picture = sortedByDisplay(recorder.frames)[2].id;
    service.preloadPictureAnalyses();
    const std::uint64_t before = service.generation();
    const std::size_t streamsBefore = recorder.streams.size();
    // A structure request abandons the preload still in flight, so the generation moves up by one
    // and the picture becomes Pending until the index is loaded again.
    service.analyzePictureStructure(picture);
    EXPECT_EQ(service.generation(), before + 1) << "the abandoned preload's results are stale now";
    EXPECT_EQ(service.pictureAnalysisStatus(picture), Status::Pending);
    ASSERT_TRUE(TaskServiceRecorder::waitFor([&] { return recorder.streams.size() > streamsBefore; }))
        << recorder.firstErrorText().toStdString();
    EXPECT_EQ(service.pictureAnalysisStatus(picture), Status::IndexReady);
    // Every payload recorded carries the old generation, so no load from the abandoned preload was
    // accepted under the new one.
    for (const PictureAnalysisPayload& payload : recorder.payloads) {
        EXPECT_EQ(payload.generation, before) << "no load of the abandoned preload was accepted late";
    }

    recorder.payloads.clear();
    service.loadPictureAnalysis(picture);
    ASSERT_TRUE(TaskServiceRecorder::waitFor([&] { return !recorder.payloads.empty(); }));
    // After the structure run, the cache holds CTU records for the picture, which this load now
    // returns.
    EXPECT_FALSE(recorder.payloads.back().analysis->ctus.empty()) << "the structure is in the cache now";
    service.shutdown();
}

TEST_F(AnalysisTaskServiceTest, DefaultCacheRootIsPrivateToTheUserAndAForeignRootIsRefused)
{
    // Pointing XDG_CACHE_HOME inside the temporary directory keeps the default cache root from
    // touching the real user cache.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(root_.path() + QStringLiteral("/xdg")));
    const std::filesystem::path defaultRoot = defaultAnalysisCacheRoot();
    // An rfind starting at position 0 returning 0 is a prefix test: the default root must lie
    // under the chosen xdg directory.
    ASSERT_EQ(defaultRoot.string().rfind(root_.path().toStdString() + "/xdg/", 0), 0U) << defaultRoot;

    AnalysisTaskServiceOptions options = serviceOptions(root_);
    // Clearing cacheRoot makes the service fall back to defaultAnalysisCacheRoot.
    options.cacheRoot.clear();
    {
        AnalysisTaskService service(nullptr, options);
        TaskServiceRecorder recorder(service);
        service.startAnalysis(testMedia("main_420_8bit_gop8.hevc"), false);
        EXPECT_TRUE(recorder.errors.empty()) << recorder.firstErrorText().toStdString();
        EXPECT_EQ(service.cacheDirectory().parent_path(), defaultRoot);
        // The stat buffer is zero-initialized, so a field that stat does not fill compares as zero
        // instead of as garbage.
        struct stat status {};
        ASSERT_EQ(::stat(defaultRoot.c_str(), &status), 0);
        // Masking with 07777 keeps the permission bits together with the setuid, setgid and sticky
        // bits, so the root must be exactly owner read, write and execute, with nothing for group
        // or others.
        EXPECT_EQ(status.st_mode & 07777U, 0700U);
        service.shutdown();
    }

    if (::geteuid() != 0) {
        GTEST_SKIP() << "handing the root to another user needs root";
    }
    // 65534 is passed as both uid and gid so that the root belongs to a different user than the
    // one running the test, which only root may arrange through chown.
    constexpr uid_t kNobody = 65534;
    ASSERT_EQ(::chown(defaultRoot.c_str(), kNobody, kNobody), 0);
    AnalysisTaskService service(nullptr, options);
    TaskServiceRecorder recorder(service);
    // A source path that has no cache yet forces the service to create a directory under the
    // foreign root, which it refuses without writing anything.
    service.startAnalysis(QStringLiteral("/elsewhere/other.hevc"), false);
    ASSERT_EQ(recorder.errors.size(), 1U);
    EXPECT_EQ(recorder.errors[0].code, "analysis_cache.create_failed");
    EXPECT_EQ(recorder.errors[0].message, "Could not create analysis cache directory");
    EXPECT_TRUE(recorder.errors[0].detail.contains(QLatin1String("owned by another user")));
    EXPECT_FALSE(service.isBusy());
    EXPECT_FALSE(std::filesystem::exists(service.cacheDirectory())) << "nothing is written into a foreign root";
    qunsetenv("XDG_CACHE_HOME");
}

}  // namespace
}  // namespace vexilo::application
