#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QRectF>

#include "onboarding/TourPlan.h"
#include "onboarding/TourStep.h"
#include "shell/AppLanguage.h"

class SpotlightCalloutWindow;
class SpotlightRingWindow;
class SpotlightScrimWindow;
class QWidget;

// The spotlight tour's presenter: dims the screens around one target, rings it and shows the
// callout beside it, or spotlights a whole window while the user reads a result. It holds no
// step logic; the application delegate says what to show. Esc or Ctrl+W ends the tour.
class OnboardingSpotlightTour : public QObject {
    Q_OBJECT
public:
    // `plan`: the steps this build walks, which the badges count.
    explicit OnboardingSpotlightTour(AppLanguage language, TourPlan plan = TourPlan(), QObject* parent = nullptr);
    ~OnboardingSpotlightTour() override;

    // Called once when an active tour ends; true when the user ended it.
    std::function<void(bool userInitiated)> onExit;

    std::optional<TourStep> step() const { return m_step; }
    bool isActive() const { return m_active; }
    AppLanguage language() const { return m_language; }
    const TourPlan& plan() const { return m_plan; }
    SpotlightRingWindow* ringWindow() const { return m_ring.get(); }
    SpotlightCalloutWindow* calloutWindow() const { return m_callout.get(); }
    // The dim pieces now shown.
    QList<QRectF> shownScrims() const;
    QWidget* readingWindow() const { return m_readingWindow.data(); }

    // Texts are shown as given (already looked up); an empty button title shows no button. The
    // callout is placed beside the hole and `keepClear` together (controls the step talks
    // about), so that it covers neither.
    void showStep(TourStep step, const QRectF& target, double margin, double scrimAlpha, const QString& title,
        const QString& detail, const QString& nextTitle = {}, std::function<void()> onNext = {},
        const QRectF& keepClear = {});
    // Spotlights `window` while the user reads it; an empty title shows no callout.
    void showReading(TourStep step, QWidget* window, const QString& title = {}, const QString& detail = {},
        const QString& nextTitle = {}, std::function<void()> onNext = {});
    // Moves the step on without changing what is shown.
    void setStep(TourStep step) { m_step = step; }
    void exit(bool userInitiated);

    // The screens' frames; empty: the application's screens. For tests.
    std::function<QList<QRectF>()> screenFrames;
    // Whether the scrims may be shown (translucency needs a compositing manager); empty: asks
    // the desktop.
    std::function<bool()> canDim;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QList<QRectF> screens() const;
    void clearReading();
    void installEscapeMonitor();
    void removeEscapeMonitor();
    void showScrims(const QRectF& hole, const QRectF& screen, double alpha);
    void showRing(const QRectF& hole);
    SpotlightCalloutWindow& callout();
    void showCallout(TourStep step, const QString& title, const QString& detail, const QString& button,
        std::function<void()> onNext, const QRectF& target, const QRectF& screen);
    void showReadingSpotlight();

    AppLanguage m_language;
    TourPlan m_plan;
    std::optional<TourStep> m_step;
    bool m_active = false;
    bool m_escapeMonitor = false;
    std::vector<std::unique_ptr<SpotlightScrimWindow>> m_scrims;
    std::unique_ptr<SpotlightRingWindow> m_ring;
    std::unique_ptr<SpotlightCalloutWindow> m_callout;
    QPointer<QWidget> m_readingWindow;
    std::function<void()> m_readingNext;
    QString m_readingTitle;
    QString m_readingDetail;
    QString m_readingButton;
};
