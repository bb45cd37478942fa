/*
 * Runs the Analyzer Worker as a child process and speaks a line-per-message JSON request/event
 * protocol to it over its standard input and output, while the active task's frames arrive on a
 * separate named channel that the client opens and names on the worker's command line. start
 * launches the process, and the hello request sent once it is running moves the client to Ready.
 * analyze, analyzePictureStructure and cancel then send requests that are tracked in
 * pendingRequests_ by request ID, each with a deadline. Every event line is checked against that
 * table for sequence order, request ID, allowed type and task ID before it is emitted, and a
 * repeating timer looks for overdue requests. A protocol defect, write failure, timeout or
 * unexpected exit goes through fail, which reports once per run, clears all tracking, stops the
 * frame channel and kills the process; shutdown asks the worker to quit and escalates to terminate
 * and kill.
 */
#include "vexilo/application/AnalyzerWorkerClient.h"

#include "AnalyzerFrameChannel.h"
#include "vexilo/application/AnalyzerWorkerProgram.h"
#include "vexilo/application/ApplicationMetaTypes.h"

#include <QCoreApplication>
#include <QUuid>

#include <algorithm>
#include <array>

namespace vexilo::application {
namespace {

namespace type = protocol::message_type;
using protocol::AnalyzerProtocolMessage;
using protocol::ProtocolDirection;

// Period of the repeating timer that runs scanDeadlines, so an overdue request is noticed up to
// about this much after its deadline.
constexpr int kDeadlineScanIntervalMs = 25;
// Caps how long shutdown blocks while the shutdown request is written, even when
// shutdownTimeoutMs_ is larger; std::min picks the smaller of the two.
constexpr int kShutdownWriteWaitCapMs = 500;
// Extra wait after terminate before shutdown falls back to kill.
constexpr int kTerminateWaitMs = 500;
// Wait for a killed process to be reaped, used by start, by shutdown's Starting case and after its
// final kill.
constexpr int kKillWaitMs = 1000;
// How long the end of a task waits for the frame reader to take what the socket holds. The reader
// only frames bytes already there, so this is reached only on a machine that hardly runs it.
constexpr std::chrono::milliseconds kFrameDrainWaitMs{5000};

// Filled with this process's ID and a fresh UUID, so concurrent clients and successive runs get
// distinct channel names.
constexpr auto kFrameChannelNamePattern = "vexilo-frame-%1-%2";
// Both options are appended after the configured worker arguments in start, each followed by its
// value.
constexpr auto kParentPidOption = "--parent-pid";
constexpr auto kFrameChannelOption = "--frame-channel";
constexpr auto kClientName = "VexiloDesktop";

#ifdef VEXILO_BUILT_WORKER_PATH
// Passed to locateAnalyzerWorkerProgram only when no program was configured; empty when the macro
// is not defined at build time.
constexpr auto kBuiltWorkerPath = VEXILO_BUILT_WORKER_PATH;
#else
constexpr auto kBuiltWorkerPath = "";
#endif

namespace key {
// Payload keys: the first six are written into requests, the last four are read from the payload
// of worker error events.
constexpr QLatin1StringView clientName{"clientName"};
constexpr QLatin1StringView clientProtocolVersion{"clientProtocolVersion"};
constexpr QLatin1StringView inputPath{"inputPath"};
constexpr QLatin1StringView cacheRoot{"cacheRoot"};
constexpr QLatin1StringView analysisMode{"analysisMode"};
constexpr QLatin1StringView targetDecodePictureId{"targetDecodePictureId"};
constexpr QLatin1StringView code{"code"};
constexpr QLatin1StringView message{"message"};
constexpr QLatin1StringView detail{"detail"};
constexpr QLatin1StringView recoverable{"recoverable"};
}  // namespace key

// The client's own failures: code and fixed sentence.
struct ErrorText {
    const char* code;
    const char* message;
};

// Codes are not unique: both write failures share worker.write_failed and differ only by message.
constexpr ErrorText kListenFailed{"worker.frame_channel_listen_failed", "Could not create the Analyzer frame channel"};
constexpr ErrorText kStartFailed{"worker.start_failed", "Analyzer Worker could not be started"};
constexpr ErrorText kStartTimeout{"worker.start_timeout", "Analyzer Worker did not start before the timeout"};
constexpr ErrorText kHelloWriteFailed{"worker.write_failed", "Could not send hello to Analyzer Worker"};
constexpr ErrorText kWriteFailed{"worker.write_failed", "Could not write a request to Analyzer Worker"};
constexpr ErrorText kHelloRejected{"worker.hello_rejected", "Analyzer Worker rejected the hello request"};
constexpr ErrorText kInvalidState{"worker.invalid_state", "Analyzer Worker is not ready for a new task"};
constexpr ErrorText kInvalidTaskId{"worker.invalid_task_id", "The Analyzer task ID is not a valid protocol identifier"};
constexpr ErrorText kInvalidTarget{"worker.invalid_target_picture", "Target decode picture ID must be positive"};
constexpr ErrorText kTaskNotActive{"worker.task_not_active", "The requested Analyzer task is not active"};
constexpr ErrorText kTimeout{"worker.timeout", "Analyzer Worker request timed out"};
constexpr ErrorText kProtocolError{"worker.protocol_error", "Analyzer Worker sent an invalid protocol message"};
// Takes its code from kWorkerExitedCode rather than from a literal here.
constexpr ErrorText kCrashed{kWorkerExitedCode, "Analyzer Worker exited unexpectedly"};

// The argument is the overdue request's type, for example type=analyze.
constexpr auto kTimeoutDetail = "type=%1";
// The exit status is given as its integer value.
constexpr auto kCrashDetail = "exitCode=%1, exitStatus=%2";

// Protocol defects the client finds itself.
constexpr auto kOversizedLine = "Analyzer Worker produced an oversized JSONL line";
constexpr auto kEventSequenceNotIncreasing = "Analyzer Worker event sequence is not strictly increasing";
constexpr auto kUnknownRequestId = "Analyzer Worker event has an unknown requestId";
constexpr auto kEventTypeMismatch = "Analyzer Worker event type does not match its request";
constexpr auto kEventTaskIdMismatch = "Analyzer Worker event taskId does not match its request";
constexpr auto kIncompleteLineAtExit = "Analyzer Worker ended with an incomplete JSONL line";
constexpr auto kFrameSequenceNotIncreasing = "Analyzer frame sequence is not strictly increasing";

// Indexed by the integer value of AnalyzerAnalysisMode; modeName falls back to the first entry for
// a value beyond the end.
constexpr std::array kAnalysisModeNames{QLatin1StringView("stream_index"), QLatin1StringView("picture_structure"),
                                        QLatin1StringView("bounded_structure")};

// Which events answer which request, and which of them end it; "error" answers and ends any.
struct EventRule {
    QLatin1StringView requestType;
    // Rules with fewer names are padded with empty views, which listed skips, so an empty event
    // type matches no rule entry.
    std::array<QLatin1StringView, 4> accepted;
    std::array<QLatin1StringView, 2> terminal;
};

// A request type not listed here has no rule, so only an error event answers or ends it.
const std::array kEventRules{
    EventRule{type::hello, {type::hello}, {type::hello}},
    EventRule{type::capabilities, {type::capabilities}, {type::capabilities}},
    EventRule{type::analyze,
              {type::analysisStarted, type::probeResult, type::analysisFinished, type::analysisCanceled},
              {type::analysisFinished, type::analysisCanceled}},
    EventRule{type::cancel, {type::cancelAcknowledged}, {type::cancelAcknowledged}},
    EventRule{type::shutdown, {type::shutdownAcknowledged}, {type::shutdownAcknowledged}},
};

// True when name equals a non-empty entry of the array; the empty padding entries never count.
template <std::size_t N>
bool listed(const std::array<QLatin1StringView, N>& names, const QString& name)
{
    return std::any_of(names.begin(), names.end(),
                       [&name](QLatin1StringView entry) { return !entry.isEmpty() && entry == name; });
}

// Returns nullptr when no rule has this request type.
const EventRule* ruleFor(const QString& requestType)
{
    const auto* rule = std::find_if(kEventRules.begin(), kEventRules.end(),
                                    [&requestType](const EventRule& entry) { return entry.requestType == requestType; });
    return rule == kEventRules.end() ? nullptr : rule;
}

// For an analyze request, probeResult answers it and analysisFinished answers and ends it, while
// hello does neither; error answers every request type.
bool eventAnswers(const QString& requestType, const QString& eventType)
{
    const EventRule* rule = ruleFor(requestType);
    return eventType == type::error || (rule != nullptr && listed(rule->accepted, eventType));
}

bool eventEnds(const QString& requestType, const QString& eventType)
{
    const EventRule* rule = ruleFor(requestType);
    return eventType == type::error || (rule != nullptr && listed(rule->terminal, eventType));
}

// Braceless UUID text, used for start IDs, request IDs, generated task IDs and frame channel
// names.
QString freshId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// An out-of-range mode is sent as the first name, stream_index, rather than being rejected.
QString modeName(AnalyzerAnalysisMode mode)
{
    const auto index = static_cast<std::size_t>(mode);
    return QString(index < kAnalysisModeNames.size() ? kAnalysisModeNames[index] : kAnalysisModeNames.front());
}

QString processIdText()
{
    return QString::number(QCoreApplication::applicationPid());
}

}  // namespace

// Timeouts below 1 ms are raised to 1, so a zero or negative option still gives a deadline in the
// future and a running start timer. The frame channel gets deliverFrames as its callback. The
// deadline timer starts here and runs for the client's whole lifetime; scanDeadlines returns at
// once when nothing is overdue.
AnalyzerWorkerClient::AnalyzerWorkerClient(QObject* parent, AnalyzerWorkerClientOptions options)
    : QObject(parent),
      program_(std::move(options.workerProgram)),
      arguments_(std::move(options.workerArguments)),
      startTimeoutMs_(std::max(options.startTimeoutMs, 1)),
      controlTimeoutMs_(std::max(options.controlTimeoutMs, 1)),
      analyzeTimeoutMs_(std::max(options.analyzeTimeoutMs, 1)),
      shutdownTimeoutMs_(std::max(options.shutdownTimeoutMs, 1)),
      process_(new QProcess(this)),
      frameChannel_(std::make_unique<AnalyzerFrameChannel>([this] { deliverFrames(); }))
{
    registerApplicationMetaTypes();
    // Keeps stderr out of the stdout stream, so diagnostic text cannot be mixed into protocol
    // lines; it is forwarded on its own by readStandardError.
    process_->setProcessChannelMode(QProcess::SeparateChannels);
    connect(process_, &QProcess::started, this, &AnalyzerWorkerClient::onProcessStarted);
    connect(process_, &QProcess::readyReadStandardOutput, this, &AnalyzerWorkerClient::readStandardOutput);
    connect(process_, &QProcess::readyReadStandardError, this, &AnalyzerWorkerClient::readStandardError);
    connect(process_, &QProcess::finished, this, &AnalyzerWorkerClient::onProcessFinished);
    connect(process_, &QProcess::errorOccurred, this, &AnalyzerWorkerClient::onProcessError);

    // Fires once per start; onProcessStarted, onProcessError, onProcessFinished and shutdown stop
    // it.
    startTimer_.setSingleShot(true);
    connect(&startTimer_, &QTimer::timeout, this, &AnalyzerWorkerClient::onStartTimeout);
    timeoutTimer_.setInterval(kDeadlineScanIntervalMs);
    connect(&timeoutTimer_, &QTimer::timeout, this, &AnalyzerWorkerClient::scanDeadlines);
    timeoutTimer_.start();
}

AnalyzerWorkerClient::~AnalyzerWorkerClient()
{
    // Blocks until the worker exits or is killed, so a live worker does not outlive the client.
    shutdown();
    // The process must not report into a half-destroyed client.
    process_->disconnect(this);
}

void AnalyzerWorkerClient::setState(AnalyzerWorkerState state)
{
    // Repeated calls with the same state emit nothing, so stateChanged reports only real
    // transitions.
    if (state_ == state) {
        return;
    }
    state_ = state;
    emit stateChanged(state);
}

// --- Start ------------------------------------------------------------------------------

QString AnalyzerWorkerClient::start()
{
    // A failed run killed its process, but the kill may not have been reaped yet; without this
    // wait a start right after a failure would be refused with nothing left to retry it.
    if (state_ == AnalyzerWorkerState::Failed && process_->state() != QProcess::NotRunning) {
        // Bounded wait; if the process still has not ended, the check below refuses the start.
        process_->waitForFinished(kKillWaitMs);
    }
    // Refused in any state other than NotRunning or Failed, or while a process still exists; the
    // empty ID tells the caller nothing was started, and no error is emitted.
    if (process_->state() != QProcess::NotRunning ||
        (state_ != AnalyzerWorkerState::NotRunning && state_ != AnalyzerWorkerState::Failed)) {
        return {};
    }
    // Drops a partial line left by the previous run so it cannot prefix the new run's first line.
    outputBuffer_.clear();

    frameChannelName_ = QString::fromLatin1(kFrameChannelNamePattern).arg(processIdText(), freshId());
    // An empty result means the channel is listening; otherwise it holds the reason, used as the
    // error detail.
    const QString listenError = frameChannel_->open(frameChannelName_);
    if (!listenError.isEmpty()) {
        frameChannel_->stop();
        // Not fatal, because no process exists to kill; that is why the state is set to Failed
        // here by hand, as a non-fatal fail changes no state.
        fail(clientError(kListenFailed.code, kListenFailed.message, listenError, {}, {}), false);
        setState(AnalyzerWorkerState::Failed);
        return {};
    }

    // Resets per-run tracking. With the sequence counters at 0, the first event and the first
    // frame must carry a sequence of at least 1.
    forgetRequests();
    shutdownRequestId_.clear();
    lastEventSequence_ = 0;
    lastFrameSequence_ = 0;
    shutdownRequested_ = false;
    // Cleared so that this run can make its own single fatal report.
    fatalReported_ = false;
    // Also serves as the hello request's ID, so errors about the start and about the greeting
    // share it.
    startId_ = freshId();

    // A configured program takes precedence; otherwise one is located from the application
    // directory and the build-time path.
    const QString program = program_.isEmpty()
                                ? locateAnalyzerWorkerProgram(QCoreApplication::applicationDirPath(),
                                                              QString::fromUtf8(kBuiltWorkerPath))
                                : program_;
    QStringList arguments = arguments_;
    arguments << QString::fromLatin1(kParentPidOption) << processIdText() << QString::fromLatin1(kFrameChannelOption)
              << frameChannelName_;

    setState(AnalyzerWorkerState::Starting);
    process_->setProgram(program);
    process_->setArguments(arguments);
    // The worker gets an environment derived from this process's system environment, not a
    // verbatim copy of it.
    process_->setProcessEnvironment(analyzerWorkerEnvironment(QProcessEnvironment::systemEnvironment()));
    // Copied so this call returns the ID it created, even if a handler of a signal emitted inside
    // process_->start calls back into the client and starts a new run.
    const QString startId = startId_;
    // ReadWrite because requests are written to the worker's stdin and events are read from its
    // stdout.
    process_->start(QIODevice::ReadWrite);
    // Armed once the launch call has returned: forking a large process on a loaded machine
    // takes time that is not the worker's.
    if (state_ == AnalyzerWorkerState::Starting) {
        startTimer_.start(startTimeoutMs_);
    }
    // Returned even though the worker is not yet ready; Ready is signalled later by stateChanged
    // once hello is answered.
    return startId;
}

void AnalyzerWorkerClient::onProcessStarted()
{
    startTimer_.stop();
    // Reports the OS process ID as soon as the process runs, before the greeting is answered.
    emit workerStarted(static_cast<qlonglong>(process_->processId()));
    const QJsonObject payload{
        {key::clientName, QString::fromLatin1(kClientName)},
        {key::clientProtocolVersion, protocol::kProtocolVersion},
    };
    // hello carries startId_ as its request ID and no task ID, so any taskId in its answer is
    // accepted.
    if (!writeLine(requestLine(QString(type::hello), startId_, {}, payload))) {
        // Fatal: the process is killed, because a worker that cannot be greeted can run no task.
        fail(clientError(kHelloWriteFailed.code, kHelloWriteFailed.message, process_->errorString(), startId_, {}),
             true);
        return;
    }
    // Tracked only after the write succeeded, with the control timeout, so scanDeadlines fails the
    // run if no answer to hello arrives in time.
    pendingRequests_.insert(startId_, PendingRequest{QString(type::hello), {}, deadlineAfter(controlTimeoutMs_)});
}

void AnalyzerWorkerClient::onProcessError(QProcess::ProcessError error)
{
    // fatalReported_ also stops a second report when some other failure has already been reported
    // for this run.
    if (error != QProcess::FailedToStart || fatalReported_) {
        return;  // a crash arrives as the process's end
    }
    startTimer_.stop();
    // Emitted as non-fatal and then marked fatal by hand, because no process exists to kill;
    // setting fatalReported_ keeps onProcessFinished from reporting a crash as well.
    fail(clientError(kStartFailed.code, kStartFailed.message, process_->errorString(), startId_, {}), false);
    fatalReported_ = true;
    setState(AnalyzerWorkerState::Failed);
}

void AnalyzerWorkerClient::onStartTimeout()
{
    // The timer and the start notice may both be due after a stall of the GUI thread; a process
    // that has in fact started is not late.
    if (state_ != AnalyzerWorkerState::Starting || process_->waitForStarted(0)) {
        return;
    }
    // Fatal, so a process that starts late is killed; the detail is the program path that was
    // launched.
    fail(clientError(kStartTimeout.code, kStartTimeout.message, process_->program(), startId_, {}), true);
}

void AnalyzerWorkerClient::onProcessFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    startTimer_.stop();
    // Reads what the worker wrote before exiting, so its last events are handled before the exit
    // is judged.
    readStandardOutput();
    readStandardError();
    // A leftover partial line is a protocol defect only if no fatal report has been made; after
    // one, leftover output is expected.
    if (!outputBuffer_.isEmpty() && !fatalReported_) {
        failProtocol(QString::fromLatin1(kIncompleteLineAtExit));
    }
    frameChannel_->stop();  // what a dead worker wrote last belongs to no task
    if (!fatalReported_) {
        // Clean only when shutdown was requested and the process exited normally with code 0; any
        // other exit, even code 0 without a shutdown request, is reported as a crash.
        if (shutdownRequested_ && exitStatus == QProcess::NormalExit && exitCode == 0) {
            forgetRequests();
            setState(AnalyzerWorkerState::NotRunning);
            return;
        }
        fatalReported_ = true;
        AnalyzerWorkerError error = clientError(
            kCrashed.code, kCrashed.message,
            QString::fromLatin1(kCrashDetail).arg(exitCode).arg(static_cast<int>(exitStatus)), {}, activeTaskId_);
        error.exitCode = exitCode;
        emit errorOccurred(error);
        forgetRequests();
    }
    // Reached after a fatal report as well, so any run that ended without a clean shutdown leaves
    // the client in Failed.
    setState(AnalyzerWorkerState::Failed);
}

// --- Requests ---------------------------------------------------------------------------

QByteArray AnalyzerWorkerClient::requestLine(const QString& type, const QString& requestId, const QString& taskId,
                                             const QJsonObject& payload) const
{
    AnalyzerProtocolMessage message;
    message.type = type;
    message.requestId = requestId;
    message.taskId = taskId;
    message.payload = payload;
    // The message's sequence is left unset here.
    return protocol::serializeProtocolMessage(message, ProtocolDirection::Request);
}

bool AnalyzerWorkerClient::writeLine(const QByteArray& line)
{
    // A short write or -1 counts as failure; the whole line must be accepted, or the worker would
    // see a truncated line.
    return process_->write(line) == line.size();
}

QString AnalyzerWorkerClient::sendRequest(const QString& type, const QString& taskId, const QJsonObject& payload,
                                          std::int32_t timeoutMs)
{
    const QString requestId = freshId();
    // On failure fail is fatal, so the run ends and the caller gets an empty ID.
    if (!writeLine(requestLine(type, requestId, taskId, payload))) {
        fail(clientError(kWriteFailed.code, kWriteFailed.message, process_->errorString(), requestId, taskId), true);
        return {};
    }
    // Tracked only after a successful write, so a request that was never sent has no deadline.
    pendingRequests_.insert(requestId, PendingRequest{type, taskId, deadlineAfter(timeoutMs)});
    return requestId;
}

AnalyzerTaskRequest AnalyzerWorkerClient::sendAnalyze(const QString& requestedTaskId, const QJsonObject& payload)
{
    // Only one task at a time: the client must be Ready and have no active task. This misuse is
    // reported without ending the run.
    if (state_ != AnalyzerWorkerState::Ready || !activeTaskId_.isEmpty()) {
        fail(clientError(kInvalidState.code, kInvalidState.message, {}, {}, requestedTaskId), false);
        return {};
    }
    // An empty requested ID means the client makes one.
    const QString taskId = requestedTaskId.isEmpty() ? freshId() : requestedTaskId;
    if (!protocol::isValidProtocolIdentifier(taskId)) {
        fail(clientError(kInvalidTaskId.code, kInvalidTaskId.message, {}, {}, taskId), false);
        return {};
    }
    // Set before sending because sendRequest may fail the run, and fail's forgetRequests clears
    // it; it is cleared below as well for that case.
    activeTaskId_ = taskId;
    // Removes a stale cancel entry, so a cancel for this task ID sends a new request instead of
    // returning an old request ID.
    cancelRequests_.remove(taskId);
    // Frame sequences restart for each task, and frames still buffered from an earlier task are
    // dropped so they are not counted against this one.
    lastFrameSequence_ = 0;
    frameChannel_->dropFrames();
    const QString requestId = sendRequest(QString(type::analyze), taskId, payload, analyzeTimeoutMs_);
    if (requestId.isEmpty()) {
        activeTaskId_.clear();
        return {};
    }
    // Busy only after the analyze request was written; its end event in finishRequest returns the
    // client to Ready.
    setState(AnalyzerWorkerState::Busy);
    return AnalyzerTaskRequest{requestId, taskId};
}

AnalyzerTaskRequest AnalyzerWorkerClient::analyze(const QString& inputPath, const QString& cacheRoot,
                                                  AnalyzerAnalysisMode mode, const QString& taskId)
{
    return sendAnalyze(taskId, QJsonObject{
                                   {key::inputPath, inputPath},
                                   {key::cacheRoot, cacheRoot},
                                   {key::analysisMode, modeName(mode)},
                               });
}

AnalyzerTaskRequest AnalyzerWorkerClient::analyzePictureStructure(const QString& inputPath, const QString& cacheRoot,
                                                                  std::uint64_t targetDecodePictureId,
                                                                  const QString& taskId,
                                                                  const std::optional<protocol::StructureStart>& start)
{
    // Zero is rejected before any payload is built, without ending the run.
    if (targetDecodePictureId == 0) {
        fail(clientError(kInvalidTarget.code, kInvalidTarget.message, {}, {}, taskId), false);
        return {};
    }
    QJsonObject payload{
        {key::inputPath, inputPath},
        {key::cacheRoot, cacheRoot},
        {key::analysisMode, modeName(AnalyzerAnalysisMode::PictureStructure)},
        {key::targetDecodePictureId, static_cast<qint64>(targetDecodePictureId)},
    };
    // The optional structure start is added under its own key only when given.
    if (start) {
        payload.insert(protocol::kStructureStartKey, protocol::structureStartToJson(*start));
    }
    return sendAnalyze(taskId, payload);
}

QString AnalyzerWorkerClient::cancel(const QString& taskId)
{
    // A repeated cancel of the active task returns the request ID already sent and sends nothing
    // new.
    if (taskId == activeTaskId_ && cancelRequests_.contains(taskId)) {
        return cancelRequests_.value(taskId);
    }
    // Cancel is sent only while Busy, for a non-empty ID that names the active task; any other ID
    // is reported as not active.
    if (state_ == AnalyzerWorkerState::Busy && !taskId.isEmpty() && taskId == activeTaskId_) {
        const QString requestId = sendRequest(QString(type::cancel), taskId, QJsonObject(), controlTimeoutMs_);
        if (!requestId.isEmpty()) {
            cancelRequests_.insert(taskId, requestId);
        }
        return requestId;
    }
    // Non-fatal: cancelling a finished or unknown task leaves the run going.
    fail(clientError(kTaskNotActive.code, kTaskNotActive.message, {}, {}, taskId), false);
    return {};
}

// --- Events -----------------------------------------------------------------------------

void AnalyzerWorkerClient::readStandardOutput()
{
    // Bytes are appended to whatever partial line remains from earlier reads.
    outputBuffer_.append(process_->readAllStandardOutput());
    // Only a buffer that grew past the limit with no newline at all fails here. For example, a
    // limit of 1000 with 1200 bytes and no newline fails, while 1200 bytes holding a newline are
    // split first.
    if (outputBuffer_.size() > protocol::kMaxProtocolLineBytes && !outputBuffer_.contains('\n')) {
        failProtocol(QString::fromLatin1(kOversizedLine));
        return;
    }
    qsizetype lineEnd = outputBuffer_.indexOf('\n');
    while (lineEnd >= 0) {
        // The line handed to the parser includes its newline.
        const QByteArray line = outputBuffer_.first(lineEnd + 1);
        outputBuffer_.remove(0, lineEnd + 1);
        const protocol::ProtocolParseResult parsed = protocol::parseProtocolLine(line, ProtocolDirection::Event);
        if (const auto* error = std::get_if<protocol::ProtocolParseError>(&parsed)) {
            failProtocol(error->message);
            return;
        }
        handleEvent(std::get<AnalyzerProtocolMessage>(parsed));
        // After a fatal report the process is being killed, so the rest of the buffer is left
        // unparsed.
        if (fatalReported_) {
            return;
        }
        lineEnd = outputBuffer_.indexOf('\n');
    }
}

void AnalyzerWorkerClient::readStandardError()
{
    const QByteArray text = process_->readAllStandardError();
    if (!text.isEmpty()) {
        // Forwarded in the chunks it was read in, without being split into lines.
        emit stderrTextReceived(QString::fromUtf8(text));
    }
}

void AnalyzerWorkerClient::handleEvent(const AnalyzerProtocolMessage& event)
{
    // One sequence counts across all requests of the run; an equal or lower value is a defect, for
    // example 7 after 7.
    if (event.sequence <= lastEventSequence_) {
        failProtocol(QString::fromLatin1(kEventSequenceNotIncreasing));
        return;
    }
    lastEventSequence_ = event.sequence;
    const auto pending = pendingRequests_.constFind(event.requestId);
    if (pending == pendingRequests_.constEnd()) {
        failProtocol(QString::fromLatin1(kUnknownRequestId));
        return;
    }
    // Copied because finishRequest removes the table entry that this refers to.
    const PendingRequest request = pending.value();
    if (!eventAnswers(request.type, event.type)) {
        failProtocol(QString::fromLatin1(kEventTypeMismatch));
        return;
    }
    // Requests without a task ID, such as hello, capabilities and shutdown, accept any taskId in
    // their events.
    if (!request.taskId.isEmpty() && event.taskId != request.taskId) {
        failProtocol(QString::fromLatin1(kEventTaskIdMismatch));
        return;
    }

    rearmAnalyzeDeadlines();  // any answer shows the worker alive
    // Drains the frame channel before the end event is emitted, so receivers see all of the task's
    // frames before its end.
    if (request.type == type::analyze && eventEnds(request.type, event.type)) {
        drainFrameChannel();
        if (fatalReported_) {
            return;  // a broken frame failed the run; its end line no longer speaks for it
        }
    }
    // Every validated event is emitted, error events included; an error event is then also emitted
    // as errorOccurred.
    emit eventReceived(event);
    if (event.type == type::error) {
        emitWorkerError(event);
    }
    // Only analyze requests have answers that do not end them, so this extends a running analysis
    // by the analyze timeout.
    if (!eventEnds(request.type, event.type)) {
        pendingRequests_[event.requestId].deadline = deadlineAfter(analyzeTimeoutMs_);
        return;
    }
    finishRequest(event.requestId, request, event);
}

// Missing payload strings become empty and a missing recoverable flag becomes false.
void AnalyzerWorkerClient::emitWorkerError(const AnalyzerProtocolMessage& event)
{
    AnalyzerWorkerError error;
    error.code = event.payload.value(key::code).toString();
    error.message = event.payload.value(key::message).toString();
    error.detail = event.payload.value(key::detail).toString();
    error.requestId = event.requestId;
    error.taskId = event.taskId;
    error.recoverable = event.payload.value(key::recoverable).toBool(false);
    emit errorOccurred(error);
}

void AnalyzerWorkerClient::finishRequest(const QString& requestId, const PendingRequest& request,
                                         const AnalyzerProtocolMessage& event)
{
    // Removed first, so receivers of the signals below no longer see this request pending.
    pendingRequests_.remove(requestId);
    if (request.type == type::hello) {
        // A hello answer moves the client from Starting to Ready; an error answer falls through to
        // fail.
        if (event.type == type::hello) {
            setState(AnalyzerWorkerState::Ready);
            return;
        }
        // A worker that refuses the greeting can run no task: without this the client would
        // wait in Starting for ever beside a live process.
        fail(clientError(kHelloRejected.code, kHelloRejected.message, event.payload.value(key::code).toString(),
                         requestId, {}),
             true);
    } else if (request.type == type::analyze) {
        // Ends the task whether it finished, was cancelled or failed with an error event, and
        // forgets its cancel request.
        activeTaskId_.clear();
        cancelRequests_.remove(request.taskId);
        // A shutdown already under way keeps its state instead of returning to Ready.
        if (state_ != AnalyzerWorkerState::ShuttingDown) {
            setState(AnalyzerWorkerState::Ready);
        }
    } else if (request.type == type::shutdown) {
        // Marks the coming exit as expected, so onProcessFinished treats a normal exit with code 0
        // as clean rather than a crash.
        shutdownRequested_ = true;
        process_->closeWriteChannel();
    }
}

// --- Deadlines --------------------------------------------------------------------------

AnalyzerWorkerClient::Clock::time_point AnalyzerWorkerClient::deadlineAfter(std::int32_t timeoutMs) const
{
    // Based on a monotonic clock, so the deadline is measured in elapsed time rather than wall
    // time.
    return Clock::now() + std::chrono::milliseconds(timeoutMs);
}

void AnalyzerWorkerClient::scanDeadlines()
{
    const Clock::time_point now = Clock::now();
    // Compared with the time taken before reading: requests answered by the reads below are
    // removed or get fresh deadlines, so only requests still unanswered stay overdue.
    const auto overdue = [now](const PendingRequest& request) { return request.deadline <= now; };
    if (std::none_of(pendingRequests_.cbegin(), pendingRequests_.cend(), overdue)) {
        return;
    }
    // After a stall of the GUI thread the answer, or frames that show progress, may be waiting
    // unread beside this timer: a request counts as late only when nothing has answered it. The
    // answer may still lie in the pipe, as this timer can run before the process's notice of it in
    // the same turn of the event loop: it is taken from there without waiting, and handled at once.
    deliverFrames();
    process_->waitForReadyRead(0);
    readStandardOutput();
    if (fatalReported_) {
        return;
    }
    // Only the first overdue request found is reported, since the fatal fail ends the run and
    // empties the table.
    for (auto it = pendingRequests_.cbegin(); it != pendingRequests_.cend(); ++it) {
        if (it->deadline <= now) {
            fail(clientError(kTimeout.code, kTimeout.message, QString::fromLatin1(kTimeoutDetail).arg(it->type),
                             it.key(), it->taskId),
                 true);
            return;
        }
    }
}

// An analysis that keeps delivering frames is making progress, however long the stream.
void AnalyzerWorkerClient::rearmAnalyzeDeadlines()
{
    // Every pending analyze request gets a full analyze timeout from now, whether the progress
    // came from an event or a frame.
    for (PendingRequest& request : pendingRequests_) {
        if (request.type == type::analyze) {
            request.deadline = deadlineAfter(analyzeTimeoutMs_);
        }
    }
}

// --- Frame channel ----------------------------------------------------------------------

// The worker writes a task's frames before its end line, but the two travel on different channels:
// without this, frames still unread in the socket would reach receivers after the task had ended.
void AnalyzerWorkerClient::drainFrameChannel()
{
    // One time budget for the whole drain, shared by every read, not a wait per read.
    const Clock::time_point deadline = Clock::now() + kFrameDrainWaitMs;
    for (;;) {
        // Clamped at zero once the budget is spent, so a late pass reads only what is already
        // there.
        const auto wait = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()),
                                   std::chrono::milliseconds(0));
        // Reads waiting bytes into items for up to the given wait; the outcome says whether more
        // remain.
        const AnalyzerFrameChannel::ReadOutcome outcome = frameChannel_->readNow(wait);
        deliverFrames();
        // More waiting means the reader stopped at its limit; having taken its items, ask again.
        if (outcome != AnalyzerFrameChannel::ReadOutcome::MoreWaiting || fatalReported_) {
            return;
        }
    }
}

void AnalyzerWorkerClient::deliverFrames()
{
    // Runs until takeNext has nothing left, or until the first defect or out-of-order packet ends
    // the run.
    while (std::optional<FrameChannelItem> item = frameChannel_->takeNext()) {
        if (const auto* defect = std::get_if<FrameChannelDefect>(&*item)) {
            rejectFrames(defect->message);
            return;
        }
        const auto& packet = std::get<protocol::AnalyzerFramePacket>(*item);
        // Frame sequences are per task: sendAnalyze resets the counter, and an equal or lower
        // value is a defect.
        if (packet.sequence <= lastFrameSequence_) {
            rejectFrames(QString::fromLatin1(kFrameSequenceNotIncreasing));
            return;
        }
        lastFrameSequence_ = packet.sequence;
        // Each frame keeps pending analyses alive, so a long stream does not time out while it is
        // still delivering.
        rearmAnalyzeDeadlines();
        emit frameReceived(packet);
    }
}

// Used by both the defect and the out-of-order paths in deliverFrames, which then stop taking
// items.
void AnalyzerWorkerClient::rejectFrames(const QString& defect)
{
    frameChannel_->dropFrames();  // what follows a broken packet in the stream means nothing
    failProtocol(defect);
}

// --- Failures ---------------------------------------------------------------------------

AnalyzerWorkerError AnalyzerWorkerClient::clientError(const char* code, const char* message, const QString& detail,
                                                      const QString& requestId, const QString& taskId) const
{
    // recoverable and exitCode keep their default values; callers set exitCode themselves where it
    // applies.
    AnalyzerWorkerError error;
    error.code = QString::fromLatin1(code);
    error.message = QString::fromLatin1(message);
    error.detail = detail;
    error.requestId = requestId;
    error.taskId = taskId;
    return error;
}

// Used at every end of a run, so no request, task or cancel entry carries over into the next one.
void AnalyzerWorkerClient::forgetRequests()
{
    pendingRequests_.clear();
    activeTaskId_.clear();
    cancelRequests_.clear();
}

void AnalyzerWorkerClient::fail(const AnalyzerWorkerError& error, bool fatal)
{
    // A non-fatal error is only emitted: state, requests and the process are left as they were.
    if (!fatal) {
        emit errorOccurred(error);
        return;
    }
    if (fatalReported_) {
        return;  // one fatal report per run; the rest follows from the first
    }
    fatalReported_ = true;
    emit errorOccurred(error);
    forgetRequests();
    // The frame channel is stopped before the state changes, so receivers of stateChanged get no
    // more frames from this run.
    frameChannel_->stop();  // the run is over; nothing it still sends is wanted
    setState(AnalyzerWorkerState::Failed);
    // The kill's later exit reaches onProcessFinished, which sees fatalReported_ and only sets
    // Failed.
    if (process_->state() != QProcess::NotRunning) {
        process_->kill();
    }
}

void AnalyzerWorkerClient::failProtocol(const QString& defect)
{
    // Protocol defects belong to no request or task, so both IDs are left empty; the defect text
    // becomes the detail.
    fail(clientError(kProtocolError.code, kProtocolError.message, defect, {}, {}), true);
}

// --- Shutdown ---------------------------------------------------------------------------

void AnalyzerWorkerClient::shutdown()
{
    // Blocking. With a 3000 ms shutdown timeout it can hold the caller for 500 ms of writing, 3000
    // ms of waiting, 500 ms after terminate and 1000 ms after kill: 5000 ms in all.
    startTimer_.stop();
    frameChannel_->stop();
    if (process_->state() == QProcess::NotRunning) {
        setState(AnalyzerWorkerState::NotRunning);
        return;
    }
    // Set before any kill or exit so onProcessFinished can tell an asked-for exit from an
    // unexpected one.
    shutdownRequested_ = true;
    // A process still starting cannot receive the shutdown request, so it is killed outright.
    if (process_->state() == QProcess::Starting) {
        process_->kill();
        process_->waitForFinished(kKillWaitMs);
        setState(AnalyzerWorkerState::NotRunning);
        return;
    }
    // Only one shutdown request per run; a repeated call just waits again. If the write fails, the
    // fatal fail has already killed the process.
    if (shutdownRequestId_.isEmpty()) {
        setState(AnalyzerWorkerState::ShuttingDown);
        shutdownRequestId_ = sendRequest(QString(type::shutdown), {}, QJsonObject(), shutdownTimeoutMs_);
    }
    process_->waitForBytesWritten(std::min(shutdownTimeoutMs_, kShutdownWriteWaitCapMs));
    // Either the process ended during the write wait or it exits within the shutdown timeout.
    if (process_->state() == QProcess::NotRunning || process_->waitForFinished(shutdownTimeoutMs_)) {
        setState(AnalyzerWorkerState::NotRunning);
        return;
    }
    process_->terminate();
    if (process_->waitForFinished(kTerminateWaitMs)) {
        setState(AnalyzerWorkerState::NotRunning);
        return;
    }
    process_->kill();
    process_->waitForFinished(kKillWaitMs);
    setState(AnalyzerWorkerState::NotRunning);
}

}  // namespace vexilo::application
