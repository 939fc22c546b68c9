/*
 * Guides the user through tour steps by dimming the screens around a hole and placing a callout
 * beside it. showStep spotlights a fixed rectangle with a ring, while showReading follows a window
 * and redraws when that window moves or resizes. Both go through the same scrims and callout, and
 * both first drop the previous reading window. An application-wide event filter watches for the
 * key that ends the tour, and exit takes everything down and reports once.
 */
#include "onboarding/OnboardingSpotlightTour.h"

#include <QApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QWidget>

#include "onboarding/SpotlightCalloutWindow.h"
#include "onboarding/SpotlightGeometry.h"
#include "onboarding/SpotlightRingWindow.h"
#include "onboarding/SpotlightScrimWindow.h"
#include "onboarding/TourEventRules.h"
#include "platform/DesktopCompositor.h"
#include "platform/WindowLevel.h"
#include "widgets/ContentSizedPanel.h"

OnboardingSpotlightTour::OnboardingSpotlightTour(AppLanguage language, TourPlan plan, QObject* parent)
    : QObject(parent)
    , m_language(language)
    , m_plan(plan)
{ }

OnboardingSpotlightTour::~OnboardingSpotlightTour()
{
    // Destroying the tour does not count as an exit, so the handler is dropped. The reading window
    // still becomes movable again and the event filter is removed.
    onExit = nullptr;
    clearReading();
    removeEscapeMonitor();
}

QList<QRectF> OnboardingSpotlightTour::screens() const
{
    if (screenFrames)
        return screenFrames();
    QList<QRectF> frames;
    for (const QScreen* screen : QGuiApplication::screens())
        frames.append(QRectF(screen->geometry()));
    return frames;
}

QList<QRectF> OnboardingSpotlightTour::shownScrims() const
{
    QList<QRectF> shown;
    for (const auto& scrim : m_scrims) {
        if (scrim->isVisible())
            shown.append(QRectF(scrim->geometry()));
    }
    return shown;
}

void OnboardingSpotlightTour::showStep(TourStep step, const QRectF& target, double margin, double scrimAlpha,
    const QString& title, const QString& detail, const QString& nextTitle, std::function<void()> onNext,
    const QRectF& keepClear)
{
    // This also defuses a queued reading refresh: it finds no window and returns, instead of
    // drawing over the new step.
    clearReading();
    m_step = step;
    m_active = true;
    installEscapeMonitor();
    // A target at (200, 300) sized 100 by 40 with a margin of 8 gives a hole at (192, 292) sized
    // 116 by 56.
    const QRectF hole = target.adjusted(-margin, -margin, margin, margin);
    const QRectF screen = SpotlightGeometry::screenFrame(hole, screens());
    showScrims(hole, screen, scrimAlpha);
    showRing(hole);
    // keepClear only pushes the callout away. The hole and the ring keep to the target.
    const QRectF beside = keepClear.isEmpty() ? hole : hole.united(keepClear);
    showCallout(step, title, detail, nextTitle, std::move(onNext), beside, screen);
}

void OnboardingSpotlightTour::showReading(TourStep step, QWidget* window, const QString& title, const QString& detail,
    const QString& nextTitle, std::function<void()> onNext)
{
    clearReading();
    m_step = step;
    m_active = true;
    installEscapeMonitor();
    m_readingWindow = window;
    m_readingTitle = title;
    m_readingDetail = detail;
    m_readingButton = nextTitle;
    m_readingNext = std::move(onNext);
    if (window) {
        window->installEventFilter(this);
        // The hole stays where the user reads.
        if (auto* panel = qobject_cast<ContentSizedPanel*>(window))
            panel->setMovable(false);
    }
    // The texts and the handler are stored above because this call runs again, without arguments,
    // after each move or resize of the window.
    showReadingSpotlight();
}

void OnboardingSpotlightTour::showReadingSpotlight()
{
    if (!m_readingWindow)
        return;
    const QRectF frame(m_readingWindow->frameGeometry());
    const QRectF screen = SpotlightGeometry::screenFrame(frame, screens());
    showScrims(frame, screen, TourSteps::kReadingDim);
    if (m_ring)
        m_ring->hide();
    // A reading step without a title dims around the window but has no callout, so one left from
    // an earlier step is hidden.
    if (m_readingTitle.isEmpty()) {
        if (m_callout)
            m_callout->hide();
        return;
    }
    // m_readingNext is passed as a copy, since later refreshes need it again.
    showCallout(m_step.value_or(TourStep::readingOCR), m_readingTitle, m_readingDetail, m_readingButton, m_readingNext,
        frame, screen);
}

void OnboardingSpotlightTour::clearReading()
{
    if (m_readingWindow) {
        m_readingWindow->removeEventFilter(this);
        if (auto* panel = qobject_cast<ContentSizedPanel*>(m_readingWindow.data()))
            panel->setMovable(true);
    }
    m_readingWindow = nullptr;
    m_readingNext = nullptr;
}

void OnboardingSpotlightTour::installEscapeMonitor()
{
    // The flag keeps the filter to one installation, however many steps are shown.
    if (m_escapeMonitor || !qApp)
        return;
    qApp->installEventFilter(this);
    m_escapeMonitor = true;
}

void OnboardingSpotlightTour::removeEscapeMonitor()
{
    if (m_escapeMonitor && qApp)
        qApp->removeEventFilter(this);
    m_escapeMonitor = false;
}

bool OnboardingSpotlightTour::eventFilter(QObject* watched, QEvent* event)
{
    // The filter sits on the application, so the key works whichever of its windows has the focus.
    // Returning true keeps that key press from reaching the widget.
    if (event->type() == QEvent::KeyPress && m_active) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (TourEventRules::endsTour(m_active, key->key(), key->modifiers())) {
            exit(true);
            return true;
        }
    }
    if (watched == m_readingWindow.data() && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
        const QPointer<OnboardingSpotlightTour> self(this);
        // The refresh is queued so that it runs after the window has handled its own move or
        // resize. The guarded pointer covers a tour destroyed in between.
        QMetaObject::invokeMethod(
            this,
            [self] {
                if (self)
                    self->showReadingSpotlight();
            },
            Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

void OnboardingSpotlightTour::showScrims(const QRectF& hole, const QRectF& screen, double alpha)
{
    QList<QRectF> frames = screens();
    if (frames.isEmpty())
        frames.append(screen);
    const bool dims = canDim ? canDim() : DesktopCompositor::isActive();
    // Without compositing a translucent window would be painted opaque: the screens stay bright.
    const QList<QRectF> pieces = dims ? SpotlightGeometry::dimPieces(hole, frames) : QList<QRectF> {};
    const QPointer<OnboardingSpotlightTour> self(this);
    // Scrim windows are kept and reused: the list grows to the largest number of pieces needed so
    // far. With 8 windows and 4 pieces, indexes 4 to 7 are hidden below, and without dimming all
    // of them are.
    while (m_scrims.size() < size_t(pieces.size())) {
        auto scrim = std::make_unique<SpotlightScrimWindow>();
        scrim->onBlockedClick = [self] {
            if (self && self->m_ring)
                self->m_ring->pulseAttention();
        };
        m_scrims.push_back(std::move(scrim));
    }
    for (size_t i = 0; i < m_scrims.size(); ++i) {
        SpotlightScrimWindow* scrim = m_scrims[i].get();
        if (i >= size_t(pieces.size()) || !SpotlightGeometry::isShownPiece(pieces[qsizetype(i)])) {
            scrim->hide();
            continue;
        }
        // Rounding outwards leaves no bright gap at fractional edges: a piece from x 10.4 to 20.2
        // covers 10 to 21.
        scrim->setGeometry(pieces[qsizetype(i)].toAlignedRect());
        scrim->setScrimAlpha(alpha);
        WindowLevel::orderFront(scrim);
    }
}

void OnboardingSpotlightTour::showRing(const QRectF& hole)
{
    if (!m_ring)
        m_ring = std::make_unique<SpotlightRingWindow>();
    m_ring->place(hole);
}

SpotlightCalloutWindow& OnboardingSpotlightTour::callout()
{
    if (!m_callout)
        m_callout = std::make_unique<SpotlightCalloutWindow>(m_language);
    return *m_callout;
}

void OnboardingSpotlightTour::showCallout(TourStep step, const QString& title, const QString& detail,
    const QString& button, std::function<void()> onNext, const QRectF& target, const QRectF& screen)
{
    SpotlightCalloutWindow& window = callout();
    window.onNextHandler = std::move(onNext);
    window.setBadge(m_plan.badgeText(step));
    window.setTexts(title, detail);
    window.setButtonTitle(button);
    // Placed after the badge, texts and button are set, so the position is worked out for the
    // content of this step.
    window.position(target, screen);
    WindowLevel::orderFront(&window);
}

void OnboardingSpotlightTour::exit(bool userInitiated)
{
    clearReading();
    removeEscapeMonitor();
    // Remembered before the state is reset, so a second call to exit finds the tour inactive and
    // does not report again.
    const bool wasActive = m_active;
    m_step.reset();
    m_active = false;
    // The scrims are only hidden and stay available for another step, while the ring and the
    // callout are given up and created anew on demand.
    for (const auto& scrim : m_scrims)
        scrim->hide();
    if (m_ring) {
        m_ring->hide();
        m_ring.reset();
    }
    if (m_callout) {
        m_callout->hide();
        m_callout->onNextHandler = nullptr;
        // The button that ran this exit may still be on the stack: release the window later.
        m_callout.release()->deleteLater();
    }
    if (wasActive && onExit) {
        // A local copy keeps the handler alive even if it replaces onExit or destroys the tour. It
        // runs last, when no member is needed any more.
        const std::function<void(bool)> handler = onExit;
        handler(userInitiated);
    }
}
