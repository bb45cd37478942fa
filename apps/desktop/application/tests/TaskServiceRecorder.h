/*
 * Records the signals an AnalysisTaskService emits so the service tests can wait for them and
 * check their order and contents. Most handlers note the signal's name and generation in one
 * shared, ordered log that has, count and distinctOrder read; many also keep the payload in a
 * public vector. Every handler is connected with context_ as receiver, so signals sent from
 * another thread are queued to the thread that built the recorder and arrive only while that
 * thread processes events, as waitFor does.
 */
#pragma once

// Records everything an AnalysisTaskService reports, in arrival order, for the service tests.

#include "vexilo/application/AnalysisTaskService.h"

#include <QString>
#include <QTest>

#include <functional>
#include <map>
#include <vector>

namespace vexilo::application::test {

// Default timeout for waitFor, 120000 ms or two minutes.
inline constexpr int kServiceWaitMs = 120000;

class TaskServiceRecorder {
public:
    explicit TaskServiceRecorder(AnalysisTaskService& service)
    {
        QObject::connect(&service, &AnalysisTaskService::analysisStarted, &context_,
                         [this](qulonglong generation, const QString& taskId) {
                             note(QStringLiteral("analysisStarted"), generation);
                             // Only analysisStarted adds a task id, so taskIds[i] belongs to the
                             // i-th start, not to the i-th entry of generations.
                             taskIds.push_back(taskId);
                         });
        QObject::connect(&service, &AnalysisTaskService::analysisFinished, &context_,
                         [this](qulonglong generation) { note(QStringLiteral("analysisFinished"), generation); });
        QObject::connect(&service, &AnalysisTaskService::analysisCanceled, &context_,
                         [this](qulonglong generation) { note(QStringLiteral("analysisCanceled"), generation); });
        QObject::connect(&service, &AnalysisTaskService::cacheCleared, &context_,
                         [this](qulonglong generation) { note(QStringLiteral("cacheCleared"), generation); });
        QObject::connect(&service, &AnalysisTaskService::pictureAnalysisStatusChanged, &context_,
                         [this](const PictureAnalysisState& state) {
                             // states keeps every report in order; lastState keeps only the newest
                             // one for each picture.
                             states.push_back(state);
                             lastState[state.pictureId] = state;
                         });
        QObject::connect(&service, &AnalysisTaskService::pictureAnalysisLoaded, &context_,
                         [this](const PictureAnalysisPayload& payload) {
                             note(QStringLiteral("pictureAnalysisLoaded"), payload.generation);
                             payloads.push_back(payload);
                         });
        QObject::connect(&service, &AnalysisTaskService::streamAnalysisLoaded, &context_,
                         [this](qulonglong generation, const StreamAnalysisPtr& analysis) {
                             note(QStringLiteral("streamAnalysisLoaded"), generation);
                             streams.push_back(analysis);
                         });
        // This signal is not noted in the log, so has and count never see it; only frames grows.
        QObject::connect(&service, &AnalysisTaskService::decodedFrameReceived, &context_,
                         [this](const protocol::AnalyzerFramePacket& frame) { frames.push_back(frame.picture); });
        QObject::connect(&service, &AnalysisTaskService::analysisError, &context_,
                         [this](const AnalysisTaskError& error) {
                             // The error carries no generation; 0 is logged so generations stays
                             // aligned with the signal log.
                             note(QStringLiteral("analysisError"), 0);
                             errors.push_back(error);
                         });
        QObject::connect(&service, &AnalysisTaskService::analysisIndexReady, &context_,
                         [this](qulonglong generation) { note(QStringLiteral("analysisIndexReady"), generation); });
        QObject::connect(&service, &AnalysisTaskService::cachedPicturesListed, &context_,
                         [this](qulonglong generation) { note(QStringLiteral("cachedPicturesListed"), generation); });
        QObject::connect(&service, &AnalysisTaskService::cachedAnalysisDropped, &context_,
                         [this](qulonglong generation) { note(QStringLiteral("cachedAnalysisDropped"), generation); });
        QObject::connect(
            &service, &AnalysisTaskService::pictureAnalysesForgotten, &context_,
            [this](qulonglong generation) { note(QStringLiteral("pictureAnalysesForgotten"), generation); });
    }

    static bool waitFor(const std::function<bool()>& done, int timeoutMs = kServiceWaitMs)
    {
        // qWaitFor keeps processing events while it polls, which lets the queued handlers run; it
        // returns false if done is still false at the timeout.
        return QTest::qWaitFor(done, timeoutMs);
    }

    [[nodiscard]] bool has(const QString& signal) const
    {
        return std::find(signals_.begin(), signals_.end(), signal) != signals_.end();
    }

    [[nodiscard]] std::size_t count(const QString& signal) const
    {
        return static_cast<std::size_t>(std::count(signals_.begin(), signals_.end(), signal));
    }

    // The signals in arrival order, each once, without the ones in `ignored`.
    [[nodiscard]] std::vector<QString> distinctOrder() const
    {
        std::vector<QString> order;
        for (const QString& signal : signals_) {
            // Keeps the first arrival of each name, so a log of A, B, A, C gives A, B, C.
            if (std::find(order.begin(), order.end(), signal) == order.end()) {
                order.push_back(signal);
            }
        }
        return order;
    }

    [[nodiscard]] QString firstErrorText() const
    {
        // Gives an empty string when no error arrived, else the first error's code and detail
        // joined by ": ".
        return errors.empty() ? QString() : errors.front().code + QStringLiteral(": ") + errors.front().detail;
    }

    std::vector<QString> taskIds;
    // Parallel to the signal log: entry i is the generation noted with the i-th logged signal.
    std::vector<qulonglong> generations;
    std::vector<PictureAnalysisState> states;
    std::map<domain::PictureId, PictureAnalysisState> lastState;
    std::vector<PictureAnalysisPayload> payloads;
    std::vector<StreamAnalysisPtr> streams;
    std::vector<domain::PictureInfo> frames;
    std::vector<AnalysisTaskError> errors;

private:
    void note(const QString& signal, qulonglong generation)
    {
        signals_.push_back(signal);
        generations.push_back(generation);
    }

    std::vector<QString> signals_;
    // Declared last, so it is destroyed first, which disconnects the handlers before the vectors
    // they write to go away.
    QObject context_;
};

}  // namespace vexilo::application::test
