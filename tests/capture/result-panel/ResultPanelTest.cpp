/*
 * Drives a ResultPanel and two conversation widgets with synthetic clicks, keys and hover events,
 * and checks sizes, texts, colours and callbacks. The panel's language question is a coroutine: it
 * suspends until the translation button answers it, or until a second question, hiding or
 * destroying the panel cancels it. The tests therefore start the waiting side first, act on the
 * panel while it is suspended, and then let the event loop run before they read the outcome.
 */
#include <QApplication>
#include <QClipboard>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "widgets/PanelSelectableTextView.h"
#include "capture/result-panel/ResultPanel.h"
#include "platform/CancellationToken.h"
#include "widgets/ConversationComposer.h"
#include "widgets/ConversationIconButton.h"

namespace {

// Runs a main-thread task to its end (or its error) while the event loop turns.
template <typename T>
std::optional<T> runTask(QCoro::Task<T> task, std::function<void()> whileWaiting, bool* threw = nullptr)
{
    // Stays empty when the task throws and also when the wait runs out; only a throw sets the flag
    // behind threw.
    std::optional<T> result;
    bool done = false;
    // The coroutine reaches the locals through this lambda's captures, so the lambda is kept in a
    // variable and not called as a temporary that would be gone after the first suspension.
    auto wrapper = [&]() -> QCoro::Task<> {
        try {
            result = co_await std::move(task);
        } catch (...) {
            if (threw)
                *threw = true;
        }
        done = true;
    };
    // The task runs at once up to its first suspension, so whileWaiting finds the question already
    // on the panel.
    auto running = wrapper();
    if (whileWaiting)
        whileWaiting();
    QTest::qWaitFor([&] { return done; }, TestSupport::kPatientWaitMs);
    return result;
}

}  // namespace

TEST(ResultPanelTest, EmptyResultIsTheMinimumSizeAndAQuestionAddsItsRow)
{
    ResultPanel panel([] {});
    panel.update(QString(), QString(), false);
    EXPECT_EQ(panel.size(), QSize(416, 96));

    bool threw = false;
    auto result = runTask<ResultLanguage>(
        panel.chooseTranslationLanguage(QStringLiteral("zh")),
        [&] {
            // The question's one line fits the text row's minimum height.
            EXPECT_EQ(panel.height(), 96 + 42);
            // Seven choices when "zh" is passed, against nine in the next test, where no language
            // is passed.
            EXPECT_EQ(panel.translationChoices().size(), 7);
            EXPECT_FALSE(panel.translationButton()->isEnabled());
            // The picker has one entry ahead of the languages, with which the button stays
            // disabled. Picker index 2 is therefore choice 1, as checked at the end.
            panel.translationPicker()->setCurrentIndex(2);
            EXPECT_TRUE(panel.translationButton()->isEnabled());
            panel.translationButton()->click();
        },
        &threw);
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(threw);
    EXPECT_EQ(*result, panel.translationChoices().at(1));
}

TEST(ResultPanelTest, ASecondQuestionCancelsTheFirstAndHidingCancelsAPendingOne)
{
    ResultPanel panel([] {});
    bool firstThrew = false;
    std::optional<ResultLanguage> first;
    bool firstDone = false;
    auto waiter = [&]() -> QCoro::Task<> {
        try {
            first = co_await panel.chooseTranslationLanguage(std::nullopt);
        } catch (const TaskCancelled&) {
            firstThrew = true;
        }
        firstDone = true;
    };
    auto running = waiter();
    EXPECT_EQ(panel.translationChoices().size(), 9);
    bool secondThrew = false;
    // Asking again is what cancels the first question; orderOut() then cancels the second while it
    // waits. The returned value is ignored because only the throw matters.
    runTask<ResultLanguage>(
        panel.chooseTranslationLanguage(std::nullopt), [&] { panel.orderOut(); }, &secondThrew);
    // Gives the first waiter time to resume and set its flags before they are read.
    QTest::qWait(10);
    EXPECT_TRUE(firstDone);
    EXPECT_TRUE(firstThrew);
    EXPECT_TRUE(secondThrew);
    EXPECT_FALSE(panel.isQuestionPending());
}

TEST(ResultPanelTest, APanelDestroyedDuringItsQuestionCancelsTheWaiterAfterwards)
{
    // Held by pointer so that the panel can be destroyed while its question is still open.
    auto panel = std::make_unique<ResultPanel>([] {});
    bool cancelled = false;
    bool done = false;
    auto waiter = [&]() -> QCoro::Task<> {
        try {
            // The panel is used only to start the question. After the suspension the waiter
            // touches nothing but its own task and the test's flags, since the panel is gone by
            // then.
            auto choosing = panel->chooseTranslationLanguage(std::nullopt);
            co_await choosing;
        } catch (const TaskCancelled&) {
            cancelled = true;
        }
        done = true;
    };
    auto running = waiter();
    ASSERT_TRUE(panel->isQuestionPending());
    panel.reset();
    // Never inside the destruction itself, but once the event loop turns.
    EXPECT_FALSE(done);
    QTest::qWait(10);
    EXPECT_TRUE(done);
    EXPECT_TRUE(cancelled);
}

TEST(ResultPanelTest, StreamingAppendsAndCopyingGivesFeedback)
{
    ResultPanel panel([] {});
    panel.prepareForNewResult();
    panel.update("ab", "status", false);
    panel.update("abc", "status", true);
    EXPECT_EQ(panel.textView()->toPlainText(), "abc");
    // "abd" does not extend "abc", so the shown text has to be replaced; appending would leave a
    // mixture.
    panel.update("abd", "status", true);
    EXPECT_EQ(panel.textView()->toPlainText(), "abd");
    EXPECT_EQ(panel.copyText(), "abd");
    EXPECT_TRUE(panel.copyButton()->isEnabled());

    panel.copyResult();
    EXPECT_EQ(QApplication::clipboard()->text(), "abd");
    EXPECT_EQ(panel.copyButton()->symbol(), "checkmark");
    // The checkmark is temporary; the extra 100 ms lets the timer that restores the symbol fire
    // first.
    QTest::qWait(ResultPanel::kCopyFeedbackMs + 100);
    EXPECT_EQ(panel.copyButton()->symbol(), "doc.on.doc");

    // Progress text is shown but may not be copied, so copyText() is empty and the button goes off
    // again.
    panel.update("progress", "", false);
    EXPECT_TRUE(panel.copyText().isEmpty());
    EXPECT_FALSE(panel.copyButton()->isEnabled());
}

TEST(ResultPanelTest, LongTextScrollsBelowTheCloseButton)
{
    ResultPanel panel([] {});
    QString text;
    for (int i = 0; i < 200; ++i)
        text += QStringLiteral("line %1\n").arg(i);
    panel.update(text, "s", true);
    // 200 lines need far more room than the limit allows, so the height is capped and the rest has
    // to scroll.
    EXPECT_LE(panel.height(), int(ResultPanel::kDefaultHeightLimitPoints));
    EXPECT_EQ(panel.textView()->geometry().top(), 44);
}

TEST(ResultPanelTest, EscapeAndCtrlWCloseThroughTheOwner)
{
    int closes = 0;
    // The panel only calls its owner's callback. This one merely counts and leaves the panel open,
    // so the second shortcut still reaches it and the count is 2.
    ResultPanel panel([&] { ++closes; });
    panel.show();
    QTest::keyClick(&panel, Qt::Key_Escape);
    QTest::keyClick(&panel, Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(closes, 2);
}

TEST(ConversationIconButtonTest, HoverAndToggleLooks)
{
    int pressed = 0;
    ConversationIconButton button("no.such.symbol", "Label", [&] { ++pressed; });
    EXPECT_EQ(button.toolTip(), "Label");
    EXPECT_EQ(button.backgroundColor().alpha(), 0);
    // Sent straight to the button, so the result does not depend on where the real pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&button, &enter);
    // 255 * 0.06 is 15.3, so the hover alpha is 15; the toggled look below rounds 25.5 up to 26.
    EXPECT_EQ(button.backgroundColor().alpha(), qRound(255 * 0.06));
    QApplication::sendEvent(&button, &leave);
    EXPECT_EQ(button.backgroundColor().alpha(), 0);
    button.setToggled(true);
    EXPECT_EQ(button.backgroundColor().alpha(), qRound(255 * 0.1));
    QApplication::sendEvent(&button, &enter);
    QApplication::sendEvent(&button, &leave);
    EXPECT_EQ(button.backgroundColor().alpha(), qRound(255 * 0.1));  // toggled stays after a hover
    button.setToggled(false);
    // Untoggled first, so this checks the plain look: over an image the button keeps a black
    // backdrop of alpha 122 (122.4 rounded) even without hover.
    button.setUsesImageBackdrop(true);
    EXPECT_EQ(button.backgroundColor(), QColor(0, 0, 0, qRound(255 * 0.48)));
    button.click();
    EXPECT_EQ(pressed, 1);
}

TEST(ConversationComposerTest, ReturnSubmitsAndShiftReturnBreaksTheLine)
{
    ConversationComposer composer;
    QTest::keyClick(&composer, Qt::Key_Return);  // no onSubmit: nothing happens, nothing inserted
    EXPECT_TRUE(composer.toPlainText().isEmpty());
    int submits = 0;
    composer.onSubmit = [&] { ++submits; };
    QTest::keyClicks(&composer, "ab");
    QTest::keyClick(&composer, Qt::Key_Return, Qt::ShiftModifier);
    // Key_Enter is the keypad key, and Control does not stop it from submitting. The Shift+Return
    // before it only broke the line, so one submit is counted.
    QTest::keyClick(&composer, Qt::Key_Enter, Qt::ControlModifier);
    EXPECT_EQ(submits, 1);
    // The line break comes from Shift+Return; submitting neither adds to the text nor clears it.
    EXPECT_EQ(composer.toPlainText(), "ab\n");
}
