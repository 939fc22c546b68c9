/*
 * Lays out the card, sizes its window around a variable footer, renders incoming conversation
 * states and saves or restores frame and reading position. A state passes from showConversation,
 * which limits the rate of streamed renders, to update, which swaps the text, and on to
 * updateFooterLayout and relayout. The window height is treated as a reading part,
 * m_collapsedHeight, plus m_footerHeight, and only the reading part is saved. The flags
 * m_isAdjustingFrame, m_isScrollingItself and m_isRestoringDesktopState keep the card's own
 * changes from being reported through onDesktopStateChanged.
 */
#include "conversations/cards/AnswerPinWindow.h"

#include <algorithm>
#include <cmath>

#include <QAbstractTextDocumentLayout>
#include <QDateTime>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QMoveEvent>
#include <QPointer>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include "widgets/ActionButton.h"
#include "conversations/cards/AnswerPinTextView.h"
#include "conversations/panel/ConversationTranscript.h"
#include "pins/PinResizeOverlay.h"
#include "platform/ScreenCoordinates.h"
#include "widgets/ConversationComposer.h"
#include "widgets/ConversationIconButton.h"
#include "widgets/ConversationMaterialView.h"

namespace {

// Sets a scroll bar's value as a reader would see it, without reporting it as a scroll.
class SelfScroll {
public:
    // Restores the earlier value instead of clearing the flag, so guards nest: when relayout runs
    // inside update, its guard ends with the flag still true for the outer one.
    explicit SelfScroll(bool& flag)
        : m_flag(flag)
        , m_previous(flag)
    {
        m_flag = true;
    }
    ~SelfScroll() { m_flag = m_previous; }

private:
    bool& m_flag;
    const bool m_previous;
};

}  // namespace

// Derived from the current document and scroll value, so take it before text, width or range
// changes.
ReadingPosition AnswerPinWindow::readingPosition() const
{
    return ReadingPosition::read(m_answerView->document(), m_answerView->verticalScrollBar()->value());
}

void AnswerPinWindow::replaceText(const AttributedText& text)
{
    // The view deletes a document of its own when it takes another; ours are released here.
    const QPointer<QTextDocument> previous = m_answerView->document();
    std::unique_ptr<QTextDocument> document = text.toDocument();
    // Ownership goes to the view before release() gives up the unique_ptr.
    document->setParent(m_answerView);
    m_answerView->showDocument(document.release());
    if (previous && previous->parent() == m_answerView)
        delete previous.data();
}

void AnswerPinWindow::relayout(const std::optional<ReadingPosition>& position)
{
    // Captured before any geometry changes, since after rewrapping the same scroll value would
    // point at other text. Callers that have already changed something pass the position they took
    // beforehand.
    const ReadingPosition place = position ? *position : readingPosition();
    const SelfScroll scrolling(m_isScrollingItself);
    const double W = width();
    const double H = height();
    m_materialView->setGeometry(0, 0, int(W), int(H));
    m_materialView->updateLayers();

    const double readingWidth = std::max(W - kChromeWidthPoints, 1.0);
    // Uses m_footerHeight as it stands, so updateFooterLayout must have set it. The floors of 1
    // keep the area positive on a very small card.
    const double readingHeight = std::max(std::max(H - kChromeHeightPoints, 1.0) - m_footerHeight, 1.0);
    m_answerView->setGeometry(
        QRectF(kHorizontalInsetPoints, kHeaderHeightPoints, readingWidth, readingHeight).toRect());

    m_sourceButton->setGeometry(QRectF(8, 0, kHeaderButtonPoints, kHeaderButtonPoints).toRect());
    // Sits 64 from the right edge but never left of 40: a width of 300 gives 236, a width of 90
    // gives 40.
    m_followUpButton->setGeometry(QRectF(std::max(W - 64, 40.0), 0, kHeaderButtonPoints, kHeaderButtonPoints).toRect());

    // y runs down the footer through status, retry button and composer well; a missing row takes
    // no space. These steps must add up to the height updateFooterLayout computes.
    double y = kHeaderHeightPoints + readingHeight + kFooterGapPoints;
    if (m_statusHeight > 0) {
        m_statusLabel->setGeometry(QRectF(kHorizontalInsetPoints, y, readingWidth, m_statusHeight).toRect());
        y += m_statusHeight + kStatusGapPoints;
    }
    if (!m_retryButton->isHidden()) {
        // At least 60 wide and at most W - 24: a hint of 40 gives 60, a hint of 100 gives 116 if
        // the card has room.
        const double retryWidth = std::min(std::max(m_retryButton->sizeHint().width() + 16.0, 60.0), W - 24);
        m_retryButton->setGeometry(QRectF(12, y, retryWidth, kRetryHeightPoints).toRect());
        y += kRetryHeightPoints;
    }
    m_composerWell->setGeometry(QRectF(kHorizontalInsetPoints, y, readingWidth, m_inputHeight).toRect());
    const double wellWidth = m_composerWell->width();
    // Starts at 10 and leaves 34 on the right for the send button. In a well 268 wide the text
    // spans 10 to 234 and the button begins at 238.
    m_composerView->setGeometry(
        QRectF(10, 6, std::max(wellWidth - 44, 1.0), std::max(m_inputHeight - 12, 1.0)).toRect());
    layoutChrome();
    m_sendButton->setGeometry(QRectF(
        std::max(wellWidth - 30, 0.0), (m_inputHeight - kSendButtonPoints) / 2, kSendButtonPoints, kSendButtonPoints)
                                  .toRect());

    // The text is wrapped at the reading width whether or not the scroller shows.
    QTextDocument* document = m_answerView->document();
    // A fixed wrap width keeps the line breaks, and so the text height, from depending on whether
    // the scroll bar takes up room.
    const int wrapWidth = std::max(int(std::floor(readingWidth)), 1);
    if (m_answerView->lineWrapColumnOrWidth() != wrapWidth)
        m_answerView->setLineWrapColumnOrWidth(wrapWidth);
    document->setTextWidth(wrapWidth);
    const double textHeight = std::ceil(document->documentLayout()->documentSize().height());
    const double viewportHeight = m_answerView->viewport()->height();
    QScrollBar* scroller = m_answerView->verticalScrollBar();
    // Text 501 high in a viewport of 300 gives a maximum of 201; text that fits gives 0. The range
    // is set before the value because a scroll bar clamps its value to the current range.
    const int maximum = std::max(int(std::ceil(textHeight - viewportHeight)), 0);
    scroller->setRange(0, maximum);
    scroller->setPageStep(int(viewportHeight));
    // Computed against the newly wrapped document, then clamped, so a place beyond the end lands
    // at the bottom.
    const double offset = std::clamp(place.scrollOffset(document), 0.0, double(maximum));
    scroller->setValue(int(std::lround(offset)));
}

// Needs updateControls to have run, because hidden controls count as zero height. Either the
// footer is unchanged and only the contents are placed, or the window itself is resized around the
// new footer.
void AnswerPinWindow::updateFooterLayout()
{
    const double previousFooter = m_footerHeight;
    const double W = width();

    QTextDocument* composerText = m_composerView->document();
    // The input is measured before relayout gives the view its geometry, so the wrap width comes
    // from the window width.
    composerText->setTextWidth(std::max(W - 76, 40.0));
    const double used = std::ceil(composerText->documentLayout()->documentSize().height());
    if (composerText->isEmpty() && composerText->blockCount() <= 1)
        m_inputHeight = std::max(used + 12, kMinimumInputHeightPoints);
    else
        m_inputHeight = used < 74 ? std::max(used + 12, kMinimumInputHeightPoints) : kMaximumInputHeightPoints;

    m_statusHeight = 0;
    // isHidden() reflects the explicit hide or show, so it also answers correctly while the card's
    // window is not on screen.
    if (!m_statusLabel->isHidden()) {
        const int fitting = m_statusLabel->heightForWidth(int(std::max(W - 32, 40.0)));
        m_statusHeight = std::min(double(std::min(fitting, 100)), kMaximumStatusHeightPoints);
    }
    const double extra = (m_statusHeight > 0 ? m_statusHeight + kStatusGapPoints : 0)
        + (m_retryButton->isHidden() ? 0 : kRetryHeightPoints);
    // A closed composer adds nothing, although m_inputHeight is still computed; status and retry
    // can form a footer by themselves.
    if (m_isComposerVisible)
        m_footerHeight = m_inputHeight + kFooterGapPoints + extra;
    else
        m_footerHeight = extra > 0 ? extra + kFooterGapPoints : 0;

    const double minimumHeight = m_readingMinimumSize.height() + m_footerHeight;
    {
        const bool previous = m_isAdjustingFrame;
        // Raising the minimum can enlarge the window. With the flag set, resizeEvent only lays out
        // and does not take the new height for one chosen by the user.
        m_isAdjustingFrame = true;
        setMinimumSize(QSizeF(m_readingMinimumSize.width(), minimumHeight).toSize());
        m_isAdjustingFrame = previous;
    }
    if (m_footerHeight == previousFooter && height() >= minimumHeight) {
        relayout();
        return;
    }

    // The top edge stays; where the card would reach below the screen it grows upwards.
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    double maximumHeight = kFallbackScreenHeightPoints;
    std::optional<QRectF> bounds;
    if (screen) {
        bounds = QRectF(screen->availableGeometry())
                     .adjusted(kScreenInsetPoints, kScreenInsetPoints, -kScreenInsetPoints, -kScreenInsetPoints);
        maximumHeight = bounds->height();
    }
    // The screen limit is applied last and wins over the minimum. A reading part of 300 with a
    // footer of 60 gives 360, or 350 where the screen allows no more.
    const double newHeight = std::min(std::max(m_collapsedHeight + m_footerHeight, minimumHeight), maximumHeight);
    double top = geometry().top();
    // With the lower bound at 1000 and a height of 360, a top of 700 moves up to 640, while a top
    // of 500 stays.
    if (bounds)
        top = std::min(top, bounds->bottom() - newHeight);
    // setOwnFrame can trigger relayouts of its own, so the place is taken first and applied again
    // afterwards.
    const ReadingPosition place = readingPosition();
    setOwnFrame(QRectF(geometry().left(), top, width(), newHeight).toRect());
    relayout(place);
}

void AnswerPinWindow::layoutChrome()
{
    // The overlay covers the whole card and is raised to the front below, so controls that need
    // their clicks must be listed as protected.
    m_resizeOverlay->setGeometry(rect());
    // The header buttons and the composer keep their clicks; the edges elsewhere resize.
    std::vector<CaptureCore::Rect> controls;
    const double H = height();
    for (const QWidget* control : {static_cast<const QWidget*>(m_followUpButton),
             static_cast<const QWidget*>(m_sourceButton), static_cast<const QWidget*>(m_composerWell)}) {
        if (control->isHidden())
            continue;
        // The controls are not direct children of the card, so their positions are mapped into its
        // coordinates.
        const QRect area(control->mapTo(this, QPoint(0, 0)), control->size());
        // y is flipped to count from the bottom edge: in a card 300 high, a control at 10 with
        // height 20 gets 270.
        controls.push_back(CaptureCore::Rect(area.x(), H - area.y() - area.height(), area.width(), area.height()));
    }
    m_resizeOverlay->setProtectedControlRects(controls);
    m_resizeOverlay->raise();
}

// Resize events handled during the call lay out without changing m_collapsedHeight, and nothing is
// reported.
void AnswerPinWindow::setOwnFrame(const QRect& frame)
{
    const bool previous = m_isAdjustingFrame;
    m_isAdjustingFrame = true;
    setGeometry(frame);
    // A hidden window gets its resize event only when shown: lay out now.
    if (!isVisible())
        relayout();
    m_isAdjustingFrame = previous;
}

void AnswerPinWindow::showConversation(const ConversationPanelState& state)
{
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    const qint64 sinceLast = nowMs - m_lastStreamRenderMs;
    // Throttles only while both the shown and the new state are generating, so the first and the
    // final state render at once. Within the interval just the latest state is kept, and one
    // pending timer serves them all.
    if (state.isGenerating && m_state.isGenerating && sinceLast < kStreamRenderIntervalMs) {
        m_pendingState = state;
        if (!m_streamRenderPending) {
            m_streamRenderPending = true;
            const QPointer<AnswerPinWindow> self(this);
            QTimer::singleShot(int(kStreamRenderIntervalMs - sinceLast), this, [self] {
                if (!self || !self->m_streamRenderPending)
                    return;
                self->m_streamRenderPending = false;
                // Zero makes the call below pass the interval test even if the timer fires
                // slightly early.
                self->m_lastStreamRenderMs = 0;
                self->showConversation(self->m_pendingState);
            });
        }
        return;
    }
    // Cancels a waiting render; otherwise the timer would put an older state over this one.
    m_streamRenderPending = false;
    m_lastStreamRenderMs = nowMs;
    const QList<ConversationMessage> messages = state.conversation ? state.conversation->messages
                                                                   : QList<ConversationMessage>();
    const AttributedText text = ConversationTranscript::transcriptText(messages);
    // An empty transcript shows the placeholder sized to the card; otherwise the previous viewport
    // size carries over.
    const PinnedConversationContent content = text.length() == 0
        ? PinnedConversationContent::placeholder(width())
        : PinnedConversationContent::make(text, m_pinnedContent.viewportSize);
    update(state, content);
}

// Untrimmed, and an empty string, not nullopt, when nothing is typed.
std::optional<QString> AnswerPinWindow::typedDraft() const
{
    return m_composerView->toPlainText();
}

void AnswerPinWindow::update(const ConversationPanelState& state, const PinnedConversationContent& content)
{
    // Compares optional ids, so gaining or losing a conversation counts as a change, and so does
    // the first call.
    const bool conversationChanged = !m_hasRenderedConversation
        || (state.conversation ? std::optional<QUuid>(state.conversation->id) : std::nullopt)
            != (m_state.conversation ? std::optional<QUuid>(m_state.conversation->id) : std::nullopt);
    // Scroll, reading place and selection are read before the document is replaced, as they
    // describe the old text.
    QScrollBar* scroller = m_answerView->verticalScrollBar();
    const double viewportHeight = m_answerView->viewport()->height();
    const double visibleBottom = scroller->value() + viewportHeight;
    const double contentHeight = std::max(double(scroller->maximum()) + viewportHeight, viewportHeight);
    const ReadingPosition place = readingPosition();
    const QTextCursor cursor = m_answerView->textCursor();
    const qsizetype selectionStart = cursor.selectionStart();
    const qsizetype selectionLength = cursor.selectionEnd() - cursor.selectionStart();

    m_state = state;
    m_hasRenderedConversation = true;
    if (conversationChanged) {
        // The draft is loaded only on a change of conversation, so streamed updates don't
        // overwrite what is being typed. The flag keeps the loading from being reported as an
        // edit.
        m_isUpdatingDraft = true;
        m_composerView->setPlainText(state.conversation ? state.conversation->draft : QString());
        m_composerView->moveCursor(QTextCursor::End);
        m_isUpdatingDraft = false;
    }

    // Compared before m_pinnedContent is overwritten. Equal text keeps its document and thus its
    // selection.
    const bool sameText = m_pinnedContent.attributedText == content.attributedText;
    m_pinnedContent = content;
    m_answerText = content.plainText;
    {
        const SelfScroll scrolling(m_isScrollingItself);
        if (!sameText) {
            replaceText(content.attributedText);
            // characterCount() includes the final paragraph separator, so the last cursor position
            // is one less. A selection from 10 to 14 in text now 12 long becomes 10 to 12.
            const qsizetype length = std::max(m_answerView->document()->characterCount() - 1, 0);
            const qsizetype start = std::min(selectionStart, length);
            const qsizetype selected = std::min(length - start, selectionLength);
            QTextCursor restored(m_answerView->document());
            restored.setPosition(int(start));
            restored.setPosition(int(start + selected), QTextCursor::KeepAnchor);
            m_answerView->setTextCursor(restored);
        }
        updateControls();
        updateFooterLayout();
        // Applies the place taken from the old text; updateFooterLayout used whatever position
        // held after the replacement.
        relayout(place);

        // Judged by the old measurements: a bottom at 490 of 500 is 10 short and follows if the
        // distance allows 10. A selection or a new conversation prevents the jump.
        const bool readerAtEnd = visibleBottom >= contentHeight - kFollowStreamDistancePoints;
        if (!conversationChanged && readerAtEnd && selectionLength == 0)
            scroller->setValue(scroller->maximum());
    }
}

ConversationPinState AnswerPinWindow::desktopState(const QUuid& conversationID) const
{
    const ReadingPosition place = readingPosition();
    // The footer is left out, so a card 360 high with a footer of 60 is saved as 300 with the same
    // top edge.
    const double readingHeight = std::max(m_readingMinimumSize.height(), height() - m_footerHeight);
    const QRectF reading(geometry().left(), geometry().top(), width(), readingHeight);
    const CaptureCore::Rect frame = ScreenCoordinates::current().toModel(reading);
    ConversationPinState state;
    state.conversationID = conversationID;
    state.frame = QRectF(frame.minX(), frame.minY(), frame.width(), frame.height());
    state.firstVisibleCharacter = place.firstVisibleCharacter;
    state.firstVisibleLineOffset = place.firstVisibleLineOffset;
    return state;
}

void AnswerPinWindow::restoreDesktopState(const ConversationPinState& state)
{
    if (!state.isValid())
        return;
    m_isRestoringDesktopState = true;
    // Saved frames describe the card without a footer, so it is restored with the composer closed.
    m_isComposerVisible = false;
    updateControls();
    m_footerHeight = 0;
    m_statusHeight = m_statusLabel->isHidden() ? 0 : m_statusHeight;
    m_collapsedHeight = state.frame.height();
    {
        const bool previous = m_isAdjustingFrame;
        m_isAdjustingFrame = true;
        // The minimum is lowered first, because one still including an earlier footer would force
        // the restored frame taller.
        setMinimumSize(m_readingMinimumSize.toSize());
        setModelFrame(CaptureCore::Rect(state.frame.x(), state.frame.y(), state.frame.width(), state.frame.height()));
        m_isAdjustingFrame = previous;
    }
    relayout(ReadingPosition {state.firstVisibleCharacter, state.firstVisibleLineOffset});
    m_isRestoringDesktopState = false;
}

void AnswerPinWindow::resizeEvent(QResizeEvent* event)
{
    PinWindow::resizeEvent(event);
    // A resize can arrive before the controls exist, and the layout would dereference them.
    if (!m_hasInstalledContent)
        return;
    if (m_isAdjustingFrame) {
        relayout();
    } else {
        // A resize from outside sets a new reading height: 400 with a footer of 60 stores 340, but
        // not less than the reading minimum.
        m_collapsedHeight = std::max(height() - m_footerHeight, m_readingMinimumSize.height());
        updateFooterLayout();
    }
    if (!m_isRestoringDesktopState && !m_isAdjustingFrame && onDesktopStateChanged)
        onDesktopStateChanged();
}

void AnswerPinWindow::moveEvent(QMoveEvent* event)
{
    PinWindow::moveEvent(event);
    if (m_hasInstalledContent && !m_isRestoringDesktopState && !m_isAdjustingFrame && onDesktopStateChanged)
        onDesktopStateChanged();
}

void AnswerPinWindow::readingPositionDidChange()
{
    // Scrolling done under SelfScroll is left out as well, so layout and stream following are not
    // reported as reading.
    if (m_hasInstalledContent && !m_isRestoringDesktopState && !m_isAdjustingFrame && !m_isScrollingItself
        && onDesktopStateChanged)
        onDesktopStateChanged();
}
