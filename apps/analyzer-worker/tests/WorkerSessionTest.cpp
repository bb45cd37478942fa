/*
 * Tests drive a separate analyzer worker process by writing newline-terminated JSON request lines
 * to it and reading its events back in order. Every event passes through next(), which checks that
 * the event carries protocol version 3 and a sequence number exactly one above the previous event.
 * SetUp builds a temporary tree of small non-empty files, an empty file, a subdirectory, a cache
 * directory and a symlink, so that each analyze check can be reached. The tests cover the gate
 * that rejects requests before hello, malformed lines, analyze payload validation, path
 * canonicalization, the one-active-task rule, cancel acknowledgements, and a shutdown that waits
 * for the running task.
 */
#include "WorkerTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

extern "C" {
#include <libavformat/avformat.h>
}

namespace vexilo::analyzer {
namespace {

using testing::requestLine;
using testing::WorkerProcess;

// One worker driven through a whole scripted conversation; every event's sequence is checked
// to rise by one, whatever its type.
class WorkerSessionTest : public ::testing::Test {
protected:
    // Builds media/sub and cache under the temporary directory. It then writes the same short text
    // into four files whose names differ only by suffix or case, links link.hevc in the root to
    // media/clip.hevc, and creates a zero-byte media/empty.hevc. An ASSERT failure here ends the
    // test before it talks to the worker.
    void SetUp() override
    {
        ASSERT_TRUE(directory.isValid());
        QDir root(directory.path());
        ASSERT_TRUE(root.mkpath(QStringLiteral("media/sub")));
        ASSERT_TRUE(root.mkpath(QStringLiteral("cache")));
        // The content is non-empty, so these files get past the empty-input check. Only the suffix
        // and case of the name decide whether a file is accepted.
        for (const char* name : {"media/clip.hevc", "media/CLIP.HEVC", "media/clip.txt", "media/clip.mp4"}) {
            QFile file(root.filePath(QString::fromLatin1(name)));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("not really hevc");
        }
        // The link sits outside media, so the accepted-analyze test can reach it through a path
        // with ".." and check that the worker reports the link's resolved target.
        ASSERT_TRUE(QFile::link(root.filePath(QStringLiteral("media/clip.hevc")), root.filePath(QStringLiteral("link.hevc"))));
        // Opening for writing is enough to create the file with zero bytes, which is the
        // EmptyFileInput case.
        QFile empty(root.filePath(QStringLiteral("media/empty.hevc")));
        ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    }

    // Joins a relative name onto the temporary root without resolving anything, so ".." and links
    // stay in the text sent to the worker.
    QString path(const char* relative) const { return QDir(directory.path()).filePath(QString::fromLatin1(relative)); }
    // Resolves "..", "." and symlinks through QFileInfo. This gives the form the worker must
    // report, and an empty string if the file does not exist.
    QString canonical(const char* relative) const { return QFileInfo(path(relative)).canonicalFilePath(); }

    // Every read must go through here so that expectedSequence stays aligned. Reading an event any
    // other way would make every later sequence check fail. The first event of a session is
    // expected to carry sequence 1.
    QJsonObject next()
    {
        const QJsonObject event = worker.nextEvent();
        // Streams the event type into the failure message, so a broken sequence names the event at
        // which it broke.
        EXPECT_EQ(event.value(QStringLiteral("sequence")).toInteger(), ++expectedSequence)
            << event.value(QStringLiteral("type")).toString().toStdString();
        EXPECT_EQ(event.value(QStringLiteral("protocolVersion")).toInteger(), 3);
        return event;
    }

    // The next event must be this error; returns its payload.
    QJsonObject expectError(const char* requestId, const char* taskId, const char* code)
    {
        // Goes through next(), so error events are held to the same sequence rule as every other
        // event.
        const QJsonObject event = next();
        EXPECT_EQ(event.value(QStringLiteral("type")).toString(), QStringLiteral("error"));
        EXPECT_EQ(event.value(QStringLiteral("requestId")).toString().toStdString(), requestId);
        EXPECT_EQ(event.value(QStringLiteral("taskId")).toString().toStdString(), taskId);
        const QJsonObject payload = event.value(QStringLiteral("payload")).toObject();
        EXPECT_EQ(payload.value(QStringLiteral("code")).toString().toStdString(), code);
        return payload;
    }

    // Checks the event's type, requestId and taskId and returns its payload. An empty taskId means
    // the field must be absent, not just empty.
    QJsonObject expectEvent(const char* type, const char* requestId, const char* taskId)
    {
        const QJsonObject event = next();
        EXPECT_EQ(event.value(QStringLiteral("type")).toString().toStdString(), type);
        EXPECT_EQ(event.value(QStringLiteral("requestId")).toString().toStdString(), requestId);
        EXPECT_EQ(event.value(QStringLiteral("taskId")).toString().toStdString(), taskId);
        // toString() on a missing key gives an empty string, so the check above cannot tell an
        // absent field from an empty one. For example, expectEvent("hello", "h1", "") passes only
        // if the event has no taskId key at all.
        EXPECT_EQ(event.contains(QStringLiteral("taskId")), *taskId != '\0');
        return event.value(QStringLiteral("payload")).toObject();
    }

    // Declared before worker, so it is constructed first and destroyed after the worker process
    // object.
    QTemporaryDir directory;
    // Passes this test process's id as --parent-pid; the hello reply is expected to echo it as
    // parentProcessId.
    WorkerProcess worker{{QStringLiteral("--parent-pid"), QString::number(QCoreApplication::applicationPid())}};
    qint64 expectedSequence = 0;
};

// Before hello, requests are answered with recoverable hello_required errors that echo their
// requestId and taskId. Lines that cannot be read as requests get generated ids
// "invalid-request-N", counted from 1, and are not recoverable.
TEST_F(WorkerSessionTest, HelloGateAndUnusableLines)
{
    worker.send(requestLine("capabilities", "c0", {}, "t0"));
    EXPECT_EQ(expectError("c0", "t0", "protocol.hello_required"),
              (QJsonObject{{"code", "protocol.hello_required"},
                           {"message", "hello must complete before other requests"},
                           {"detail", ""},
                           {"recoverable", true}}));
    worker.send(requestLine("analyze", "a0", {}, "t0"));
    expectError("a0", "t0", "protocol.hello_required");

    // No requestId can be read from a non-JSON line, so the worker uses its own counter, starting
    // at 1.
    worker.send("this is not json\n");
    QJsonObject payload = expectError("invalid-request-1", "", "protocol.invalid_request");
    EXPECT_EQ(payload.value(QStringLiteral("message")).toString(), QStringLiteral("Invalid Analyzer Worker protocol request"));
    EXPECT_TRUE(payload.value(QStringLiteral("detail")).toString().startsWith(QStringLiteral("invalid JSON object: ")));
    EXPECT_FALSE(payload.value(QStringLiteral("recoverable")).toBool(true));
    // "[1]" is valid JSON but not an object, so it is handled like a non-JSON line and takes the
    // counter's second value.
    worker.send("[1]\n");
    expectError("invalid-request-2", "", "protocol.invalid_request");
    // This line is a readable object with the wrong version. Its own requestId "v2" is echoed, and
    // the error detail names the required version.
    worker.send(R"({"protocolVersion":2,"type":"hello","requestId":"v2","payload":{}})" "\n");
    EXPECT_EQ(expectError("v2", "", "protocol.invalid_request").value(QStringLiteral("detail")).toString(),
              QStringLiteral("protocolVersion must be 3"));
    // The id "-bad" is not echoed. The line gets counter value 3, which shows that the "v2" error
    // did not use up a counter value.
    worker.send(R"({"protocolVersion":3,"type":"hello","requestId":"-bad","payload":{}})" "\n");
    expectError("invalid-request-3", "", "protocol.invalid_request");

    // Two hellos sent in one write are both answered with a hello event, in the order sent.
    worker.send(requestLine("hello", "h1") + requestLine("hello", "h2"));
    const QJsonObject hello = expectEvent("hello", "h1", "");
    // The hello payload pins the worker name, the protocol version and both process ids.
    EXPECT_EQ(hello, (QJsonObject{{"workerName", "vexilo-analyzer-worker"},
                                  {"protocolVersion", 3},
                                  {"processId", worker.process.processId()},
                                  {"parentProcessId", QCoreApplication::applicationPid()}}));
    expectEvent("hello", "h2", "");

    worker.send(requestLine("capabilities", "c1"));
    const QJsonObject capabilities = expectEvent("capabilities", "c1", "");
    // .hevc and .h265 are always expected. The container suffixes are expected only when the
    // linked FFmpeg has the mov demuxer, so the test follows the build it runs against.
    QJsonArray extensions{".hevc", ".h265"};
    if (av_find_input_format("mov") != nullptr) {
        for (const char* extension : {".mp4", ".m4v", ".mov"}) {
            extensions.append(QString::fromLatin1(extension));
        }
    }
    // avcodecVersion is copied from the reply itself, so this equality does not pin its value; the
    // check below tests only its major-version prefix.
    const QJsonObject expected{{"controlledProbe", true},     {"lifecycleObserver", true},
                               {"structureAnalysis", true},   {"nalParameterSetSei", true},
                               {"sliceReferenceState", true}, {"cuData", true},
                               {"puData", true},              {"tuData", true},
                               {"localFrameTransport", false}, {"frameProtocolVersion", 1},
                               {"inputExtensions", extensions}, {"analysisSchemaVersion", 1},
                               {"ffmpegVersion", QString::fromUtf8(av_version_info())},
                               {"avcodecVersion", capabilities.value(QStringLiteral("avcodecVersion"))}};
    EXPECT_EQ(capabilities, expected);
    EXPECT_TRUE(capabilities.value(QStringLiteral("avcodecVersion")).toString().startsWith(
        QString::number(LIBAVCODEC_VERSION_MAJOR) + QLatin1Char('.')));

    // A cancel for a task id that was never started gets task_not_active, tied to the cancel's own
    // requestId.
    worker.send(requestLine("cancel", "k1", {}, "nope"));
    EXPECT_EQ(expectError("k1", "nope", "analyzer.task_not_active").value(QStringLiteral("message")).toString(),
              QStringLiteral("The requested Analyzer task is not active"));
}

// One analyze payload and the error it must produce. An empty detail means the error's detail must
// be empty.
struct ValidationCase {
    const char* name;
    QJsonObject payload;  // "@" in a text stands for the test directory
    const char* code;
    const char* message;
    const char* detail;
};

// All cases run against one worker after a single hello and reuse the ids a1/t1. Each payload has
// valid values for every field except the one it names, so each error can be traced to one check.
TEST_F(WorkerSessionTest, AnalyzeValidationInOrder)
{
    const QString root = directory.path();
    // Replaces every "@" with the temporary root. For example, "@/nowhere" becomes
    // "<root>/nowhere", and "" stays "".
    const auto at = [&root](const char* text) { return QString::fromLatin1(text).replace(QLatin1Char('@'), root); };
    const QString input = at("@/media/clip.hevc");
    const QString cache = at("@/cache");
    const char* kBadTarget = "targetDecodePictureId must be a positive integer";
    const std::vector<ValidationCase> cases{
        {"NoInput", {{"cacheRoot", cache}}, "analyzer.invalid_input", "Analyze requires a non-empty inputPath", ""},
        {"NumericInput", {{"inputPath", 5}, {"cacheRoot", cache}}, "analyzer.invalid_input",
         "Analyze requires a non-empty inputPath", ""},
        {"EmptyInput", {{"inputPath", ""}, {"cacheRoot", cache}}, "analyzer.invalid_input",
         "Analyze requires a non-empty inputPath", ""},
        {"NoCacheRoot", {{"inputPath", input}}, "analyzer.invalid_cache_root", "Analyze requires a non-empty cacheRoot",
         ""},
        {"NullMode", {{"inputPath", input}, {"cacheRoot", cache}, {"analysisMode", QJsonValue()}},
         "analyzer.invalid_mode", "analysisMode must be a non-empty string when present", ""},
        {"EmptyMode", {{"inputPath", input}, {"cacheRoot", cache}, {"analysisMode", ""}}, "analyzer.invalid_mode",
         "analysisMode must be a non-empty string when present", ""},
        {"UpperCaseMode", {{"inputPath", input}, {"cacheRoot", cache}, {"analysisMode", "STREAM_INDEX"}},
         "analyzer.unsupported_mode", "Unsupported analysisMode", "STREAM_INDEX"},
        {"ZeroTarget", {{"inputPath", input}, {"cacheRoot", cache}, {"targetDecodePictureId", 0}},
         "analyzer.invalid_target_picture", kBadTarget, ""},
        {"NegativeTarget", {{"inputPath", input}, {"cacheRoot", cache}, {"targetDecodePictureId", -3}},
         "analyzer.invalid_target_picture", kBadTarget, ""},
        {"TextTarget", {{"inputPath", input}, {"cacheRoot", cache}, {"targetDecodePictureId", "4"}},
         "analyzer.invalid_target_picture", kBadTarget, ""},
        {"NullTarget", {{"inputPath", input}, {"cacheRoot", cache}, {"targetDecodePictureId", QJsonValue()}},
         "analyzer.invalid_target_picture", kBadTarget, ""},
        {"PictureStructureWithoutTarget", {{"inputPath", input}, {"cacheRoot", cache}, {"analysisMode", "picture_structure"}},
         "analyzer.invalid_target_picture", "picture_structure analysis requires targetDecodePictureId", ""},
        {"PictureStructureFractionalTarget",
         {{"inputPath", input}, {"cacheRoot", cache}, {"analysisMode", "picture_structure"}, {"targetDecodePictureId", 2.5}},
         "analyzer.invalid_target_picture", "picture_structure analysis requires targetDecodePictureId", ""},
        {"RelativeInput", {{"inputPath", "media/clip.hevc"}, {"cacheRoot", cache}}, "analyzer.invalid_input",
         "Input must be an absolute, readable local file", ""},
        {"MissingInput", {{"inputPath", at("@/media/none.hevc")}, {"cacheRoot", cache}}, "analyzer.invalid_input",
         "Input must be an absolute, readable local file", "@/media/none.hevc"},
        {"DirectoryInput", {{"inputPath", at("@/media/sub")}, {"cacheRoot", cache}}, "analyzer.invalid_input",
         "Input must be an absolute, readable local file", "@/media/sub"},
        {"EmptyFileInput", {{"inputPath", at("@/media/empty.hevc")}, {"cacheRoot", cache}}, "analyzer.empty_input",
         "The input file is empty", "@/media/empty.hevc"},
        {"TextInput", {{"inputPath", at("@/media/clip.txt")}, {"cacheRoot", cache}}, "analyzer.unsupported_input",
         "Only .hevc, .h265, .mp4, .m4v, and .mov HEVC inputs are supported", "@/media/clip.txt"},
        {"RelativeCacheRoot", {{"inputPath", input}, {"cacheRoot", "cache"}}, "analyzer.invalid_cache_root",
         "Cache root must be an existing readable and writable directory", ""},
        {"FileAsCacheRoot", {{"inputPath", input}, {"cacheRoot", input}}, "analyzer.invalid_cache_root",
         "Cache root must be an existing readable and writable directory", "@/media/clip.hevc"},
        {"MissingCacheRoot", {{"inputPath", input}, {"cacheRoot", at("@/nowhere")}}, "analyzer.invalid_cache_root",
         "Cache root must be an existing readable and writable directory", "@/nowhere"},
    };

    worker.send(requestLine("hello", "h1"));
    next();
    // The same task id t1 is reused for every case. This works because a rejected analyze leaves
    // no active task; otherwise later cases would get analyzer.busy.
    for (const ValidationCase& c : cases) {
        SCOPED_TRACE(c.name);
        worker.send(requestLine("analyze", "a1", c.payload, "t1"));
        const QJsonObject payload = expectError("a1", "t1", c.code);
        EXPECT_EQ(payload.value(QStringLiteral("message")).toString().toStdString(), c.message);
        const QString detail = payload.value(QStringLiteral("detail")).toString();
        // Both Relative cases start with this prefix, so the name alone selects the looser detail
        // check.
        if (QByteArray(c.name).startsWith("Relative")) {
            // The absolute form of a relative path depends on the worker's working directory.
            EXPECT_TRUE(QFileInfo(detail).isAbsolute() || detail.isEmpty());
        } else {
            EXPECT_EQ(detail, at(c.detail));
        }
        // Validation failures are recoverable, unlike the malformed lines in the first test.
        EXPECT_TRUE(payload.value(QStringLiteral("recoverable")).toBool(false));
    }
}

// The worker must report canonical paths, use its default mode, and end each accepted task with
// exactly one terminal event.
TEST_F(WorkerSessionTest, AcceptedAnalyzeReportsCanonicalPathsAndEndsOnce)
{
    worker.send(requestLine("hello", "h1"));
    next();
    // The input climbs from media/sub up to the root and names the symlink; the cache root detours
    // through media and ends in ".". The started event must show the resolved target
    // media/clip.hevc and the plain cache directory. Its mode must be stream_index because none
    // was requested.
    const QJsonObject request{{"inputPath", path("media/sub/../../link.hevc")},
                              {"cacheRoot", path("media/../cache/.")},
                              {"targetDecodePictureId", 3}};
    worker.send(requestLine("analyze", "a1", request, "t1"));
    EXPECT_EQ(expectEvent("analysisStarted", "a1", "t1"),
              (QJsonObject{{"inputPath", canonical("media/clip.hevc")},
                           {"cacheRoot", canonical("cache")},
                           {"mode", "stream_index"},
                           {"targetDecodePictureId", 3}}));
    // The input is no stream, so whatever analysis runs ends the task with one error event.
    const QJsonObject failure = expectEvent("error", "a1", "t1");
    EXPECT_TRUE(failure.value(QStringLiteral("recoverable")).toBool(false));
    EXPECT_TRUE(failure.value(QStringLiteral("code")).toString().startsWith(QStringLiteral("analyzer.")));

    // An upper-case suffix is accepted too.
    worker.send(requestLine("analyze", "a2", {{"inputPath", path("media/CLIP.HEVC")}, {"cacheRoot", path("cache")}}, "t2"));
    expectEvent("analysisStarted", "a2", "t2");
    expectEvent("error", "a2", "t2");

    // A task that failed is not remembered as canceled.
    worker.send(requestLine("cancel", "k1", {}, "t1"));
    expectError("k1", "t1", "analyzer.task_not_active");
}

// Covers the one-active-task rule, repeated cancels, and a shutdown that waits for the running
// task to be canceled before it is acknowledged.
TEST_F(WorkerSessionTest, BusyCancelAndDeferredShutdown)
{
    const QJsonObject request{{"inputPath", path("media/clip.hevc")}, {"cacheRoot", path("cache")}};
    worker.send(requestLine("hello", "h1"));
    next();

    // Lines of one write are handled in one tick, before the task can report its end.
    worker.send(requestLine("analyze", "a1", request, "t1") + requestLine("analyze", "a2", request, "t2") +
                requestLine("cancel", "k1", {}, "t1") + requestLine("cancel", "k2", {}, "t1"));
    // The events must come in this order: the first task starts, the second analyze is refused as
    // busy with the active task's id as detail, both cancels are acknowledged, and only then does
    // the task end.
    expectEvent("analysisStarted", "a1", "t1");
    const QJsonObject busy = expectError("a2", "t2", "analyzer.busy");
    EXPECT_EQ(busy.value(QStringLiteral("message")).toString(), QStringLiteral("Analyzer Worker already has an active task"));
    EXPECT_EQ(busy.value(QStringLiteral("detail")).toString(), QStringLiteral("t1"));
    // Only the first cancel of a task reports alreadyRequested false; k2 reports true.
    EXPECT_EQ(expectEvent("cancelAcknowledged", "k1", "t1"), (QJsonObject{{"alreadyRequested", false}}));
    EXPECT_EQ(expectEvent("cancelAcknowledged", "k2", "t1"), (QJsonObject{{"alreadyRequested", true}}));
    EXPECT_EQ(expectEvent("analysisCanceled", "a1", "t1"), (QJsonObject{{"reason", "requested"}}));
    // Once a task has ended canceled, a later cancel for it is still acknowledged as already
    // requested. A task that ended in failure instead gets task_not_active.
    worker.send(requestLine("cancel", "k3", {}, "t1"));
    EXPECT_EQ(expectEvent("cancelAcknowledged", "k3", "t1"), (QJsonObject{{"alreadyRequested", true}}));

    // While a3 runs, s1 is held back: s2 gets shutdown_pending and a4 gets shutting_down at once.
    // a3 then ends with reason "shutdown", s1 is acknowledged last, and the process exits with
    // status 0.
    worker.send(requestLine("analyze", "a3", request, "t3") + requestLine("shutdown", "s1") +
                requestLine("shutdown", "s2") + requestLine("analyze", "a4", request, "t4"));
    expectEvent("analysisStarted", "a3", "t3");
    EXPECT_EQ(expectError("s2", "", "analyzer.shutdown_pending").value(QStringLiteral("message")).toString(),
              QStringLiteral("Analyzer Worker shutdown is already pending"));
    EXPECT_EQ(expectError("a4", "t4", "analyzer.shutting_down").value(QStringLiteral("message")).toString(),
              QStringLiteral("Analyzer Worker is shutting down"));
    EXPECT_EQ(expectEvent("analysisCanceled", "a3", "t3"), (QJsonObject{{"reason", "shutdown"}}));
    EXPECT_EQ(expectEvent("shutdownAcknowledged", "s1", ""), (QJsonObject{{"accepted", true}}));
    EXPECT_EQ(worker.waitForExit(), 0);
}

// Unlike capabilities and analyze, shutdown needs no hello first.
TEST_F(WorkerSessionTest, ShutdownBeforeHelloIsAcknowledged)
{
    worker.send(requestLine("shutdown", "s1"));
    expectEvent("shutdownAcknowledged", "s1", "");
    EXPECT_EQ(worker.waitForExit(), 0);
}

}  // namespace
}  // namespace vexilo::analyzer
