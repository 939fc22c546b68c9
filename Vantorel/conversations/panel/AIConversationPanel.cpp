/*
 * Builds the conversation window, sizes it to its content, places it on screen and manages the
 * keyboard while it is open. The constructor creates the widgets once; updateComposerState() then
 * decides which of the composer's parts show, and layoutPanel() measures the visible ones and sets
 * every position, so state has to be updated before layout. show() renders, lays out, positions
 * and takes the keyboard, in that order, and dismiss() undoes it. m_hasPositioned separates the
 * first placement from later layouts, which keep the top edge where it is.
 */
#include "conversations/panel/AIConversationPanel.h"

#include <cmath>
#include <utility>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>
#include <QTextEdit>

#include "widgets/ActionButton.h"
#include "conversation-view/ConversationTextView.h"
#include "conversations/panel/ConversationHistoryPopover.h"
#include "conversations/panel/ConversationPanelGeometry.h"
#include "conversations/panel/ConversationTranscript.h"
#include "platform/ScreenCoordinates.h"
#include "platform/WindowLevel.h"
#include "shell/LocalizedText.h"
#include "widgets/ConversationComposer.h"
#include "widgets/ConversationIconButton.h"
#include "widgets/ConversationMaterialView.h"

using CaptureCore::Rect;
using Geometry = ConversationPanelGeometry;

namespace {

constexpr int kFloatingWindowLevel = 3;
constexpr qreal kStatusFontPixels = 11.5;
constexpr qreal kComposerFontPixels = 13;
constexpr qreal kHintFontPixels = 11;
constexpr qreal kHeaderTopPoints = 44;
constexpr qreal kIconButtonPoints = 28;
constexpr qreal kSuggestionRowPoints = 27;
constexpr qreal kRetryRowPoints = 28;
constexpr qreal kHintGapPoints = 8;

// A font's pixel size must be a whole number above zero, hence the rounding and the floor of 1:
// 11.5 becomes 12.
QFont pixelFont(const QFont& base, qreal pixels)
{
    QFont font = base;
    font.setPixelSize(qMax(1, qRound(pixels)));
    return font;
}

void setUpTextView(QTextEdit* view)
{
    view->setFrameStyle(QFrame::NoFrame);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Off for both text views at first: the transcript is scrolled by the area around it, and the
    // composer gets its own setting afterwards.
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->viewport()->setAutoFillBackground(false);
    view->setAutoFillBackground(false);
    view->setStyleSheet(QStringLiteral("QTextEdit { background: transparent; color: rgba(235,235,235,1); }"));
    view->document()->setDocumentMargin(0);
}

// Setting a document's width lays the whole document out again, even when the width stays.
void setTextWidth(QTextDocument* document, double width)
{
    if (document->textWidth() != width)
        document->setTextWidth(width);
}

QScrollArea* makeScrollArea(QWidget* parent)
{
    auto* scroll = new QScrollArea(parent);
    scroll->setFrameStyle(QFrame::NoFrame);
    // layoutPanel() sets the content's size itself, so the area must not stretch it.
    scroll->setWidgetResizable(false);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scroll->viewport()->setAutoFillBackground(false);
    return scroll;
}

// The visible frame of the screen the panel is on (model rectangle).
Rect visibleFrameFor(const QWidget* panel)
{
    const ScreenCoordinates coordinates = ScreenCoordinates::current();
    if (QScreen* screen = panel->screen())
        return coordinates.visibleFrame(screen);
    if (QScreen* primary = QGuiApplication::primaryScreen())
        return coordinates.visibleFrame(primary);
    return {0, 0, Geometry::kFallbackScreenWidth, Geometry::kFallbackScreenHeight};
}

}  // namespace

// Creates the widgets without placing them, as layoutPanel() sets their geometry. The empty state
// is applied last, when the widgets and the render timer are all in place.
AIConversationPanel::AIConversationPanel(QWidget* parent)
    : ContentSizedPanel(localizedText(QStringLiteral("AI 解释")), QSizeF(kWidthPoints, kInitialHeightPoints), parent)
    , m_transcript(std::make_unique<ConversationTranscript>())
{
    WindowLevel::apply(this, kFloatingWindowLevel);
    m_material = new ConversationMaterialView(this);
    QWidget* surface = m_material->contentSurface();

    m_transcriptScroll = makeScrollArea(surface);
    // Copying from the transcript gives formulas back as their sources.
    m_transcriptView = new ConversationTextView;
    setUpTextView(m_transcriptView);
    m_transcriptView->showDocument(m_transcript->document());
    m_transcriptView->setReadOnly(true);
    m_transcriptView->setTextInteractionFlags(
        Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::LinksAccessibleByMouse);
    m_transcriptView->setAccessibleName(localizedText(QStringLiteral("AI 对话")));
    // The scroll area takes ownership of the view, which was created without a parent, so deleting
    // the area deletes both.
    m_transcriptScroll->setWidget(m_transcriptView);

    const QPointer<AIConversationPanel> self(this);
    // Turns a member function into a handler for the buttons and the composer. The guarded pointer
    // makes a handler called after the panel's destruction do nothing.
    const auto action = [self](void (AIConversationPanel::*member)()) {
        return [self, member] {
            if (const QPointer<AIConversationPanel> panel = self)
                (panel->*member)();
        };
    };
    m_historyButton = new ConversationIconButton(QStringLiteral("clock.arrow.circlepath"),
        localizedText(QStringLiteral("历史记录")), action(&AIConversationPanel::toggleHistory), surface);
    m_closeButton = new ConversationIconButton(QStringLiteral("xmark"), localizedText(QStringLiteral("关闭 · Esc")),
        action(&AIConversationPanel::closePanel), surface);
    m_copyButton = new ConversationIconButton(QStringLiteral("doc.on.doc"), localizedText(QStringLiteral("复制回答")),
        action(&AIConversationPanel::copyAnswer), surface);
    m_pinButton = new ConversationIconButton(QStringLiteral("pin"), localizedText(QStringLiteral("钉在桌面")),
        action(&AIConversationPanel::pinAnswer), surface);

    m_retryButton = new ActionButton(localizedText(QStringLiteral("重试")), QStringLiteral("arrow.clockwise"),
        localizedText(QStringLiteral("重新生成 · Ctrl+R")), action(&AIConversationPanel::retryOrContinue), surface);
    m_retryButton->setFont(pixelFont(m_retryButton->font(), kStatusFontPixels));

    m_statusLabel = new QLabel(surface);
    m_statusLabel->setWordWrap(true);
    m_statusLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_statusLabel->setFont(pixelFont(m_statusLabel->font(), kStatusFontPixels));
    m_statusLabel->setStyleSheet(QStringLiteral("color: rgba(168,168,168,1);"));

    m_composerWell = new QWidget(surface);
    m_composerWell->setObjectName(QStringLiteral("composerWell"));
    m_composerWell->setAttribute(Qt::WA_StyledBackground, true);

    m_composer = new ConversationComposer(m_composerWell);
    setUpTextView(m_composer);
    // Replaces the setting made by setUpTextView(), since the composer scrolls by itself;
    // layoutPanel() later chooses again from the measured text.
    m_composer->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_composer->setFont(pixelFont(m_composer->font(), kComposerFontPixels));
    m_composer->setAcceptRichText(false);
    m_composer->setAccessibleName(localizedText(QStringLiteral("提问")));
    m_composer->onSubmit = action(&AIConversationPanel::submit);
    connect(m_composer, &QTextEdit::textChanged, this, [this] { composerTextChanged(); });

    m_practiceHint = new QLabel(
        localizedText(QStringLiteral("点示例直接发送，或在下方输入自己的问题。")), m_composerWell);
    m_practiceHint->setWordWrap(true);
    m_practiceHint->setFont(pixelFont(m_practiceHint->font(), kHintFontPixels));
    m_practiceHint->setStyleSheet(QStringLiteral("color: rgba(150,150,150,1);"));
    m_practiceHint->hide();
    m_suggestionButton = new ActionButton(QString(), QStringLiteral("arrow.up.circle.fill"), QString(),
        action(&AIConversationPanel::sendPracticeQuestion), m_composerWell);
    m_suggestionButton->setObjectName(QStringLiteral("tour-follow-up"));
    m_suggestionButton->hide();
    m_sendButton = new ConversationIconButton(QStringLiteral("arrow.up"),
        localizedText(QStringLiteral("发送 · Return")), action(&AIConversationPanel::sendOrStop), m_composerWell);

    // Single shot: one start leads to one flushRender(). show() calls that directly, so it does
    // not wait for the timer.
    m_renderTimer.setSingleShot(true);
    connect(&m_renderTimer, &QTimer::timeout, this, [this] { flushRender(); });
    m_transcriptView->installEventFilter(this);
    m_composer->installEventFilter(this);
    // A text edit's mouse and wheel events arrive at its viewport, where a filter on the composer
    // alone would miss them.
    m_composer->viewport()->installEventFilter(this);

    ConversationPanelState empty;
    apply(empty);
}

AIConversationPanel::~AIConversationPanel()
{
    // The transcript view shows a document this panel owns; it goes first.
    delete m_transcriptScroll;
    // The view was a child of the deleted area, so both pointers are cleared together.
    m_transcriptScroll = nullptr;
    m_transcriptView = nullptr;
    if (m_historyPopover)
        delete m_historyPopover.data();
}

void AIConversationPanel::setHistorySavingEnabled(bool enabled)
{
    m_historySavingEnabled = enabled;
}

void AIConversationPanel::setPracticeInteractionLocked(bool locked)
{
    m_practiceInteractionLocked = locked;
    m_historyButton->setEnabled(!locked);
    m_closeButton->setEnabled(!locked);
    // Unlocking is not enough for this button: without an answer there is nothing to pin.
    m_pinButton->setEnabled(!locked && m_latestAnswer.has_value());
}

void AIConversationPanel::setPracticeQuestion(const std::optional<QString>& question)
{
    m_practiceQuestion = question;
    m_suggestionButton->setText(question.value_or(QString()));
    m_suggestionButton->setToolTip(localizedText(QStringLiteral("点击发送这个问题")));
    m_suggestionButton->setAccessibleName(
        question ? localizedText(QStringLiteral("发送问题：%@"), {*question}) : QString());
    // Comes before the layout, which reserves space for the hint and the suggestion according to
    // whether they are hidden.
    updateComposerState();
    if (m_hasRendered)
        layoutPanel();
}

void AIConversationPanel::updateComposerState()
{
    const ConversationPanelState& state = m_state;
    // The suggestion waits until the last message is complete and nothing is being generated.
    // Emptiness is tested first, because last() must not be called on an empty list.
    const bool suggesting = m_practiceQuestion && state.conversation && !state.conversation->messages.isEmpty()
        && state.conversation->messages.last().status == ConversationMessageStatus::complete && !state.isGenerating;
    const QString text = m_composer->toPlainText();
    m_practiceHint->setVisible(suggesting);
    // The hint stays while the user types, but the ready-made question gives way. A single space
    // already counts as text here, whereas the send button below trims it and stays disabled.
    m_suggestionButton->setVisible(suggesting && text.isEmpty());
    // A style sheet is applied again in full whenever it is set, so only on a change.
    const QString wellStyle = suggesting
        ? QStringLiteral("#composerWell { border: 2px solid palette(highlight); border-radius: 16px; "
                         "background: rgba(255,255,255,9); }")
        : QStringLiteral("#composerWell { border: 1px solid rgba(255,255,255,28); border-radius: 16px; "
                         "background: rgba(255,255,255,9); }");
    if (m_composerWell->styleSheet() != wellStyle)
        m_composerWell->setStyleSheet(wellStyle);
    // Tested first: the button's handler is sendOrStop(), so during generation it stays enabled
    // even with an empty composer.
    if (state.isGenerating)
        m_sendButton->setEnabled(true);
    else if (!state.conversation)
        m_sendButton->setEnabled(false);
    else
        m_sendButton->setEnabled(!text.trimmed().isEmpty());
}

// Measures first and places afterwards. The composer, hint, suggestion, status and retry rows
// claim their heights, and the transcript gets what the screen leaves; then the window is resized
// and the children are positioned. Texts are measured at their final widths, because wrapping
// decides their heights.
void AIConversationPanel::layoutPanel()
{
    const Rect visible = visibleFrameFor(this);
    const double width = Geometry::width(visible);
    // The fixed offsets here and below depend on each other. At a width of 400 the well runs from
    // 16 to 316, with the copy and pin buttons beside it at 324 and 360. Inside the well the
    // composer takes 12 to 264 and the send button 268 to 296.
    const double wellWidth = width - 100;
    const double composerWidth = width - 148;
    const double textWidth = std::max(width - 32, 1.0);

    setTextWidth(m_composer->document(), composerWidth);
    const double composerText = std::ceil(m_composer->document()->size().height());
    const double composerVisible = Geometry::composerHeight(composerText);
    // Six points above and below the text, and at least 32, which holds the 28-point send button
    // with 2 points on either side.
    const double composerRow = std::max(composerVisible + 12, 32.0);

    double hintHeight = 0;
    // isHidden() rather than isVisible(): this also runs before the panel is shown, when no child
    // is visible yet even if it is meant to appear.
    if (!m_practiceHint->isHidden())
        hintHeight = std::ceil(double(m_practiceHint->heightForWidth(int(wellWidth - 24))));
    const double hintGap = m_practiceHint->isHidden() ? 0 : kHintGapPoints;
    const double suggestionRow = m_suggestionButton->isHidden() ? 0 : kSuggestionRowPoints;
    // With a composer row of 32, a suggestion row of 27 and a hint of 15, the well is 82 high. The
    // hint then lies 61 to 76 above the bottom, so its gap of 8 splits into 2 below and 6 above.
    const double wellHeight = composerRow + suggestionRow + hintHeight + hintGap;

    double statusHeight = 0;
    if (!m_statusLabel->isHidden()) {
        statusHeight = std::min(
            std::ceil(double(m_statusLabel->heightForWidth(int(textWidth)))), Geometry::kMaximumStatusPoints);
    }
    // Must equal what the status adds to y further down, or the transcript's limit would not match
    // the space really used. The same holds for the retry row.
    const double statusBlock = statusHeight > 0 ? statusHeight + 8 : 0;
    const double retryRow = m_isShowingRetry ? kRetryRowPoints : 0;

    // The transcript starts below the header buttons, so its first line never runs under them.
    const double limit = Geometry::transcriptLimit(visible, statusBlock, retryRow, wellHeight) - 22;
    setTextWidth(m_transcript->document(), textWidth);
    const double used = std::ceil(m_transcript->document()->documentLayout()->documentSize().height());
    const double top = kHeaderTopPoints;
    // As tall as its text, but at least 22 and at most the limit. The limit itself is not allowed
    // below the minimum, so the transcript keeps some height even when the other rows fill a small
    // screen.
    const double transcriptHeight = std::min(std::max(used, 22.0), std::max(limit, Geometry::kMinimumTranscriptPoints));

    // The running lower edge of the column. A transcript of 300 ends at 344; a status of 30 takes
    // 352 to 382 and the retry row reaches 410. The well starts at 418, and with a height of 82 it
    // makes the panel 512 high.
    double y = top + transcriptHeight;
    if (statusHeight > 0) {
        y += 8;
        m_statusLabel->setGeometry(QRectF(16, y, textWidth, statusHeight).toAlignedRect());
        y += statusHeight;
    }
    if (m_isShowingRetry) {
        const double retryWidth = std::min(std::max(double(m_retryButton->sizeHint().width()) + 16, 68.0), width - 24);
        m_retryButton->setGeometry(QRectF(12, y, retryWidth, kRetryRowPoints).toAlignedRect());
        y += kRetryRowPoints;
    }
    const double wellTop = y + 8;
    const double panelHeight = wellTop + wellHeight + 12;

    // Taken before fit() changes the size: the new origin is worked out from the old left and top
    // edges, so that added content makes the panel grow downwards. Before the first show there is
    // no position to keep.
    const QRect before = geometry();
    fit(QSizeF(width, panelHeight));
    if (m_hasPositioned) {
        const ScreenCoordinates coordinates = ScreenCoordinates::current();
        const Rect current = coordinates.toModel(QRectF(before));
        const CaptureCore::Point origin = Geometry::originKeepingTop(
            current.minX(), current.maxY(), {width, panelHeight}, visible);
        move(coordinates.toQt(Rect(origin.x, origin.y, width, panelHeight)).topLeft().toPoint());
    }
    m_material->setGeometry(0, 0, qRound(width), qRound(panelHeight));

    m_transcriptScroll->setGeometry(QRectF(16, top, textWidth, transcriptHeight).toAlignedRect());
    m_transcriptScroll->setVerticalScrollBarPolicy(
        used > transcriptHeight ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    // The view is as tall as its whole text, so that the area around it does the scrolling. Short
    // text still gets a view that fills the area.
    m_transcriptView->setFixedSize(qRound(textWidth), qRound(std::max(transcriptHeight, used)));

    m_historyButton->setGeometry(QRectF(width - 76, 12, kIconButtonPoints, kIconButtonPoints).toAlignedRect());
    m_closeButton->setGeometry(QRectF(width - 40, 12, kIconButtonPoints, kIconButtonPoints).toAlignedRect());

    m_composerWell->setGeometry(QRectF(16, wellTop, wellWidth, wellHeight).toAlignedRect());
    // Inside the well, rows are measured up from its bottom edge.
    const auto fromBottom = [wellHeight](double x, double yUp, double w, double h) {
        // With a well of 82, a composer 20 high and 6 above the bottom gets y = 82 - 6 - 20 = 56.
        return QRectF(x, wellHeight - yUp - h, w, h).toAlignedRect();
    };
    m_composer->setGeometry(fromBottom(12, 6, composerWidth, composerVisible));
    m_composer->setVerticalScrollBarPolicy(
        composerText > composerVisible ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    m_suggestionButton->setGeometry(fromBottom(10, composerRow, width - 120, 25));
    m_practiceHint->setGeometry(fromBottom(12, composerRow + suggestionRow + 2, width - 124, hintHeight));
    m_sendButton->setGeometry(fromBottom(width - 132, 2, kIconButtonPoints, kIconButtonPoints));

    m_copyButton->setGeometry(
        QRectF(width - 76, wellTop + wellHeight - 30, kIconButtonPoints, kIconButtonPoints).toAlignedRect());
    m_pinButton->setGeometry(
        QRectF(width - 40, wellTop + wellHeight - 30, kIconButtonPoints, kIconButtonPoints).toAlignedRect());
}

// Pending text is rendered and laid out first, because the position depends on the final size. An
// anchor places the panel beside it on every call; without one the panel is centred the first time
// and later stays where it is.
void AIConversationPanel::show(const std::optional<CaptureCore::Rect>& anchor)
{
    flushRender();
    layoutPanel();
    const ScreenCoordinates coordinates = ScreenCoordinates::current();
    const QSize size = this->size();
    const CaptureCore::Size modelSize {double(size.width()), double(size.height())};
    if (anchor) {
        QList<Geometry::Screen> screens;
        for (QScreen* screen : ScreenCoordinates::screens())
            screens.append({coordinates.frame(screen), coordinates.visibleFrame(screen)});
        Rect visible {0, 0, Geometry::kFallbackScreenWidth, Geometry::kFallbackScreenHeight};
        // An anchor that matches no screen uses the primary one, and the fixed rectangle remains
        // when there is none either.
        if (const std::optional<Geometry::Screen> screen = Geometry::screenForAnchor(*anchor, screens))
            visible = screen->visibleFrame;
        else if (QScreen* primary = QGuiApplication::primaryScreen())
            visible = coordinates.visibleFrame(primary);
        const CaptureCore::Point origin = Geometry::originBeside(*anchor, modelSize, visible);
        move(coordinates.toQt(Rect(origin.x, origin.y, modelSize.width, modelSize.height)).topLeft().toPoint());
    } else if (!m_hasPositioned) {
        const Rect visible = visibleFrameFor(this);
        const Rect centred(visible.midX() - modelSize.width / 2, visible.midY() - modelSize.height / 2, modelSize.width,
            modelSize.height);
        move(coordinates.toQt(centred).topLeft().toPoint());
    }
    m_hasPositioned = true;
    QWidget::show();
    WindowLevel::orderFront(this);
    takeKeyboard();
    // A read-only composer takes no typing, so the panel itself gets the focus.
    if (!m_composer->isReadOnly())
        m_composer->setFocus(Qt::OtherFocusReason);
    else
        setFocus(Qt::OtherFocusReason);
}

// The order counts: the popover closes before its panel, and the keyboard is given back after the
// panel is hidden, when the lender's window can become key again.
void AIConversationPanel::dismiss()
{
    closeHistoryPopover();
    hide();
    returnKeyboard();
}

void AIConversationPanel::takeKeyboard()
{
    // A capture's overlay holds the keyboard grab so that its keys reach it; while the panel
    // is key, typing must reach the composer instead.
    QWidget* grabber = QWidget::keyboardGrabber();
    // A grab held inside this panel is left alone. If the panel is shown twice in a row, the
    // second call finds no grabber and keeps the lender noted by the first.
    if (grabber && grabber->window() != this) {
        m_keyboardLender = grabber;
        grabber->releaseKeyboard();
    }
    WindowLevel::makeKey(this);
}

void AIConversationPanel::returnKeyboard()
{
    // Emptied as it is read, so that one loan is returned at most once and a repeated dismiss()
    // gives nothing back.
    const QPointer<QWidget> lender = std::exchange(m_keyboardLender, nullptr);
    // Nothing to give back when the lender went away or took the keyboard back itself.
    if (!lender || !lender->isVisible() || QWidget::keyboardGrabber())
        return;
    WindowLevel::makeKey(lender->window());
    lender->grabKeyboard();
}

void AIConversationPanel::closeHistoryPopover()
{
    // Renewed even when no popover is open, so that a copy of the earlier revision no longer
    // matches.
    m_historyRevision = QUuid::createUuid();
    if (!m_historyPopover)
        return;
    ConversationHistoryPopover* popover = m_historyPopover.data();
    // The pointer and the callback are both cleared before close(), so that closing cannot lead
    // back here through onClosed.
    m_historyPopover = nullptr;
    popover->onClosed = nullptr;
    popover->close();
    // Closed from one of its own rows' handlers, perhaps: released later.
    popover->deleteLater();
}
