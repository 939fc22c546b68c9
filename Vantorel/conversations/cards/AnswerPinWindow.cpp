#include "conversations/cards/AnswerPinWindow.h"

#include <algorithm>

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollBar>
#include <QTextCursor>
#include <QTimer>

#include "widgets/ActionButton.h"
#include "widgets/TextViewKeyEquivalent.h"
#include "conversations/cards/AnswerPinTextView.h"
#include "pins/PinResizeOverlay.h"
#include "pins/PinView.h"
#include "platform/KeyCodeMapping.h"
#include "platform/ScreenCoordinates.h"
#include "platform/WindowLevel.h"
#include "shell/LocalizedText.h"
#include "shell/UserFacingError.h"
#include "widgets/ConversationComposer.h"
#include "widgets/ConversationIconButton.h"
#include "widgets/ConversationMaterialView.h"

namespace {

// Key codes as KeyCodeMapping reports them, not Qt::Key values, so they are compared only with
// KeyStroke::keyCode.
constexpr uint16_t kKeyR = 15;
constexpr uint16_t kKeyEscape = 53;

// The 1 × 1 stand-in image the pin window is built on; the card draws text instead.
QImage placeholderImage()
{
    // This runs while the base class is being initialised, so a throw here means no card is
    // constructed at all.
    QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        throw UserFacingError::localized(QStringLiteral("无法创建回答贴图。"));
    image.fill(Qt::transparent);
    return image;
}

// The card's size from its content, within the visible frame (less 8 points) of the screen
// under the anchor's centre.
CaptureCore::Rect openingFrame(const PinnedConversationContent& content, const CaptureCore::Rect& anchor)
{
    using Card = AnswerPinWindow;
    const ScreenCoordinates coordinates = ScreenCoordinates::current();
    const CaptureCore::Point centre {anchor.midX(), anchor.midY()};
    std::optional<CaptureCore::Rect> visible;
    for (QScreen* screen : ScreenCoordinates::screens()) {
        if (coordinates.frame(screen).contains(centre)) {
            visible = coordinates.visibleFrame(screen);
            break;
        }
    }
    // An anchor centre outside every screen falls back to the primary screen; without one, the
    // fixed fallback size applies.
    if (!visible) {
        if (QScreen* primary = QGuiApplication::primaryScreen())
            visible = coordinates.visibleFrame(primary);
    }
    double availableWidth = Card::kFallbackScreenWidthPoints;
    double availableHeight = Card::kFallbackScreenHeightPoints;
    if (visible) {
        // The inset applies on both sides, so a visible frame of 1920 × 1040 leaves 1904 × 1024.
        const CaptureCore::Rect inset = visible->insetBy(Card::kScreenInsetPoints, Card::kScreenInsetPoints);
        availableWidth = inset.width();
        availableHeight = inset.height();
    }
    const double width = std::min(content.viewportSize.width() + Card::kChromeWidthPoints, availableWidth);
    const double height = std::min({content.viewportSize.height() + Card::kChromeHeightPoints,
        Card::kMaximumOpeningHeightPoints, availableHeight});
    // y points up and the rectangle starts at its lower edge, so subtracting the height keeps the
    // top level with the anchor. A 400 × 300 viewport gives 432 × 344; with the anchor's minX at
    // 100 and maxY at 900 the origin is (124, 556) and the top is 900.
    return CaptureCore::Rect(anchor.minX() + Card::kAnchorOffsetPoints, anchor.maxY() - height, width, height);
}

}  // namespace

AnswerPinWindow::AnswerPinWindow(const PinnedConversationContent& content, const QString& answerText,
    bool isConversationSnapshot, const CaptureCore::Rect& anchorFrame)
    : PinWindow(placeholderImage(), openingFrame(content, anchorFrame))
    , m_answerText(answerText)
    , m_pinnedContent(content)
    , m_isConversationSnapshot(isConversationSnapshot)
{
    const CaptureCore::Rect frame = openingFrame(content, anchorFrame);
    // The image view of the pin stays hidden under the card's own views.
    if (auto* imageView = findChild<PinView*>(QString(), Qt::FindDirectChildrenOnly)) {
        imageView->hide();
        imageView->removeEventFilter(this);
    }
    // Without a proxy, focus given to the window stays there and its keys arrive in keyPressEvent.
    setFocusProxy(nullptr);
    // Must precede the answer view's accessible name, which includes the window title.
    setWindowTitle(localizedText(QStringLiteral("AI 会话贴图")));
    // The minimum never exceeds the opening frame: a card that opens 132 points wide gets 132 as
    // its minimum, not 200. Otherwise Qt would enlarge a small card as soon as the minimum was
    // set.
    m_readingMinimumSize = QSizeF(
        std::min(frame.width(), kMinimumReadingWidthPoints), std::min(frame.height(), kMinimumReadingHeightPoints));
    setMinimumSize(m_readingMinimumSize.toSize());
    setModelFrame(frame);

    m_materialView = new ConversationMaterialView(this);
    m_materialView->setGeometry(rect());
    ConversationContentSurface* surface = m_materialView->contentSurface();
    // Brings clicks on the chrome to eventFilter, which deselects the text.
    surface->installEventFilter(this);

    m_answerView = new AnswerPinTextView(surface);
    m_answerView->setStyleSheet(QStringLiteral(
        "QTextEdit { background: transparent; border: none; }"
        "QScrollBar:vertical { width: 6px; background: transparent; }"
        "QScrollBar::handle:vertical { background: rgba(255,255,255,70); border-radius: 3px; min-height: 20px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"));
    m_answerView->viewport()->setAutoFillBackground(false);
    m_answerView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_answerView->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Lines wrap at an explicitly set pixel width instead of following the widget's own width.
    m_answerView->setLineWrapMode(QTextEdit::FixedPixelWidth);
    m_answerView->setAccessibleName(localizedText(
        QStringLiteral("%@。单击拖动正文移动贴图，双击选择词语并可按住拖动扩展选区，拖动边缘调整宽高，滚动阅读，"
                       "指针移到贴图上时可点击右上角的关闭按钮，或按 Ctrl+W 关闭。"),
        {windowTitle()}));
    m_answerView->setToolTip(
        localizedText(QStringLiteral("拖动正文移动 · 双击选词并拖动扩选 · 拖动边缘调整大小 · Ctrl+W 关闭")));
    QPalette palette = m_answerView->palette();
    palette.setColor(QPalette::Link, QColor::fromRgbF(0.92, 0.92, 0.92, 1));
    m_answerView->setPalette(palette);
    // Both objects need the filter: key events go to the view, mouse events to its viewport.
    m_answerView->installEventFilter(this);
    m_answerView->viewport()->installEventFilter(this);
    // The text is filled in before the scroll bar is connected, so scrolling caused by this first
    // fill is not reported as a change of reading position.
    replaceText(content.attributedText);
    const QPointer<AnswerPinWindow> card(this);
    connect(m_answerView->verticalScrollBar(), &QScrollBar::valueChanged, this, [card] {
        if (card)
            card->readingPositionDidChange();
    });

    // The pin chrome over everything: resize handles at the edges and corners, and the close
    // button in the top-right corner while the pointer is over the card.
    m_resizeOverlay = new PinResizeOverlay(PinOverlayStyle::material, this);
    // A card closes with Ctrl+W, not with Esc as an image pin does: its labels say so.
    m_resizeOverlay->setAccessibleName(
        localizedText(QStringLiteral("拖动左右边缘调整宽度，上下边缘调整高度，四角等比缩放；Ctrl+W 关闭贴图")));
    if (auto* close = qobject_cast<ConversationIconButton*>(m_resizeOverlay->closeButton()))
        close->setSymbol(QStringLiteral("xmark"), localizedText(QStringLiteral("关闭贴图 · Ctrl+W")));
    // The card's own context menu is the only one: the answer text offers none of its own.
    m_answerView->setContextMenuPolicy(Qt::PreventContextMenu);
    // The viewport is a widget with a policy of its own, so setting it on the view alone is not
    // enough.
    m_answerView->viewport()->setContextMenuPolicy(Qt::PreventContextMenu);

    installControls();
    // Children created later are stacked above earlier ones, so the chrome is raised again once
    // the controls exist.
    m_resizeOverlay->raise();

    m_hasInstalledContent = true;
    // Recorded before the first relayout, as the card's height at opening.
    m_collapsedHeight = height();
    // Comes last because it lays out all the views created above and then scrolls to the place the
    // content was pinned at.
    relayout(content.readingPosition);
}

AnswerPinWindow::~AnswerPinWindow() = default;

void AnswerPinWindow::enterEvent(QEnterEvent* event)
{
    PinWindow::enterEvent(event);
    m_resizeOverlay->setHovered(true);
}

void AnswerPinWindow::leaveEvent(QEvent* event)
{
    PinWindow::leaveEvent(event);
    m_resizeOverlay->setHovered(false);
}

QAbstractButton* AnswerPinWindow::closeButton() const
{
    return m_resizeOverlay->closeButton();
}

void AnswerPinWindow::showEvent(QShowEvent* event)
{
    PinWindow::showEvent(event);
    // On every desktop, and kept in place there: asked for once the window is mapped.
    const QPointer<AnswerPinWindow> card(this);
    // The zero timer fires once control is back in the event loop, by which time the card may be
    // gone; hence the guarded pointer.
    QTimer::singleShot(0, this, [card] {
        if (card)
            WindowLevel::setSticky(card);
    });
}

// ---- Selection -----------------------------------------------------------------------------

bool AnswerPinWindow::hasSelection() const
{
    return m_answerView->textCursor().hasSelection();
}

void AnswerPinWindow::collapseSelection()
{
    QTextCursor cursor = m_answerView->textCursor();
    if (!cursor.hasSelection())
        return;
    // Without KeepAnchor both ends move, so a selection from 4 to 9 becomes a caret at 4.
    cursor.setPosition(cursor.selectionStart());
    m_answerView->setTextCursor(cursor);
}

// ---- Mouse ---------------------------------------------------------------------------------

bool AnswerPinWindow::eventFilter(QObject* watched, QEvent* event)
{
    // The card sees a key before the text view does; a key that handleKey declines continues
    // through the rest of this filter.
    if (event->type() == QEvent::KeyPress && watched == m_answerView) {
        if (handleKey(static_cast<QKeyEvent*>(event)))
            return true;
    }
    if (event->type() == QEvent::ShortcutOverride && (watched == m_answerView || watched == m_composerView)) {
        // The card's keys win over the text views' own shortcuts (Ctrl+C copies the picture
        // when nothing is selected).
        auto* key = static_cast<QKeyEvent*>(event);
        // Accepting the override makes Qt deliver the key as an ordinary KeyPress instead of
        // triggering a shortcut. Copy is claimed for the answer view alone, so in the composer it
        // still copies the typed text.
        if (key->key() == Qt::Key_Escape || (watched == m_answerView && key->matches(QKeySequence::Copy)))
            key->accept();
    }
    if (event->type() == QEvent::KeyPress && watched == m_composerView) {
        auto* key = static_cast<QKeyEvent*>(event);
        const std::optional<KeyCodeMapping::KeyStroke> stroke = KeyCodeMapping::keyStroke(*key);
        const bool escape = key->key() == Qt::Key_Escape || (stroke && stroke->keyCode == kKeyEscape);
        // The masked modifiers must equal the command bit alone, so another modifier within the
        // mask rules out a match.
        const bool commandR = stroke && stroke->keyCode == kKeyR
            && (stroke->modifierBits & 0x1E0000) == KeyCodeMapping::kCommandBit;
        // Only these two keys are taken from the composer; other typing stays with it. While an
        // input method is composing, Esc belongs to the composition.
        if ((escape && !m_composerView->hasMarkedText()) || commandR)
            return handleKey(key);
    }
    if (event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // A left click with the Meta modifier held does not deselect.
        const bool plainClick = mouse->button() == Qt::LeftButton && !mouse->modifiers().testFlag(Qt::MetaModifier);
        // A click on the chrome deselects the text.
        if (plainClick && watched == m_materialView->contentSurface())
            collapseSelection();
    }
    // The pin's context menu, on the text and the chrome (the composer keeps its own).
    if (watched == m_composerView)
        return QWidget::eventFilter(watched, event);
    return PinWindow::eventFilter(watched, event);
}

// ---- Keys ----------------------------------------------------------------------------------

void AnswerPinWindow::keyPressEvent(QKeyEvent* event)
{
    if (handleKey(event)) {
        event->accept();
        return;
    }
    PinWindow::keyPressEvent(event);
}

// Works in a fixed order: Esc, retry, then the pin's shortcuts, which are skipped while the
// composer has focus. A false result leaves the key to the widget it was sent to.
bool AnswerPinWindow::handleKey(QKeyEvent* event)
{
    const std::optional<KeyCodeMapping::KeyStroke> stroke = KeyCodeMapping::keyStroke(*event);
    const bool composerFocused = m_composerView->hasFocus();
    const bool escape = event->key() == Qt::Key_Escape || (stroke && stroke->keyCode == kKeyEscape);
    if (escape) {
        if (composerFocused && m_composerView->hasMarkedText())
            return false;
        handleEscape();
        return true;
    }
    const bool onlyCommand = stroke && (stroke->modifierBits & 0x1E0000) == KeyCodeMapping::kCommandBit;
    if (onlyCommand && stroke->keyCode == kKeyR) {
        // The key counts as handled even when no retry is possible, so it does not travel on to
        // another handler.
        if (m_showsRetry && !m_state.isGenerating && onRetry)
            onRetry();
        return true;
    }
    if (composerFocused)
        return false;
    return performKeyEquivalent(event);
}

// Does one thing per call: with text selected and the composer open, the first Esc deselects and
// the second hides the composer.
void AnswerPinWindow::handleEscape()
{
    // Repeats handleKey's check because this method is public and can be called without it.
    if (m_composerView->hasFocus() && m_composerView->hasMarkedText())
        return;
    if (hasSelection()) {
        collapseSelection();
        return;
    }
    if (m_isComposerVisible)
        toggleComposer();
}

// ---- Copy and export -----------------------------------------------------------------------

QString AnswerPinWindow::copyMenuTitle() const
{
    return hasSelection() ? localizedText(QStringLiteral("复制文字")) : PinWindow::copyMenuTitle();
}

QString AnswerPinWindow::saveFileBaseName() const
{
    return QStringLiteral("AI Conversation");
}

// Uses the picture drawn ahead when there is one, otherwise renders at the current width before
// returning.
QImage AnswerPinWindow::exportImage() const
{
    if (m_preparedExport) {
        // Copied out before the reset, so a prepared result serves one export and the next call
        // draws afresh.
        const std::variant<QImage, QString> prepared = *m_preparedExport;
        m_preparedExport.reset();
        // An error caught while drawing ahead is thrown here, so the caller meets it just as it
        // would a failure of direct rendering.
        if (const QString* error = std::get_if<QString>(&prepared))
            throw UserFacingError(*error);
        return std::get<QImage>(prepared);
    }
    return m_pinnedContent.renderImage(width());
}

void AnswerPinWindow::copyContents(QClipboard* clipboard) const
{
    if (!hasSelection()) {
        PinWindow::copyContents(clipboard);
        return;
    }
    QMimeData* data = m_answerView->selectionMimeData();
    if (!data || !clipboard)
        throw UserFacingError::localized(QStringLiteral("无法复制选中的文字，请重试。"));
    // The clipboard takes ownership of the data, so it must not be deleted here.
    clipboard->setMimeData(data);
}

void AnswerPinWindow::copyToGeneralPasteboard()
{
    // Selected text needs no picture, and content that does not render off the main thread can be
    // drawn directly, so both go straight to the base.
    if (hasSelection() || !m_pinnedContent.rendersOffMainThread()) {
        PinWindow::copyToGeneralPasteboard();
        return;
    }
    prepareExport(QPointer<AnswerPinWindow>(this), false);
}

void AnswerPinWindow::presentSavePanel()
{
    // When a save panel already exists, the base deals with it and no new picture is drawn.
    if (savePanel() || !m_pinnedContent.rendersOffMainThread()) {
        PinWindow::presentSavePanel();
        return;
    }
    prepareExport(QPointer<AnswerPinWindow>(this), true);
}

// Static, with a guarded pointer passed by value, because the card can be destroyed while the
// rendering is awaited.
QCoro::Task<> AnswerPinWindow::prepareExport(QPointer<AnswerPinWindow> card, bool save)
{
    // Content and width are copied before the first suspension, so the picture shows the card as
    // it was when the export was asked for, whatever streams in meanwhile.
    const PinnedConversationContent content = card->m_pinnedContent;
    const double width = card->width();
    std::variant<QImage, QString> prepared;
    try {
        QCoro::Task<QImage> rendering = content.renderImageAsync(width);
        prepared = co_await rendering;
    } catch (const UserFacingError& error) {
        // The message is kept rather than thrown, so that exportImage can raise it within the
        // base's copy or save.
        prepared = error.message();
    }
    // From here on the card may be gone, and the finished picture is then dropped.
    if (!card)
        co_return;
    card->m_preparedExport = std::move(prepared);
    // The qualified calls go past this class's overrides, which would start another prepareExport.
    if (save)
        card->PinWindow::presentSavePanel();
    else
        card->PinWindow::copyToGeneralPasteboard();
    // Clears a result the call did not take, so a later export cannot pick up an outdated picture.
    card->m_preparedExport.reset();
}
