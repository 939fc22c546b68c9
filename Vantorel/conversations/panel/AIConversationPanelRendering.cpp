// Rendering a state, the panel's actions and its keys.
#include "conversations/panel/AIConversationPanel.h"

#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>

#include "widgets/ActionButton.h"
#include "conversations/panel/ConversationHistoryPopover.h"
#include "conversations/panel/ConversationTranscript.h"
#include "platform/SymbolImage.h"
#include "shell/LocalizedText.h"
#include "shell/ShortcutSettingsStore.h"
#include "widgets/ConversationComposer.h"
#include "widgets/ConversationIconButton.h"

namespace {

constexpr qreal kRetrySymbolPoints = 12;

// Searches from the newest message back and also accepts an answer without text, so render can
// read the status of an answer that failed before its first word. The pointer leads into `state`'s
// own list and is good only while that list is alive and unchanged.
const ConversationMessage* lastAssistant(const ConversationPanelState& state)
{
    if (!state.conversation)
        return nullptr;
    const QList<ConversationMessage>& messages = state.conversation->messages;
    for (auto it = messages.crbegin(); it != messages.crend(); ++it) {
        if (it->role == ConversationMessageRole::assistant)
            return &*it;
    }
    return nullptr;
}

// Unlike lastAssistant, this skips answers without text. With the answers "A" and then an empty
// one just begun, it gives "A", so copy and pin keep working on the earlier answer until the new
// one has text. The result is a copy, so it can be kept after `state` is gone.
std::optional<ConversationMessage> latestAnswerOf(const ConversationPanelState& state)
{
    if (!state.conversation)
        return std::nullopt;
    const QList<ConversationMessage>& messages = state.conversation->messages;
    for (auto it = messages.crbegin(); it != messages.crend(); ++it) {
        if (it->role == ConversationMessageRole::assistant && !it->text.isEmpty())
            return *it;
    }
    return std::nullopt;
}

// Two states without a conversation compare equal, so an empty panel rendered twice does not count
// as a change.
std::optional<QUuid> conversationID(const ConversationPanelState& state)
{
    if (!state.conversation)
        return std::nullopt;
    return state.conversation->id;
}

}  // namespace

// No value means that the panel is not on screen; an empty string means that it is, with nothing
// typed.
std::optional<QString> AIConversationPanel::typedDraft() const
{
    if (!isVisible())
        return std::nullopt;
    return m_composer->toPlainText();
}

void AIConversationPanel::apply(const ConversationPanelState& state)
{
    // The first state counts as changed even without a conversation: the missing ID would
    // otherwise equal the one not yet rendered.
    const bool changed = !m_hasRendered || conversationID(state) != m_renderedConversationID;
    // A new conversation, or the end of a stream, shows at once; the steps of a stream are
    // coalesced so that a fast stream costs at most one render per interval.
    const bool coalesce = !changed && state.isGenerating && m_state.isGenerating;
    if (!coalesce) {
        // A state rendered directly replaces one still waiting. Were the pending one kept, it
        // could later put an older step of the stream over this one.
        m_renderTimer.stop();
        m_pendingRender = false;
        render(state);
        return;
    }
    // Just the newest step is kept, each overwriting the one before. m_state stays the last
    // rendered state until the wait ends, so the actions go by what is on screen.
    m_pendingState = state;
    m_pendingRender = true;
    // A running timer is left alone: restarting it at each step would put off the render for as
    // long as steps keep coming.
    if (m_renderTimer.isActive())
        return;
    const qint64 sinceLast = QDateTime::currentMSecsSinceEpoch() - m_lastRenderAtMs;
    // If more than an interval has passed since the last render, the difference is negative and
    // the wait becomes 0. The upper bound covers a system clock that was set back, which would
    // otherwise give a very long wait.
    m_renderTimer.start(int(std::clamp<qint64>(kRenderIntervalMs - sinceLast, 0, kRenderIntervalMs)));
}

// Renders the waiting state now, or does nothing when none waits. The timer and the flag are
// cleared first, so the same state is not rendered a second time.
void AIConversationPanel::flushRender()
{
    if (!m_pendingRender)
        return;
    m_renderTimer.stop();
    m_pendingRender = false;
    render(m_pendingState);
}

void AIConversationPanel::render(const ConversationPanelState& state)
{
    m_lastRenderAtMs = QDateTime::currentMSecsSinceEpoch();
    const bool changed = !m_hasRendered || conversationID(state) != m_renderedConversationID;
    // Scroll position, height and selection are taken before anything changes, because updating
    // the transcript and laying out the panel alter all of them. The end of this method restores
    // the reader's place from these values.
    QScrollBar* scrollBar = m_transcriptScroll->verticalScrollBar();
    const int oldOffset = scrollBar->value();
    const int oldViewHeight = m_transcriptView->height();
    const int oldVisibleBottom = oldOffset + m_transcriptScroll->viewport()->height();
    const QTextCursor oldCursor = m_transcriptView->textCursor();
    const int oldStart = oldCursor.selectionStart();
    const int oldLength = oldCursor.selectionEnd() - oldCursor.selectionStart();

    m_state = state;
    m_renderedConversationID = conversationID(state);
    m_hasRendered = true;
    // The stored draft is loaded only on a switch of conversation. Later renders of the same one
    // leave the composer alone, so text typed during a stream is not overwritten.
    if (changed) {
        setPracticeQuestion(std::nullopt);
        // While this flag is set, composerTextChanged returns at once, so the loaded draft is not
        // reported back as typing.
        m_isUpdatingDraft = true;
        m_composer->setPlainText(state.conversation ? state.conversation->draft : QString());
        m_composer->moveCursor(QTextCursor::End);
        m_isUpdatingDraft = false;
    }
    m_latestAnswer = latestAnswerOf(state);
    const ConversationMessage* assistant = lastAssistant(state);
    const bool ended = assistant
        && (assistant->status == ConversationMessageStatus::failed
            || assistant->status == ConversationMessageStatus::stopped);
    // Retry is offered once generation is over and the newest answer failed or was stopped; a
    // finished answer shows no button.
    m_isShowingRetry = !state.isGenerating && ended;
    m_retryButton->setVisible(m_isShowingRetry);
    const bool continues = assistant && assistant->canContinue();
    const QString retryTitle = localizedText(continues ? QStringLiteral("继续回答") : QStringLiteral("重试"));
    // The button's text also serves as the record of what it shows, so icon and tooltip are set
    // again only when the title changes.
    if (m_retryButton->text() != retryTitle) {
        m_retryButton->setText(retryTitle);
        m_retryButton->setIcon(SymbolImage::icon(
            continues ? QStringLiteral("arrow.right") : QStringLiteral("arrow.clockwise"), kRetrySymbolPoints));
        // The key is named only for a retry, because handleKey ties Ctrl+R to retry() and not to
        // continuing.
        m_retryButton->setToolTip(continues ? retryTitle : localizedText(QStringLiteral("重新生成 · Ctrl+R")));
    }
    m_retryButton->setAccessibleName(m_retryButton->toolTip());

    // A status given with the state wins. Only without one, and with generation over, does the
    // newest answer supply the line: its own error if it has one, else a general text.
    QString status = state.status.value_or(QString());
    if (!state.isGenerating && status.isEmpty() && assistant) {
        if (assistant->status == ConversationMessageStatus::failed)
            status = assistant->error.value_or(localizedText(QStringLiteral("未能完成回答")));
        else if (assistant->status == ConversationMessageStatus::stopped)
            status = assistant->error.value_or(localizedText(QStringLiteral("已停止")));
    }

    const QList<ConversationMessage> messages = state.conversation ? state.conversation->messages
                                                                   : QList<ConversationMessage>();
    // The update returns false when no message has text, and one explaining text then takes the
    // transcript's place: the empty-panel hint, else the status, else the note that an answer is
    // being prepared.
    if (!m_transcript->update(messages)) {
        QString single;
        if (!state.conversation)
            single = localizedText(QStringLiteral("还没有 AI 会话\n截图后选择 AI 解释，即可在这里继续提问。"));
        else if (!status.isEmpty())
            single = status;
        else
            single = localizedText(QStringLiteral("正在准备回答…"));
        m_transcript->showSingleText(single);
        // Shown in the transcript, so not twice.
        status.clear();
    }
    m_statusLabel->setText(status);
    m_statusLabel->setToolTip(status);
    m_statusLabel->setVisible(!status.isEmpty());
    // Typing needs a conversation to belong to; submit refuses without one as well.
    m_composer->setReadOnly(!state.conversation);

    m_copyButton->setEnabled(m_latestAnswer.has_value());
    // The same lock also keeps handleKey from acting on the pin key, so button and key agree.
    m_pinButton->setEnabled(m_latestAnswer.has_value() && !m_practiceInteractionLocked);
    m_pinButton->setToolTip(localizedText(QStringLiteral("钉在桌面 · %@"), {pinShortcut().displayText()}));
    const QString sendSymbol = state.isGenerating ? QStringLiteral("stop.fill") : QStringLiteral("arrow.up");
    if (m_sendButton->symbol() != sendSymbol) {
        m_sendButton->setSymbol(sendSymbol,
            localizedText(state.isGenerating ? QStringLiteral("停止生成") : QStringLiteral("发送 · Return")));
    }

    updateComposerState();
    // Layout has to come before the scrolling below, which uses the heights it leaves behind.
    layoutPanel();

    // The offset that shows the end: a transcript 900 high in a viewport of 400 gives 500, and one
    // of 300 gives 0.
    const int endOffset = std::max(0, m_transcriptView->height() - m_transcriptScroll->viewport()->height());
    int offset = endOffset;
    if (changed) {
        QTextCursor cursor(m_transcript->document());
        cursor.setPosition(0);
        m_transcriptView->setTextCursor(cursor);
    } else {
        // Qt counts the document's closing paragraph separator as a character, so the last valid
        // cursor position is one less. If the text shrank to 100 and 90 to 120 was selected, the
        // start stays 90 and the length is cut from 30 to 10.
        const int length = m_transcript->document()->characterCount() - 1;
        const int start = std::min(oldStart, length);
        QTextCursor cursor(m_transcript->document());
        cursor.setPosition(start);
        cursor.setPosition(start + std::min(oldLength, length - start), QTextCursor::KeepAnchor);
        m_transcriptView->setTextCursor(cursor);
        // A reader at the end follows a growing answer; one who scrolled up or selected stays.
        const bool atEnd = oldVisibleBottom >= oldViewHeight - kFollowEndSlackPoints && oldLength == 0;
        if (!atEnd)
            offset = std::min(oldOffset, endOffset);
    }
    // A scroll bar cuts a value to its range, which may still be that of the shorter transcript.
    // Raising the maximum first lets the offset through.
    scrollBar->setMaximum(std::max(scrollBar->maximum(), endOffset));
    scrollBar->setValue(offset);
}

// ---- Actions -------------------------------------------------------------------------------

void AIConversationPanel::sendOrStop()
{
    // The button's symbol is set from the state that render stores here, so a click does what the
    // symbol shows.
    if (m_state.isGenerating) {
        if (onStop)
            onStop();
        return;
    }
    submit();
}

void AIConversationPanel::submit()
{
    if (!m_state.conversation || m_state.isGenerating)
        return;
    // The text is taken before the composer is cleared. Blank input is refused and stays where it
    // is.
    const QString text = m_composer->toPlainText().trimmed();
    if (text.isEmpty())
        return;
    // Clearing under the flag silences composerTextChanged, so the empty draft, the composer's
    // state and the layout are dealt with by hand below. All of this is done before onSend runs.
    m_isUpdatingDraft = true;
    m_composer->clear();
    m_isUpdatingDraft = false;
    if (onDraftChanged)
        onDraftChanged(QString());
    updateComposerState();
    layoutPanel();
    if (onSend)
        onSend(text);
}

void AIConversationPanel::retryOrContinue()
{
    if (m_state.isGenerating)
        return;
    // Continuing depends on the very last message; in the other cases the click becomes a retry.
    if (m_state.conversation && !m_state.conversation->messages.isEmpty()
        && m_state.conversation->messages.last().canContinue()) {
        if (onContinue)
            onContinue();
        return;
    }
    retry();
}

void AIConversationPanel::retry()
{
    // There must be an answer to retry, but its status does not matter. Ctrl+R can thus regenerate
    // a finished answer, for which the button is hidden.
    if (m_state.isGenerating || !lastAssistant(m_state))
        return;
    if (onRetry)
        onRetry();
}

void AIConversationPanel::copyAnswer()
{
    if (!m_latestAnswer)
        return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return;
    // The answer's own Markdown, formula sources included.
    clipboard->setText(m_latestAnswer->text);
    // Each copy gets a new token. After two quick copies the first timer finds a token that is not
    // its own and leaves the checkmark, and the second one restores the symbol.
    m_copyFeedbackID = QUuid::createUuid();
    m_copyButton->setSymbol(QStringLiteral("checkmark"), localizedText(QStringLiteral("已复制")));
    restoreCopyButtonLater(m_copyFeedbackID);
}

void AIConversationPanel::restoreCopyButtonLater(QUuid token)
{
    const QPointer<AIConversationPanel> self(this);
    QTimer::singleShot(kCopyFeedbackMs, this, [self, token] {
        if (const QPointer<AIConversationPanel> panel = self; panel && panel->m_copyFeedbackID == token)
            panel->m_copyButton->setSymbol(QStringLiteral("doc.on.doc"), localizedText(QStringLiteral("复制回答")));
    });
}

void AIConversationPanel::pinAnswer()
{
    if (m_latestAnswer && !m_latestAnswer->text.isEmpty() && onPinAnswer)
        onPinAnswer(*m_latestAnswer);
}

void AIConversationPanel::toggleHistory()
{
    if (m_historyPopover && m_historyPopover->isVisible()) {
        closeHistoryPopover();
        return;
    }
    if (onOpenHistory)
        onOpenHistory();
}

void AIConversationPanel::closePanel()
{
    closeHistoryPopover();
    // A set handler takes over the closing entirely; the panel dismisses itself only when there is
    // none.
    if (onClosePanel)
        onClosePanel();
    else
        dismiss();
}

void AIConversationPanel::escape()
{
    // Escape works in two steps: the first press closes an open history, the next one the panel.
    if (m_historyPopover && m_historyPopover->isVisible()) {
        closeHistoryPopover();
        return;
    }
    closePanel();
}

void AIConversationPanel::cancelOperation()
{
    escape();
}

void AIConversationPanel::sendPracticeQuestion()
{
    // isHidden tests whether the button itself was hidden, not whether its window is on screen.
    // Typed text also blocks the suggestion, so a draft is never passed over.
    if (m_suggestionButton->isHidden() || m_state.isGenerating || !m_practiceQuestion
        || !m_composer->toPlainText().isEmpty())
        return;
    // Copied first, since the next line clears the stored question.
    const QString question = *m_practiceQuestion;
    setPracticeQuestion(std::nullopt);
    if (onSend)
        onSend(question);
}

void AIConversationPanel::composerTextChanged()
{
    if (m_isUpdatingDraft)
        return;
    if (onDraftChanged)
        onDraftChanged(m_composer->toPlainText());
    updateComposerState();
    layoutPanel();
}

// ---- Keys --------------------------------------------------------------------------------

ShortcutBinding AIConversationPanel::pinShortcut()
{
    // Read at each use, so that a rebinding in the shortcut settings counts at once.
    return ShortcutSettingsStore::shared().load().pin;
}

// Returns true when the key is used up. The pin key is tested first, so a binding that equals
// Escape or Ctrl+R wins while there is an answer and no lock.
bool AIConversationPanel::handleKey(QKeyEvent* event)
{
    // Other flags, such as the one for the number pad, are dropped so that the comparison below
    // can be exact: Ctrl+R matches, Ctrl+Shift+R does not.
    const Qt::KeyboardModifiers modifiers = event->modifiers()
        & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    // The pin key, as the user bound it: the answer goes onto the desktop as a reading card.
    // Without an answer, or while the practice holds the panel, the key is left to the rest.
    if (!m_practiceInteractionLocked && m_latestAnswer && pinShortcut().matches(*event)) {
        pinAnswer();
        return true;
    }
    if (event->key() == Qt::Key_Escape) {
        // An input method composing in the composer cancels its composition first.
        if (m_composer->hasFocus() && m_composer->hasMarkedText())
            return false;
        escape();
        return true;
    }
    if (modifiers == Qt::ControlModifier && event->key() == Qt::Key_R) {
        retry();
        // The key counts as used even when retry finds nothing to do.
        return true;
    }
    return false;
}

void AIConversationPanel::keyPressEvent(QKeyEvent* event)
{
    if (handleKey(event)) {
        event->accept();
        return;
    }
    ContentSizedPanel::keyPressEvent(event);
}

bool AIConversationPanel::eventFilter(QObject* watched, QEvent* event)
{
    // A click into the composer takes the keyboard back from a capture that grabbed it.
    if (watched == m_composer->viewport() && event->type() == QEvent::MouseButtonPress && QWidget::keyboardGrabber()
        && QWidget::keyboardGrabber()->window() != this)
        takeKeyboard();
    // The two text widgets would handle these keys themselves, so the panel looks at them first.
    // Keys it does not use go on to the widget as usual.
    if ((watched == m_composer || watched == m_transcriptView) && event->type() == QEvent::KeyPress) {
        if (handleKey(static_cast<QKeyEvent*>(event)))
            return true;
    }
    return ContentSizedPanel::eventFilter(watched, event);
}
