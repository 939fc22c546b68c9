// The answer pin window on one offscreen 1000 × 800 screen: its opening frame, the reader's
// place through resizes and streaming, its desktop state, what it reports, its keys and its
// follow-up controls.
#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QEnterEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextCursor>

#include "CardTestSupport.h"
#include "TestSupport.h"
#include "widgets/ActionButton.h"
#include "conversations/cards/AnswerPinTextView.h"
#include "conversations/cards/AnswerPinWindow.h"
#include "conversations/cards/ReadingCardCoordinator.h"
#include "pins/PinResizeOverlay.h"
#include "platform/ScreenCoordinates.h"
#include "shell/LocalizedText.h"
#include "widgets/ConversationComposer.h"
#include "widgets/ConversationIconButton.h"

namespace {

// The viewport is the size of the reading area, not of the window. The opening test below shows
// the window adding 32 points of width and 44 of height, so the default 420 × 360 gives a card of
// 452 × 404.
PinnedConversationContent contentOf(const QString& markdown, QSizeF viewport = QSizeF(420, 360))
{
    return PinnedConversationContent::make(CardTestSupport::answerText(markdown), viewport);
}

ConversationMessage message(ConversationMessageRole role, const QString& text,
    ConversationMessageStatus status = ConversationMessageStatus::complete)
{
    ConversationMessage m;
    m.role = role;
    m.text = text;
    m.status = status;
    return m;
}

// Each call takes a new id, so two calls describe two different conversations even with equal
// messages. A test that means the same conversation must keep the returned value and pass it
// again, because the window loads the draft of a newly shown conversation into its composer.
AIConversation conversationWith(QList<ConversationMessage> messages, const QString& draft = {})
{
    AIConversation conversation = AIConversation::make(QUuid::createUuid(), QStringLiteral("Card"), 0);
    conversation.messages = std::move(messages);
    conversation.draft = draft;
    return conversation;
}

// The defaults describe an idle conversation: nothing is being generated and no status overrides
// what the last message says.
ConversationPanelState stateOf(
    std::optional<AIConversation> conversation, bool generating = false, std::optional<QString> status = std::nullopt)
{
    return ConversationPanelState {std::move(conversation), generating, std::move(status)};
}

// An anchor whose top-left corner is at (x, y) in Qt's coordinates.
CaptureCore::Rect anchorAt(double x, double y, double width = 300, double height = 200)
{
    // The window takes its anchor in the model's coordinates while the tests compare Qt geometry,
    // so the rectangle goes through the current screen mapping.
    return ScreenCoordinates::current().toModel(QRectF(x, y, width, height));
}

// A shown card with its conversation and a count of reported desktop changes. The default text is
// long enough to scroll. The callback holds the fixture's address, so a fixture has to stay where
// it was constructed.
struct CardFixture {
    explicit CardFixture(const QString& markdown = CardTestSupport::paragraphs(40), QSizeF viewport = QSizeF(420, 360))
        : conversation(conversationWith({message(ConversationMessageRole::user, QStringLiteral("Explain")),
            message(ConversationMessageRole::assistant, markdown)}))
        , card(std::make_unique<AnswerPinWindow>(contentOf(markdown, viewport), markdown, true, anchorAt(100, 60)))
    {
        card->update(stateOf(conversation), contentOf(markdown, viewport));
        card->show();
        // Attached after the update and the first showing, so whatever those steps report is not
        // counted. The tests can then compare with 0 or with an exact number of their own changes.
        card->onDesktopStateChanged = [this] { ++reports; };
    }

    QScrollBar* scroller() const { return card->answerView()->verticalScrollBar(); }

    // A maximum of 3000 gives 1507. The place must be clear of the start, and more than 24 points
    // from the end, where streaming would follow the new text instead of holding still; that needs
    // a maximum above about 62.
    void scrollToMiddle() { scroller()->setValue(scroller()->maximum() / 2 + 7); }

    AIConversation conversation;
    std::unique_ptr<AnswerPinWindow> card;
    int reports = 0;
};

}  // namespace

TEST(AnswerPinWindowTest, OpensBesideTheAnchorWithinItsLimits)
{
    struct Case {
        QSizeF viewport;
        QSize size;
        QSize minimum;
    };
    // The limits keep 8 points free on each side. With the whole 1000 × 800 screen available that
    // leaves 984 × 784, so the second case expects a width of 984.
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry().adjusted(8, 8, -8, -8);
    // The first case adds the frame to the viewport: 420 + 32 = 452 and 300 + 44 = 344. The third
    // does the same with 1 × 1 and gets 33 × 45, which is below the usual minimum of 200 × 64, so
    // the minimum shrinks to match.
    for (const Case c : {Case {QSizeF(420, 300), QSize(452, 344), QSize(200, 64)},
             // A tall conversation opens at most 560 high; never wider than the screen.
             Case {QSizeF(4000, 3000), QSize(available.width(), 560), QSize(200, 64)},
             // A tiny viewport: the minimum size is the frame itself.
             Case {QSizeF(1, 1), QSize(33, 45), QSize(33, 45)}}) {
        AnswerPinWindow card(
            contentOf(QStringLiteral("Hello"), c.viewport), QStringLiteral("Hello"), true, anchorAt(100, 60));
        EXPECT_EQ(card.size(), c.size) << c.viewport.width();
        EXPECT_EQ(card.minimumSize(), c.minimum) << c.viewport.width();
        // The top edge level with the anchor's, 24 points right of its left edge.
        EXPECT_EQ(card.geometry().topLeft(), QPoint(124, 60)) << c.viewport.width();
        EXPECT_EQ(card.windowTitle(), localizedText(QStringLiteral("AI 会话贴图")));
        // Construction sizes and places the window but leaves it hidden; the caller has to show
        // it.
        EXPECT_FALSE(card.isVisible());
    }
}

TEST(AnswerPinWindowTest, ResizingKeepsTheFirstVisibleLine)
{
    CardFixture f;
    f.scrollToMiddle();
    // Taken once, before the first resize. The later widths are compared with this place and not
    // with the one before them, so small shifts that add up over several resizes would be noticed.
    const ReadingPosition before = f.card->readingPosition();
    // At character 0 the checks below could pass without the view having kept anything, so the
    // test first makes sure that it really scrolled.
    ASSERT_GT(before.firstVisibleCharacter, 0);
    // Two steps narrower and one wider than the opening width, so the text wraps into more lines
    // and then into fewer.
    for (int width : {300, 240, 620}) {
        f.card->resize(width, f.card->height());
        const ReadingPosition after = f.card->readingPosition();
        // The line holding the character is at the top.
        QTextDocument* document = f.card->answerView()->document();
        const double top = f.scroller()->value();
        // An offset of 0 asks for the top of the line that holds the character. It has to be
        // computed again after each resize, since the same character lies at another height once
        // the text has wrapped anew.
        const double lineTop = ReadingPosition {before.firstVisibleCharacter, 0}.scrollOffset(document);
        EXPECT_NEAR(top, lineTop + std::min(before.firstVisibleLineOffset, 1000.0), 20) << width;
        // The first visible character may move back but not forward. If character 900 started a
        // line before and the new wrapping puts it in the middle of a line starting at 870, the
        // position now reads 870.
        EXPECT_LE(after.firstVisibleCharacter, before.firstVisibleCharacter) << width;
    }
}

TEST(AnswerPinWindowTest, StreamingKeepsTheReadersPlaceOrFollowsTheEnd)
{
    CardFixture f;
    f.scrollToMiddle();
    const ReadingPosition middle = f.card->readingPosition();
    // Read after scrolling to the middle, because that scroll counts as a change by the reader and
    // is reported.
    const int reportsBefore = f.reports;
    QString streamed = CardTestSupport::paragraphs(40);
    for (int step = 0; step < 4; ++step) {
        // The steps add paragraphs 41–43, 44–46, 47–49 and 50–52. Text is only appended, so the
        // character index of the reader's place keeps its meaning, and the width is unchanged,
        // which is why the position must be exactly equal.
        streamed += QStringLiteral("\n\n") + CardTestSupport::paragraphs(3, 41 + step * 3);
        f.card->update(stateOf(f.conversation, true), contentOf(streamed));
        EXPECT_EQ(f.card->readingPosition(), middle) << step;
    }
    // Streaming is not a desktop change.
    EXPECT_EQ(f.reports, reportsBefore);

    // At the end (within 24 points) the view follows the new text.
    f.scroller()->setValue(f.scroller()->maximum() - 10);
    streamed += QStringLiteral("\n\n") + CardTestSupport::paragraphs(4, 80);
    f.card->update(stateOf(f.conversation, true), contentOf(streamed));
    // The maximum has grown with the new text, so this fails if the view merely stays at its old
    // value.
    EXPECT_EQ(f.scroller()->value(), f.scroller()->maximum());

    // With text selected it stays in place.
    QTextCursor cursor(f.card->answerView()->document());
    // The first call sets the anchor and the second moves only the position, which selects
    // characters 5 to 20, 15 in all.
    cursor.setPosition(5);
    cursor.setPosition(20, QTextCursor::KeepAnchor);
    f.card->answerView()->setTextCursor(cursor);
    // Read after the selection is set, so a scroll caused by selecting would not be mistaken for
    // one caused by the update. The view was following the end just before, so it is the selection
    // that now holds it.
    const ReadingPosition atEnd = f.card->readingPosition();
    streamed += QStringLiteral("\n\n") + CardTestSupport::paragraphs(4, 90);
    f.card->update(stateOf(f.conversation, true), contentOf(streamed));
    EXPECT_EQ(f.card->readingPosition(), atEnd);
    EXPECT_EQ(f.card->answerView()->textCursor().selectedText().size(), 15);
}

TEST(AnswerPinWindowTest, DesktopStateRoundTrips)
{
    // The frame is set before scrolling because the width decides the wrapping, and the saved
    // place should belong to the final layout.
    CardFixture f;
    f.card->move(230, 140);
    f.card->resize(380, 300);
    f.scrollToMiddle();
    const QUuid id = f.conversation.id;
    const ConversationPinState saved = f.card->desktopState(id);
    ASSERT_TRUE(saved.isValid());
    EXPECT_EQ(saved.conversationID, id);
    EXPECT_EQ(saved.frame.size(), QSizeF(380, 300));

    // The stored form gives the same state back.
    const std::optional<ConversationPinState> stored = ConversationPinState::fromJson(saved.toJson());
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, saved);

    // The second card has the same text but a conversation id of its own. The same text matters:
    // the reading position is a character index and would point elsewhere in another transcript.
    CardFixture restored;
    restored.card->restoreDesktopState(*stored);
    EXPECT_EQ(restored.card->geometry(), QRect(230, 140, 380, 300));
    // Exact equality is possible because both cards now have the same width and so the same line
    // breaks. The frame has to be in force when the place is restored.
    EXPECT_EQ(restored.card->readingPosition(), f.card->readingPosition());
    EXPECT_FALSE(restored.card->isComposerVisible());
    EXPECT_EQ(restored.card->footerHeight(), 0);
    // Restoring is not a desktop change.
    EXPECT_EQ(restored.reports, 0);

    // An invalid state changes nothing.
    ConversationPinState invalid = saved;
    // The frame's width alone makes this state invalid. Its position and reading place are still
    // good, and the card must not take over even those parts.
    invalid.frame.setWidth(10);
    const QRect before = restored.card->geometry();
    restored.card->restoreDesktopState(invalid);
    EXPECT_EQ(restored.card->geometry(), before);
}

TEST(AnswerPinWindowTest, TheFooterIsLeftOutOfTheDesktopState)
{
    CardFixture f;
    const QRect collapsed = f.card->geometry();
    f.card->followUpButton()->click();
    ASSERT_TRUE(f.card->isComposerVisible());
    // The card grows downwards by its footer; its top edge stays.
    EXPECT_EQ(f.card->geometry().top(), collapsed.top());
    // The footer height is a floating-point number while the window height is a whole one, so it
    // is cut to an integer before the comparison.
    EXPECT_EQ(f.card->height(), collapsed.height() + int(f.card->footerHeight()));
    // A card saved with its composer open stores the collapsed height. Otherwise, with the
    // composer closed on restoring, the card would come back taller by a footer it does not show.
    EXPECT_EQ(f.card->desktopState(f.conversation.id).frame.height(), collapsed.height());
    EXPECT_EQ(f.reports, 0);

    // Near the bottom of the screen it extends upwards instead.
    f.card->followUpButton()->click();
    f.card->move(f.card->x(), 800 - 8 - f.card->height());
    // The move just made is itself a reported change, so the count starts again before the
    // composer opens.
    f.reports = 0;
    f.card->followUpButton()->click();
    // The bottom of a QRect is its top plus its height minus 1, hence the + 1. The lower edge
    // stays at 792, so the footer's height has to come off the top.
    EXPECT_EQ(f.card->geometry().bottom() + 1, 800 - 8);
    EXPECT_EQ(f.reports, 0);
}

TEST(AnswerPinWindowTest, UserChangesAreReported)
{
    CardFixture f;
    f.card->move(f.card->x() + 30, f.card->y());
    EXPECT_EQ(f.reports, 1);
    f.card->resize(f.card->width() - 40, f.card->height());
    // Only a lower bound, because a narrower card wraps its text anew and the scroll bar may
    // change along with the size. The count is read again below so that the scroll can be checked
    // exactly.
    EXPECT_GE(f.reports, 2);
    const int beforeScroll = f.reports;
    f.scroller()->setValue(f.scroller()->value() + 40);
    EXPECT_EQ(f.reports, beforeScroll + 1);
}

TEST(AnswerPinWindowTest, ControlsFollowTheState)
{
    // The open flag is both an instruction to the loop and an expected result. The title is
    // compared even where the button is hidden, while an empty status means that the label is
    // hidden, whatever text it holds.
    struct Case {
        const char* name;
        ConversationPanelState state;
        bool composerOpen;
        bool followUpVisible;
        bool retryVisible;
        QString retryTitle;
        QString status;
        QString sendSymbol;
    };
    ConversationMessage cutOff = message(
        ConversationMessageRole::assistant, QStringLiteral("Half an answer"), ConversationMessageStatus::stopped);
    // Being cut off is a flag beside the message status. Together with the stopped status it gives
    // the button its continue title; the failed answers below get the retry title.
    cutOff.truncated = true;
    ConversationMessage failed = message(
        ConversationMessageRole::assistant, QStringLiteral("Oops"), ConversationMessageStatus::failed);
    failed.error = QStringLiteral("The service is busy");
    // A failed answer with no error text of its own, for which the card has to supply a general
    // sentence.
    const ConversationMessage failedQuietly = message(
        ConversationMessageRole::assistant, QString(), ConversationMessageStatus::failed);
    const ConversationMessage question = message(ConversationMessageRole::user, QStringLiteral("Why?"));
    const QString retry = localizedText(QStringLiteral("重试"));
    const QString resume = localizedText(QStringLiteral("继续回答"));

    // The status line takes the state's own status first, then the message's error, then the
    // general sentence. Opening matters too: a cut-off answer offers its button and status on a
    // collapsed card, while a failed one shows them only once the composer is open.
    const std::vector<Case> cases = {
        {"no conversation", stateOf(std::nullopt), false, false, false, retry, {}, "arrow.up"},
        {"generating", stateOf(conversationWith({question}), true), false, true, false, retry, {}, "stop.fill"},
        {"cut off, collapsed", stateOf(conversationWith({question, cutOff})), false, true, true, resume,
            localizedText(QStringLiteral("已停止")), "arrow.up"},
        {"failed, open", stateOf(conversationWith({question, failed})), true, true, true, retry,
            QStringLiteral("The service is busy"), "arrow.up"},
        {"failed quietly, open", stateOf(conversationWith({question, failedQuietly})), true, true, true, retry,
            localizedText(QStringLiteral("未能完成回答")), "arrow.up"},
        {"status wins", stateOf(conversationWith({question, failed}), false, QStringLiteral("Saving…")), true, true,
            true, retry, QStringLiteral("Saving…"), "arrow.up"},
        {"failed, collapsed", stateOf(conversationWith({question, failed})), false, true, false, retry, {}, "arrow.up"},
    };
    for (const Case& c : cases) {
        AnswerPinWindow card(contentOf(QStringLiteral("Text")), QStringLiteral("Text"), true, anchorAt(100, 60));
        card.update(c.state, contentOf(QStringLiteral("Text")));
        // A child widget counts as visible only when its window is shown, so the checks below
        // would read false for every control without this.
        card.show();
        if (c.composerOpen)
            card.toggleComposer();
        EXPECT_EQ(card.isComposerVisible(), c.composerOpen) << c.name;
        EXPECT_EQ(card.followUpButton()->isVisible(), c.followUpVisible) << c.name;
        EXPECT_EQ(card.retryButton()->isVisible(), c.retryVisible) << c.name;
        EXPECT_EQ(card.retryButton()->text(), c.retryTitle) << c.name;
        EXPECT_EQ(card.statusLabel()->isVisible() ? card.statusLabel()->text() : QString(), c.status) << c.name;
        EXPECT_EQ(card.sendButton()->symbol(), c.sendSymbol) << c.name;
    }
}

TEST(AnswerPinWindowTest, ButtonsAndKeysReachTheCallbacks)
{
    ConversationMessage cutOff = message(
        ConversationMessageRole::assistant, QStringLiteral("Half an answer"), ConversationMessageStatus::stopped);
    cutOff.truncated = true;
    const AIConversation conversation = conversationWith(
        {message(ConversationMessageRole::user, QStringLiteral("Why?")), cutOff});
    AnswerPinWindow card(contentOf(QStringLiteral("Text")), QStringLiteral("Text"), true, anchorAt(100, 60));
    // All callbacks write into one list, so the checks cover their order and any unexpected extra
    // call as well as their arguments.
    QStringList calls;
    card.onContinue = [&calls] { calls << QStringLiteral("continue"); };
    card.onRetry = [&calls] { calls << QStringLiteral("retry"); };
    card.onStop = [&calls] { calls << QStringLiteral("stop"); };
    card.onSend = [&calls](const QString& text) { calls << QStringLiteral("send:") + text; };
    card.onDraftChanged = [&calls](const QString& text) { calls << QStringLiteral("draft:") + text; };
    card.update(stateOf(conversation), contentOf(QStringLiteral("Text")));
    card.show();

    // A cut-off answer continues from the button; Ctrl+R always asks for a new answer.
    card.retryButton()->click();
    // The same answer gives "continue" from the button and "retry" from the key, so the key does
    // not simply press the button.
    QTest::keyClick(&card, Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(calls, (QStringList {"continue", "retry"}));
    calls.clear();

    // White space never sends; a question is sent trimmed, the composer cleared and kept open.
    card.toggleComposer();
    card.composerView()->setPlainText(QStringLiteral("   \n "));
    EXPECT_FALSE(card.sendButton()->isEnabled());
    // Calls the submit step directly, since the disabled button would not reach it. The step has
    // to refuse white space by itself.
    card.submitFollowUp();
    card.composerView()->setPlainText(QStringLiteral("  And then? "));
    EXPECT_TRUE(card.sendButton()->isEnabled());
    card.sendButton()->click();
    // Drafts are reported exactly as typed and only the sent question is trimmed. The empty draft
    // comes before the send, so a receiver that stores drafts has already dropped the old text
    // when the question arrives.
    EXPECT_EQ(calls, (QStringList {"draft:   \n ", "draft:  And then? ", "draft:", "send:And then?"}));
    EXPECT_TRUE(card.composerView()->toPlainText().isEmpty());
    EXPECT_TRUE(card.isComposerVisible());
    calls.clear();

    // While generating the send button stops, Return sends nothing and Ctrl+R does nothing.
    card.update(stateOf(conversation, true), contentOf(QStringLiteral("Text")));
    card.composerView()->setPlainText(QStringLiteral("More"));
    card.composerView()->setFocus();
    QTest::keyClick(card.composerView(), Qt::Key_Return);
    QTest::keyClick(card.composerView(), Qt::Key_R, Qt::ControlModifier);
    // The composer still holds "More", yet the click stops the answer and does not send the text.
    card.sendButton()->click();
    EXPECT_EQ(calls, (QStringList {"draft:More", "stop"}));

    // A newly shown conversation's draft fills the composer without reporting it.
    calls.clear();
    // The helper makes a new id here, and that is what makes the card load the stored draft.
    // Reporting it back would look like typing by the user.
    card.update(stateOf(conversationWith({}, QStringLiteral("typed before"))), contentOf(QStringLiteral("Other")));
    EXPECT_EQ(card.composerView()->toPlainText(), QStringLiteral("typed before"));
    EXPECT_TRUE(calls.isEmpty());
}

// Escape undoes one thing at a time: the selection first, then the open composer. A third press
// finds nothing left to undo and is ignored, so the card stays.
TEST(AnswerPinWindowTest, EscapeDeselectsThenHidesTheComposerAndNeverCloses)
{
    CardFixture f;
    f.card->toggleComposer();
    QTextCursor cursor(f.card->answerView()->document());
    cursor.setPosition(2);
    cursor.setPosition(9, QTextCursor::KeepAnchor);
    f.card->answerView()->setTextCursor(cursor);
    f.card->answerView()->setFocus();
    // The menu title follows the selection: it offers text while some is selected and the picture
    // otherwise.
    EXPECT_EQ(f.card->copyMenuTitle(), localizedText(QStringLiteral("复制文字")));

    QTest::keyClick(f.card->answerView(), Qt::Key_Escape);
    EXPECT_FALSE(f.card->answerView()->textCursor().hasSelection());
    EXPECT_TRUE(f.card->isComposerVisible());
    EXPECT_EQ(f.card->copyMenuTitle(), localizedText(QStringLiteral("复制图片")));

    QTest::keyClick(f.card->answerView(), Qt::Key_Escape);
    EXPECT_FALSE(f.card->isComposerVisible());
    QTest::keyClick(f.card->answerView(), Qt::Key_Escape);
    EXPECT_TRUE(f.card->isVisible());
}

TEST(AnswerPinWindowTest, CopiesTheSelectionOrThePicture)
{
    CardFixture f(QStringLiteral("The area is $\\pi r^2$ exactly."));
    f.card->answerView()->selectAll();
    f.card->copyToGeneralPasteboard();
    // The formula is drawn in the view but copied as its Markdown source, with the dollar signs
    // and the backslash.
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("The area is $\\pi r^2$ exactly."));

    QTextCursor cursor = f.card->answerView()->textCursor();
    // The view hands out a copy of its cursor, so the cleared selection takes effect only when the
    // cursor is set back.
    cursor.clearSelection();
    f.card->answerView()->setTextCursor(cursor);
    // Empties the clipboard so that nothing from the text copy is left for the picture check to
    // find.
    QApplication::clipboard()->clear();
    f.card->answerView()->setFocus();
    QTest::keyClick(f.card->answerView(), Qt::Key_C, Qt::ControlModifier);
    const QImage copied = QImage::fromData(QApplication::clipboard()->mimeData()->data(QStringLiteral("image/png")));
    // The picture has two pixels for each point: a card 452 points wide gives 904 pixels.
    EXPECT_EQ(copied.width(), f.card->width() * 2);
    EXPECT_EQ(f.card->saveFileBaseName(), QStringLiteral("AI Conversation"));
}

TEST(AnswerPinWindowTest, CallbacksReachTheCoordinatorWhileItLives)
{
    // Writes down each call as a word with its argument. It is declared before the owner and the
    // cards, so it outlives them and a late callback still finds it.
    struct Recorder : ReadingCardCoordinator {
        QStringList calls;
        void sendFollowUp(const QUuid&, const QString& text) override { calls << "send " + text; }
        void stopGenerating(const QUuid&) override { calls << "stop"; }
        void retryAnswer(const QUuid&) override { calls << "retry"; }
        void continueAnswer(const QUuid&) override { calls << "continue"; }
        void updateDraft(const QUuid&, const QString& text) override { calls << "draft " + text; }
        void toggleSourcePreview(const QUuid&) override { calls << "source"; }
        void scheduleDesktopStateSave(const QUuid& id) override { calls << "state " + id.toString(); }
        void readingCardDidClose(AnswerPinWindow*, const QUuid&) override { calls << "closed"; }
    } coordinator;
    // A plain object whose lifetime limits the connection. It is separate from the coordinator so
    // that the test can end one and keep the other.
    auto owner = std::make_unique<QObject>();
    CardFixture f;
    const QUuid id = f.conversation.id;
    ReadingCardCoordinator::connect(f.card.get(), id, owner.get(), &coordinator);
    f.card->setSourceButtonVisible(true);
    f.card->sourceButton()->click();
    f.card->move(f.card->x() + 5, f.card->y());
    f.card->close();
    // One move gives one state save, and closing adds only the closing call, with no further save.
    EXPECT_EQ(coordinator.calls, (QStringList {"source", "state " + id.toString(), "closed"}));

    // Once the owner is gone the card's actions do nothing.
    CardFixture other;
    ReadingCardCoordinator::connect(other.card.get(), id, owner.get(), &coordinator);
    // The coordinator is still alive, so the silence that follows comes from the owner's end. The
    // list is cleared before the card acts.
    owner.reset();
    coordinator.calls.clear();
    other.card->move(other.card->x() + 5, other.card->y());
    other.card->close();
    EXPECT_TRUE(coordinator.calls.isEmpty());
}

TEST(AnswerPinWindowTest, PicturesACardWithAFormula)
{
    const QString answer = QStringLiteral(
        "The area of a circle grows with the square of its radius:\n\n$$A = \\pi r^2$$\n\n"
        "So doubling the radius gives **four times** the area, and the circumference $C = 2\\pi r$ only "
        "doubles.");
    const AIConversation conversation = conversationWith(
        {message(ConversationMessageRole::user, QStringLiteral("Explain")),
            message(ConversationMessageRole::assistant, answer)});
    // A viewport of 400 × 190 opens as a card of 432 × 234, before the composer adds its footer.
    AnswerPinWindow card(contentOf(answer, QSizeF(400, 190)), answer, true, anchorAt(60, 60));
    card.update(stateOf(conversation), contentOf(answer, QSizeF(400, 190)));
    card.setSourceButtonVisible(true);
    card.show();
    card.toggleComposer();
    card.composerView()->setPlainText(QStringLiteral("And the volume of a sphere?"));
    // Taken with the composer open and filled, so the picture shows the header, the formulas and
    // the footer together.
    const QImage picture = card.grab().toImage();
    ASSERT_FALSE(picture.isNull());
    const QString path = QDir(TestSupport::binaryDirectory()).filePath(QStringLiteral("reading-card.png"));
    // Only drawing and saving are checked, not the pixels. The file is written to the test's
    // binary directory under a fixed name, for a person to look at.
    EXPECT_TRUE(picture.save(path));
}

TEST(AnswerPinWindowTest, DraggingTheTextMovesTheCardAndAClickDeselects)
{
    CardFixture f;
    QWidget* viewport = f.card->answerView()->viewport();
    QTextCursor cursor(f.card->answerView()->document());
    cursor.setPosition(3);
    cursor.setPosition(12, QTextCursor::KeepAnchor);
    f.card->answerView()->setTextCursor(cursor);
    const QPoint start = f.card->pos();

    // A move event names no button of its own and carries the held one in the button state. The
    // global point is worked out at sending time, so once the card has moved, the same local point
    // gives another global one.
    const auto send = [viewport](QEvent::Type type, QPoint local, Qt::MouseButtons buttons) {
        QMouseEvent event(type, QPointF(local), QPointF(viewport->mapToGlobal(local)),
            type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(viewport, &event);
    };
    send(QEvent::MouseButtonPress, QPoint(40, 40), Qt::LeftButton);
    send(QEvent::MouseMove, QPoint(70, 55), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, QPoint(70, 55), Qt::NoButton);
    EXPECT_EQ(f.card->pos(), start + QPoint(30, 15));
    // A press followed by a drag moves the card and must leave the selection alone, so the view
    // cannot deselect at the press already.
    EXPECT_TRUE(f.card->answerView()->textCursor().hasSelection());

    // Pressed and released on the same point, this is a click and not a drag.
    send(QEvent::MouseButtonPress, QPoint(40, 40), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, QPoint(40, 40), Qt::NoButton);
    EXPECT_FALSE(f.card->answerView()->textCursor().hasSelection());
    // A double click selects a word and never closes the card.
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, QPoint(30, 8));
    EXPECT_FALSE(f.card->answerView()->textCursor().selectedText().isEmpty());
    EXPECT_TRUE(f.card->isVisible());
}

TEST(AnswerPinWindowTest, ShortTextHasNothingToScroll)
{
    CardFixture f(QStringLiteral("Short answer."));
    EXPECT_EQ(f.scroller()->maximum(), 0);
    EXPECT_EQ(f.scroller()->value(), 0);
    EXPECT_EQ(f.card->readingPosition(), (ReadingPosition {0, 0}));
}

TEST(AnswerPinWindowTest, ComposerGrowsToFourLinesThenScrolls)
{
    CardFixture f;
    f.card->toggleComposer();
    EXPECT_EQ(f.card->inputHeight(), AnswerPinWindow::kMinimumInputHeightPoints);
    // Kept to show that the footer grows with the input field and does not squeeze it into a fixed
    // height.
    const double oneLineFooter = f.card->footerHeight();
    f.card->composerView()->setPlainText(QStringLiteral("one\ntwo\nthree"));
    // Three lines must fall strictly between the limits, so the field really follows its content.
    // Eight lines are past the four it can show, and its height stops at the maximum.
    EXPECT_GT(f.card->inputHeight(), AnswerPinWindow::kMinimumInputHeightPoints);
    EXPECT_LT(f.card->inputHeight(), AnswerPinWindow::kMaximumInputHeightPoints);
    EXPECT_GT(f.card->footerHeight(), oneLineFooter);
    f.card->composerView()->setPlainText(QStringLiteral("1\n2\n3\n4\n5\n6\n7\n8"));
    EXPECT_EQ(f.card->inputHeight(), AnswerPinWindow::kMaximumInputHeightPoints);
    // The reading area keeps the height the user chose.
    EXPECT_EQ(f.card->height() - f.card->footerHeight(), f.card->collapsedHeight());
}

TEST(AnswerPinWindowTest, ThePinChromeResizesAtTheEdgesAndClosesFromItsCorner)
{
    CardFixture f;
    PinResizeOverlay* chrome = f.card->chrome();
    ASSERT_NE(chrome, nullptr);
    EXPECT_EQ(chrome->geometry(), f.card->rect());
    const double W = f.card->width();
    const double H = f.card->height();
    // The right edge and the bottom-left corner resize; the text in the middle and the
    // follow-up button in the header keep their clicks.
    EXPECT_EQ(chrome->handle(CaptureCore::Point {W - 2, H / 2}), PinResizeGeometry::Handle::right);
    EXPECT_EQ(chrome->handle(CaptureCore::Point {2, 2}), PinResizeGeometry::Handle::bottomLeft);
    EXPECT_FALSE(chrome->handle(CaptureCore::Point {W / 2, H / 2}));
    // The button's position is mapped into the card's coordinates, which the chrome shares because
    // it covers the whole card.
    const QRect followUp(f.card->followUpButton()->mapTo(f.card.get(), QPoint(0, 0)), f.card->followUpButton()->size());
    EXPECT_FALSE(chrome->handle(CaptureCore::Point {double(followUp.center().x()), H - 1}));

    // The close button shows while the pointer is over the card, and closes it.
    EXPECT_FALSE(chrome->isCloseButtonVisible());
    // There is no real pointer over the offscreen window, so the enter event is sent to the card
    // by hand.
    QEnterEvent enter(QPointF(W / 2, H / 2), QPointF(W / 2, H / 2), QPointF(W / 2, H / 2));
    QApplication::sendEvent(f.card.get(), &enter);
    ASSERT_TRUE(chrome->isCloseButtonVisible());
    EXPECT_FALSE(chrome->closeButton()->geometry().intersects(followUp));
    int closes = 0;
    f.card->onClose = [&closes] { ++closes; };
    QTest::mouseClick(chrome->closeButton(), Qt::LeftButton);
    // The callback has to run exactly once for one click, though the click passes through both the
    // button and the window's closing.
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(f.card->isVisible());
}

// A right click on the text opens the card's menu and no other; the card's chrome names the key
// that closes a card, Ctrl+W (Esc does not close one).
TEST(AnswerPinWindowTest, ARightClickOpensOneMenuAndTheChromeNamesTheClosingKey)
{
    CardFixture f;
    // Menus are top-level windows, so they are counted there and not among the card's children.
    // The class is compared by name, which also counts classes derived from QMenu.
    const auto openMenus = [] {
        int menus = 0;
        for (QWidget* window : QApplication::topLevelWidgets())
            menus += window->isVisible() && window->inherits("QMenu");
        return menus;
    };
    QWidget* text = f.card->answerView()->viewport();
    const QPoint at(40, 40);
    QTest::mousePress(text, Qt::RightButton, Qt::NoModifier, at);
    // The window system follows a right press with a context menu request, as Qt's own
    // window does; the test's press alone does not.
    QContextMenuEvent request(QContextMenuEvent::Mouse, at, text->mapToGlobal(at));
    QApplication::sendEvent(text, &request);
    QTest::mouseRelease(text, Qt::RightButton, Qt::NoModifier, at);
    // Lets a menu that is opened through the event queue appear before the count; a second one
    // would then be seen too.
    QApplication::processEvents();
    EXPECT_EQ(openMenus(), 1);
    // A menu left open would still be a visible top-level window when later tests in this process
    // run.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->inherits("QMenu"))
            window->close();
    }

    const QString closingKey = QStringLiteral("Ctrl+W");
    const QString overlay = f.card->findChild<PinResizeOverlay*>()->accessibleName();
    EXPECT_TRUE(overlay.contains(closingKey)) << overlay.toStdString();
    EXPECT_FALSE(overlay.contains(QStringLiteral("Esc"))) << overlay.toStdString();
    EXPECT_EQ(f.card->closeButton()->accessibleName(), localizedText(QStringLiteral("关闭贴图 · Ctrl+W")));
}
