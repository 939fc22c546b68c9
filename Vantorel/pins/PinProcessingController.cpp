/*
 * Turns a toolbar action on a pin into a processing run whose text appears in a result panel
 * beside that pin. process() first calls cancel(), then either hands the image to onExplain or
 * shows the panel, pairs it with the pin and starts a ProcessingRun. The run's callbacks reach the
 * controller through a guarded pointer, and the request identifier tells the current run from a
 * replaced one. An event filter on the pin ties its closing and moving to the run and the panel.
 */
#include "pins/PinProcessingController.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>

#include "widgets/PanelSelectableTextView.h"
#include "capture/processing/ResultPanelSink.h"
#include "capture/result-panel/ProcessModeLabels.h"
#include "capture/result-panel/ResultPanel.h"
#include "widgets/window-snap/PairedWindowSnapController.h"
#include "pins/PinToolbar.h"
#include "pins/PinWindow.h"
#include "platform/ScreenCoordinates.h"
#include "platform/WindowLevel.h"
#include "shell/LocalizedText.h"
#include "widgets/ConversationIconButton.h"

namespace {

// Without any screen the panel is placed within this margin around the pin.
constexpr double kNoScreenMarginPoints = 400;

}  // namespace

PinProcessingController::PinProcessingController(ProcessingRun::Operations operations, QObject* parent)
    : QObject(parent)
    , m_operations(std::move(operations))
{ }

PinProcessingController::~PinProcessingController()
{
    if (m_requestTask)
        m_requestTask->cancel();
    stopObservingPin();
    // A QPointer owns nothing, so the panel is deleted here; if no run ever made one, this deletes
    // null, which does nothing.
    delete m_panel.data();
}

ResultPanel* PinProcessingController::existingPanel() const
{
    // Null until panel() has made one, so asking here does not create a window.
    return m_panel.data();
}

ResultPanel* PinProcessingController::panel()
{
    if (!m_panel) {
        const QPointer<PinProcessingController> controller(this);
        m_panel = new ResultPanel([controller] {
            if (controller)
                controller->cancel();
        });
        // Beside pins, at their level.
        WindowLevel::apply(m_panel, WindowLevel::kFloating);
    }
    return m_panel;
}

void PinProcessingController::process(ProcessMode mode, PinWindow* pin)
{
    // This also gives the action a fresh request identifier. With a null pin the call amounts to a
    // plain cancel().
    cancel();
    if (!pin)
        return;
    m_sourcePin = pin;

    if (mode == ProcessMode::explain) {
        // The owner pairs its explanation with `sourcePin`, which is set by now.
        if (onExplain)
            onExplain(pin->image(), pin->modelFrame(), pin->originalSize());
        return;
    }

    if (onTextProcessing)
        onTextProcessing();
    // The callback may have called cancel() or destroyed the pin; either leaves m_sourcePin null,
    // and the action ends here.
    if (!m_sourcePin)
        return;
    m_observedPin = pin;
    pin->installEventFilter(this);
    // A copy, because the next cancel() replaces m_requestID, and that difference marks this run
    // as stale.
    const QUuid requestID = m_requestID;
    m_isProcessing = true;

    ResultPanel* resultPanel = panel();
    resultPanel->prepareForNewResult();
    const QString title = localizedText(ProcessModeLabels::titleSource(mode));
    const QString copyLabel = localizedText(ProcessModeLabels::copyLabelSource(mode));
    resultPanel->setPresentation(title, localizedText(ProcessModeLabels::resultNameSource(mode)), copyLabel);
    resultPanel->update(
        localizedText(QStringLiteral("正在识别贴图中的文字…")), localizedText(QStringLiteral("本机提取文字")), false);
    presentResultPanel();
    WindowLevel::makeKey(resultPanel);
    resultPanel->orderFront();
    m_sourcePairing = std::make_unique<PairedWindowSnapController>(pin, resultPanel);

    const CancellationToken token;
    m_requestTask = token;
    ProcessingRun run(m_operations, std::make_shared<ResultPanelSink>(resultPanel), token);
    run.texts = ProcessingRun::Texts::pin();
    // The run's callbacks may come after the controller is gone, so they hold a QPointer and not a
    // bare this.
    const QPointer<PinProcessingController> controller(this);
    run.isWanted = [controller, requestID] { return controller && controller->m_requestID == requestID; };
    run.onUsage = [controller](ProductUsageReporter::Counter counter) {
        if (controller && controller->onUsage)
            controller->onUsage(counter);
    };
    run.onSignInRequired = [controller] {
        if (controller && controller->onSignInRequired)
            controller->onSignInRequired();
    };
    run.onFinished = [controller, requestID](bool) {
        if (controller)
            controller->finish(requestID);
    };
    ProcessingRun::start(std::move(run), mode, pin->image());
}

void PinProcessingController::presentResultPanel()
{
    PinWindow* pin = m_sourcePin;
    if (!pin || !m_panel)
        return;
    const ScreenCoordinates coordinates = ScreenCoordinates::current();
    const CaptureCore::Rect frame = pin->modelFrame();
    // A negative inset grows the frame: a pin of 300 by 200 gives an area of 1100 by 1000. The
    // pin's own screen replaces it, or else the primary one.
    CaptureCore::Rect screen = frame.insetBy(-kNoScreenMarginPoints, -kNoScreenMarginPoints);
    if (QScreen* pinScreen = pin->screen())
        screen = coordinates.visibleFrame(pinScreen);
    else if (QScreen* primary = QGuiApplication::primaryScreen())
        screen = coordinates.visibleFrame(primary);
    PinToolbar* toolbar = pin->pinToolbar();
    const CaptureCore::Rect toolbarFrame = toolbar && toolbar->isVisible()
        ? coordinates.toModel(QRectF(toolbar->frameGeometry()))
        : frame;
    m_panel->present(frame, screen, toolbarFrame);
}

void PinProcessingController::finish(const QUuid& requestID)
{
    // A replaced run may still finish late and must not clear the state of its successor. After a
    // normal finish the panel, the pairing and the event filter stay, so the result keeps
    // following the pin.
    if (requestID != m_requestID)
        return;
    m_isProcessing = false;
    m_requestTask.reset();
}

void PinProcessingController::cancel()
{
    m_sourcePairing.reset();
    // Replaced before the token is cancelled, so that a callback set off by the cancelling already
    // finds its run stale.
    m_requestID = QUuid::createUuid();
    if (m_requestTask)
        m_requestTask->cancel();
    m_requestTask.reset();
    m_isProcessing = false;
    stopObservingPin();
    m_sourcePin = nullptr;
    if (m_panel)
        m_panel->orderOut();
}

void PinProcessingController::stopObservingPin()
{
    if (m_observedPin)
        m_observedPin->removeEventFilter(this);
    m_observedPin = nullptr;
}

bool PinProcessingController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_observedPin) {
        switch (event->type()) {
        case QEvent::Close:
            // The pin is going: so is its result.
            cancel();
            break;
        case QEvent::Move:
        case QEvent::Resize:
            // From now on the pairing, not the pin's first frame, keeps the panel beside it.
            if (m_panel)
                m_panel->clearInitialPlacement();
            break;
        default:
            break;
        }
    }
    // The event goes on to the pin, which still closes, moves or resizes as usual.
    return QObject::eventFilter(watched, event);
}
