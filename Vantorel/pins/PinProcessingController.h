#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QUuid>

#include "capture-core/Geometry.h"
#include "capture-core/ProcessMode.h"
#include "capture/processing/ProcessingRun.h"
#include "platform/CancellationToken.h"
#include "usage/ProductUsageReporter.h"

class PairedWindowSnapController;
class PinWindow;
class ResultPanel;

// Runs a pin's toolbar actions on the pinned image: OCR and translation through the same
// processing run as a capture, into one result panel kept beside the pin (and snapped to it
// while dragged); explain is handed to the owner. Only one run exists at a time: a new action,
// closing the result panel or the source pin, or the owner's cancel() ends it, and every step of
// a run that is no longer the controller's current one (its request identifier replaced) shows,
// counts and reports nothing. Main thread only.
class PinProcessingController : public QObject {
    Q_OBJECT
public:
    // The run's work; a pin's AI requests are always translations.
    explicit PinProcessingController(ProcessingRun::Operations operations, QObject* parent = nullptr);
    ~PinProcessingController() override;

    // Explain: the pin's image, its frame (global points, y up) and its original size.
    std::function<void(const QImage&, const CaptureCore::Rect&, const CaptureCore::Size&)> onExplain;
    // An OCR or translate run starts.
    std::function<void()> onTextProcessing;
    std::function<void(ProductUsageReporter::Counter)> onUsage;
    // A translation ended because the hosted service needs a signed-in account.
    std::function<void()> onSignInRequired;

    // Starts `mode` on `pin`, cancelling whatever ran before.
    void process(ProcessMode mode, PinWindow* pin);
    // Stops whatever runs and hides the result panel.
    void cancel();

    // The pin of the latest action.
    PinWindow* sourcePin() const { return m_sourcePin.data(); }
    PairedWindowSnapController* sourcePairing() const { return m_sourcePairing.get(); }
    const QUuid& requestID() const { return m_requestID; }
    bool isProcessing() const { return m_isProcessing; }
    // The one result panel of all pin runs, made on first use.
    ResultPanel* panel();
    ResultPanel* existingPanel() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void presentResultPanel();
    void finish(const QUuid& requestID);
    void stopObservingPin();

    const ProcessingRun::Operations m_operations;
    QPointer<PinWindow> m_sourcePin;
    std::unique_ptr<PairedWindowSnapController> m_sourcePairing;
    QUuid m_requestID = QUuid::createUuid();
    std::optional<CancellationToken> m_requestTask;
    bool m_isProcessing = false;
    QPointer<ResultPanel> m_panel;
    // Compared only: a pin being destroyed still passes its last events through the filter.
    QPointer<QObject> m_observedPin;
};
