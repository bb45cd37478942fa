// Opens a 1080p stream of 600 pictures in process through the project controller and prints
// the time to the first picture batch and the whole open beside `ffmpeg -threads 1 -f null` on
// the same stream in the same run (goal: at most 1.3x), the frame cache's hit and miss cost,
// and what an on-demand frame costs at pictures 10, 300 and 600, decoded from the stream's start
// and from the random-access picture before it.
#include "vexilo/application/FfmpegFrameDecodeWorker.h"
#include "vexilo/application/ProjectController.h"
#include "vexilo/bench/BenchSupport.h"
#include "vexilo/media/FFmpegVideoSource.h"
#include "vexilo/media/RandomAccessIndexRecorder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

using namespace vexilo::application;
namespace bench = vexilo::bench;

// Each open is run this many times and the cheapest in CPU is kept; the ffmpeg reference is also
// measured over this many runs.
constexpr int kRuns = 3;
// The goal is met when the open's CPU seconds divided by ffmpeg's is at most this; for example,
// 2.6 s against 2.0 s gives 1.3, which is met.
constexpr double kGoalRatio = 1.3;
constexpr int kCacheLookups = 1'000'000;
// Picture numbers count from 1 and are clamped to the stream's picture count before use.
constexpr std::uint64_t kOnDemandPictures[] = {10, 300, 600};

// firstBatchSeconds stays 0 when no batch arrived, and failed is set only by taskError.
struct OpenFigures {
    double firstBatchSeconds = 0.0;
    double wallSeconds = 0.0;
    double cpuSeconds = 0.0;
    std::uint64_t pictures = 0;
    bool failed = false;
};

// One open from openProject to taskFinished, with the controller's own threads.
OpenFigures openOnce(const std::filesystem::path& clip)
{
    OpenFigures figures;
    ProjectControllerOptions options;
    options.useAnalyzerWorker = false;
    ProjectController controller(nullptr, options);
    QEventLoop loop;
    QElapsedTimer clock;
    QObject::connect(&controller, &ProjectController::pictureBatchDecoded, [&] {
        // Zero marks "not yet recorded", so only the first pictureBatchDecoded sets the time.
        if (figures.firstBatchSeconds == 0.0) {
            figures.firstBatchSeconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        }
    });
    // loop.exec below returns on taskFinished or taskError, whichever comes first.
    QObject::connect(&controller, &ProjectController::taskFinished, &loop, &QEventLoop::quit);
    QObject::connect(&controller, &ProjectController::taskError, [&] {
        figures.failed = true;
        loop.quit();
    });
    // The CPU figure covers starting the clock, openProject and the whole event loop, so it spans
    // the full open.
    figures.cpuSeconds = bench::ownCpuSecondsOf([&] {
        clock.start();
        controller.openProject(clip);
        loop.exec();
        figures.wallSeconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    });
    // Read only after the loop has ended, so the count is the one the finished open left.
    figures.pictures = controller.pictureCount();
    return figures;
}

// Keeps the run with the least CPU time; a failed run marks the result failed and stops further
// runs.
OpenFigures bestOpen(const std::filesystem::path& clip)
{
    OpenFigures best = openOnce(clip);
    for (int run = 1; run < kRuns && !best.failed; ++run) {
        const OpenFigures next = openOnce(clip);
        best.failed = next.failed;
        if (next.cpuSeconds < best.cpuSeconds) {
            best = next;
        }
    }
    return best;
}

// One plane of 1920*1080*3/2 = 3,110,400 samples stands for a full-HD 4:2:0 picture.
VideoFramePtr frameOf1080p(vexilo::domain::PictureId id)
{
    vexilo::domain::VideoFrame frame;
    frame.index = id;
    frame.planes.resize(1);
    frame.planes[0].samples.resize(1920 * 1080 * 3 / 2);
    return std::make_shared<const vexilo::domain::VideoFrame>(std::move(frame));
}

void printCacheCost()
{
    VideoFrameCache cache(kDefaultFrameCacheBytes);
    // Whether all 86 frames stay depends on kDefaultFrameCacheBytes; the printed found count shows
    // how many hits actually landed.
    for (vexilo::domain::PictureId id = 0; id < 86; ++id) {
        cache.insert(frameOf1080p(id));
    }
    std::size_t found = 0;
    const double hit = bench::secondsOf([&] {
        for (int i = 0; i < kCacheLookups; ++i) {
            // i % 86 cycles over the ids 0 to 85 that were inserted.
            found += cache.find(i % 86) ? 1U : 0U;
        }
    });
    const double miss = bench::secondsOf([&] {
        for (int i = 0; i < kCacheLookups; ++i) {
            // Ids from 1000 upward were never inserted, so every lookup here misses.
            found += cache.find(1000 + i) ? 1U : 0U;
        }
    });
    // Printing found also keeps both loops' results in use.
    std::printf("frame cache, 86 full-HD frames: hit %.0f ns, miss %.0f ns per lookup (%zu found)\n",
                hit / kCacheLookups * 1e9, miss / kCacheLookups * 1e9, found);
}

// Decodes the whole stream once, noting each packet and each output picture; returns null when the
// open or the decode fails. A picture without a decode index is noted as -1.
std::shared_ptr<const vexilo::media::RandomAccessIndex> recordIndex(const std::filesystem::path& clip)
{
    auto source = vexilo::media::FFmpegVideoSource::open(clip);
    if (!source.ok()) {
        return {};
    }
    vexilo::media::RandomAccessIndexRecorder recorder(source.value().nalFraming());
    const auto outcome = source.value().decodeSequentially(
        [&recorder](vexilo::media::FFmpegDecodedPicture picture) {
            recorder.notePictureOutput(picture.picture.decodeIndex.value_or(-1), picture.picture.displayIndex);
        },
        {}, [&recorder](const vexilo::media::GivenVideoPacket& packet) { recorder.notePacket(packet); });
    return outcome.ok() ? recorder.snapshot() : nullptr;
}

// One picture asked of a fresh frame decoder, which reads nothing ahead (a cache of no room).
double onDemandSeconds(const std::filesystem::path& clip, std::uint64_t displayIndex,
                       const std::shared_ptr<const vexilo::media::RandomAccessIndex>& index, bool& found)
{
    // Signals are connected to bare lambdas without a receiver context, so they run on the
    // decoding thread; answered is therefore atomic, and found is read only after join.
    FfmpegFrameDecodeWorker worker(clip, std::make_shared<VideoFrameCache>(0), index);
    std::atomic<bool> answered{false};
    QObject::connect(&worker, &FfmpegFrameDecodeWorker::frameReady, [&] {
        found = true;
        answered = true;
    });
    QObject::connect(&worker, &FfmpegFrameDecodeWorker::unavailable, [&] { answered = true; });
    const auto id = static_cast<vexilo::domain::PictureId>(displayIndex);
    // The fields are requestId 1, pictureId and displayIndex both set to id, the frame delivered,
    // and stepping forward.
    worker.request(FrameRequest{1, id, id, true, 1});
    // The request is queued before run starts, so run takes it up first; the decode may begin
    // before the timer below starts.
    std::thread decoding([&worker] { worker.run(); });
    // Polling every millisecond bounds the timing's resolution to about 1 ms.
    const double seconds = bench::secondsOf([&] {
        while (!answered.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // stop and join must come before return, because the worker and the lambdas' captures live on
    // this stack.
    worker.stop();
    decoding.join();
    return seconds;
}

void printOnDemandCost(const std::filesystem::path& clip, std::uint64_t pictures)
{
    const auto index = recordIndex(clip);
    for (const std::uint64_t wanted : kOnDemandPictures) {
        // Picture numbers count from 1; display indexes from 0.
        const std::uint64_t displayIndex = std::min(wanted, pictures) - 1;
        bool fromStartFound = false;
        bool randomAccessFound = false;
        // With a null index the decode starts at the stream's start; if recordIndex failed, both
        // figures are from the start.
        const double fromStart = onDemandSeconds(clip, displayIndex, nullptr, fromStartFound);
        const double randomAccess = onDemandSeconds(clip, displayIndex, index, randomAccessFound);
        std::printf("on-demand frame at picture %llu: %.3f s from the stream's start%s, %.3f s from its "
                    "random-access picture%s\n",
                    static_cast<unsigned long long>(wanted), fromStart, fromStartFound ? "" : " (NOT found)",
                    randomAccess, randomAccessFound ? "" : " (NOT found)");
    }
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const auto clip = bench::benchMediaDirectory() / "project_1080p_600.hevc";
    // keyint=60 with 600 frames gives ten closed groups of pictures, so picture 300 has a
    // random-access picture well before it.
    if (!bench::ensureGenerated(clip, "-f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 600 -pix_fmt yuv420p "
                                      "-c:v libx265 -preset ultrafast -x265-params log-level=error:keyint=60:bframes=3 "
                                      "-f hevc")) {
        return 1;
    }
    bool ffmpegFailed = false;
    // The ffmpeg reference is measured before the opens, on the same clip in the same run.
    const double reference = bench::ffmpegDecodeCpuSeconds(clip, kRuns, ffmpegFailed);
    const OpenFigures open = bestOpen(clip);
    // Either failure ends the run with exit code 1 before anything is printed.
    if (ffmpegFailed || open.failed) {
        return 1;
    }
    const double ratio = open.cpuSeconds / reference;
    std::printf("open 1080p HEVC in process, %llu pictures\n", static_cast<unsigned long long>(open.pictures));
    std::printf("  ffmpeg -threads 1 -f null:       %.3f s CPU\n", reference);
    std::printf("  ProjectController open:          %.3f s CPU, %.3f s wall\n", open.cpuSeconds, open.wallSeconds);
    std::printf("  time to the first batch:         %.3f s\n", open.firstBatchSeconds);
    std::printf("  ratio %.3f (goal <= %.1f) %s\n", ratio, kGoalRatio, ratio <= kGoalRatio ? "met" : "NOT met");
    printCacheCost();
    // Uses the picture count the open reported to clamp the requested pictures.
    printOnDemandCost(clip, open.pictures);
    return 0;
}
