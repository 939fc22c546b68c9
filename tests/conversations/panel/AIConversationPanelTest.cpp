/*
 * Drives the conversation panel from outside: a test builds a state, hands it to apply, then reads
 * the widgets or triggers a button, key or method and counts the callbacks that come back. The
 * panel reports sending, stopping, retrying, pinning and closing through those callbacks, so the
 * tests stand in for its owner. Conversation and message ids matter throughout, because they
 * decide whether a new state continues what is shown or replaces it. The last two tests cover the
 * history popover, on its own and opened from the panel.
 */
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include <gtest/gtest.h>

#include "ConversationTestSupport.h"
#include "TestSupport.h"
#include "widgets/ActionButton.h"
#include "conversations/panel/AIConversationPanel.h"
#include "conversations/panel/ConversationHistoryPopover.h"
#include "platform/UserDefaults.h"
#include "shell/LocalizedText.h"
#include "shell/ShortcutSettingsStore.h"
#include "widgets/ConversationComposer.h"
#include "widgets/ConversationIconButton.h"

namespace {

// Expected texts go through the same lookup as the panel's, so the comparisons don't depend on the
// language the tests run in.
QString text(const char* source)
{
    return localizedText(QString::fromUtf8(source));
}

// The id is left as ConversationMessage sets it; a test that needs one answer to grow over several
// states assigns the same id itself.
ConversationMessage message(ConversationMessageRole role, const QString& text,
    ConversationMessageStatus status = ConversationMessageStatus::complete)
{
    ConversationMessage m;
    m.role = role;
    m.text = text;
    m.status = status;
    return m;
}

// The fixed default id makes successive states count as the same conversation. Pass another id to
// switch conversations, as the draft test does.
ConversationPanelState stateWith(const QList<ConversationMessage>& messages, bool generating = false,
    std::optional<QString> status = std::nullopt,
    QUuid id = QUuid::fromString(QStringLiteral("{11111111-2222-3333-4444-555555555555}")))
{
    AIConversation conversation = AIConversation::make(id, QStringLiteral("A capture"), 100);
    conversation.messages = messages;
    return {conversation, generating, std::move(status)};
}

// Sent straight to the widget, so neither focus nor a visible window is needed, and the handlers
// have run when this returns.
void press(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QKeyEvent event(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(target, &event);
}

}  // namespace

TEST(AIConversationPanelTest, TheEmptyPanelInvitesACaptureAndOffersNothingToDo)
{
    // No state is applied here: these are the values the panel has from its construction.
    AIConversationPanel panel;
    EXPECT_EQ(panel.transcriptView()->toPlainText(), text("还没有 AI 会话\n截图后选择 AI 解释，即可在这里继续提问。"));
    EXPECT_TRUE(panel.statusLabel()->isHidden());
    EXPECT_TRUE(panel.composerView()->isReadOnly());
    EXPECT_FALSE(panel.copyButton()->isEnabled());
    EXPECT_FALSE(panel.pinButton()->isEnabled());
    EXPECT_FALSE(panel.sendButton()->isEnabled());
}

TEST(AIConversationPanelTest, TheStatusLineAndRetryRowFollowTheLastAnswer)
{
    // It has the same stopped status as the plain stopped case below; the truncated flag is what
    // turns the retry title into the one for continuing, and the error becomes the status line.
    ConversationMessage truncated = message(
        ConversationMessageRole::assistant, QStringLiteral("Cut"), ConversationMessageStatus::stopped);
    truncated.truncated = true;
    truncated.error = text("回答未完成，可继续生成。");
    struct Case {
        const char* name;
        ConversationPanelState state;
        QString transcript;  // empty: the answer's own text
        QString status;
        bool retry;
        QString retryTitle;
    };
    // A status moves with the answer's text: while a generating answer is empty it stands in the
    // transcript and the status line stays hidden, so it never shows twice. A failed or stopped
    // answer keeps its partial text and gets the status line and the retry row. Neither of those
    // two cases sets an error, so the fixed texts are expected.
    const Case cases[] = {
        {"an empty generating answer shows the status in the transcript",
            stateWith({message(ConversationMessageRole::assistant, QString(), ConversationMessageStatus::generating)},
                true, QStringLiteral("Waiting")),
            QStringLiteral("Waiting"), QString(), false, QString()},
        {"without a status the transcript says it prepares",
            stateWith(
                {message(ConversationMessageRole::assistant, QString(), ConversationMessageStatus::generating)}, true),
            text("正在准备回答…"), QString(), false, QString()},
        {"a failed answer with text falls back to a fixed text",
            stateWith({message(
                ConversationMessageRole::assistant, QStringLiteral("Part"), ConversationMessageStatus::failed)}),
            QStringLiteral("Part"), text("未能完成回答"), true, text("重试")},
        {"a stopped answer",
            stateWith({message(
                ConversationMessageRole::assistant, QStringLiteral("Part"), ConversationMessageStatus::stopped)}),
            QStringLiteral("Part"), text("已停止"), true, text("重试")},
        {"a truncated answer continues", stateWith({truncated}), QStringLiteral("Cut"),
            text("回答未完成，可继续生成。"), true, text("继续回答")},
        {"a complete answer", stateWith({message(ConversationMessageRole::assistant, QStringLiteral("Fine"))}),
            QStringLiteral("Fine"), QString(), false, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh panel for each case, so that no label or row left from the previous state can
        // satisfy the checks.
        AIConversationPanel panel;
        panel.apply(c.state);
        EXPECT_EQ(panel.transcriptView()->toPlainText(), c.transcript);
        EXPECT_EQ(panel.statusLabel()->text(), c.status);
        EXPECT_EQ(panel.statusLabel()->isHidden(), c.status.isEmpty());
        EXPECT_EQ(panel.isShowingRetry(), c.retry);
        // The title is compared just where the row shows; for the other cases retryTitle is a
        // filler.
        if (c.retry)
            EXPECT_EQ(panel.retryButton()->text(), c.retryTitle);
    }
}

TEST(AIConversationPanelTest, TheRetryButtonContinuesOnlyWhatCanContinue)
{
    ConversationMessage truncated = message(
        ConversationMessageRole::assistant, QStringLiteral("Cut"), ConversationMessageStatus::stopped);
    truncated.truncated = true;
    AIConversationPanel panel;
    int retries = 0;
    int continues = 0;
    panel.onRetry = [&] { ++retries; };
    panel.onContinue = [&] { ++continues; };
    panel.apply(stateWith({truncated}));
    // The same button serves both callbacks, chosen by the last answer. This press must not count
    // as a retry either: the total of 2 further down leaves room for the button and the key alone.
    panel.retryButton()->invoke();
    EXPECT_EQ(continues, 1);
    panel.apply(stateWith(
        {message(ConversationMessageRole::assistant, QStringLiteral("x"), ConversationMessageStatus::failed)}));
    panel.retryButton()->invoke();
    // Ctrl+R typed in the composer takes the same path as the button, which brings the count from
    // 1 to 2.
    press(panel.composerView(), Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(retries, 2);
    // Nothing while generating.
    panel.apply(stateWith(
        {message(ConversationMessageRole::assistant, QString(), ConversationMessageStatus::generating)}, true));
    // Called directly, past the button, to show that retry itself refuses while an answer is being
    // generated.
    panel.retry();
    EXPECT_EQ(retries, 2);
}

TEST(AIConversationPanelTest, SubmittingSendsTheTrimmedQuestionAndClearsTheDraft)
{
    AIConversationPanel panel;
    QStringList sent;
    QStringList drafts;
    panel.onSend = [&](const QString& question) { sent.append(question); };
    panel.onDraftChanged = [&](const QString& draft) { drafts.append(draft); };
    panel.apply(stateWith({message(ConversationMessageRole::assistant, QStringLiteral("Answer"))}));
    EXPECT_FALSE(panel.sendButton()->isEnabled());
    panel.composerView()->setPlainText(QStringLiteral("  \n "));
    EXPECT_FALSE(panel.sendButton()->isEnabled());
    // Also called past the disabled button: submit has its own check and sends nothing for a draft
    // of blanks and line breaks.
    panel.submit();
    EXPECT_TRUE(sent.isEmpty());
    panel.composerView()->setPlainText(QStringLiteral("  Why?\n"));
    EXPECT_TRUE(panel.sendButton()->isEnabled());
    // With no answer being generated this sends. The question goes out without its surrounding
    // whitespace, and emptying the composer is reported as a draft change to an empty text, so the
    // owner does not keep the sent question as a draft.
    panel.sendOrStop();
    EXPECT_EQ(sent, QStringList {QStringLiteral("Why?")});
    EXPECT_EQ(drafts.last(), QString());
    EXPECT_TRUE(panel.composerView()->toPlainText().isEmpty());

    // While generating the send button stops.
    int stops = 0;
    panel.onStop = [&] { ++stops; };
    panel.apply(stateWith(
        {message(ConversationMessageRole::assistant, QString(), ConversationMessageStatus::generating)}, true));
    // The composer is empty at this point, which would disable the button for sending; while
    // generating it is enabled all the same, because it now stops the answer.
    EXPECT_TRUE(panel.sendButton()->isEnabled());
    EXPECT_EQ(panel.sendButton()->symbol(), QStringLiteral("stop.fill"));
    panel.sendOrStop();
    EXPECT_EQ(stops, 1);
}

TEST(AIConversationPanelTest, ReapplyingKeepsTheComposerAndAnotherConversationBringsItsDraft)
{
    AIConversationPanel panel;
    int draftChanges = 0;
    panel.onDraftChanged = [&](const QString&) { ++draftChanges; };
    ConversationPanelState first = stateWith({message(ConversationMessageRole::assistant, QStringLiteral("A"))});
    panel.apply(first);
    panel.composerView()->setPlainText(QStringLiteral("typing"));
    // Remembered instead of assumed to be 1, so the test doesn't depend on how often setPlainText
    // reports.
    const int typed = draftChanges;
    // The state carries no draft of its own, yet the typed text has to survive: a streaming answer
    // applies a state for each piece, and each would otherwise wipe what the user is typing.
    panel.apply(first);
    EXPECT_EQ(panel.composerView()->toPlainText(), QStringLiteral("typing"));
    // A new id makes this another conversation, so its saved draft replaces the typed text.
    ConversationPanelState other = stateWith({}, false, std::nullopt, QUuid::createUuid());
    other.conversation->draft = QStringLiteral("saved draft");
    panel.apply(other);
    EXPECT_EQ(panel.composerView()->toPlainText(), QStringLiteral("saved draft"));
    // Loading a saved draft is not an edit. If it were reported, the owner would be told to store
    // a text it has just supplied.
    EXPECT_EQ(draftChanges, typed);
}

TEST(AIConversationPanelTest, CopyGivesTheAnswersMarkdownAndShowsFeedback)
{
    AIConversationPanel panel;
    // A table and a formula, whose rendering differs from their source, so copying the rendered
    // text instead of the Markdown would fail the comparison.
    const QString markdown = QStringLiteral("| a | b |\n|---|---|\n| 1 | 2 |\n\nSo $x^2$ it is.");
    panel.apply(stateWith({message(ConversationMessageRole::user, QStringLiteral("Q")),
        message(ConversationMessageRole::assistant, markdown)}));
    ASSERT_TRUE(panel.copyButton()->isEnabled());
    panel.copyAnswer();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), markdown);
    EXPECT_EQ(panel.copyButton()->symbol(), QStringLiteral("checkmark"));
    // The checkmark goes back by itself after a while, so the test polls for the usual symbol up
    // to the time limit.
    EXPECT_TRUE(ConversationTest::waitFor(
        [&] { return panel.copyButton()->symbol() == QStringLiteral("doc.on.doc"); }, TestSupport::kPatientWaitMs));
}

TEST(AIConversationPanelTest, CopyingFromTheTranscriptGivesTheFormulasSourcesBack)
{
    AIConversationPanel panel;
    const QString answer = QStringLiteral("So $x^2$ it is:\n\n$$\\frac{a}{b}$$\n\nDone.");
    panel.apply(stateWith({message(ConversationMessageRole::user, QStringLiteral("Q")),
        message(ConversationMessageRole::assistant, answer)}));
    QTextEdit* view = panel.transcriptView();
    // The formulas are images in the transcript, not their sources.
    EXPECT_FALSE(view->toPlainText().contains(u'$'));
    // U+FFFC is the character Qt puts in a document's text for an embedded object: one for the
    // inline formula and one for the display formula.
    EXPECT_EQ(view->toPlainText().count(QChar(0xFFFC)), 2);

    struct Case {
        const char* name;
        QString from;  // the selection starts before this text (empty: everything is selected)
        QString copied;
    };
    // The copy is rendered text with the formulas' sources put back, not the answer's Markdown:
    // paragraphs inside the answer are one line break apart, the question and the answer two. The
    // second selection starts after $x^2$, so just the display formula's source returns.
    const Case cases[] = {
        {"everything", QString(), QStringLiteral("Q\n\nSo $x^2$ it is:\n$$\\frac{a}{b}$$\nDone.")},
        {"from inside the answer", QStringLiteral(" it is"), QStringLiteral(" it is:\n$$\\frac{a}{b}$$\nDone.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTextCursor cursor(view->document());
        // An index in the plain text serves as a cursor position because each formula takes one
        // character in both. Left alone, a new cursor stands at the start, which selects
        // everything.
        if (!c.from.isEmpty())
            cursor.setPosition(view->toPlainText().indexOf(c.from));
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        view->setTextCursor(cursor);
        view->copy();
        EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), c.copied.toStdString());
    }
}

TEST(AIConversationPanelTest, StreamingRendersAreCoalescedAndTheEndIsShownAtOnce)
{
    AIConversationPanel panel;
    // One id for all the steps, so they are read as a single growing answer and not as new
    // messages.
    const QUuid answerID = QUuid::createUuid();
    auto streaming = [&](const QString& text, bool generating) {
        ConversationMessage answer = message(ConversationMessageRole::assistant, text,
            generating ? ConversationMessageStatus::generating : ConversationMessageStatus::complete);
        answer.id = answerID;
        return stateWith({answer}, generating);
    };
    // The first text appears at once; it is the updates following it that are held back and drawn
    // together.
    panel.apply(streaming(QStringLiteral("A"), true));
    EXPECT_EQ(panel.transcriptView()->toPlainText(), QStringLiteral("A"));
    panel.apply(streaming(QStringLiteral("AB"), true));
    panel.apply(streaming(QStringLiteral("ABC"), true));
    EXPECT_TRUE(panel.hasPendingRender());
    // The pending render needs the event loop to run. When it comes it shows the newest text, so
    // "AB" is passed over.
    EXPECT_TRUE(ConversationTest::waitFor([&] { return !panel.hasPendingRender(); }, TestSupport::kPatientWaitMs));
    EXPECT_EQ(panel.transcriptView()->toPlainText(), QStringLiteral("ABC"));
    panel.apply(streaming(QStringLiteral("ABCD"), true));
    // The end of the answer is drawn inside apply and leaves nothing pending, though "ABCD" was
    // applied just before and no event loop ran in between. A render left over could otherwise
    // come after the final one.
    panel.apply(streaming(QStringLiteral("ABCDE"), false));
    EXPECT_FALSE(panel.hasPendingRender());
    EXPECT_EQ(panel.transcriptView()->toPlainText(), QStringLiteral("ABCDE"));
}

TEST(AIConversationPanelTest, AReaderAtTheEndFollowsTheAnswerAndOneWhoScrolledUpStays)
{
    AIConversationPanel panel;
    // The panel is shown so that the transcript is laid out at a real size and its scroll bar gets
    // a range.
    panel.show(CaptureCore::Rect(100, 100, 100, 100));
    const QUuid answerID = QUuid::createUuid();
    QString text;
    auto apply = [&](const QString& body) {
        ConversationMessage answer = message(ConversationMessageRole::assistant, body);
        answer.id = answerID;
        panel.apply(stateWith({answer}));
    };
    for (int i = 0; i < 80; ++i)
        text += QStringLiteral("Line %1 of a long answer.\n\n").arg(i);
    apply(text);
    QScrollBar* bar = panel.transcriptScrollView()->verticalScrollBar();
    // With nothing to scroll, value and maximum would both be 0 and the check for following the
    // end would pass without proving anything.
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(bar->maximum());
    apply(text + QStringLiteral("More at the end.\n\nAnd more."));
    EXPECT_EQ(bar->value(), bar->maximum());
    // Away from the end, the position has to stay at 40 while the text below it grows.
    bar->setValue(40);
    apply(text + QStringLiteral("More at the end.\n\nAnd more.\n\nAnd still more."));
    EXPECT_EQ(bar->value(), 40);
}

TEST(AIConversationPanelTest, EscapeAndCloseReportTheCloseAndCloseTheHistoryFirst)
{
    AIConversationPanel panel;
    int closes = 0;
    panel.onClosePanel = [&] { ++closes; };
    panel.apply(stateWith({message(ConversationMessageRole::assistant, QStringLiteral("A"))}));
    panel.show(std::nullopt);
    panel.showHistory({});
    ASSERT_TRUE(panel.historyPopover());
    // The revision must differ once the popover has closed, so a value taken while it was open can
    // be told from the current one.
    const QUuid revision = panel.historyRevision();
    // Escape acts on one layer at a time: this press closes the history and reports nothing, the
    // next one reports the close of the panel.
    press(panel.composerView(), Qt::Key_Escape);
    EXPECT_FALSE(panel.historyPopover());
    EXPECT_NE(panel.historyRevision(), revision);
    EXPECT_EQ(closes, 0);
    press(panel.composerView(), Qt::Key_Escape);
    EXPECT_EQ(closes, 1);
}

TEST(AIConversationPanelTest, PracticeLockAndSuggestion)
{
    AIConversationPanel panel;
    panel.apply(stateWith({message(ConversationMessageRole::assistant, QStringLiteral("A"))}));
    panel.setPracticeInteractionLocked(true);
    EXPECT_FALSE(panel.historyButton()->isEnabled());
    EXPECT_FALSE(panel.closeButton()->isEnabled());
    EXPECT_FALSE(panel.pinButton()->isEnabled());
    // Unlocking gives the pin button back because there is an answer to pin; without one it stays
    // disabled, as in the empty panel.
    panel.setPracticeInteractionLocked(false);
    EXPECT_TRUE(panel.historyButton()->isEnabled());
    EXPECT_TRUE(panel.pinButton()->isEnabled());

    QStringList sent;
    panel.onSend = [&](const QString& question) { sent.append(question); };
    panel.setPracticeQuestion(QStringLiteral("Which day?"));
    EXPECT_FALSE(panel.suggestionButton()->isHidden());
    EXPECT_FALSE(panel.practiceHint()->isHidden());
    // Typing a question of one's own hides the suggestion, while the hint stays for as long as the
    // practice question is set.
    panel.composerView()->setPlainText(QStringLiteral("x"));
    EXPECT_TRUE(panel.suggestionButton()->isHidden());
    EXPECT_FALSE(panel.practiceHint()->isHidden());
    panel.composerView()->clear();
    // The suggestion goes out through onSend like a typed question, and sending it uses up the
    // practice question.
    panel.suggestionButton()->invoke();
    EXPECT_EQ(sent, QStringList {QStringLiteral("Which day?")});
    EXPECT_FALSE(panel.practiceQuestion());
}

// The pin key is the one bound in the shortcut settings, read at each press, and the pin
// button's tooltip names it; the practice lock and a missing answer leave the key alone.
TEST(AIConversationPanelTest, ThePinKeyFollowsTheBoundPinShortcut)
{
    // The store is shared by the whole process, so the binding saved below would reach other tests
    // if it were not removed at the end.
    ShortcutSettingsStore& store = ShortcutSettingsStore::shared();
    AIConversationPanel panel;
    QStringList pinned;
    panel.onPinAnswer = [&](const ConversationMessage& answer) { pinned.append(answer.text); };
    panel.apply(stateWith({message(ConversationMessageRole::assistant, QStringLiteral("A"))}));
    EXPECT_EQ(panel.pinButton()->toolTip(), localizedText(QStringLiteral("钉在桌面 · %@"), {QStringLiteral("Ctrl+T")}));
    press(panel.composerView(), Qt::Key_T, Qt::ControlModifier);
    EXPECT_EQ(pinned, QStringList {QStringLiteral("A")});

    ShortcutConfiguration rebound = ShortcutConfiguration::standard();
    const QKeyEvent ctrlAltP(QEvent::KeyPress, Qt::Key_P, Qt::ControlModifier | Qt::AltModifier);
    rebound.pin = *ShortcutBinding::fromKeyEvent(ctrlAltP);
    // The panel isn't told of the change. The old key has to fall silent and the new one work
    // without another apply, which shows that the binding is looked up at the press.
    store.save(rebound);
    pinned.clear();
    press(panel.composerView(), Qt::Key_T, Qt::ControlModifier);
    EXPECT_TRUE(pinned.isEmpty());
    press(panel.composerView(), Qt::Key_P, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(pinned, QStringList {QStringLiteral("A")});
    // The state is applied again before the tooltip is compared; the key needed no such step.
    panel.apply(stateWith({message(ConversationMessageRole::assistant, QStringLiteral("A"))}));
    EXPECT_EQ(
        panel.pinButton()->toolTip(), localizedText(QStringLiteral("钉在桌面 · %@"), {rebound.pin.displayText()}));
    // Guards the comparison above, which would also hold if displayText left out the key on both
    // sides.
    EXPECT_TRUE(panel.pinButton()->toolTip().contains(QStringLiteral("P")));

    pinned.clear();
    // Two presses that must do nothing: the first under the lock with an answer present, the
    // second unlocked but with no messages.
    panel.setPracticeInteractionLocked(true);
    press(panel.composerView(), Qt::Key_P, Qt::ControlModifier | Qt::AltModifier);
    panel.setPracticeInteractionLocked(false);
    panel.apply(stateWith({}));
    press(panel.composerView(), Qt::Key_P, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_TRUE(pinned.isEmpty());
    // Puts the standard binding back for later tests. The checks above are EXPECTs, which carry on
    // after a failure, so this line is still reached; an ASSERT among them could skip it.
    store.defaults().remove(store.storageKey());
}

TEST(ConversationHistoryPopoverTest, HeightOrderAndTitles)
{
    struct Case {
        int items;
        int height;
    };
    // The height has a floor and a ceiling: an empty list is as high as one item, and from 6 items
    // on it stays at 460.
    const Case cases[] = {{0, 142}, {1, 142}, {6, 460}, {20, 460}};
    for (const Case& c : cases)
        EXPECT_EQ(ConversationHistoryPopover::heightFor(c.items), c.height) << c.items;

    // b comes first with the larger number, 20. a and c tie at 10 and keep the order they were
    // given in; c's true flag does not move it up, and its empty title gets the fallback text.
    ConversationSummary a {QUuid::createUuid(), QStringLiteral("a"), 0, 10, false, {}};
    ConversationSummary b {QUuid::createUuid(), QStringLiteral("b"), 0, 20, false, {}};
    ConversationSummary c {QUuid::createUuid(), QString(), 0, 10, true, {}};
    const QList<ConversationSummary> ordered = ConversationHistoryPopover::ordered({a, b, c});
    EXPECT_EQ(ordered.at(0).id, b.id);
    EXPECT_EQ(ordered.at(1).id, a.id);
    EXPECT_EQ(ordered.at(2).id, c.id);
    EXPECT_EQ(ConversationHistoryPopover::displayTitle(c), text("截图解释"));
}

TEST(ConversationHistoryPopoverTest, TheSavingSwitchChangesTheFooterAtOnce)
{
    AIConversationPanel panel;
    QList<bool> switched;
    panel.onHistorySavingChanged = [&](bool enabled) { switched.append(enabled); };
    panel.show(std::nullopt);
    ConversationSummary kept {QUuid::createUuid(), QStringLiteral("kept"), 0, 10, true, {}};
    panel.showHistory({kept});
    ASSERT_TRUE(panel.historyPopover());
    // Looks the label up by its object name at each call, so it reads the current text even if the
    // popover has replaced the label.
    auto footer = [&] { return panel.historyPopover()->findChild<QLabel*>(QStringLiteral("footer"))->text(); };
    EXPECT_EQ(footer(), text("30 天未使用自动清理\n保留的会话除外"));
    auto* keep = panel.historyPopover()->findChild<ConversationIconButton*>(QStringLiteral("keep"));
    ASSERT_TRUE(keep);
    EXPECT_EQ(keep->symbol(), QStringLiteral("bookmark.fill"));
    // Saving is on to begin with, so one toggle reports false. The footer changes although the
    // callback here does nothing but record the value.
    panel.toggleHistorySaving();
    EXPECT_EQ(switched, QList<bool> {false});
    EXPECT_EQ(footer(), text("历史自动保存已关闭\n当前会话仍可继续提问"));
}
