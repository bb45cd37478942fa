#include "PipelineTestSupport.h"
#include "WorkerFramePacketReader.h"
#include "WorkerTestSupport.h"
#include "damaged_copies.h"
#include "ffmpeg_tools.h"
#include "pipeline/PipelineSupport.h"
#include "stream_patch.h"
#include "stream_walker.h"
#include "vexilo/test/DamagedStream.h"

#include "vexilo/analysis/AnalysisCodec.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QUuid>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string_view>
#include <unordered_map>
#include <string>
#include <utility>
#include <vector>

namespace vexilo::analyzer {
namespace {

using testing::ScratchDirectory;
using testing::WirePacket;

constexpr int kAnalysisTimeoutMs = 120000;
// What the frame channel's reader buffers beyond the socket: a few frames of 1080p. Bounded, so
// that a reader that stops reading holds the worker up as a desktop that stops reading would.
constexpr qint64 kFrameReadBufferBytes = 16 * 1024 * 1024;
constexpr int kDocumentCountKeys = 14;

const std::vector<QString> kDocumentCounts{
    "nalUnitCount", "parameterSetCount", "seiMessageCount", "sliceCount", "shortTermReferenceCount",
    "longTermReferenceCount", "referenceListEntryCount", "dpbSnapshotEntryCount", "decodedPictureCount",
    "ctuCount", "cuCount", "puCount", "tuCount", "motionVectorCount"};

bool isTaskEnd(const QString& type)
{
    return type == "analysisFinished" || type == "analysisCanceled" || type == "error";
}

// The real worker binary behind real pipes, with a real frame channel it connects to.
class AnalyzingWorker {
public:
    explicit AnalyzingWorker(bool withFrameChannel = true)
    {
        testing::coreApplication();
        channelName_ = QStringLiteral("vexilo-e2e-%1").arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
        QStringList arguments{QStringLiteral("--parent-pid"), QString::number(QCoreApplication::applicationPid())};
        if (withFrameChannel) {
            server_.listen(channelName_);
            arguments << QStringLiteral("--frame-channel") << channelName_;
        }
        process_.start(QStringLiteral(VEXILO_WORKER_EXECUTABLE), arguments);
        process_.waitForStarted(10000);
        send(testing::requestLine("hello", "h1"));
    }

    ~AnalyzingWorker()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    AnalyzingWorker(const AnalyzingWorker&) = delete;
    AnalyzingWorker& operator=(const AnalyzingWorker&) = delete;

    void send(const QByteArray& line)
    {
        process_.write(line);
        process_.waitForBytesWritten(5000);
    }

    void analyze(const std::filesystem::path& input, const std::filesystem::path& cacheRoot, const char* taskId,
                 const char* mode = "stream_index")
    {
        send(testing::requestLine("analyze", "a1",
                                  {{"inputPath", QString::fromStdString(input.string())},
                                   {"cacheRoot", QString::fromStdString(cacheRoot.string())},
                                   {"analysisMode", mode}},
                                  taskId));
    }

    // Pumps events and packets until the condition holds; false on time-out.
    bool pumpUntil(const std::function<bool()>& condition, int timeoutMs = kAnalysisTimeoutMs)
    {
        return testing::spinUntil(
            [&] {
                takeEvents();
                takePackets();
                return condition();
            },
            timeoutMs);
    }

    bool waitForTaskEnd()
    {
        return pumpUntil([this] {
            return std::any_of(events.begin(), events.end(),
                               [](const QJsonObject& event) { return isTaskEnd(event.value("type").toString()); });
        });
    }

    // Frame packets stay in the socket while paused, so the worker blocks on a full channel.
    bool readingPackets = true;
    std::vector<QJsonObject> events;
    std::vector<WirePacket> packets;
    bool malformedPacket = false;

private:
    void takeEvents()
    {
        lines_.append(process_.readAllStandardOutput());
        while (std::optional<QJsonObject> event = lines_.take()) {
            events.push_back(*event);
        }
    }

    void takePackets()
    {
        if (socket_ == nullptr && server_.hasPendingConnections()) {
            socket_ = server_.nextPendingConnection();
            socket_->setReadBufferSize(kFrameReadBufferBytes);
        }
        if (socket_ == nullptr || !readingPackets) {
            return;
        }
        pending_ += socket_->readAll();
        for (;;) {
            qsizetype consumed = 0;
            std::optional<WirePacket> packet = testing::readWirePacket(pending_, consumed);
            if (!packet) {
                malformedPacket = malformedPacket || pending_.size() > 16 + 0x10000000LL;
                return;
            }
            packets.push_back(std::move(*packet));
            pending_.remove(0, consumed);
        }
    }

    QString channelName_;
    QLocalServer server_;
    QLocalSocket* socket_ = nullptr;
    QProcess process_;
    testing::EventLineBuffer lines_;
    QByteArray pending_;
};

std::vector<QJsonObject> eventsOfTask(const std::vector<QJsonObject>& events)
{
    std::vector<QJsonObject> task;
    std::copy_if(events.begin(), events.end(), std::back_inserter(task),
                 [](const QJsonObject& event) { return event.value("taskId").toString() == "t1"; });
    return task;
}

// Each picture's DTS is that of the packet that carried it (the decode index-th video packet:
// these clips carry one picture per packet), as ffprobe reads it from the container, and
// absent where the packet has none.
void expectPacketDts(const std::filesystem::path& input, const std::vector<analysis::PictureAnalysisSummary>& pictures)
{
    const std::vector<testing::ProbedTimestamps> packets = testing::ffprobeVideoPacketTimestamps(input);
    ASSERT_FALSE(packets.empty());
    for (const analysis::PictureAnalysisSummary& picture : pictures) {
        ASSERT_TRUE(picture.decodeIndex.has_value());
        const auto packet = static_cast<std::size_t>(*picture.decodeIndex);
        ASSERT_LT(packet, packets.size());
        EXPECT_EQ(picture.dts, packets[packet].dts) << "display index " << picture.displayIndex.value_or(-1);
        if (packets[packet].pts) {
            EXPECT_EQ(picture.pts, packets[packet].pts) << "display index " << picture.displayIndex.value_or(-1);
        }
    }
}

// Everything a successful "stream_index" run must show, against FFmpeg's own decode.
void expectAnalysedLikeFfmpeg(const std::filesystem::path& input, const std::filesystem::path& cacheRoot,
                              const AnalyzingWorker& worker, bool withFrameChannel = true)
{
    const std::optional<std::vector<std::int64_t>> ffmpegPts = testing::ffmpegOutputPts(input);
    ASSERT_TRUE(ffmpegPts.has_value());

    const std::vector<QJsonObject> task = eventsOfTask(worker.events);
    ASSERT_EQ(task.size(), 3u) << (task.empty() ? std::string() : QJsonDocument(task.back()).toJson().toStdString());
    EXPECT_EQ(task[0].value("type").toString(), "analysisStarted");
    ASSERT_EQ(task[1].value("type").toString(), "probeResult")
        << QJsonDocument(task[1]).toJson().toStdString();
    ASSERT_EQ(task[2].value("type").toString(), "analysisFinished");
    const QJsonObject probe = task[1].value("payload").toObject();
    const QJsonObject finished = task[2].value("payload").toObject();
    EXPECT_EQ(probe.value("codecName").toString(), "hevc");
    EXPECT_EQ(probe.value("structuresEmitted"), finished.value("structuresEmitted"));
    EXPECT_EQ(probe.value("pictureCount").toInteger(), probe.value("decodedPictureCount").toInteger());
    // The packets the decode went through: every picture came out of at least one video packet,
    // and packets of other streams were read but never decoded.
    const qint64 packetsSent = finished.value("packetsSent").toInteger(-1);
    EXPECT_GE(packetsSent, 1);
    EXPECT_GE(finished.value("packetsRead").toInteger(-1), packetsSent);
    EXPECT_EQ(finished.value("packetsRead"), probe.value("packetsRead"));
    EXPECT_EQ(finished.value("packetsSent"), probe.value("packetsSent"));

    // Frame packets: sequences 1..N, one per picture FFmpeg outputs, in FFmpeg's output order.
    ASSERT_FALSE(worker.malformedPacket);
    ASSERT_EQ(worker.packets.size(), withFrameChannel ? ffmpegPts->size() : 0u);
    for (std::size_t i = 0; i < worker.packets.size(); ++i) {
        const WirePacket& packet = worker.packets[i];
        EXPECT_EQ(packet.sequence, static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(packet.displayIndex, static_cast<std::int64_t>(i));
        EXPECT_EQ(packet.pts, (*ffmpegPts)[i]) << "picture " << i;
    }

    // The cache reads back, validates, and holds what the events counted.
    const auto cached = testing::readCachedStream(cacheRoot);
    ASSERT_TRUE(std::holds_alternative<analysis::StreamAnalysis>(cached)) << std::get<std::string>(cached);
    const auto& document = std::get<analysis::StreamAnalysis>(cached);
    EXPECT_TRUE(analysis::validateStreamAnalysis(document).empty());
    EXPECT_EQ(QFileInfo(probe.value("metadataPath").toString()).canonicalFilePath(),
              QFileInfo(QString::fromStdString((cacheRoot / "stream.vxmeta").string())).canonicalFilePath());
    EXPECT_EQ(probe.value("decodedPictureCount").toInteger(), static_cast<qint64>(document.pictures.size()));
    EXPECT_EQ(probe.value("nalUnitCount").toInteger(), static_cast<qint64>(document.nalUnits.size()));
    EXPECT_EQ(probe.value("parameterSetCount").toInteger(), static_cast<qint64>(document.parameterSets.size()));
    int countKeys = 0;
    for (const QString& key : kDocumentCounts) {
        countKeys += probe.contains(key) ? 1 : 0;
    }
    EXPECT_EQ(countKeys, kDocumentCountKeys);

    // The document's output pictures are FFmpeg's, in the same order.
    const std::vector<analysis::PictureAnalysisSummary> output = testing::outputPictures(document);
    ASSERT_EQ(output.size(), ffmpegPts->size());
    for (std::size_t i = 0; i < output.size(); ++i) {
        EXPECT_EQ(*output[i].displayIndex, static_cast<std::int64_t>(i));
        if (output[i].pts && (*ffmpegPts)[i] != INT64_MIN) {
            EXPECT_EQ(*output[i].pts, (*ffmpegPts)[i]) << "picture " << i;
        }
    }
    expectPacketDts(input, output);
}

class WorkerEndToEndClip : public ::testing::TestWithParam<const char*> {};

TEST_P(WorkerEndToEndClip, AnalysesLikeFfmpegDecodes)
{
    ScratchDirectory scratch;
    const std::filesystem::path input = testing::testMedia(GetParam());
    AnalyzingWorker worker;
    worker.analyze(input, scratch.path(), "t1");
    ASSERT_TRUE(worker.waitForTaskEnd());
    expectAnalysedLikeFfmpeg(input, scratch.path(), worker);
}

INSTANTIATE_TEST_SUITE_P(
    TestMedia, WorkerEndToEndClip,
    ::testing::Values("main_420_8bit_gop8.hevc", "main10_420_10bit.hevc", "rext_422_10bit.hevc",
                      "rext_444_8bit.hevc", "wavefront_slices.hevc", "lossless.hevc", "amp_weighted_sei.hevc",
                      "odd_size_intra.hevc", "quality_low.hevc", "main_420_8bit_gop8.mp4",
                      "main10_420_10bit.mov", "odd_177x97_444_8bit.hevc", "bpyramid_420_8bit.mp4",
                      "bpyramid_420_10bit.mov", "audio_first_hevc.mp4", "observer_444_12bit_intra.hevc",
                      "observer_422_12bit.hevc", "observer_open_gop_pyramid.hevc", "observer_tools_420_8bit.hevc",
                      "observer_slices_wpp_10bit.hevc", "observer_open_gop_pyramid.mp4"),
    testing::clipTestName);

// Monochrome pictures travel as 4:2:0 frames with mid-grey chroma, so a 4:0:0 stream streams
// its frames like any other.
TEST(WorkerEndToEnd, MonochromeClipStreamsItsFrames)
{
    ScratchDirectory scratch;
    const std::filesystem::path input = testing::testMedia("mono_400_8bit.hevc");
    AnalyzingWorker worker(true);
    worker.analyze(input, scratch.path(), "t1");
    ASSERT_TRUE(worker.waitForTaskEnd());
    expectAnalysedLikeFfmpeg(input, scratch.path(), worker, true);
}

// The MANIFEST's decode order restricted to the pictures that are output: the document holds
// the pictures the decoder outputs.
std::vector<std::int32_t> outputPicturesInDecodeOrder(const testing::ReferenceStream& stream)
{
    std::vector<std::int32_t> remaining = stream.pocOutputOrder;
    std::vector<std::int32_t> pocs;
    for (const std::int32_t poc : stream.pocDecodeOrder) {
        if (const auto found = std::find(remaining.begin(), remaining.end(), poc); found != remaining.end()) {
            remaining.erase(found);
            pocs.push_back(poc);
        }
    }
    return pocs;
}

// The reference streams: their pictures in decode and output order carry the POCs that the
// reference decoder derived.
class WorkerEndToEndReference : public ::testing::TestWithParam<testing::ReferenceStream> {};

std::vector<std::int32_t> pocsOrderedBy(std::vector<analysis::PictureAnalysisSummary> pictures,
                                        std::optional<std::int64_t> analysis::PictureAnalysisSummary::*order)
{
    std::erase_if(pictures, [order](const auto& picture) { return !(picture.*order).has_value(); });
    std::stable_sort(pictures.begin(), pictures.end(),
                     [order](const auto& left, const auto& right) { return *(left.*order) < *(right.*order); });
    std::vector<std::int32_t> pocs;
    for (const analysis::PictureAnalysisSummary& picture : pictures) {
        pocs.push_back(picture.poc.value_or(INT32_MIN));
    }
    return pocs;
}

TEST_P(WorkerEndToEndReference, AnalysesWithTheReferencePictureOrders)
{
    const testing::ReferenceStream& stream = GetParam();
    ScratchDirectory scratch;
    // The worker takes HEVC inputs by their usual names only.
    const std::filesystem::path input = scratch / (std::filesystem::path(stream.file).stem().string() + ".hevc");
    std::filesystem::copy_file(testing::referenceStreams() / stream.file, input);
    std::filesystem::create_directory(scratch / "cache");

    AnalyzingWorker worker(true);
    worker.analyze(input, scratch / "cache", "t1");
    ASSERT_TRUE(worker.waitForTaskEnd());
    expectAnalysedLikeFfmpeg(input, scratch / "cache", worker, true);

    const auto cached = testing::readCachedStream(scratch / "cache");
    ASSERT_TRUE(std::holds_alternative<analysis::StreamAnalysis>(cached));
    const auto& document = std::get<analysis::StreamAnalysis>(cached);
    EXPECT_EQ(pocsOrderedBy(document.pictures, &analysis::PictureAnalysisSummary::displayIndex),
              stream.pocOutputOrder);
    EXPECT_EQ(pocsOrderedBy(document.pictures, &analysis::PictureAnalysisSummary::decodeIndex),
              outputPicturesInDecodeOrder(stream));
}

INSTANTIATE_TEST_SUITE_P(HmStreams, WorkerEndToEndReference,
                         ::testing::ValuesIn(testing::readReferenceStreamManifest()),
                         [](const ::testing::TestParamInfo<testing::ReferenceStream>& testCase) {
                             return testCase.param.file.substr(0, 3);
                         });

// A frame packet's samples as FFmpeg's frame holds them: plane after plane, rows without padding.
QByteArray packedSamples(const WirePacket& packet)
{
    QByteArray samples;
    for (const testing::WirePlane& plane : packet.planes) {
        const qsizetype rowBytes = static_cast<qsizetype>(plane.width) * plane.bytesPerSample;
        for (qsizetype row = 0; row < plane.height; ++row) {
            samples.append(plane.samples.mid(row * plane.stride, rowBytes));
        }
    }
    return samples;
}

// The worker analyses `input` whole, sends the frames FFmpeg decodes of `untouched` (the stream it
// was made from), sample for sample, and records nothing.
void expectAnalysedAsTheUntouchedStream(const std::filesystem::path& input, const std::filesystem::path& untouched)
{
    ScratchDirectory scratch;
    AnalyzingWorker worker(true);
    worker.analyze(input, scratch.path(), "t1");
    ASSERT_TRUE(worker.waitForTaskEnd());
    // FFmpeg's own packets of `input` lose slice segments, and pictures with them.
    expectAnalysedLikeFfmpeg(untouched, scratch.path(), worker, true);

    const std::optional<std::vector<QByteArray>> frames = testing::ffmpegOutputSamples(untouched);
    ASSERT_TRUE(frames.has_value());
    ASSERT_EQ(worker.packets.size(), frames->size());
    for (std::size_t index = 0; index < frames->size(); ++index) {
        EXPECT_EQ(packedSamples(worker.packets[index]), (*frames)[index]) << "picture " << index;
    }
    const auto cached = testing::readCachedStream(scratch.path());
    ASSERT_TRUE(std::holds_alternative<analysis::StreamAnalysis>(cached));
    const auto& document = std::get<analysis::StreamAnalysis>(cached);
    for (const analysis::AnalysisErrorInfo& error : document.errors) {
        ADD_FAILURE() << error.code << ": " << error.detail;
    }
    EXPECT_TRUE(std::all_of(document.slices.begin(), document.slices.end(),
                            [](const analysis::SliceInfo& slice) { return slice.pictureId.has_value(); }))
        << "every slice segment is its picture's";
}

// Prefix SEI NAL units between the slice segments of every picture, which FFmpeg's own packets
// cut the pictures at: the worker, its decoder on frame threads, analyses every picture without
// a rejected packet, and sends the frames FFmpeg decodes from the stream without them.
class WorkerEndToEndSeiBetweenSlices : public ::testing::TestWithParam<hevc::test::SeiBetweenSlicesStream> {};

TEST_P(WorkerEndToEndSeiBetweenSlices, AnalysesEveryPictureAndSendsTheFramesOfTheUntouchedStream)
{
    ScratchDirectory scratch;
    expectAnalysedAsTheUntouchedStream(hevc::test::writeSeiBetweenSlicesStream(GetParam(), scratch.path()),
                                       GetParam().source);
}

// Long slice segment headers (extension data, many entry points) and parameter sets between the
// slice segments of a picture, as H.265 allows them: every slice segment stays in its picture.
class WorkerEndToEndLegalSliceVariant : public ::testing::TestWithParam<hevc::test::LegalSliceVariant> {};

TEST_P(WorkerEndToEndLegalSliceVariant, AnalysesEveryPictureAndSendsTheFramesOfTheUntouchedStream)
{
    ScratchDirectory scratch;
    expectAnalysedAsTheUntouchedStream(
        hevc::test::writeLegalSliceVariant(GetParam(), testing::testMedia(""), scratch.path()),
        testing::testMedia(GetParam().clip));
}

INSTANTIATE_TEST_SUITE_P(Variants, WorkerEndToEndLegalSliceVariant, ::testing::ValuesIn(hevc::test::legalSliceVariants()),
                         [](const ::testing::TestParamInfo<hevc::test::LegalSliceVariant>& testCase) {
                             return std::string(testCase.param.name);
                         });

INSTANTIATE_TEST_SUITE_P(HmStreams, WorkerEndToEndSeiBetweenSlices,
                         ::testing::ValuesIn(hevc::test::seiBetweenSlicesStreams()),
                         [](const ::testing::TestParamInfo<hevc::test::SeiBetweenSlicesStream>& testCase) {
                             return std::string(testCase.param.name);
                         });

// Valid streams that FFmpeg's decoder refuses for their sample depths: the worker gives their
// stream-level analysis, which our own parser reads, and one record saying what FFmpeg does not
// decode, and takes none of the packets FFmpeg rejected for damaged.
class WorkerEndToEndDeepSamples : public ::testing::TestWithParam<hevc::test::DeepSampleStream> {};

TEST_P(WorkerEndToEndDeepSamples, GiveTheStreamsSyntaxAndSayWhatFfmpegDoesNotDecode)
{
    ScratchDirectory scratch;
    const std::filesystem::path input = hevc::test::writeDeepSampleStream(GetParam(), scratch.path());
    std::filesystem::create_directory(scratch / "cache");
    AnalyzingWorker worker(true);
    worker.analyze(input, scratch / "cache", "t1");
    ASSERT_TRUE(worker.waitForTaskEnd());
    const std::vector<QJsonObject> task = eventsOfTask(worker.events);
    ASSERT_FALSE(task.empty());
    ASSERT_EQ(task.back().value("type").toString(), "analysisFinished") << QJsonDocument(task.back()).toJson().toStdString();
    EXPECT_TRUE(worker.packets.empty());

    const auto cached = testing::readCachedStream(scratch / "cache");
    ASSERT_TRUE(std::holds_alternative<analysis::StreamAnalysis>(cached)) << std::get<std::string>(cached);
    const auto& document = std::get<analysis::StreamAnalysis>(cached);
    EXPECT_TRUE(document.pictures.empty());
    EXPECT_TRUE(document.cus.empty());
    EXPECT_FALSE(document.slices.empty());
    const auto sps = std::find_if(document.parameterSets.begin(), document.parameterSets.end(),
                                  [](const auto& set) { return set.kind == analysis::ParameterSetKind::Sps; });
    ASSERT_NE(sps, document.parameterSets.end());
    const auto tracedDepth = [&](const char* element) {
        return hevc::test::ffmpegTracedValue(input, element).value_or(-8) + 8;
    };
    EXPECT_EQ(sps->bitDepth, tracedDepth("bit_depth_luma_minus8"));
    EXPECT_EQ(sps->chromaBitDepth, tracedDepth("bit_depth_chroma_minus8"));

    ASSERT_EQ(document.errors.size(), 1u);
    const analysis::AnalysisErrorInfo& error = document.errors.front();
    EXPECT_EQ(error.code, "analyzer.decode_failed");
    EXPECT_EQ(error.message, "FFmpeg failed while decoding the HEVC input");
    const std::string facts = "bitDepthLuma=" + std::to_string(tracedDepth("bit_depth_luma_minus8")) +
                              "; bitDepthChroma=" + std::to_string(tracedDepth("bit_depth_chroma_minus8")) +
                              "; packetsRejected=" +
                              std::to_string(testing::ffprobeVideoPacketTimestamps(input).size());
    EXPECT_TRUE(error.detail.ends_with(facts)) << error.detail;
    EXPECT_NE(error.detail.find("not decoded by this build's FFmpeg"), std::string::npos) << error.detail;
}

INSTANTIATE_TEST_SUITE_P(DeepSamples, WorkerEndToEndDeepSamples, ::testing::ValuesIn(hevc::test::deepSampleStreams()),
                         [](const ::testing::TestParamInfo<hevc::test::DeepSampleStream>& testCase) {
                             return std::string(testCase.param.name);
                         });

TEST(WorkerEndToEnd, ReferenceManifestListsEveryStream)
{
    EXPECT_EQ(testing::readReferenceStreamManifest().size(), 33u);
}

// A cancel that arrives while the worker waits for the desktop to take a frame ends the task
// as canceled, without a cache. The clip's frames outgrow everything the channel buffers on
// both sides, so the task cannot end before the cancel however late the cancel comes.
TEST(WorkerEndToEnd, CancelDuringDecodeEndsCanceled)
{
    ScratchDirectory scratch;
    AnalyzingWorker worker;
    worker.analyze(testing::testMedia("long_64x64_30000.hevc"), scratch.path(), "t1");
    ASSERT_TRUE(worker.pumpUntil([&worker] { return !worker.packets.empty(); }));
    worker.readingPackets = false;
    worker.send(testing::requestLine("cancel", "c1", {}, "t1"));
    ASSERT_TRUE(worker.pumpUntil([&worker] {
        return std::any_of(worker.events.begin(), worker.events.end(),
                           [](const QJsonObject& event) { return event.value("type") == "cancelAcknowledged"; });
    }));
    worker.readingPackets = true;
    ASSERT_TRUE(worker.waitForTaskEnd());
    const std::vector<QJsonObject> task = eventsOfTask(worker.events);
    ASSERT_FALSE(task.empty());
    EXPECT_EQ(task.back().value("type").toString(), "analysisCanceled");
    EXPECT_EQ(task.back().value("payload").toObject().value("reason").toString(), "requested");
    EXPECT_FALSE(std::filesystem::exists(scratch / "manifest.json"));
}

bool hasEvent(const std::vector<QJsonObject>& events, const char* type)
{
    return std::any_of(events.begin(), events.end(),
                       [type](const QJsonObject& event) { return event.value("type") == QLatin1String(type); });
}

// A thread of the cache writer that throws ends the run with its "error" event, as a write that
// fails does, and the worker goes on to answer the next request.
TEST(WorkerEndToEnd, AStagerThatThrowsEndsTheRunWithItsError)
{
    const std::vector<std::pair<const char*, QString>> failures{
        {kStagingOutOfMemory, "picture cache file could not be staged: out of memory"},
        {"disk gone", "picture cache file could not be staged: disk gone"},
    };
    for (const auto& [failure, description] : failures) {
        SCOPED_TRACE(failure);
        const testing::ScopedEnvironment throwing(kStagingFailureVariable, failure);
        ScratchDirectory scratch;
        AnalyzingWorker worker(false);
        worker.analyze(testing::testMedia("main_420_8bit_gop8.hevc"), scratch.path(), "t1");
        ASSERT_TRUE(worker.waitForTaskEnd());
        const QJsonObject end = eventsOfTask(worker.events).back();
        ASSERT_EQ(end.value("type").toString(), "error") << QJsonDocument(end).toJson().toStdString();
        const QJsonObject payload = end.value("payload").toObject();
        EXPECT_EQ(payload.value("code").toString(), "analyzer.metadata_write_failed");
        EXPECT_TRUE(payload.value("detail").toString().endsWith("; description=" + description))
            << payload.value("detail").toString().toStdString();
        EXPECT_FALSE(std::filesystem::exists(scratch / "manifest.json"));
        worker.send(testing::requestLine("capabilities", "c1"));
        EXPECT_TRUE(worker.pumpUntil([&worker] { return hasEvent(worker.events, "capabilities"); }));
    }
}

// The identities of a document's records, the document's own first, collection after collection.
std::vector<analysis::StableId> recordIdentities(const analysis::StreamAnalysis& document)
{
    std::vector<analysis::StableId> identities{document.id};
    const auto take = [&identities](const auto& records) {
        for (const auto& record : records) {
            identities.push_back(record.id);
        }
    };
    take(document.nalUnits);
    take(document.parameterSets);
    take(document.seiMessages);
    take(document.slices);
    take(document.referencePictures);
    take(document.pictures);
    take(document.ctus);
    take(document.cus);
    take(document.pus);
    take(document.tus);
    take(document.motionVectors);
    take(document.errors);
    take(document.shortTermReferencePictures);
    take(document.longTermReferencePictures);
    take(document.dpbSnapshotEntries);
    return identities;
}

std::vector<std::uint8_t> canonicalBytes(const analysis::StreamAnalysis& document)
{
    const analysis::AnalysisSerializeResult bytes = analysis::serializeValidatedStreamAnalysis(document);
    EXPECT_TRUE(std::holds_alternative<std::vector<std::uint8_t>>(bytes));
    return std::holds_alternative<std::vector<std::uint8_t>>(bytes) ? std::get<std::vector<std::uint8_t>>(bytes)
                                                                   : std::vector<std::uint8_t>{};
}

// Two files of the same content but for a byte the analysis does not read give documents that
// differ only where the file's fingerprint and path go: the fingerprint, every identity (derived
// from it record by record) and the path in error details. `actual` with those taken from
// `expected`, record by record, must then serialise to the same bytes. Identities are swapped in
// the serialised form (two little-endian 64-bit words), where every field that names a record
// holds one.
void expectSameDocument(const analysis::StreamAnalysis& expected, const std::filesystem::path& expectedInput,
                        analysis::StreamAnalysis actual, const std::filesystem::path& actualInput)
{
    const std::vector<analysis::StableId> expectedIds = recordIdentities(expected);
    const std::vector<analysis::StableId> actualIds = recordIdentities(actual);
    ASSERT_EQ(actualIds.size(), expectedIds.size());
    std::unordered_map<analysis::StableId, analysis::StableId, analysis::StableIdHash> toExpected;
    for (std::size_t index = 0; index < actualIds.size(); ++index) {
        toExpected.emplace(actualIds[index], expectedIds[index]);
    }
    actual.sourceFingerprint = expected.sourceFingerprint;
    actual.compactId = expected.compactId;
    for (analysis::AnalysisErrorInfo& error : actual.errors) {
        if (const std::size_t at = error.detail.find(actualInput.string()); at != std::string::npos) {
            error.detail.replace(at, actualInput.string().size(), expectedInput.string());
        }
    }
    std::vector<std::uint8_t> bytes = canonicalBytes(actual);
    constexpr std::size_t kIdentityBytes = 16;
    for (std::size_t at = 0; at + kIdentityBytes <= bytes.size();) {
        analysis::StableId id;
        std::memcpy(&id.high, bytes.data() + at, sizeof(id.high));
        std::memcpy(&id.low, bytes.data() + at + sizeof(id.high), sizeof(id.low));
        const auto found = toExpected.find(id);
        if (found == toExpected.end()) {
            ++at;
            continue;
        }
        std::memcpy(bytes.data() + at, &found->second.high, sizeof(id.high));
        std::memcpy(bytes.data() + at + sizeof(id.high), &found->second.low, sizeof(id.low));
        at += kIdentityBytes;
    }
    EXPECT_TRUE(bytes == canonicalBytes(expected));
}

std::vector<analysis::StreamAnalysis> cachedPictures(const std::filesystem::path& cacheRoot)
{
    std::vector<analysis::StreamAnalysis> pictures;
    testing::forEachCachedPicture(cacheRoot, [&pictures](analysis::StreamAnalysis picture) {
        pictures.push_back(std::move(picture));
    });
    return pictures;
}

// The stream document and every picture document of two caches, as expectSameDocument sees them.
void expectSameCache(const std::filesystem::path& expectedCache, const std::filesystem::path& expectedInput,
                     const std::filesystem::path& actualCache, const std::filesystem::path& actualInput)
{
    const auto expected = testing::readCachedStreamOnly(expectedCache);
    const auto actual = testing::readCachedStreamOnly(actualCache);
    ASSERT_TRUE(std::holds_alternative<analysis::StreamAnalysis>(expected));
    ASSERT_TRUE(std::holds_alternative<analysis::StreamAnalysis>(actual));
    expectSameDocument(std::get<analysis::StreamAnalysis>(expected), expectedInput,
                       std::get<analysis::StreamAnalysis>(actual), actualInput);
    const std::vector<analysis::StreamAnalysis> expectedPictures = cachedPictures(expectedCache);
    const std::vector<analysis::StreamAnalysis> actualPictures = cachedPictures(actualCache);
    ASSERT_EQ(actualPictures.size(), expectedPictures.size());
    for (std::size_t index = 0; index < actualPictures.size(); ++index) {
        SCOPED_TRACE("picture document " + std::to_string(index));
        expectSameDocument(expectedPictures[index], expectedInput, actualPictures[index], actualInput);
    }
}

std::vector<QJsonObject> analyseToTheEnd(const std::filesystem::path& input, const std::filesystem::path& cacheRoot,
                                         AnalyzingWorker& worker, const char* mode = "stream_index")
{
    std::filesystem::create_directories(cacheRoot);
    worker.analyze(input, cacheRoot, "t1", mode);
    EXPECT_TRUE(worker.waitForTaskEnd());
    return eventsOfTask(worker.events);
}

// Files written before ISO/IEC 14496-15 settled the hvcC record's configurationVersion on 1
// carry 0 there; FFmpeg reads them as version 1, and so does the worker: every picture, and the
// analysis of the same file with version 1.
class WorkerEndToEndVersionZeroHvcC : public ::testing::TestWithParam<const char*> {};

TEST_P(WorkerEndToEndVersionZeroHvcC, AnalysesLikeTheVersionOneFile)
{
    ScratchDirectory scratch;
    const std::filesystem::path original = testing::testMedia(GetParam());
    const std::filesystem::path copy = hevc::test::writeWithHvcCChanged(
        original, hevc::test::HvcCChange::VersionZero, scratch / ("version0_" + original.filename().string()));

    AnalyzingWorker worker;
    analyseToTheEnd(copy, scratch / "version0", worker);
    expectAnalysedLikeFfmpeg(copy, scratch / "version0", worker);
    AnalyzingWorker reference;
    const std::vector<QJsonObject> referenceTask = analyseToTheEnd(original, scratch / "version1", reference);
    ASSERT_EQ(referenceTask.back().value("type").toString(), "analysisFinished");
    expectSameCache(scratch / "version1", original, scratch / "version0", copy);
}

INSTANTIATE_TEST_SUITE_P(TestMedia, WorkerEndToEndVersionZeroHvcC,
                         ::testing::Values("main_420_8bit_gop8.mp4", "main10_420_10bit.mov"), testing::clipTestName);

// A track the run cannot read as FFmpeg frames it ends with an error that says why, never with
// an analysis of the one picture or none that came of it: an hvcC record that cannot frame the
// samples, one that FFmpeg takes for Annex-B parameter sets over length-prefixed samples (the
// samples are scanned for start codes they do not have), and a stream whose every slice FFmpeg
// refuses.
struct UnreadTrack {
    const char* name;
    const char* clip;
    std::optional<hevc::test::HvcCChange> change;
    QString code;
    QString detailMentions;
};

void PrintTo(const UnreadTrack& track, std::ostream* out)
{
    *out << track.name;
}

std::filesystem::path everySliceGarbledCopy(const std::filesystem::path& source, const std::filesystem::path& target)
{
    std::vector<std::uint8_t> stream = hevc::test::readFile(source);
    const std::size_t slices = vexilo::test::sliceNalUnitsOf(stream).size();
    for (std::size_t slice = 0; slice < slices; ++slice) {
        stream = vexilo::test::withGarbledSliceHeader(std::move(stream), slice);
    }
    std::ofstream(target, std::ios::binary)
        .write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
    return target;
}

class WorkerEndToEndUnreadTrack : public ::testing::TestWithParam<UnreadTrack> {};

TEST_P(WorkerEndToEndUnreadTrack, EndsWithAnErrorThatSaysWhy)
{
    const UnreadTrack& track = GetParam();
    ScratchDirectory scratch;
    const std::filesystem::path source = testing::testMedia(track.clip);
    const std::filesystem::path input =
        track.change ? hevc::test::writeWithHvcCChanged(source, *track.change, scratch / source.filename())
                     : everySliceGarbledCopy(source, scratch / source.filename());
    AnalyzingWorker worker;
    const std::vector<QJsonObject> task = analyseToTheEnd(input, scratch / "cache", worker);
    ASSERT_FALSE(task.empty());
    EXPECT_FALSE(hasEvent(task, "analysisFinished"));
    ASSERT_EQ(task.back().value("type").toString(), "error") << QJsonDocument(task.back()).toJson().toStdString();
    const QJsonObject payload = task.back().value("payload").toObject();
    EXPECT_EQ(payload.value("code").toString(), track.code);
    EXPECT_TRUE(payload.value("detail").toString().contains(track.detailMentions))
        << payload.value("detail").toString().toStdString();
    EXPECT_FALSE(std::filesystem::exists(scratch / "cache" / "manifest.json"));
}

INSTANTIATE_TEST_SUITE_P(
    Damaged, WorkerEndToEndUnreadTrack,
    ::testing::Values(UnreadTrack{"ThreeByteLengths", "main_420_8bit_gop8.mp4",
                                  hevc::test::HvcCChange::ThreeByteLengths,
                                  "analyzer.invalid_configuration_record",
                                  "NAL unit lengths of 3 bytes"},
                      UnreadTrack{"ParameterSetPastEnd", "main10_420_10bit.mov",
                                  hevc::test::HvcCChange::ParameterSetPastEnd,
                                  "analyzer.invalid_configuration_record",
                                  "runs past the record's end"},
                      UnreadTrack{"RecordReadAsStartCodes", "main_420_8bit_gop8.mp4",
                                  hevc::test::HvcCChange::ReadsAsStartCodes,
                                  "analyzer.read_failed",
                                  "video packet(s) of a track whose container lists 24 sample(s)"},
                      UnreadTrack{"EverySliceRefused", "main_420_8bit_gop8.hevc", std::nullopt,
                                  "analyzer.decode_failed",
                                  "put out no picture from the 24 video packet(s) it read"}),
    [](const ::testing::TestParamInfo<UnreadTrack>& testCase) { return std::string(testCase.param.name); });

// A track of one sample (an intra picture that no edit list discards) is as short as it says:
// its one packet is all its container lists, and its one picture is analysed.
TEST(WorkerEndToEnd, AOnePictureTrackIsAnalysed)
{
    ScratchDirectory scratch;
    const std::filesystem::path clip = scratch / "one_picture.mp4";
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-r"), QStringLiteral("25"),
                  QStringLiteral("-i"), QString::fromStdString(testing::testMedia("odd_size_intra.hevc").string()),
                  QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-c"), QStringLiteral("copy"),
                  QStringLiteral("-tag:v"), QStringLiteral("hvc1"), QString::fromStdString(clip.string())});
    ASSERT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0) << ffmpeg.readAllStandardError().toStdString();
    AnalyzingWorker worker;
    analyseToTheEnd(clip, scratch / "cache", worker);
    expectAnalysedLikeFfmpeg(clip, scratch / "cache", worker);
    const auto cached = testing::readCachedStreamOnly(scratch / "cache");
    ASSERT_TRUE(std::holds_alternative<analysis::StreamAnalysis>(cached));
    EXPECT_EQ(std::get<analysis::StreamAnalysis>(cached).pictures.size(), 1U);
}

// Damaged copies of the test files, as disks, links and broken muxers leave them: the analysis
// lists every picture `ffmpeg -threads 1` decodes, and where the damage costs a packet, a picture
// or the rest of the input, the stream's errors say at which packet and byte it lies. A copy that
// gives FFmpeg no picture ends with an error, never with an empty analysis.
class WorkerEndToEndDamagedCopy : public ::testing::TestWithParam<hevc::test::DamagedCopy> {};

bool namesPacketAndByte(const analysis::AnalysisErrorInfo& error)
{
    static const std::regex kWhere("(^|; )packetIndex=[0-9]+; byteOffset=-?[0-9]+(;|$)");
    return std::regex_search(error.detail, kWhere);
}

// The records, for a failure's message.
std::string recordsOf(const std::vector<analysis::AnalysisErrorInfo>& errors)
{
    std::string records;
    for (const analysis::AnalysisErrorInfo& error : errors) {
        records += error.code + " {" + error.detail + "}\n";
    }
    return records;
}

// The records of the stream and those each picture's document keeps, as the cache holds them.
std::vector<analysis::AnalysisErrorInfo> cachedRecords(const std::filesystem::path& directory)
{
    const auto stream = testing::readCachedStreamOnly(directory);
    std::vector<analysis::AnalysisErrorInfo> errors = std::get<analysis::StreamAnalysis>(stream).errors;
    const auto manifest = analysis::openAnalysisCache(directory);
    for (const analysis::ManifestPictureEntry& entry : std::get<analysis::CacheManifest>(manifest).pictures) {
        const auto picture = analysis::readCachedPicture(directory, entry);
        if (const auto* document = std::get_if<analysis::StreamAnalysis>(&picture)) {
            errors.insert(errors.end(), document->errors.begin(), document->errors.end());
        }
    }
    return errors;
}

// The record a copy leaves where what the worker says of it is the desktop's own decoders' word
// too: the same place, and a passed-over track a caution, not an error.
struct ToldRecord {
    const char* copy;
    const char* code;
    bool errorFlag;
    const char* detail;
};

constexpr ToldRecord kToldRecords[] = {
    // The input ends behind the chunk's first sample, where the clip's second begins.
    {"ZeroSamplesPerChunk", "analyzer.input_ended_early", true,
     "packetIndex=1; byteOffset=2239; ffmpegCode=-541478725; description=FFmpeg read 1 video packet(s) of a "
     "track whose container lists 24 sample(s)"},
    {"FirstOfTwoTracksEmpty", "analyzer.track_passed_over", false,
     "streamIndex=0; openedStreamIndex=1; reason=every sample of it is empty (0 bytes)"},
};

// What a copy's damage costs is recorded by its name and nothing else: slice segments cut off their
// picture cost no picture, a lost picture leaves the picture before it whole, and an end of
// sequence before a picture that is not IRAP is told where it lies and in the pictures that lost
// their references.
struct DamageCost {
    const char* copy;
    std::array<const char*, 2> recorded;
    std::array<const char*, 3> notRecorded;
    // Each sample FFmpeg refuses, or passes over for want of a NAL unit, loses the picture it
    // carried: a picture lost is told at every such packet, and at no other.
    bool pictureLostAtEachDamagedSample = false;
};

constexpr DamageCost kDamageCosts[] = {
    {"DelimiterInsidePicture", {"analyzer.slices_cut_off"}, {"analyzer.picture_dropped"}},
    {"TwoDelimitersInsidePicture", {"analyzer.slices_cut_off"}, {"analyzer.picture_dropped"}},
    {"EndOfSequenceInsidePicture", {"analyzer.slices_cut_off"}, {"analyzer.picture_dropped"}},
    {"PrefixSeiThenEndInsidePicture", {"analyzer.slices_cut_off"}, {"analyzer.picture_dropped"}},
    {"ReferencePrefixSeiThenEndInsidePicture", {"analyzer.slices_cut_off"}, {"analyzer.picture_dropped"}},
    {"FirstSliceFlagCleared", {"analyzer.picture_dropped"}, {"analyzer.slices_cut_off"}},
    {"CraFirstSliceFlagCleared", {"analyzer.picture_dropped"}, {"analyzer.slices_cut_off"}},
    {"FirstSliceFlagClearedHeaderBreaksBeforePoc", {"analyzer.picture_dropped"}, {"analyzer.slices_cut_off"}},
    {"FirstSliceLostAfterPpsUpdate",
     {"analyzer.picture_dropped"},
     {"analyzer.slices_cut_off", "analyzer.parameter_set_changed_in_picture"}},
    {"SmallerSampleSize", {"analyzer.packet_rejected", "analyzer.picture_dropped"}, {"analyzer.slices_cut_off"}, true},
    {"SmallerSampleSizes", {"analyzer.packet_rejected", "analyzer.picture_dropped"}, {"analyzer.slices_cut_off"}, true},
    {"SamplesShorterThanALengthField", {"analyzer.empty_packet", "analyzer.picture_dropped"}, {}, true},
    {"ZeroSizeSample", {"analyzer.empty_packet", "analyzer.picture_dropped"}, {}, true},
    {"EndOfBitstreamBehindSeiInsidePictureBeforeCra", {"analyzer.slices_cut_off"}, {"analyzer.picture_dropped"}},
    {"SeiThenEndInsidePictureBeforeCra", {"analyzer.slices_cut_off"}, {"analyzer.picture_dropped"}},
    // The CRA picture after it empties the pictures decoded before it without output: each is lost.
    {"EndInsidePictureBeforeCra", {"analyzer.slices_cut_off", "analyzer.picture_dropped"}, {}},
    {"FirstSliceFlagClearedHeaderBreaksAfterPoc", {"analyzer.picture_dropped"}, {"analyzer.slices_cut_off"}},
    // FFmpeg decodes the picture whose header the syntax walk refuses: no picture after it lost a
    // reference, nor is any lost.
    {"ReferencePictureAlignmentBitCleared",
     {"analyzer.syntax_structure_rejected"},
     {"analyzer.picture_reference_missing", "analyzer.picture_dropped"}},
    // The PPS the first picture's first slice segment lacked comes between its slice segments: it
    // is told where it lies and cuts off those behind it, as it does the decoder's.
    {"FirstPpsMissingBeforeAChange", {"analyzer.parameter_set_changed_in_picture", "analyzer.slices_cut_off"}, {}},
    {"EndOfSequenceBeforeTrailingPicture",
     {"analyzer.sequence_end_before_non_irap_picture", "analyzer.picture_reference_missing"},
     {"analyzer.picture_dropped"}},
    {"ReferenceEndOfSequenceBeforeTrailingPicture",
     {"analyzer.sequence_end_before_non_irap_picture", "analyzer.picture_reference_missing"},
     {"analyzer.picture_dropped"}},
};

// Where each record of `code` says its damage lies, with the number its detail gives after
// `countKey` (1 where it gives none).
std::map<std::uint64_t, std::size_t> recordPlaces(const analysis::StreamAnalysis& document, const std::string& code,
                                                  const std::string& countKey)
{
    static const std::regex kByte("byteOffset=([0-9]+)");
    const std::regex count(countKey + "=([0-9]+)");
    std::map<std::uint64_t, std::size_t> places;
    for (const analysis::AnalysisErrorInfo& error : document.errors) {
        std::smatch byte;
        std::smatch counted;
        if (error.code == code && std::regex_search(error.detail, byte, kByte)) {
            places[std::stoull(byte[1].str())] =
                std::regex_search(error.detail, counted, count) ? std::stoul(counted[1].str()) : 1;
        }
    }
    return places;
}

// Every record of slice segments cut off names, by its decode index, the picture they were cut
// from, one the stream lists: the desktop counts a picture cut in several places once by it. A
// picture the decoder lost with its first slice segment has none to name: its loss is recorded
// before the cut.
void expectEveryCutToNameItsPicture(const analysis::StreamAnalysis& document)
{
    static const std::regex kCutFrom("cutFromDecodeIndex=([0-9]+)");
    static const std::regex kByte("byteOffset=([0-9]+)");
    const std::map<std::uint64_t, std::size_t> lost = recordPlaces(document, "analyzer.picture_dropped", "none");
    for (const analysis::AnalysisErrorInfo& error : document.errors) {
        std::smatch cutFrom;
        std::smatch byte;
        if (error.code != "analyzer.slices_cut_off") {
            continue;
        }
        if (!std::regex_search(error.detail, cutFrom, kCutFrom)) {
            EXPECT_TRUE(std::regex_search(error.detail, byte, kByte) &&
                        lost.lower_bound(std::stoull(byte[1].str())) != lost.begin())
                << error.detail;
            continue;
        }
        const std::int64_t decodeIndex = std::stoll(cutFrom[1].str());
        EXPECT_TRUE(std::any_of(document.pictures.begin(), document.pictures.end(),
                                [&](const auto& picture) { return picture.decodeIndex == decodeIndex; }))
            << error.detail;
    }
}

// Every slice segment belongs to a picture, is one of the slice segments a cut-off record counts
// from where the first of them lies, or lies in a packet recorded as losing its picture, behind the
// slice segments of the picture before: none passes in silence (the RASL pictures of a CRA picture
// that begins a coded video sequence are skipped by design).
void expectEverySliceAccountedFor(const analysis::StreamAnalysis& document)
{
    std::set<analysis::StableId> pictured;
    for (const analysis::SliceInfo& slice : document.slices) {
        if (slice.pictureId) {
            pictured.insert(slice.parentNalUnitId);
        }
    }
    std::vector<const analysis::NalUnitInfo*> slices;
    for (const analysis::NalUnitInfo& nal : document.nalUnits) {
        if (nal.kind == analysis::NalUnitKind::Slice && nal.byteSpanReliable && nal.nalUnitType != hevc::RASL_N &&
            nal.nalUnitType != hevc::RASL_R) {
            slices.push_back(&nal);
        }
    }
    std::sort(slices.begin(), slices.end(), [](const auto* a, const auto* b) { return a->byteOffset < b->byteOffset; });
    const std::map<std::uint64_t, std::size_t> cutOff = recordPlaces(document, "analyzer.slices_cut_off", "cutOffSlices");
    const std::map<std::uint64_t, std::size_t> lost = recordPlaces(document, "analyzer.picture_dropped", "none");
    std::optional<std::uint64_t> lastPictured;
    std::size_t cutOffLeft = 0;
    for (const analysis::NalUnitInfo* slice : slices) {
        if (pictured.contains(slice->id)) {
            lastPictured = slice->byteOffset;
            continue;
        }
        if (const auto run = cutOff.find(slice->byteOffset); run != cutOff.end()) {
            cutOffLeft = run->second;
        }
        if (cutOffLeft > 0) {
            --cutOffLeft;
            continue;
        }
        const auto lostPicture = lost.upper_bound(slice->byteOffset);
        EXPECT_TRUE(lostPicture != lost.begin() && (!lastPictured || std::prev(lostPicture)->first > *lastPictured))
            << "the slice segment at byte " << slice->byteOffset << " is of no picture and in no record";
    }
}

// A lost picture costs no other: the picture whose slice segments come last before where one is
// recorded lost has no record of damage of its own.
void expectPictureBeforeEachLostOneWhole(const analysis::StreamAnalysis& document,
                                         const std::vector<analysis::AnalysisErrorInfo>& errors)
{
    std::map<std::uint64_t, std::uint64_t> pictureOfSliceAt;
    for (const analysis::NalUnitInfo& nal : document.nalUnits) {
        if (nal.kind == analysis::NalUnitKind::Slice && nal.byteSpanReliable && nal.pictureId &&
            *nal.pictureId != analysis::kUndecodedPictureId) {
            pictureOfSliceAt[nal.byteOffset] = *nal.pictureId;
        }
    }
    for (const auto& [lostAt, count] : recordPlaces(document, "analyzer.picture_dropped", "none")) {
        const auto before = pictureOfSliceAt.lower_bound(lostAt);
        if (before == pictureOfSliceAt.begin()) {
            continue;
        }
        const std::string picture = "pictureId=" + std::to_string(std::prev(before)->second) + ";";
        for (const analysis::AnalysisErrorInfo& error : errors) {
            EXPECT_FALSE((error.code == "analyzer.picture_incomplete" || error.code == "analyzer.picture_rejected") &&
                         error.detail.find(picture) != std::string::npos)
                << "the picture before the one lost at byte " << lostAt << " is called damaged: " << error.detail;
        }
    }
}

const DamageCost* damageCostOf(const hevc::test::DamagedCopy& copy)
{
    const auto cost = std::find_if(std::begin(kDamageCosts), std::end(kDamageCosts),
                                   [&](const DamageCost& each) { return std::string_view(each.copy) == copy.name; });
    return cost != std::end(kDamageCosts) ? cost : nullptr;
}

void expectDamageCost(const DamageCost* cost, const std::vector<analysis::AnalysisErrorInfo>& errors)
{
    if (cost == nullptr) {
        return;
    }
    const auto recorded = [&](const char* code) {
        return std::any_of(errors.begin(), errors.end(),
                           [&](const analysis::AnalysisErrorInfo& error) { return error.code == code; });
    };
    for (const char* code : cost->recorded) {
        EXPECT_TRUE(code == nullptr || recorded(code)) << code << " is missing from\n" << recordsOf(errors);
    }
    for (const char* code : cost->notRecorded) {
        EXPECT_TRUE(code == nullptr || !recorded(code)) << code << " is among\n" << recordsOf(errors);
    }
    if (cost->pictureLostAtEachDamagedSample) {
        const auto packetsOf = [&](std::initializer_list<std::string_view> codes) {
            std::set<std::uint64_t> packets;
            for (const analysis::AnalysisErrorInfo& error : errors) {
                if (std::find(codes.begin(), codes.end(), error.code) != codes.end() && error.errorValue) {
                    packets.insert(*error.errorValue);
                }
            }
            return packets;
        };
        EXPECT_EQ(packetsOf({"analyzer.picture_dropped"}), packetsOf({"analyzer.packet_rejected", "analyzer.empty_packet"}))
            << recordsOf(errors);
    }
}

void expectToldRecord(const hevc::test::DamagedCopy& copy, const analysis::StreamAnalysis& document)
{
    const auto told = std::find_if(std::begin(kToldRecords), std::end(kToldRecords), [&](const ToldRecord& record) {
        return std::string_view(record.copy) == copy.name;
    });
    if (told == std::end(kToldRecords)) {
        return;
    }
    const auto record =
        std::find_if(document.errors.begin(), document.errors.end(),
                     [&](const analysis::AnalysisErrorInfo& error) { return error.code == told->code; });
    ASSERT_NE(record, document.errors.end()) << told->code;
    EXPECT_EQ(record->errorFlag, told->errorFlag);
    EXPECT_EQ(record->detail, told->detail);
}

TEST_P(WorkerEndToEndDamagedCopy, ListsThePicturesFfmpegDecodesAndSaysWhereTheDamageIs)
{
    const hevc::test::DamagedCopy& copy = GetParam();
    ScratchDirectory scratch;
    const std::filesystem::path input = hevc::test::writeDamagedCopy(copy, testing::testMedia(""), scratch.path());
    const std::optional<std::size_t> ffmpegPictures = hevc::test::expectedPictureCount(copy, input);
    ASSERT_TRUE(ffmpegPictures.has_value());
    AnalyzingWorker worker;
    // The pass the desktop's open runs.
    const std::vector<QJsonObject> task = analyseToTheEnd(input, scratch / "cache", worker, "bounded_structure");
    ASSERT_FALSE(task.empty());
    if (*ffmpegPictures == 0) {
        ASSERT_EQ(task.back().value("type").toString(), "error") << QJsonDocument(task.back()).toJson().toStdString();
        const QJsonObject error = task.back().value("payload").toObject();
        EXPECT_TRUE(error.value("code").toString().startsWith("analyzer."));
        EXPECT_TRUE(error.value("detail").toString().contains("; description=")) << "says why";
        EXPECT_FALSE(std::filesystem::exists(scratch / "cache" / "manifest.json"));
        return;
    }
    ASSERT_EQ(task.back().value("type").toString(), "analysisFinished")
        << QJsonDocument(task.back()).toJson().toStdString();
    EXPECT_EQ(worker.packets.size(), *ffmpegPictures);
    const auto cached = testing::readCachedStreamOnly(scratch / "cache");
    ASSERT_TRUE(std::holds_alternative<analysis::StreamAnalysis>(cached)) << std::get<std::string>(cached);
    const auto& document = std::get<analysis::StreamAnalysis>(cached);
    EXPECT_EQ(document.pictures.size(), *ffmpegPictures);
    EXPECT_EQ(std::any_of(document.errors.begin(), document.errors.end(), namesPacketAndByte), copy.leavesErrorRecord)
        << recordsOf(document.errors);
    expectToldRecord(copy, document);
    const auto whole = testing::readCachedStream(scratch / "cache");
    ASSERT_TRUE(std::holds_alternative<analysis::StreamAnalysis>(whole));
    const std::vector<analysis::AnalysisErrorInfo> records = cachedRecords(scratch / "cache");
    const DamageCost* cost = damageCostOf(copy);
    expectDamageCost(cost, records);
    expectPictureBeforeEachLostOneWhole(std::get<analysis::StreamAnalysis>(whole), records);
    expectEverySliceAccountedFor(std::get<analysis::StreamAnalysis>(whole));
    expectEveryCutToNameItsPicture(document);
    if (cost != nullptr) {
        // The analysis of the stream's index alone says the same of the damage.
        AnalyzingWorker indexing;
        const std::vector<QJsonObject> index = analyseToTheEnd(input, scratch / "index", indexing, "stream_index");
        ASSERT_EQ(index.back().value("type").toString(), "analysisFinished");
        expectDamageCost(cost, cachedRecords(scratch / "index"));
    }
}

INSTANTIATE_TEST_SUITE_P(Damaged, WorkerEndToEndDamagedCopy, ::testing::ValuesIn(hevc::test::damagedCopies()),
                         [](const ::testing::TestParamInfo<hevc::test::DamagedCopy>& testCase) {
                             return std::string(testCase.param.name);
                         });

// Undamaged containers, with edit lists, other tracks and fragments, are read to their end and
// leave no record of damage.
TEST(WorkerEndToEnd, UndamagedContainersLeaveNoRecordOfDamage)
{
    for (const char* clip : {"main_420_8bit_gop8.mp4", "bpyramid_420_10bit.mov", "audio_first_hevc.mp4",
                             "main_420_8bit_gop8_fragmented.mp4"}) {
        SCOPED_TRACE(clip);
        ScratchDirectory scratch;
        AnalyzingWorker worker;
        const std::vector<QJsonObject> task =
            analyseToTheEnd(testing::testMedia(clip), scratch / "cache", worker, "bounded_structure");
        ASSERT_FALSE(task.empty());
        ASSERT_EQ(task.back().value("type").toString(), "analysisFinished");
        const auto cached = testing::readCachedStreamOnly(scratch / "cache");
        ASSERT_TRUE(std::holds_alternative<analysis::StreamAnalysis>(cached)) << std::get<std::string>(cached);
        const auto& errors = std::get<analysis::StreamAnalysis>(cached).errors;
        EXPECT_FALSE(std::any_of(errors.begin(), errors.end(), namesPacketAndByte));
    }
}

}  // namespace
}  // namespace vexilo::analyzer
