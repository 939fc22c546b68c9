/*
 * Drives the onboarding windows as real widgets: the spotlight tour, the first launch guide, the
 * coach for practising with a pin, and the closing summary. The windows report back through
 * callbacks such as onExit, onStartTour and onDismiss, and the tests count or record those calls.
 * Two fixtures hold shared state, one for the tour and one for a pin with its coach. Where a
 * result arrives through the event loop, the test runs processEvents before it looks.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "widgets/ActionButton.h"
#include "onboarding/FirstLaunchGuideWindow.h"
#include "onboarding/GuidePracticeHighlightView.h"
#include "onboarding/OnboardingSpotlightTour.h"
#include "onboarding/PinPracticeCoach.h"
#include "onboarding/PinPracticeCoachWindow.h"
#include "onboarding/SpotlightCalloutWindow.h"
#include "onboarding/SpotlightRingWindow.h"
#include "onboarding/TourSummaryWindow.h"
#include "widgets/ContentSizedPanel.h"

namespace {

constexpr AppLanguage kChinese = AppLanguage::simplifiedChinese;

// Gives the tour a fixed desktop of one 1000 by 800 screen, so the expected frames do not depend
// on the machine. Each end of the tour adds its flag to exits, which shows both how often and in
// which way it ended.
struct TourFixture : ::testing::Test {
    TourFixture()
    {
        tour.screenFrames = [] { return QList<QRectF> {{0, 0, 1000, 800}}; };
        // Reads dims at the time of the call, so a test can still change it before it shows a
        // step.
        tour.canDim = [this] { return dims; };
        tour.onExit = [this](bool user) { exits.append(user); };
    }
    bool dims = true;
    QList<bool> exits;
    // Declared last and so destroyed first, while dims and exits, which its callbacks use, still
    // exist.
    OnboardingSpotlightTour tour {kChinese};
};

TEST_F(TourFixture, TargetStepShowsScrimsRingAndCallout)
{
    tour.showStep(TourStep::clickOCR, {400, 300, 30, 26}, 3, 0.32, QStringLiteral("Title"), QStringLiteral("Detail"));
    ASSERT_TRUE(tour.isActive());
    EXPECT_EQ(tour.step(), TourStep::clickOCR);
    // The hole touches no screen edge, so there is one scrim on each of its four sides.
    EXPECT_EQ(tour.shownScrims().size(), 4);
    ASSERT_NE(tour.ringWindow(), nullptr);
    EXPECT_TRUE(tour.ringWindow()->isVisible());
    // The padding of 3 grows the target to 397, 297, 36 by 32, and the ring window reaches 20
    // further on each side: 377, 277, 76 by 72.
    EXPECT_EQ(static_cast<QWidget*>(tour.ringWindow())->geometry(), QRect(377, 277, 76, 72));
    SpotlightCalloutWindow* callout = tour.calloutWindow();
    ASSERT_NE(callout, nullptr);
    EXPECT_EQ(callout->badgeLabel()->text(), QStringLiteral("2 / 4"));
    EXPECT_EQ(callout->titleLabel()->text(), QStringLiteral("Title"));
    // The step was given no button title and no handler, so the button stays hidden.
    EXPECT_FALSE(callout->nextButton()->isVisible());
    // There is room below the target, so the callout sits there and its arrow points up at it.
    EXPECT_TRUE(callout->arrowUp());

    // A retry step shows its button, which runs the handler.
    int nexts = 0;
    tour.showStep(TourStep::clickOCR, {400, 300, 30, 26}, 4, 0.32, QStringLiteral("T"), QStringLiteral("D"),
        QStringLiteral("Next"), [&nexts] { ++nexts; });
    // A later step reuses the callout window, so the pointer fetched above is still the right one
    // for the checks below.
    EXPECT_EQ(tour.calloutWindow(), callout);
    ASSERT_TRUE(callout->nextButton()->isVisible());
    callout->nextButton()->invoke();
    EXPECT_EQ(nexts, 1);
}

TEST_F(TourFixture, WithoutCompositingNoScrimIsShown)
{
    dims = false;
    tour.showStep(TourStep::selectPracticeCard, {100, 100, 400, 140}, 14, 0.32, QStringLiteral("T"), {});
    EXPECT_TRUE(tour.shownScrims().isEmpty());
    // The ring does not depend on dimming, so the target stays marked without scrims.
    EXPECT_TRUE(tour.ringWindow()->isVisible());
    // With 14 of padding on each side the ring goes around 428 by 168, which counts as a large
    // target.
    EXPECT_TRUE(tour.ringWindow()->isLargeTarget());
}

TEST_F(TourFixture, ReadingSpotlightFollowsTheWindowAndShowsTheCalloutOnlyWithATitle)
{
    QWidget panel;
    panel.setGeometry(200, 200, 300, 200);
    panel.show();
    // A normal step comes first so that the ring and callout windows exist; showReading then has
    // something to hide, and the accessors do not return null.
    tour.showStep(TourStep::clickOCR, {400, 300, 30, 26}, 3, 0.32, QStringLiteral("T"), {});
    tour.showReading(TourStep::readingOCR, &panel);
    EXPECT_FALSE(tour.ringWindow()->isVisible());
    EXPECT_FALSE(tour.calloutWindow()->isVisible());
    // The scrims stay during reading, now cut out around the panel instead of the button.
    EXPECT_EQ(tour.shownScrims().size(), 4);

    // The same call with a title brings the callout back, while the reading goes on around the
    // same panel.
    tour.showReading(TourStep::waitingAI, &panel, QStringLiteral("Pin"), QStringLiteral("D"), QStringLiteral("Next"));
    EXPECT_TRUE(tour.calloutWindow()->isVisible());
    EXPECT_EQ(tour.calloutWindow()->badgeLabel()->text(), QStringLiteral("3 / 4"));

    const QRect before = tour.calloutWindow()->geometry();
    panel.move(260, 240);
    QApplication::processEvents();
    QApplication::processEvents();
    // The tour learns of the move through the event loop. The check asks only that the callout has
    // left its old place, not where it went.
    EXPECT_NE(tour.calloutWindow()->geometry(), before);
}

TEST_F(TourFixture, AReadPanelCannotBeMovedUntilTheReadingEnds)
{
    ContentSizedPanel panel(QStringLiteral("Result"), QSizeF(300, 200));
    panel.move(100, 100);
    panel.show();
    // A panel that was fixed from the start would make the checks below meaningless, so the test
    // stops here in that case.
    ASSERT_TRUE(panel.isMovable());
    tour.showReading(TourStep::readingTranslation, &panel);
    EXPECT_FALSE(panel.isMovable());
    // Moving on to a normal step is one way a reading ends, and exit below is the other. Both must
    // give the panel its movability back, or the user would be left with a stuck window.
    tour.showStep(TourStep::clickAI, {400, 300, 30, 26}, 3, 0.32, QStringLiteral("T"), {});
    EXPECT_TRUE(panel.isMovable());
    tour.showReading(TourStep::waitingAI, &panel);
    tour.exit(false);
    EXPECT_TRUE(panel.isMovable());
}

TEST_F(TourFixture, EscEndsTheActiveTourOnceAndPassesOtherwise)
{
    QWidget target;
    target.show();
    // The key goes to a window that does not belong to the tour. While no tour is active, Esc must
    // not report an exit.
    QTest::keyClick(&target, Qt::Key_Escape);
    EXPECT_TRUE(exits.isEmpty());

    tour.showStep(TourStep::drawArrow, {100, 100, 200, 100}, 6, 0.28, QStringLiteral("T"), {});
    // Another key combination leaves the running tour alone.
    QTest::keyClick(&target, Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(exits.isEmpty());
    QTest::keyClick(&target, Qt::Key_Escape);
    // Esc counts as an exit by the user, hence the flag true.
    EXPECT_EQ(exits, QList<bool> {true});
    EXPECT_FALSE(tour.isActive());
    EXPECT_FALSE(tour.step().has_value());
    // After the exit ringWindow returns null again, so callers have to check it before use outside
    // a step.
    EXPECT_EQ(tour.ringWindow(), nullptr);
    // Ending a tour that is already over must not call onExit a second time.
    tour.exit(false);
    EXPECT_EQ(exits.size(), 1);
}

// Builds options in which the permission query succeeds, so the shortcut gate alone decides
// whether the guide is ready.
FirstLaunchGuideWindow::Options guideOptions(bool available)
{
    FirstLaunchGuideWindow::Options options;
    options.captureBinding = ShortcutConfiguration::standard().capture;
    options.shortcutAvailable = available;
    options.language = kChinese;
    options.permissionGranted = [] { return true; };
    return options;
}

TEST(FirstLaunchGuideWindowTest, ReadyGuideShowsThePracticeCardAndStartsTheTour)
{
    FirstLaunchGuideWindow guide(guideOptions(true));
    guide.show();
    EXPECT_TRUE(guide.isPermissionReady());
    EXPECT_TRUE(guide.sample()->isVisible());
    EXPECT_TRUE(guide.sampleHighlight()->isVisible());
    // In the ready state there is no primary button at all, rather than a hidden one, so callers
    // must expect null.
    EXPECT_EQ(guide.primaryButton(), nullptr);
    EXPECT_EQ(guide.shortcutLabel()->text(), ShortcutConfiguration::standard().capture.displayText());
    int starts = 0;
    guide.onStartTour = [&starts] { ++starts; };
    // Passes the request on to onStartTour only when the gates are open; the test for a taken
    // shortcut makes the same call and gets no start.
    guide.startTourIfReady();
    EXPECT_EQ(starts, 1);
    // Only the size is compared, as the position depends on where the window was placed.
    EXPECT_EQ(guide.practiceCardScreenRect().size(), QSizeF(guide.sample()->size()));
}

// What a screen reader finds in the guide, in each of its states, is named: every picture and
// every button (no hidden, nameless one waits for a state that offers an action).
TEST(FirstLaunchGuideWindowTest, EveryPictureAndButtonIsNamed)
{
    for (const bool available : {true, false}) {
        SCOPED_TRACE(available ? "ready" : "shortcut taken");
        FirstLaunchGuideWindow guide(guideOptions(available));
        guide.show();
        QApplication::processEvents();
        for (QAbstractButton* button : guide.findChildren<QAbstractButton*>()) {
            const QAccessibleInterface* interface = QAccessible::queryAccessibleInterface(button);
            EXPECT_FALSE(interface->text(QAccessible::Name).isEmpty()) << button->objectName().toStdString();
            // isVisibleTo asks whether the button would show together with the guide. A button
            // that was created but kept hidden would fail here.
            EXPECT_TRUE(button->isVisibleTo(&guide)) << button->objectName().toStdString();
        }
        for (QLabel* label : guide.findChildren<QLabel*>()) {
            // Labels with text are skipped because Qt already uses the text as their name, and
            // hidden pictures because they are not part of the current state.
            if (label->pixmap().isNull() || !label->isVisibleTo(&guide))
                continue;
            EXPECT_FALSE(QAccessible::queryAccessibleInterface(label)->text(QAccessible::Name).isEmpty());
        }
    }
}

TEST(FirstLaunchGuideWindowTest, TakenShortcutOffersRepairAndNoTour)
{
    FirstLaunchGuideWindow guide(guideOptions(false));
    guide.show();
    int starts = 0;
    int repairs = 0;
    guide.onStartTour = [&starts] { ++starts; };
    guide.onRepairShortcut = [&repairs] { ++repairs; };
    // The handler is set, yet the closed shortcut gate has to keep it from running.
    guide.startTourIfReady();
    EXPECT_EQ(starts, 0);
    ASSERT_NE(guide.primaryButton(), nullptr);
    EXPECT_TRUE(guide.primaryButton()->isVisible());
    EXPECT_EQ(guide.primaryButton()->text(), QStringLiteral("设置快捷键"));
    guide.primaryButton()->click();
    EXPECT_EQ(repairs, 1);
    EXPECT_FALSE(guide.sample()->isVisible());
}

TEST(FirstLaunchGuideWindowTest, FailedVerificationKeepsTheGateClosedAndCloseReportsDismissal)
{
    FirstLaunchGuideWindow::Options options = guideOptions(true);
    // permissionGranted still answers true in these options, so this shows that a failed
    // verification outweighs it.
    options.mustVerifyAccess = true;
    // Finishes at once with false, standing in for a capture attempt that did not work.
    options.verifyAccess = []() -> QCoro::Task<bool> { co_return false; };
    FirstLaunchGuideWindow guide(options);
    guide.show();
    // Lets the verification started by the guide finish; before that the guide could still be in
    // its checking state.
    QApplication::processEvents();
    EXPECT_FALSE(guide.isCheckingPermission());
    EXPECT_FALSE(guide.isPermissionReady());
    ASSERT_NE(guide.primaryButton(), nullptr);
    EXPECT_EQ(guide.primaryButton()->text(), QStringLiteral("重新检查"));
    EXPECT_FALSE(FirstLaunchGuideWindow::openSettings());

    QList<bool> dismissals;
    guide.onDismiss = [&dismissals](bool user) { dismissals.append(user); };
    // Closing the window directly reports a dismissal by the user, exactly once.
    guide.close();
    EXPECT_EQ(dismissals, QList<bool> {true});
}

// Puts a white pin of 200 by 120 on the desktop and starts a coach on it. The two counters tell
// apart the ways the practice can end: completed or paused.
struct CoachFixture : ::testing::Test {
    CoachFixture()
    {
        QImage image(200, 120, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        pin = new PinWindow(image, CaptureCore::Rect(100, 200, 200, 120));
        pin->onClose = [] {};
        pin->orderFront();
        coach = std::make_unique<PinPracticeCoach>(
            pin, kChinese, [this] { ++completions; }, [this] { ++pauses; }, true);
    }
    ~CoachFixture() override
    {
        // The coach goes before the pin it watches. Left to the member destructors, it would still
        // be alive when the pin is deleted in the next line.
        coach.reset();
        delete pin.data();
    }
    // Plays one whole drag: announce the start frame, move the pin, then let the coach compare the
    // two. Each call starts from the pin's current frame, so distances do not add up: 23 followed
    // by 24 counts as 24, not 47.
    void drag(double dx)
    {
        const CaptureCore::Rect start = pin->modelFrame();
        coach->pinDidBeginDrag(pin, start);
        CaptureCore::Rect moved = start;
        moved.origin.x += dx;
        pin->setModelFrame(moved);
        coach->checkDragEnd(false);
    }
    // Turns null if the window is deleted after closing, so the delete in the destructor then does
    // nothing.
    QPointer<PinWindow> pin;
    std::unique_ptr<PinPracticeCoach> coach;
    int completions = 0;
    int pauses = 0;
};

TEST_F(CoachFixture, ADragOfTwentyFourPointsMovesOnAndTheDoubleClickCompletes)
{
    EXPECT_EQ(coach->coachWindow()->caption()->text(), QStringLiteral("拖动移动"));
    EXPECT_FALSE(coach->pinShouldClose(pin));  // a double-click too early keeps the pin
    // One point short of the threshold, so the practice stays in its first phase.
    drag(23);
    EXPECT_EQ(coach->phase(), PinPracticeSteps::Phase::drag);
    drag(24);
    EXPECT_EQ(coach->phase(), PinPracticeSteps::Phase::doubleClick);
    EXPECT_EQ(coach->coachWindow()->caption()->text(), QStringLiteral("双击关闭"));
    // In the second phase the coach agrees to the close. This answer is also what makes the close
    // below count as completion.
    EXPECT_TRUE(coach->pinShouldClose(pin));
    pin->close();
    QApplication::processEvents();
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(pauses, 0);
    EXPECT_FALSE(coach->isActive());
}

// Here the pin closes in the second phase without pinShouldClose having been asked, so the
// practice is paused and not completed, although the drag was long enough.
TEST_F(CoachFixture, ClosingThePinOtherwisePauses)
{
    drag(40);
    pin->close();
    QApplication::processEvents();
    EXPECT_EQ(completions, 0);
    EXPECT_EQ(pauses, 1);
}

TEST(TourSummaryWindowTest, TakenHotKeysReadInUseAndHistoryOffTakesTwoLines)
{
    const ShortcutConfiguration shortcuts = ShortcutConfiguration::standard();
    TourSummaryWindow all(shortcuts, {}, true, kChinese);
    // The rows come in a fixed order: capture, explain, pin, copy and save.
    EXPECT_EQ(all.rowValues(),
        (QStringList {shortcuts.capture.displayText(), shortcuts.explain.displayText(), shortcuts.pin.displayText(),
            QStringLiteral("↩"), QStringLiteral("Ctrl+S")}));
    // Only the actions in the failed list read as in use; the pin shortcut is not in it and keeps
    // its keys.
    TourSummaryWindow taken(shortcuts, {ShortcutAction::capture, ShortcutAction::explain}, false, kChinese);
    EXPECT_EQ(taken.rowValues().mid(0, 3),
        (QStringList {QStringLiteral("已被占用"), QStringLiteral("已被占用"), shortcuts.pin.displayText()}));
    EXPECT_TRUE(taken.historyText()->text().contains(QLatin1Char('\n')));
    // The button follows the history text, which takes two lines when saving is off.
    EXPECT_GE(taken.historyText()->height(), 2 * taken.historyText()->fontMetrics().lineSpacing());
    for (const TourSummaryWindow* window : {&all, &taken}) {
        const QRect text = window->historyText()->geometry();
        EXPECT_EQ(window->historyButton()->y(), text.y() + text.height() + 6);
    }

    int histories = 0;
    int dismissals = 0;
    all.onHistory = [&histories] { ++histories; };
    all.onDismiss = [&dismissals] { ++dismissals; };
    // Runs the handler without a mouse click, and before the window is shown.
    static_cast<ActionButton*>(all.historyButton())->invoke();
    all.show();
    all.close();
    EXPECT_EQ(histories, 1);
    // The one dismissal belongs to the close; using the history button must not add another.
    EXPECT_EQ(dismissals, 1);
}

// The summary lists what the build can do: without an AI service there is no explain
// shortcut and no conversation to pick up, so neither row nor the history section is shown.
TEST(TourSummaryWindowTest, ListsOnlyWhatTheBuildCanDo)
{
    const ShortcutConfiguration shortcuts = ShortcutConfiguration::standard();
    struct Case {
        const char* name;
        bool aiAvailable;
        QStringList names;
        bool history;
    };
    const Case cases[] = {
        {"with an AI service", true,
            {QStringLiteral("Take Screenshot"), QStringLiteral("Screenshot and Explain with AI"),
                QStringLiteral("Pin to desktop"), QStringLiteral("Copy Image"), QStringLiteral("Save Screenshot")},
            true},
        {"without an AI service", false,
            {QStringLiteral("Take Screenshot"), QStringLiteral("Pin to desktop"), QStringLiteral("Copy Image"),
                QStringLiteral("Save Screenshot")},
            false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TourSummaryWindow window(shortcuts, {}, true, AppLanguage::english, TourPlan(c.aiAvailable));
        QStringList names;
        for (const QLabel* label : window.nameLabels())
            names.append(label->text());
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(window.valueLabels().size(), c.names.size());
        EXPECT_EQ(window.historyButton() != nullptr, c.history);
        EXPECT_EQ(window.historyText() != nullptr, c.history);
        QStringList texts;
        for (const QLabel* label : window.findChildren<QLabel*>())
            texts.append(label->text());
        for (const QPushButton* button : window.findChildren<QPushButton*>())
            texts.append(button->text());
        // The search runs both ways: without the service no label or button may mention AI, and
        // with it at least one must, which proves that the search can find the word.
        EXPECT_EQ(texts.filter(QStringLiteral("AI")).isEmpty(), !c.aiAvailable) << texts.join(QStringLiteral(" | ")).toStdString();
        // The window ends a margin below its last control, with no room left for what is left out.
        int bottom = 0;
        // Only direct children count, because their geometry is relative to the window.
        // QRect::bottom is the last row inside the rectangle, so 1 is added: a child at y 10 with
        // height 5 ends at 15.
        for (const QWidget* child : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            bottom = std::max(bottom, child->geometry().bottom() + 1);
        EXPECT_LE(window.height(), bottom + 20);
    }
}

// In every language, with the standard keys or "In use", each row's name fits its label (a
// long one wraps onto another line), keeps clear of the value beside it and of the next row.
TEST(TourSummaryWindowTest, EveryRowsNameFitsBesideItsValueInEveryLanguage)
{
    const ShortcutConfiguration shortcuts = ShortcutConfiguration::standard();
    for (AppLanguage language : AppLanguages::allCases()) {
        // Skipped so that the result does not depend on the language of the machine.
        if (language == AppLanguage::system)
            continue;
        for (const QList<ShortcutAction>& failed :
            {QList<ShortcutAction> {}, QList<ShortcutAction> {ShortcutAction::capture, ShortcutAction::explain}}) {
            const TourSummaryWindow window(shortcuts, failed, true, language);
            // The loop reads both lists with one index, so they must be equally long.
            ASSERT_EQ(window.nameLabels().size(), window.valueLabels().size());
            int previousBottom = 0;
            for (qsizetype i = 0; i < window.nameLabels().size(); ++i) {
                const QLabel* name = window.nameLabels().at(i);
                const QLabel* value = window.valueLabels().at(i);
                SCOPED_TRACE((name->text() + QStringLiteral(" | ") + value->text()).toStdString());
                // Measures the space the name needs when wrapped at the label's width; the 1000
                // only leaves enough height. Wrapping does not split a word, so one that is too
                // long shows up as a width beyond the label's.
                const QRect nameText = name->fontMetrics().boundingRect(
                    QRect(0, 0, name->width(), 1000), Qt::TextWordWrap, name->text());
                EXPECT_LE(nameText.width(), name->width());
                EXPECT_LE(nameText.height(), name->height());
                // The value is measured from the right edge of its label. If that edge is at 392
                // and the text is 60 wide, it starts at 332, and with the gap of 12 the name has
                // to end by 320.
                const int valueTextLeft = value->geometry().right() + 1
                    - value->fontMetrics().horizontalAdvance(value->text());
                EXPECT_LE(name->geometry().left() + nameText.width() + 12, valueTextLeft);
                EXPECT_GE(name->y(), previousBottom);
                previousBottom = name->geometry().bottom() + 1;
            }
        }
    }
}

TEST(TourSummaryWindowTest, RowsSplitTheControlWidthSixtyFiveToThirtyFive)
{
    const TourSummaryWindow window(ShortcutConfiguration::standard(), {}, true, kChinese);
    const auto labels = window.findChildren<QLabel*>();
    // Gives back an empty rectangle when no label has the text, so a missing row fails the checks
    // below.
    const auto named = [&labels](const QString& text) {
        for (QLabel* label : labels) {
            if (label->text() == text)
                return label->geometry();
        }
        return QRect();
    };
    // 368 points of controls from x 24: the name 239.2 wide, the value from 263.2 to the controls' right edge.
    const QRect name = named(QStringLiteral("保存截图"));
    const QRect value = named(QStringLiteral("Ctrl+S"));
    EXPECT_EQ(name.x(), 24);
    EXPECT_EQ(name.width(), 239);
    EXPECT_EQ(value.x(), 263);
    // The right edge is 24 + 368 = 392, which leaves the value 129 whole points for its share of
    // 128.8.
    EXPECT_EQ(value.x() + value.width(), 392);
    EXPECT_EQ(value.y(), name.y());
}

}  // namespace
