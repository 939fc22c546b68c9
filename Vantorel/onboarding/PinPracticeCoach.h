#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QRectF>

#include "onboarding/PinPracticeSteps.h"
#include "pins/PinPracticeInteractionObserver.h"
#include "pins/PinWindow.h"
#include "shell/AppLanguage.h"

class PinPracticeCoachWindow;
class QTimer;

// Teaches the practised pin after the tour: move it by dragging, then close it with a
// double-click. Completes when the pin closes by that double-click; any other close pauses.
class PinPracticeCoach : public QObject, public PinPracticeInteractionObserver {
    Q_OBJECT
public:
    PinPracticeCoach(PinWindow* pin, AppLanguage language, std::function<void()> onComplete,
        std::function<void()> onPause, bool bringToFront);
    ~PinPracticeCoach() override;

    bool isActive() const { return m_active; }
    PinPracticeSteps::Phase phase() const { return m_phase; }
    PinWindow* pin() const { return m_pin.data(); }
    PinPracticeCoachWindow* coachWindow() const { return m_window.get(); }

    void positionCoachWindow();
    void stop();

    // Whether the primary button is down; empty: the application's mouse state. For tests.
    std::function<bool()> mouseDown;

    // PinPracticeInteractionObserver
    void pinDidBeginDrag(PinWindow* pin, const CaptureCore::Rect& frame) override;
    bool pinShouldClose(PinWindow* pin) override;
    void pinDidEndDrag(PinWindow* pin, const CaptureCore::Rect& frame) override;

    // Judges a tracked drag now (the drag timer's tick).
    void checkDragEnd(bool buttonDown);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void resetDragTracking();
    void pinWillClose();

    QPointer<PinWindow> m_pin;
    // The same pin as the object its events come from: a pin being destroyed still sends its
    // hide, when it is no longer a PinWindow to compare as one.
    QPointer<QObject> m_pinObject;
    AppLanguage m_language;
    std::function<void()> m_onComplete;
    std::function<void()> m_onPause;
    PinPracticeSteps::Phase m_phase = PinPracticeSteps::Phase::drag;
    bool m_active = true;
    bool m_doubleClickConfirmed = false;
    std::unique_ptr<PinPracticeCoachWindow> m_window;
    std::optional<CaptureCore::Rect> m_dragStart;
    QElapsedTimer m_dragClock;
    QTimer* m_dragTimer = nullptr;
};
