/*
 * Runs a real CaptureSession over a plain grey display, with its recognition, generation and
 * settings operations answered from the fixture. Each recognition or generation call takes the
 * step at the front of its queue, or a ready default if the queue is empty, so a test has to queue
 * a step before it triggers the call it wants to hold open. Calls, usage and tour events collect
 * in the fixture's lists, and the helpers turn the event loop and read the result panel.
 */
#include "ProcessingTestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QTest>

#include "capture-core/DisplaySnapshot.h"
#include "widgets/PanelSelectableTextView.h"
#include "capture/result-panel/ResultPanel.h"
#include "platform/CaptureImageBridge.h"
#include "shell/ShortcutConfiguration.h"

using CaptureCore::Rect;

namespace {

// The image has as many pixels as the display rectangle has units, so coordinates map one to one.
CaptureCore::DisplaySnapshot plainDisplay(const QSize& size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(240, 240, 240));
    return CaptureCore::DisplaySnapshot(
        CaptureImageBridge::toCaptureImage(image), Rect(0, 0, size.width(), size.height()), 1);
}

}  // namespace

ProcessingFixture::ProcessingFixture(QSize displaySize)
{
    settings = AIConfiguration::defaultProfile(AIProvider::hosted);
    settings.language = QStringLiteral("English");
    settings.includeImage = false;

    auto recognize = [this](QImage) -> QCoro::Task<QString> {
        ++recognitionCalls;
        std::shared_ptr<Step<QString>> step;
        if (recognitions.empty()) {
            step = settledStep(QStringLiteral("recognised"));
        } else {
            // A queued step answers exactly one call, in the order of queueing; later calls move
            // on to the next step or to the default.
            step = recognitions.front();
            recognitions.pop_front();
        }
        return awaitStep(step);
    };
    auto generate = [this](AIConfiguration configuration, QString key, ProcessMode mode, QString text,
                        std::optional<QByteArray> image, CaptureSession::ProgressFunction progress,
                        CancellationToken token) -> QCoro::Task<AIResponse> {
        // The whole call is kept before a step is chosen, so a test can use its progress function
        // and token while the answer is pending.
        generateCalls.append({configuration, key, mode, text, image, progress, token});
        std::shared_ptr<Step<AIResponse>> step;
        if (generations.empty()) {
            step = settledStep(AIResponse {QStringLiteral("answer"), QStringLiteral("default"), false, std::nullopt});
        } else {
            step = generations.front();
            generations.pop_front();
        }
        return awaitStep(step);
    };
    auto aiSettings = [this](ProcessMode) -> QCoro::Task<std::pair<AIConfiguration, QString>> {
        ++settingsCalls;
        auto step = std::make_shared<Step<std::pair<AIConfiguration, QString>>>();
        // Set directly, without firing the trigger, because nobody can be waiting on a step that
        // was only just made.
        step->settled = true;
        // Looked up at each call, so a test can set or clear the error between reads; while set,
        // it takes the place of the settings.
        if (settingsError)
            step->error = settingsError;
        else
            step->value = std::pair<AIConfiguration, QString>(settings, QStringLiteral("key"));
        return awaitStep(step);
    };

    std::vector<CaptureCore::DisplaySnapshot> snapshots {plainDisplay(displaySize)};
    session = std::make_unique<CaptureSession>(std::move(snapshots), preferences, CaptureIntent::capture,
        ShortcutConfiguration::standard(), recognize, generate, aiSettings);
    // Both callbacks are attached before start() so that events raised while starting are recorded
    // too.
    session->onUsage = [this](ProductUsageReporter::Counter counter) { usage.append(counter); };
    session->onTourEvent = [this](const CaptureTourEvent& event) { tourEvents.append(event); };
    session->start();
    // Spans 20 to 220 across and 20 to 140 down, so a display smaller than 220 × 140 would not
    // hold it.
    session->selection().set(Rect(20, 20, 200, 120));
}

ProcessingFixture::~ProcessingFixture()
{
    session->finish(false);
    flush();
    // Runs still waiting on a step are woken so that their frames end with the test.
    for (const auto& step : recognitions)
        step->fail(TaskCancelled());
    for (const auto& step : generations)
        step->fail(TaskCancelled());
    flush();
}

// The caller shares the step with the queue and may settle it before or after the session asks for
// it.
std::shared_ptr<Step<QString>> ProcessingFixture::queueRecognition()
{
    auto step = std::make_shared<Step<QString>>();
    recognitions.push_back(step);
    return step;
}

std::shared_ptr<Step<AIResponse>> ProcessingFixture::queueGeneration()
{
    auto step = std::make_shared<Step<AIResponse>>();
    generations.push_back(step);
    return step;
}

// The condition is tested before the clock, so one that already holds succeeds even with a timeout
// of 0, and one that comes true during the last 5 ms wait still counts.
bool ProcessingFixture::waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(5);
    }
    return true;
}

void ProcessingFixture::flush()
{
    // Deferred deletions are sent explicitly because processEvents() alone can leave them pending.
    // Deletions requested by the events handled next wait for another flush.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// Empty both when there is no panel and when the panel shows no text; a test that cares about the
// difference has to check session->result().
QString ProcessingFixture::panelText() const
{
    return session->result() ? session->result()->textView()->toPlainText() : QString();
}

QString ProcessingFixture::panelStatus() const
{
    return session->result() ? session->result()->statusLabel()->toolTip() : QString();
}

// Judged by copyText(), which is empty for text that was shown as not copyable, even though
// panelText() still returns it.
bool ProcessingFixture::panelCopyable() const
{
    return session->result() && !session->result()->copyText().isEmpty();
}

QList<CaptureTourEvent> ProcessingFixture::finishedEvents() const
{
    QList<CaptureTourEvent> finished;
    for (const CaptureTourEvent& event : tourEvents) {
        if (event.kind == CaptureTourEvent::Kind::processingFinished)
            finished.append(event);
    }
    return finished;
}
