/*
 * Guides the user through moving one pin and then closing it, acting as both the pin's interaction
 * observer and an event filter on it. A drag start is recorded and a timer polls the button; the
 * release comes back through the observer as pinDidEndDrag(), and a long enough move switches the
 * phase from drag to double-click. pinShouldClose() refuses until then. Once the pin is gone or
 * hidden, a queued pinWillClose() picks a callback, detaches the coach with stop() and then calls
 * it.
 */
#include "onboarding/PinPracticeCoach.h"

#include <QApplication>
#include <QEvent>
#include <QScreen>
#include <QTimer>

#include "onboarding/PinPracticeCoachWindow.h"
#include "platform/WindowLevel.h"

namespace {

constexpr int kDragTickMs = 50;
constexpr qint64 kDragDeadlineMs = 30'000;
constexpr int kNoScreenOutset = 100;

QRectF toRectF(const CaptureCore::Rect& rect)
{
    return QRectF(rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
}

}  // namespace

PinPracticeCoach::PinPracticeCoach(PinWindow* pin, AppLanguage language, std::function<void()> onComplete,
    std::function<void()> onPause, bool bringToFront)
    : m_pin(pin)
    , m_pinObject(pin)
    , m_language(language)
    , m_onComplete(std::move(onComplete))
    , m_onPause(std::move(onPause))
    , m_window(std::make_unique<PinPracticeCoachWindow>(language))
{
    if (pin) {
        pin->practiceInteractionObserver = this;
        pin->installEventFilter(this);
    }
    m_window->configure(m_phase);
    positionCoachWindow();
    // positionCoachWindow() raises a coach that is already visible and no other, so it is brought
    // forward explicitly here, once the pin has been raised.
    if (bringToFront && m_active && m_pin) {
        m_pin->orderFront();
        WindowLevel::makeKey(m_pin);
        positionCoachWindow();
        WindowLevel::orderFront(m_window.get());
    }
}

PinPracticeCoach::~PinPracticeCoach()
{
    m_onComplete = nullptr;
    m_onPause = nullptr;
    stop();
}

void PinPracticeCoach::positionCoachWindow()
{
    if (!m_active || !m_pin)
        return;
    const QRectF pinFrame(m_pin->frameGeometry());
    QRectF bounds;
    if (const QScreen* screen = m_pin->screen())
        bounds = QRectF(screen->availableGeometry());
    else if (const QScreen* primary = QGuiApplication::primaryScreen())
        bounds = QRectF(primary->availableGeometry());
    else
        bounds = pinFrame.adjusted(-kNoScreenOutset, -kNoScreenOutset, kNoScreenOutset, kNoScreenOutset);
    m_window->setGeometry(PinPracticeSteps::coachFrame(pinFrame, bounds, QSizeF(m_window->size())).toRect());
    if (m_window->isVisible())
        WindowLevel::orderFront(m_window.get());
}

// A second call does nothing. No callback runs from here, so a caller that wants one copies it
// first, as pinWillClose() does. m_window is null afterwards, which is why the methods using it
// test m_active first.
void PinPracticeCoach::stop()
{
    if (!m_active)
        return;
    m_active = false;
    resetDragTracking();
    if (m_pin) {
        if (m_pin->practiceInteractionObserver == this)
            m_pin->practiceInteractionObserver = nullptr;
        m_pin->removeEventFilter(this);
    }
    if (m_window) {
        m_window->hide();
        m_window.release()->deleteLater();
    }
    m_onComplete = nullptr;
    m_onPause = nullptr;
    m_pin = nullptr;
}

void PinPracticeCoach::pinDidBeginDrag(PinWindow* pin, const CaptureCore::Rect& frame)
{
    if (!m_active || !m_pin || pin != m_pin || m_phase != PinPracticeSteps::Phase::drag)
        return;
    // The earlier drag's release has not been seen by a tick yet, so that drag is judged first; if
    // it counted, the phase has moved on and the new one is not tracked.
    if (m_dragStart) {
        checkDragEnd(false);
        if (m_phase != PinPracticeSteps::Phase::drag)
            return;
    }
    resetDragTracking();
    m_dragStart = frame;
    m_dragClock.start();
    m_dragTimer = new QTimer(this);
    m_dragTimer->setInterval(kDragTickMs);
    connect(m_dragTimer, &QTimer::timeout, this,
        [this] { checkDragEnd(mouseDown ? mouseDown() : bool(QGuiApplication::mouseButtons() & Qt::LeftButton)); });
    m_dragTimer->start();
}

void PinPracticeCoach::checkDragEnd(bool buttonDown)
{
    if (!m_active || !m_pin || !m_dragStart)
        return;
    // Tested before the button: a release first seen at 30,000 ms or later is dropped unjudged,
    // and the user has to drag again.
    if (m_dragClock.elapsed() >= kDragDeadlineMs) {
        resetDragTracking();
        return;
    }
    if (buttonDown)
        return;
    const CaptureCore::Rect start = *m_dragStart;
    resetDragTracking();
    if (m_pin->practiceInteractionObserver)
        m_pin->practiceInteractionObserver->pinDidEndDrag(m_pin, start);
}

// `frame` is where the drag began; the end is the pin's modelFrame() at this moment. A move that
// does not count leaves the phase at drag.
void PinPracticeCoach::pinDidEndDrag(PinWindow* pin, const CaptureCore::Rect& frame)
{
    if (!m_active || !m_pin || pin != m_pin || m_phase != PinPracticeSteps::Phase::drag)
        return;
    if (!PinPracticeSteps::isPracticeMove(toRectF(frame), toRectF(m_pin->modelFrame())))
        return;
    resetDragTracking();
    m_phase = PinPracticeSteps::Phase::doubleClick;
    m_window->configure(m_phase);
    positionCoachWindow();
}

bool PinPracticeCoach::pinShouldClose(PinWindow* pin)
{
    if (!m_active || !m_pin || pin != m_pin)
        return true;
    // A double-click can arrive before the next 50 ms tick. Judging the drag as released here lets
    // a finished move count, so this same close can be accepted below.
    if (m_dragStart)
        checkDragEnd(false);
    if (m_phase == PinPracticeSteps::Phase::doubleClick) {
        m_doubleClickConfirmed = true;
        return true;
    }
    m_window->configure(m_phase);
    return false;
}

void PinPracticeCoach::resetDragTracking()
{
    if (m_dragTimer) {
        // This may run inside the timer's own timeout, through checkDragEnd(), so the deletion is
        // deferred.
        m_dragTimer->stop();
        m_dragTimer->deleteLater();
        m_dragTimer = nullptr;
    }
    m_dragStart.reset();
}

void PinPracticeCoach::pinWillClose()
{
    if (!m_active)
        return;
    // Copied before stop() clears both. No member is touched after the call, so the callback may
    // destroy the coach.
    const std::function<void()> chosen = m_phase == PinPracticeSteps::Phase::doubleClick && m_doubleClickConfirmed
        ? m_onComplete
        : m_onPause;
    stop();
    if (chosen)
        chosen();
}

bool PinPracticeCoach::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_pinObject.data()) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
            positionCoachWindow();
            break;
        case QEvent::Hide:
        case QEvent::Close:
            if (event->type() == QEvent::Hide || event->isAccepted()) {
                // Judged once the event has run: a refused close leaves the pin open.
                const QPointer<PinPracticeCoach> self(this);
                const QPointer<PinWindow> pin(m_pin);
                // Close and Hide can both queue this; the second run finds m_active false. A pin
                // visible again by then counts as open.
                QMetaObject::invokeMethod(
                    this,
                    [self, pin] {
                        if (self && (!pin || !pin->isVisible()))
                            self->pinWillClose();
                    },
                    Qt::QueuedConnection);
            }
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}
