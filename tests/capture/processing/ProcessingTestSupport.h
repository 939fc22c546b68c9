#pragma once

#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include <QObject>
#include <QSize>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include "TestSupport.h"
#include "ai/AIConfiguration.h"
#include "ai/AIResponse.h"
#include "capture/annotations/AnnotationPreferences.h"
#include "capture/session/CaptureSession.h"
#include "platform/CancellationToken.h"
#include "usage/ProductUsageReporter.h"

// Wakes the coroutines waiting on one step.
class StepTrigger : public QObject {
    Q_OBJECT
signals:
    void fired();
};

// One asynchronous answer that the test gives when it wants: a value or an error.
template <typename T>
struct Step {
    StepTrigger trigger;
    std::optional<T> value;
    std::exception_ptr error;
    bool settled = false;

    void resolve(T result)
    {
        value = std::move(result);
        settled = true;
        emit trigger.fired();
    }
    template <typename E>
    void fail(E error_)
    {
        error = std::make_exception_ptr(std::move(error_));
        settled = true;
        emit trigger.fired();
    }
};

template <typename T>
QCoro::Task<T> awaitStep(std::shared_ptr<Step<T>> step)
{
    if (!step->settled) {
        auto firing = qCoro(&step->trigger, &StepTrigger::fired);
        co_await firing;
    }
    if (step->error)
        std::rethrow_exception(step->error);
    co_return *step->value;
}

template <typename T>
std::shared_ptr<Step<T>> settledStep(T value)
{
    auto step = std::make_shared<Step<T>>();
    step->value = std::move(value);
    step->settled = true;
    return step;
}

// One call of the session's generate operation, as the run made it.
struct GenerateCall {
    AIConfiguration configuration;
    QString key;
    ProcessMode mode = ProcessMode::ocr;
    QString text;
    std::optional<QByteArray> imagePNG;
    CaptureSession::ProgressFunction progress;
    CancellationToken token;
};

// A started capture session over one 400 × 300 display with a valid selection, whose
// recognition, generation and AI settings are the steps the test queues. A call without a
// queued step gets an answer at once: the text "recognised", the answer "answer", and a
// hosted configuration answering in English with the key "key".
struct ProcessingFixture {
    // `displaySize`: the one display's size in points (and pixels).
    explicit ProcessingFixture(QSize displaySize = QSize(400, 300));
    ~ProcessingFixture();

    std::shared_ptr<Step<QString>> queueRecognition();
    std::shared_ptr<Step<AIResponse>> queueGeneration();
    // The settings the next reads give (or their error).
    AIConfiguration settings;
    std::exception_ptr settingsError;

    // Runs the event loop until `condition` holds or the time is up.
    static bool waitUntil(const std::function<bool()>& condition, int timeoutMs = TestSupport::kPatientWaitMs);
    static void flush();

    QString panelText() const;
    QString panelStatus() const;
    bool panelCopyable() const;
    QList<CaptureTourEvent> finishedEvents() const;

    AnnotationPreferences preferences;
    std::deque<std::shared_ptr<Step<QString>>> recognitions;
    std::deque<std::shared_ptr<Step<AIResponse>>> generations;
    int recognitionCalls = 0;
    int settingsCalls = 0;
    QList<GenerateCall> generateCalls;
    QList<ProductUsageReporter::Counter> usage;
    QList<CaptureTourEvent> tourEvents;
    std::unique_ptr<CaptureSession> session;
};
