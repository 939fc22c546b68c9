/*
 * Creates the card's buttons, status line and follow-up input, and keeps them in step with the
 * conversation state. The controls are built once and start hidden; updateControls then works out
 * labels, icons, visibility and the send button's enabled state from m_state, m_isComposerVisible
 * and the typed text. Clicks and key actions run through methods here and leave the card by
 * optional callbacks such as onSend or onRetry. Where the footer may change, updateControls runs
 * before updateFooterLayout, since the layout measures according to which controls are hidden.
 */
#include "conversations/cards/AnswerPinWindow.h"

#include <QFrame>
#include <QLabel>
#include <QScrollBar>
#include <QTextCursor>

#include "widgets/ActionButton.h"
#include "conversations/cards/AnswerPinTextView.h"
#include "platform/SymbolImage.h"
#include "platform/WindowLevel.h"
#include "shell/LocalizedText.h"
#include "widgets/ConversationComposer.h"
#include "widgets/ConversationIconButton.h"
#include "widgets/ConversationMaterialView.h"

namespace {

constexpr int kRetrySymbolPixels = 14;

}  // namespace

// Must run before updateControls, relayout or updateFooterLayout, which use these controls without
// null checks. Each widget gets a parent here, so Qt's parent ownership deletes it.
void AnswerPinWindow::installControls()
{
    ConversationContentSurface* surface = m_materialView->contentSurface();
    // The stored lambdas hold a QPointer, which turns null when the card is destroyed, so a late
    // call does nothing.
    const QPointer<AnswerPinWindow> card(this);

    m_sourceButton = new ConversationIconButton(
        QStringLiteral("photo"), localizedText(QStringLiteral("查看原截图")),
        [card] {
            if (card && card->onToggleSource)
                card->onToggleSource();
        },
        surface);
    m_followUpButton = new ConversationIconButton(
        QStringLiteral("bubble.left"), localizedText(QStringLiteral("继续对话")),
        [card] {
            if (card)
                card->toggleComposer();
        },
        surface);
    m_retryButton = new ActionButton(
        localizedText(QStringLiteral("重试")), QStringLiteral("arrow.clockwise"),
        localizedText(QStringLiteral("重新生成 · Ctrl+R")),
        [card] {
            if (card)
                card->retryOrContinue();
        },
        surface);
    // A click on retry leaves the keyboard focus where it was, for example in the composer.
    m_retryButton->setFocusPolicy(Qt::NoFocus);
    QFont retryFont = m_retryButton->font();
    retryFont.setPixelSize(int(kStatusFontPixels));
    m_retryButton->setFont(retryFont);
    m_retryButton->setStyleSheet(QStringLiteral("QPushButton { color: rgba(184,184,184,255); }"));

    m_statusLabel = new QLabel(surface);
    m_statusLabel->setWordWrap(true);
    QFont statusFont = m_statusLabel->font();
    statusFont.setPixelSize(int(kStatusFontPixels));
    m_statusLabel->setFont(statusFont);
    m_statusLabel->setStyleSheet(QStringLiteral("QLabel { color: rgba(176,176,176,255); }"));

    m_composerWell = new QFrame(surface);
    m_composerWell->setObjectName(QStringLiteral("composerWell"));
    m_composerWell->setStyleSheet(QStringLiteral("QFrame#composerWell { border-radius: 8px; border: 0.5px solid "
                                                 "rgba(255,255,255,31); background: rgba(255,255,255,9); }"));
    // The composer and the send button are children of the well: hiding the well hides both, and
    // their geometry is relative to it.
    m_composerView = new ConversationComposer(m_composerWell);
    m_composerView->setFrameShape(QFrame::NoFrame);
    m_composerView->setStyleSheet(
        QStringLiteral("QTextEdit { background: transparent; color: rgba(235,235,235,255); }"));
    m_composerView->viewport()->setAutoFillBackground(false);
    // With no document margin the measured document height is that of the text alone;
    // updateFooterLayout adds its own 12 of padding.
    m_composerView->document()->setDocumentMargin(0);
    m_composerView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_composerView->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QFont composerFont = m_composerView->font();
    composerFont.setPixelSize(int(kComposerFontPixels));
    m_composerView->setFont(composerFont);
    m_composerView->setUndoRedoEnabled(true);
    m_composerView->setAccessibleName(localizedText(QStringLiteral("继续提问")));
    m_composerView->onSubmit = [card] {
        if (card)
            card->submitFollowUp();
    };
    m_composerView->installEventFilter(this);
    // textChanged also fires for changes made by code, which composerTextChanged filters out
    // through m_isUpdatingDraft.
    connect(m_composerView, &QTextEdit::textChanged, this, [card] {
        if (card)
            card->composerTextChanged();
    });
    m_sendButton = new ConversationIconButton(
        QStringLiteral("arrow.up"), localizedText(QStringLiteral("发送 · Return")),
        [card] {
            if (!card)
                return;
            // The state is read at click time, so one button both stops and sends, matching the
            // icon updateControls gave it.
            if (card->m_state.isGenerating) {
                if (card->onStop)
                    card->onStop();
            } else {
                card->submitFollowUp();
            }
        },
        m_composerWell);

    for (QWidget* control : std::initializer_list<QWidget*> {
             m_sourceButton, m_followUpButton, m_retryButton, m_statusLabel, m_composerWell})
        control->hide();
}

// Searches from the newest message back, so user, assistant, user yields the middle one. The
// pointer leads into m_state and must not be kept across an assignment to it. Null when there is
// no conversation or no assistant message.
const ConversationMessage* AnswerPinWindow::lastAnswer() const
{
    if (!m_state.conversation)
        return nullptr;
    const QList<ConversationMessage>& messages = m_state.conversation->messages;
    for (auto it = messages.crbegin(); it != messages.crend(); ++it) {
        if (it->role == ConversationMessageRole::assistant)
            return &*it;
    }
    return nullptr;
}

void AnswerPinWindow::updateControls()
{
    const bool hasConversation = m_state.conversation.has_value();
    m_followUpButton->setVisible(hasConversation);
    QString followUpLabel = localizedText(QStringLiteral("继续对话"));
    // An open composer takes precedence over a running generation, because the click would then
    // close it.
    if (m_isComposerVisible)
        followUpLabel = localizedText(QStringLiteral("收起输入框"));
    else if (m_state.isGenerating)
        followUpLabel = localizedText(QStringLiteral("查看正在进行的对话"));
    m_followUpButton->setSymbol(QStringLiteral("bubble.left"), followUpLabel);
    m_followUpButton->setToggled(m_isComposerVisible);
    m_composerWell->setVisible(m_isComposerVisible);

    const ConversationMessage* answer = lastAnswer();
    // True only with a non-null answer, which the status branch below relies on when it
    // dereferences it. retryOrContinue uses the stored flag as its precondition.
    m_showsRetry = !m_state.isGenerating && answer
        && (answer->status == ConversationMessageStatus::stopped
            || answer->status == ConversationMessageStatus::failed);
    const bool canContinue = answer && answer->canContinue();

    if (canContinue) {
        m_retryButton->setText(localizedText(QStringLiteral("继续回答")));
        m_retryButton->setIcon(SymbolImage::icon(QStringLiteral("arrow.right"), kRetrySymbolPixels));
        m_retryButton->setProperty("symbol", QStringLiteral("arrow.right"));
        m_retryButton->setToolTip(localizedText(QStringLiteral("继续回答")));
    } else {
        m_retryButton->setText(localizedText(QStringLiteral("重试")));
        m_retryButton->setIcon(SymbolImage::icon(QStringLiteral("arrow.clockwise"), kRetrySymbolPixels));
        m_retryButton->setProperty("symbol", QStringLiteral("arrow.clockwise"));
        m_retryButton->setToolTip(localizedText(QStringLiteral("重新生成 · Ctrl+R")));
    }
    // Taken from the tooltip, so it has to follow the branch that sets it.
    m_retryButton->setAccessibleName(m_retryButton->toolTip());

    QString status;
    // The state's own status wins, then the answer's error, then a general text for failed or
    // stopped. A failed answer with an empty error and no state status gets the general failure
    // text.
    if (m_state.status && !m_state.status->isEmpty()) {
        status = *m_state.status;
    } else if (m_showsRetry) {
        if (answer->error && !answer->error->isEmpty())
            status = *answer->error;
        else if (answer->status == ConversationMessageStatus::failed)
            status = localizedText(QStringLiteral("未能完成回答"));
        else
            status = localizedText(QStringLiteral("已停止"));
    }
    m_statusLabel->setText(status);
    // With the composer closed, the status and the retry button appear only for an answer that can
    // be continued; other failures show once the composer is open.
    m_statusLabel->setVisible(!status.isEmpty() && (m_isComposerVisible || canContinue));
    m_retryButton->setVisible(m_showsRetry && (m_isComposerVisible || canContinue));

    if (m_state.isGenerating) {
        m_sendButton->setSymbol(QStringLiteral("stop.fill"), localizedText(QStringLiteral("停止生成")));
        // Stopping needs no draft, so the button stays enabled while generating. Otherwise a draft
        // of blanks alone disables it.
        m_sendButton->setEnabled(true);
    } else {
        m_sendButton->setSymbol(QStringLiteral("arrow.up"), localizedText(QStringLiteral("发送 · Return")));
        m_sendButton->setEnabled(hasConversation && !m_composerView->toPlainText().trimmed().isEmpty());
    }
}

void AnswerPinWindow::toggleComposer()
{
    if (!m_state.conversation)
        return;
    if (!m_isComposerVisible) {
        // Records the height without the footer before the footer grows, so closing can return to
        // it. A card 300 high with a 40 footer stores 260.
        m_collapsedHeight = height() - m_footerHeight;
        m_isComposerVisible = true;
    } else {
        m_isComposerVisible = false;
    }
    updateControls();
    updateFooterLayout();
    if (m_isComposerVisible) {
        // Qt gives a widget keyboard focus only while its window is active, so the window is dealt
        // with first.
        WindowLevel::makeKey(this);
        m_composerView->setFocus(Qt::OtherFocusReason);
    } else {
        m_answerView->setFocus(Qt::OtherFocusReason);
    }
}

void AnswerPinWindow::submitFollowUp()
{
    // onSubmit reaches this without checking the state; returning here while generating keeps the
    // draft in place.
    if (!m_state.conversation || m_state.isGenerating)
        return;
    const QString text = m_composerView->toPlainText().trimmed();
    if (text.isEmpty())
        return;
    // clear() emits textChanged; the flag stops that from reporting and laying out a second time,
    // as both happen explicitly below.
    m_isUpdatingDraft = true;
    m_composerView->clear();
    m_isUpdatingDraft = false;
    if (onDraftChanged)
        onDraftChanged(QString());
    updateControls();
    updateFooterLayout();
    // Called last, with the trimmed copy taken before the input was cleared.
    if (onSend)
        onSend(text);
}

void AnswerPinWindow::retryOrContinue()
{
    if (!m_showsRetry || m_state.isGenerating || !m_state.conversation)
        return;
    const QList<ConversationMessage>& messages = m_state.conversation->messages;
    // constLast() requires a non-empty list, hence the order of the tests.
    if (!messages.isEmpty() && messages.constLast().canContinue()) {
        if (onContinue)
            onContinue();
    } else if (onRetry) {
        onRetry();
    }
}

void AnswerPinWindow::composerTextChanged()
{
    if (m_isUpdatingDraft)
        return;
    // The draft is reported untrimmed, so blanks still being typed are kept. The layout follows
    // because the input height depends on the text.
    if (onDraftChanged)
        onDraftChanged(m_composerView->toPlainText());
    updateControls();
    updateFooterLayout();
}

void AnswerPinWindow::setSourceVisible(bool visible)
{
    m_isSourceVisible = visible;
    m_sourceButton->setSymbol(QStringLiteral("photo"),
        visible ? localizedText(QStringLiteral("收起原截图")) : localizedText(QStringLiteral("查看原截图")));
    m_sourceButton->setToggled(visible);
    relayout();
}

// Shows or hides the button itself, not the screenshot. The relayout lets layoutChrome add or drop
// the button's protected area on the resize overlay.
void AnswerPinWindow::setSourceButtonVisible(bool visible)
{
    m_sourceButton->setVisible(visible);
    relayout();
}
