// A scripted stand-in for vexilo-analyzer-worker. It speaks the same protocol, but its
// script (`--script NAME` before the usual options) makes it do on purpose what the real
// worker never does: break sequences, answer the wrong request, go silent, crash, refuse to
// quit. Each script departs from the well-behaved run at one point only.

#include "vexilo/protocol/FramePacket.h"
#include "RequestLoop.h"
#include "vexilo/protocol/ProtocolMessage.h"

#include <QCoreApplication>
#include <QLocalSocket>
#include <QStringList>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

#include <unistd.h>

namespace {

namespace type = vexilo::protocol::message_type;
using vexilo::protocol::AnalyzerProtocolMessage;

constexpr int kFrameWidth = 16;
constexpr int kFrameHeight = 8;
constexpr int kFramesPerTask = 3;
constexpr int kSlowFrameCount = 30;
constexpr int kSlowFrameIntervalMs = 100;
constexpr int kConnectTimeoutMs = 3000;
constexpr std::size_t kOversizedLineBytes = 1'100'000;

struct Options {
    QString script;
    QString frameChannel;
};

Options parseOptions(const QStringList& arguments)
{
    Options options;
    // Reads the arguments as flag and value pairs after the program name, and skips unknown flags
    // along with their values. A flag with no value after it is ignored. For example, ["w",
    // "--script", "crash", "--frame-channel", "ch"] sets script to crash at index 1 and the
    // channel to ch at index 3. Without --script the script stays empty, no named branch matches,
    // and the worker behaves well.
    for (qsizetype index = 1; index + 1 < arguments.size(); index += 2) {
        if (arguments[index] == QLatin1String("--script")) {
            options.script = arguments[index + 1];
        } else if (arguments[index] == QLatin1String("--frame-channel")) {
            options.frameChannel = arguments[index + 1];
        }
    }
    return options;
}

// Leaves without the sanitizers' exit-time leak check, which would change the exit code
// that the tests look at.
[[noreturn]] void exitNow(int code)
{
    // ::_exit skips the normal stdio flush, so every C stream is flushed first; otherwise buffered
    // protocol lines could be lost.
    std::fflush(nullptr);
    ::_exit(code);
}

// Never returns, so the request loop reads no further request and the process stays alive until it
// is killed.
[[noreturn]] void idleForever()
{
    for (;;) {
        QThread::msleep(1000);
    }
}

QByteArray framePacket(std::uint64_t sequence)
{
    vexilo::protocol::AnalyzerFramePacket packet;
    packet.sequence = sequence;
    // Picture id equals the sequence and the display index is one less, so sequence 1 is display
    // index 0.
    packet.picture.id = static_cast<std::int64_t>(sequence);
    packet.picture.displayIndex = static_cast<std::int64_t>(sequence) - 1;
    packet.picture.width = kFrameWidth;
    packet.picture.height = kFrameHeight;
    packet.picture.bitDepth = 8;
    packet.frame.index = packet.picture.id;
    packet.frame.width = kFrameWidth;
    packet.frame.height = kFrameHeight;
    packet.frame.bitDepth = 8;
    packet.frame.pixelFormatName = "yuv420p";
    packet.frame.chromaFormat = vexilo::domain::ChromaFormat::Yuv420;
    // There are three planes: Y is 16x8, and U and V are 8x4 because of 4:2:0 subsampling. Each
    // plane's stride equals its width, and every sample holds the plane's own index, giving 128,
    // 32 and 32 bytes.
    for (std::uint8_t index = 0; index < 3; ++index) {
        const std::int32_t width = index == 0 ? kFrameWidth : kFrameWidth / 2;
        const std::int32_t height = index == 0 ? kFrameHeight : kFrameHeight / 2;
        packet.frame.planes.push_back({index, width, height, width, 1,
                                       std::vector<std::uint8_t>(static_cast<std::size_t>(width * height), index)});
    }
    return vexilo::protocol::serializeAnalyzerFramePacket(packet);
}

class FakeWorker {
public:
    explicit FakeWorker(Options options) : options_(std::move(options)) {}

    void run()
    {
        // Blocks while the loop hands each request to handle; main returns 0 once this returns.
        vexilo::test::forEachRequest([this](const AnalyzerProtocolMessage& request) { handle(request); });
    }

private:
    [[nodiscard]] bool is(const char* script) const { return options_.script == QLatin1String(script); }

    void send(const QString& eventType, const QString& requestId, const QString& taskId,
              const QJsonObject& payload = {}, std::uint64_t sequence = 0)
    {
        AnalyzerProtocolMessage event;
        event.type = eventType;
        event.requestId = requestId;
        event.taskId = taskId;
        // A nonzero sequence passed in is sent as given and leaves the counter alone, which lets
        // scripts reuse a number. Otherwise the counter pre-increments, so the first event carries
        // 1. Passing 0 always takes a fresh number.
        event.sequence = sequence != 0 ? sequence : ++sequence_;
        event.payload = payload;
        writeRaw(vexilo::protocol::serializeProtocolMessage(event, vexilo::protocol::ProtocolDirection::Event));
    }

    static void writeRaw(const QByteArray& bytes)
    {
        // The bytes go out exactly as given, so malformed or unterminated lines are possible.
        // Flushing after each write lets the client see each line at once.
        std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
        std::fflush(stdout);
    }

    void handle(const AnalyzerProtocolMessage& request)
    {
        // Any other request type gets no reply at all.
        if (request.type == type::hello) {
            handleHello(request);
        } else if (request.type == type::analyze) {
            handleAnalyze(request);
        } else if (request.type == type::cancel) {
            handleCancel(request);
        } else if (request.type == type::shutdown) {
            handleShutdown(request);
        }
    }

    void handleHello(const AnalyzerProtocolMessage& request)
    {
        if (is("silent")) {
            return;
        }
        if (is("hello_error")) {
            send(QString(type::error), request.requestId, {},
                 {{"code", "protocol.unsupported_client"}, {"message", "Client is not supported"},
                  {"detail", "clientProtocolVersion"}, {"recoverable", false}});
            return;
        }
        if (is("unknown_request")) {
            send(QString(type::hello), QStringLiteral("not-a-request"), {});
            return;
        }
        if (is("wrong_type")) {
            send(QString(type::shutdownAcknowledged), request.requestId, {});
            return;
        }
        // The well-behaved hello is sent first, so each afterHello script breaks the session only
        // after a valid handshake.
        send(QString(type::hello), request.requestId, {}, {{"workerName", "fake"}});
        afterHello(request);
    }

    void afterHello(const AnalyzerProtocolMessage& request)
    {
        if (is("repeat_hello")) {
            send(QString(type::hello), request.requestId, {});
        } else if (is("oversized_line")) {
            // This writes 1,100,000 bytes with no newline and then idles, so the process never
            // ends the line or exits.
            writeRaw(QByteArray(static_cast<qsizetype>(kOversizedLineBytes), 'x'));
            idleForever();
        } else if (is("unterminated_line")) {
            // Writes the start of a JSON line without its newline, then exits with code 0.
            writeRaw(QByteArrayLiteral("{\"protocolVersion\":3"));
            exitNow(0);
        } else if (is("invalid_json")) {
            writeRaw(QByteArrayLiteral("not json\n"));
        } else if (is("exit_zero")) {
            exitNow(0);
        } else if (is("crash")) {
            // SIGKILL cannot be caught or ignored, so the process dies by signal rather than with
            // an exit code.
            std::raise(SIGKILL);
        }
    }

    void handleAnalyze(const AnalyzerProtocolMessage& request)
    {
        const QString& taskId = request.taskId;
        if (is("task_mismatch")) {
            send(QString(type::analysisStarted), request.requestId, QStringLiteral("someone-else"));
            return;
        }
        if (is("repeat_sequence")) {
            // After the hello, sequence_ is at least 1, so this event repeats the number of the
            // previous event.
            send(QString(type::analysisStarted), request.requestId, taskId, {}, sequence_);
            return;
        }
        if (is("analyze_error")) {
            send(QString(type::error), request.requestId, taskId,
                 {{"code", "analyzer.invalid_input"}, {"message", "Analyze requires a non-empty inputPath"},
                  {"detail", ""}, {"recoverable", true}});
            return;
        }
        // Echoes the request's payload back in analysisStarted.
        send(QString(type::analysisStarted), request.requestId, taskId, request.payload);
        if (is("silent_analyze")) {
            return;
        }
        if (is("probe_then_silent")) {
            send(QString(type::probeResult), request.requestId, taskId);
            return;
        }
        // The active run is remembered so that a later cancel for this task can answer with
        // analysisCanceled.
        activeRequestId_ = request.requestId;
        activeTaskId_ = taskId;
        // Both scripts stop after analysisStarted; only cancelable answers the cancel that
        // follows.
        if (is("cancelable") || is("silent_cancel")) {
            return;  // runs until canceled
        }
        // Frames travel on the separate local socket and are fully written and disconnected before
        // the probeResult and analysisFinished events go to stdout.
        sendFrames();
        if (is("bad_frame_mid")) {
            return;  // the broken packet is the run's last word
        }
        if (is("invalid_line_mid")) {
            writeRaw(QByteArrayLiteral("not json\n"));
            return;
        }
        send(QString(type::probeResult), request.requestId, taskId, request.payload);
        // "repeat_sequence_end" breaks the run only with its end line.
        send(QString(type::analysisFinished), request.requestId, taskId, request.payload,
             is("repeat_sequence_end") ? sequence_ : 0);
        // Clearing this makes a later cancel only acknowledge, because handleCancel checks that
        // the request id is not empty.
        activeRequestId_.clear();
    }

    std::unique_ptr<QLocalSocket> connectFrameChannel()
    {
        auto socket = std::make_unique<QLocalSocket>();
        socket->connectToServer(options_.frameChannel, QIODevice::WriteOnly);
        // On failure a note goes to stderr and no frames are sent, but handleAnalyze still sends
        // probeResult and analysisFinished.
        if (!socket->waitForConnected(kConnectTimeoutMs)) {
            std::fprintf(stderr, "frame channel unreachable\n");
            return nullptr;
        }
        return socket;
    }

    static void writeFrame(QLocalSocket& socket, const QByteArray& bytes)
    {
        socket.write(bytes);
        // write only buffers the bytes, so this loop waits until nothing is left or a wait fails
        // or times out.
        while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(kConnectTimeoutMs)) {
        }
    }

    void sendFrames()
    {
        std::unique_ptr<QLocalSocket> socket = connectFrameChannel();
        if (!socket) {
            return;
        }
        // The flag limits the second connection to the first analyze of the process. `second` is
        // destroyed at the end of this block, before any frames are sent.
        if (is("second_connection") && !secondConnectionTried_) {
            secondConnectionTried_ = true;
            std::unique_ptr<QLocalSocket> second = connectFrameChannel();
            // However long the client's reader takes to turn it away: a connection it keeps is a
            // test that never sees this note.
            const bool closed = second && (second->state() == QLocalSocket::UnconnectedState ||
                                           second->waitForDisconnected(-1));
            std::fprintf(stderr, closed ? "second frame connection closed\n" : "second frame connection kept\n");
            std::fflush(stderr);
        }
        // With slow_frames, 30 frames at 100 ms each stretch the run to about 3 seconds.
        const int count = is("slow_frames") ? kSlowFrameCount : kFramesPerTask;
        for (int frame = 1; frame <= count; ++frame) {
            if (is("slow_frames")) {
                QThread::msleep(kSlowFrameIntervalMs);
            }
            writeFrame(*socket, framePacket(static_cast<std::uint64_t>(frame)));
        }
        // repeat_frame resends the last sequence, for example 3 then 3 again. The bad scripts send
        // sequence count+1 with its first byte replaced by 'W'.
        if (is("repeat_frame")) {
            writeFrame(*socket, framePacket(static_cast<std::uint64_t>(count)));
        } else if (is("bad_frame") || is("bad_frame_mid")) {
            QByteArray bytes = framePacket(static_cast<std::uint64_t>(count + 1));
            bytes[0] = 'W';
            writeFrame(*socket, bytes);
        }
        // Waiting for the disconnect lets the buffered frames leave before the events on stdout
        // follow.
        socket->disconnectFromServer();
        if (socket->state() != QLocalSocket::UnconnectedState) {
            socket->waitForDisconnected(kConnectTimeoutMs);
        }
    }

    void handleCancel(const AnalyzerProtocolMessage& request)
    {
        if (is("silent_cancel")) {
            return;
        }
        // Every cancel is acknowledged with alreadyRequested false, even for an unknown or
        // finished task.
        send(QString(type::cancelAcknowledged), request.requestId, request.taskId, {{"alreadyRequested", false}});
        // The cancel must name the task still running. For example, after a normal run
        // activeTaskId_ still matches, but the empty request id blocks a second analysisCanceled.
        if (request.taskId == activeTaskId_ && !activeRequestId_.isEmpty()) {
            send(QString(type::analysisCanceled), activeRequestId_, activeTaskId_, {{"reason", "requested"}});
            activeRequestId_.clear();
        }
    }

    void handleShutdown(const AnalyzerProtocolMessage& request)
    {
        if (is("slow_shutdown")) {
            // With SIGTERM ignored and no acknowledgment sent, only SIGKILL can end this process.
            std::signal(SIGTERM, SIG_IGN);
            idleForever();
        }
        send(QString(type::shutdownAcknowledged), request.requestId, {}, {{"accepted", true}});
        exitNow(0);
    }

    Options options_;
    // Holds the sequence number most recently assigned by the counter; it is 0 before any event.
    std::uint64_t sequence_ = 0;
    QString activeRequestId_;
    QString activeTaskId_;
    // Set once a second frame connection has been tried.
    bool secondConnectionTried_ = false;
};

}  // namespace

int main(int argc, char** argv)
{
    // The application object provides arguments() and a context for QLocalSocket. No event loop
    // runs, so all socket I/O uses blocking waits.
    QCoreApplication application(argc, argv);
    FakeWorker worker(parseOptions(QCoreApplication::arguments()));
    worker.run();
    return 0;
}
