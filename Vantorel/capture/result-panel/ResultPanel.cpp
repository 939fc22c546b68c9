/*
 * Shows the text of a processing run in a small panel and asks for a target language when the
 * translation direction cannot be decided. Text updates and answers go through layoutPanel, which
 * measures the text, derives the panel's height from it and keeps the panel inside the visible
 * area. Until present has found a position, layoutPanel only sizes the panel; prepareForNewResult
 * returns it to that state. A question suspends a coroutine, which resumes from the event loop
 * after finishQuestion, whether that came from an answer, a hide, a close or the destructor.
 */
#include "capture/result-panel/ResultPanel.h"

#include <algorithm>
#include <cmath>
#include <coroutine>
#include <limits>
#include <utility>

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QScreen>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTextCursor>
#include <QTimer>

#include "ai/TranslationDirection.h"
#include "capture-core/PanelLayout.h"
#include "widgets/PanelSelectableTextView.h"
#include "widgets/TextViewKeyEquivalent.h"
#include "capture/result-panel/ResultTextLayout.h"
#include "platform/CancellationToken.h"
#include "platform/KeyCodeMapping.h"
#include "platform/ScreenCoordinates.h"
#include "platform/WindowLevel.h"
#include "shell/LocalizedText.h"
#include "widgets/ConversationIconButton.h"
#include "widgets/ConversationMaterialView.h"

using CaptureCore::PanelLayout;
using CaptureCore::Rect;
using CaptureCore::Size;

namespace {

constexpr qreal kTextFontPixels = 13;
constexpr qreal kStatusFontPixels = 11.5;
constexpr qreal kLineSpacingPoints = 3;
constexpr qreal kParagraphSpacingPoints = 5;
// The corner kept free of text for the close button. The text ends at width - 16 and the button
// starts at width - 40, so it reaches 24 into the text and 12 remain as a gap; it ends at y 40,
// which is 18 below the text's top at 22.
constexpr qreal kExclusionWidthPoints = 36;
constexpr qreal kExclusionHeightPoints = 18;
constexpr qreal kFollowEndDistancePoints = 24;
constexpr qreal kScreenMarginPoints = 8;

// Both arguments run from 0 to 1; a level of 0.92 gives 234.6, rounded to 235 in each channel.
QColor white(double level, double alpha = 1.0)
{
    const int v = qRound(255 * level);
    return QColor(v, v, v, qRound(255 * alpha));
}

// Reduces a language code to its first part in lower case, so that zh_Hans and zh-CN both compare
// as zh.
QString baseCode(const QString& code)
{
    return code.toLower().replace('_', '-').section('-', 0, 0);
}

// Given explicitly with each insertion, so that streamed pieces look the same as a text set in one
// go.
QTextCharFormat textCharFormat()
{
    QTextCharFormat format;
    QFont font = QApplication::font();
    font.setPixelSize(int(kTextFontPixels));
    font.setWeight(QFont::Normal);
    format.setFont(font);
    format.setForeground(white(0.92));
    return format;
}

QTextBlockFormat textBlockFormat()
{
    QTextBlockFormat format;
    format.setLineHeight(kLineSpacingPoints, QTextBlockFormat::LineDistanceHeight);
    format.setBottomMargin(kParagraphSpacingPoints);
    return format;
}

}  // namespace

// The one-shot continuation of a translation question. The waiting coroutine resumes from
// the event loop, never inside the call that answered or cancelled the question (which may
// be the panel's hiding or destruction).
struct TranslationQuestionWaiter {
    std::optional<ResultLanguage> language;
    bool finished = false;
    std::coroutine_handle<> handle;

    // Takes the first answer only; later calls change nothing. If no coroutine has suspended yet,
    // handle is empty and await_ready finds finished set instead.
    void finish(std::optional<ResultLanguage> answer)
    {
        if (finished)
            return;
        finished = true;
        language = answer;
        // Emptied before the resumption is queued, so the same coroutine cannot be queued twice.
        const std::coroutine_handle<> waiting = std::exchange(handle, {});
        if (waiting && QCoreApplication::instance())
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [waiting] { waiting.resume(); }, Qt::QueuedConnection);
    }
};

namespace {

// Shares ownership of the waiter, so the answer can still be read when the panel that asked has
// gone.
struct TranslationQuestionAwaiter {
    std::shared_ptr<TranslationQuestionWaiter> waiter;

    bool await_ready() const noexcept { return waiter->finished; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { waiter->handle = handle; }
    std::optional<ResultLanguage> await_resume() const { return waiter->language; }
};

}  // namespace

// Hands out one process-wide function by reference, so replacing it affects every panel. The
// default turns ChoiceRequired into a value that carries the source language, which lets the
// caller branch on a variant instead of catching an exception.
ResultPanel::TranslationTargetFunction& ResultPanel::translationTarget()
{
    static TranslationTargetFunction target = [](const QString& text,
                                                  const QStringList& preferredLanguages) -> TranslationTarget {
        try {
            return TranslationDirection::target(text, preferredLanguages);
        } catch (const TranslationDirection::ChoiceRequired& required) {
            return TranslationChoiceNeeded {required.sourceLanguage()};
        }
    };
    return target;
}

ResultPanel::ResultPanel(std::function<void()> onClose, QWidget* parent)
    : ContentSizedPanel(
        localizedText(QStringLiteral("截图处理结果")), QSizeF(kWidthPoints, kMinimumHeightPoints), parent)
    , m_onClose(std::move(onClose))
{
    m_material = new ConversationMaterialView(this);
    QWidget* surface = m_material->contentSurface();

    m_textView = new PanelSelectableTextView(surface);
    m_textView->setObjectName(QStringLiteral("result.text"));
    m_textView->setStyleSheet(QStringLiteral("background: transparent; color: rgba(235,235,235,1);"));
    m_textView->viewport()->setAutoFillBackground(false);
    m_textView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_textView->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Installed before the first measurement, because textHeight takes its sizes from this layout
    // and not from the document.
    m_textLayout = new ResultTextLayout(m_textView->document());
    m_textView->document()->setDocumentLayout(m_textLayout);
    m_textView->document()->setDocumentMargin(0);
    // Read-only text shows no insertion point, even while it has the keyboard for copying.
    m_textView->setCursorWidth(0);
    QFont textFont = m_textView->font();
    textFont.setPixelSize(int(kTextFontPixels));
    m_textView->setFont(textFont);

    m_statusLabel = new QLabel(surface);
    QFont statusFont = m_statusLabel->font();
    statusFont.setPixelSize(qRound(kStatusFontPixels));
    m_statusLabel->setFont(statusFont);
    m_statusLabel->setStyleSheet(QStringLiteral("color: rgba(176,176,176,1);"));
    m_statusLabel->setTextFormat(Qt::PlainText);

    // The button callbacks hold a guarded pointer, so they do nothing once the panel is gone.
    QPointer<ResultPanel> weak(this);
    m_copyButton = new ConversationIconButton(
        QStringLiteral("doc.on.doc"), localizedText(QStringLiteral("复制文字")),
        [weak] {
            if (weak)
                weak->copyResult();
        },
        surface);
    m_copyButton->setObjectName(QStringLiteral("result.copy"));
    m_copyButton->setEnabled(false);
    m_closeButton = new ConversationIconButton(
        QStringLiteral("xmark"), localizedText(QStringLiteral("关闭 · Esc")),
        [weak] {
            if (weak && weak->m_onClose)
                weak->m_onClose();
        },
        surface);
    m_closeButton->setObjectName(QStringLiteral("result.close"));

    m_translationPicker = new QComboBox(surface);
    m_translationPicker->setAccessibleName(localizedText(QStringLiteral("翻译目标语言")));
    connect(m_translationPicker, &QComboBox::currentIndexChanged, this, [this] { translationSelectionChanged(); });
    m_translationButton = new QPushButton(localizedText(QStringLiteral("翻译")), surface);
    m_translationButton->setDefault(true);
    connect(m_translationButton, &QPushButton::clicked, this, [this] { confirmTranslationLanguage(); });
    // Both stay hidden until showTranslationChoices shows them, and finishQuestion hides them
    // again.
    m_translationPicker->hide();
    m_translationButton->hide();

    fit(QSizeF(kWidthPoints, kMinimumHeightPoints));
    layoutPanel();
}

// finishQuestion touches the picker and its button, which still exist here: child widgets are
// deleted later, by the base class destructor.
ResultPanel::~ResultPanel()
{
    // A waiter must never hang on a panel that is gone: it learns of the cancellation once
    // the panel has been destroyed.
    finishQuestion(std::nullopt);
}

// In model coordinates y grows upwards, so maxY is the panel's top edge and minY its bottom, the
// reverse of Qt's.
Rect ResultPanel::modelFrame() const
{
    return ScreenCoordinates::current().toModel(QRectF(frameGeometry()));
}

void ResultPanel::setModelFrame(const Rect& frame)
{
    const QRectF qt = ScreenCoordinates::current().toQt(frame);
    fit(qt.size());
    move(qt.topLeft().toPoint());
}

// Forgets what the panel was placed beside. layoutPanel then no longer moves it clear of the
// source and toolbar, and the height falls back to the default limit.
void ResultPanel::clearInitialPlacement()
{
    m_initialPlacement.reset();
    m_presentationHeightLimit.reset();
}

// Before placement the window's own screen does not tell where the panel will appear, so the area
// handed to present comes first. The fixed rectangle is the last resort, when there is no primary
// screen either.
Rect ResultPanel::visibleArea() const
{
    const ScreenCoordinates coordinates = ScreenCoordinates::current();
    if (m_hasPositioned) {
        if (QScreen* s = screen())
            return coordinates.visibleFrame(s);
    }
    if (m_presentationScreen)
        return *m_presentationScreen;
    if (QScreen* primary = QGuiApplication::primaryScreen())
        return coordinates.visibleFrame(primary);
    return Rect(0, 0, 1440, 900);
}

// Returns the height rounded up, or 0 for an empty text. The document keeps the width and
// exclusion of the latest call, so that call also decides how the text is shown.
qreal ResultPanel::textHeight(qreal width, bool withExclusion) const
{
    QTextDocument* document = m_textView->document();
    // Setting the width lays the whole text out again, even an unchanged width.
    if (document->textWidth() != width)
        document->setTextWidth(width);
    // Only the lines beside the close button stop short of it; the rest use the full width.
    m_textLayout->setExclusion(withExclusion ? QSizeF(kExclusionWidthPoints, kExclusionHeightPoints) : QSizeF());
    if (document->isEmpty())
        return 0;
    return std::ceil(m_textLayout->documentSize().height());
}

// A pass is repeated only when a fresh placement allows less height than the text asked for;
// otherwise the first pass applies the geometry and ends the loop. A call that arrives while a
// layout is running returns at once.
void ResultPanel::layoutPanel()
{
    if (m_laying)
        return;
    m_laying = true;
    for (int pass = 0; pass < 4; ++pass) {
        // 1. Someone else moved the panel since we last placed it.
        if (m_hasPositioned && !m_hasUserMoved && m_lastManagedFrame) {
            // The stored frame was read back from the window, not taken from the requested
            // rectangle, so rounding on placement does not pass for a move.
            const Rect current = modelFrame();
            if (std::abs(current.minX() - m_lastManagedFrame->minX()) > 0.5
                || std::abs(current.minY() - m_lastManagedFrame->minY()) > 0.5) {
                // From here on the panel grows where it was put: it is no longer placed afresh
                // beside its source, and the height limit that the placement set is dropped.
                m_hasUserMoved = true;
                m_presentationHeightLimit.reset();
            }
        }
        // 2–4. The area, the rows and the budgets.
        const Rect area = visibleArea();
        const qreal picker = m_pendingQuestion ? kPickerRowHeightPoints : 0;
        const qreal width = std::min(std::max(area.width() - 24, 120.0), kWidthPoints);
        const qreal maxHeight = std::max(
            std::min(area.height() - 24, m_presentationHeightLimit.value_or(kDefaultHeightLimitPoints)),
            kMinimumHeightPoints);
        const qreal textWidth = std::max(width - 32, 1.0);
        // What is left for the text after 22 above it, 8 below it, the bottom row of 32, the
        // margin of 12 and the picker row. A maxHeight of 300 without a question leaves 226.
        qreal budget = std::max(maxHeight - 22 - 8 - 32 - 12 - picker, 22.0);
        // 5–6. Lay the text out; when it scrolls, move it below the close button.
        qreal height = textHeight(textWidth, true);
        qreal top = 22;
        const bool scrolls = height > budget;
        // Scrolling would carry long lines past the close button, so the exclusion is dropped and
        // the text starts at 44, below the button's end at 40. The lower start is paid for from
        // the budget: 226 becomes 204.
        if (scrolls) {
            budget = std::max(budget - 22, 22.0);
            height = textHeight(textWidth, false);
            top = 44;
        }
        // 7. Rows.
        const qreal visible = std::min(std::max(height, 22.0), budget);
        const qreal pickerRow = top + visible + 8;
        const qreal bottomRow = pickerRow + picker;
        const qreal panelHeight = bottomRow + 32 + 12;

        // 8. Size and place.
        bool again = false;
        // Before placement only the size matters, since present derives the position from it.
        if (!m_hasPositioned) {
            fit(QSizeF(width, panelHeight));
        } else {
            const Rect current = modelFrame();
            // Keeps the left and top edges unless the area's margin forces a shift. With the top
            // at 500, growing from 100 to 160 moves y from 400 to 340. If the panel is larger than
            // the area allows, the right and bottom margins win.
            qreal x = std::min(
                area.maxX() - width - kScreenMarginPoints, std::max(area.minX() + kScreenMarginPoints, current.minX()));
            qreal y = std::max(area.minY() + kScreenMarginPoints,
                std::min(area.maxY() - panelHeight - kScreenMarginPoints, current.maxY() - panelHeight));
            // Growing from its top edge may carry the panel over the toolbar, or over the
            // source when it was placed above or beside it: then it is placed afresh (where
            // the placement itself can only lie over the source, it stays there).
            const Rect grown(x, y, width, panelHeight);
            // A panel that was moved, or that was presented with an empty toolbar rectangle, is
            // not placed afresh.
            if (!m_hasUserMoved && m_initialPlacement && !m_initialPlacement->toolbar.isEmpty()
                && (grown.intersects(m_initialPlacement->toolbar) || grown.intersects(m_initialPlacement->source))) {
                const Rect f = PanelLayout::result(
                    m_initialPlacement->source, Size {width, panelHeight}, area, m_initialPlacement->toolbar);
                x = f.minX();
                y = f.minY();
                // The placement offers less height than asked, so that height becomes the limit
                // and the text is laid out again, perhaps now scrolling. The limit must shrink by
                // more than 0.5 each time, so a pass is not repeated for the same limit.
                if (f.height() < panelHeight - 0.5
                    && (!m_presentationHeightLimit || f.height() < *m_presentationHeightLimit - 0.5)) {
                    m_presentationHeightLimit = f.height();
                    again = true;
                }
            }
            if (!again)
                setModelFrame(Rect(x, y, width, panelHeight));
        }
        if (again)
            continue;

        // 9–10. The material and the frames inside it (y down from the top).
        m_material->setGeometry(0, 0, qRound(width), qRound(panelHeight));
        m_material->updateLayers();
        m_textView->setGeometry(QRectF(16, top, textWidth, visible).toAlignedRect());
        m_textView->setVerticalScrollBarPolicy(height > visible ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        m_translationPicker->setGeometry(QRectF(13, pickerRow, std::max(textWidth - 100, 60.0), 30).toAlignedRect());
        m_translationButton->setGeometry(QRectF(width - 16 - 92, pickerRow, 92, 30).toAlignedRect());
        m_closeButton->setGeometry(QRectF(width - 40, 12, 28, 28).toAlignedRect());
        m_copyButton->setGeometry(QRectF(width - 40, bottomRow + 2, 28, 28).toAlignedRect());
        // The question's text is not a result, so there is nothing to copy while it is shown.
        m_copyButton->setVisible(!m_pendingQuestion);
        m_statusLabel->setGeometry(QRectF(16, bottomRow + 8, std::max(textWidth - 40, 1.0), 16).toAlignedRect());
        // The tool tip holds the full status. Shortening that, and not the label's own text, keeps
        // an already shortened status from being cut again and lets it grow back when there is
        // room.
        const QFontMetrics metrics(m_statusLabel->font());
        m_statusLabel->setText(metrics.elidedText(m_statusLabel->toolTip(), Qt::ElideMiddle, m_statusLabel->width()));

        // 11.
        if (m_hasPositioned)
            m_lastManagedFrame = modelFrame();
        break;
    }
    m_laying = false;
}

// The first call lays the panel out to learn its size, asks PanelLayout for a place and takes the
// keyboard. While the panel counts as placed, further calls ignore their arguments and only lay it
// out and bring it to the front; prepareForNewResult ends that state.
void ResultPanel::present(const Rect& source, const Rect& screen, const Rect& toolbar)
{
    if (m_hasPositioned) {
        layoutPanel();
        orderFront();
        return;
    }
    // Set before the layout below, which reads its area from here as long as the panel is not
    // placed.
    m_presentationScreen = screen;
    m_initialPlacement = Placement {source, toolbar};
    layoutPanel();
    const QSizeF size = fittedFrameSize().value_or(QSizeF(width(), height()));
    Rect f = PanelLayout::result(source, Size {size.width(), size.height()}, screen, toolbar);
    // The place found is lower than the panel, so its height is capped, the text laid out again
    // and the place asked for again with the smaller size.
    if (size.height() > f.height() + 0.5) {
        m_presentationHeightLimit = f.height();
        layoutPanel();
        const QSizeF resized = fittedFrameSize().value_or(QSizeF(width(), height()));
        f = PanelLayout::result(source, Size {resized.width(), resized.height()}, screen, toolbar);
    }
    const QSizeF finalSize = fittedFrameSize().value_or(QSizeF(width(), height()));
    // Holds the top edge of the place found: if it spans y from 300 to 440 and the panel is 120
    // high, the panel goes to y 320.
    setModelFrame(Rect(f.minX(), f.maxY() - finalSize.height(), finalSize.width(), finalSize.height()));
    // From here on layoutPanel moves the window itself and watches for moves by others, so the
    // frame to compare with is recorded right after.
    m_hasPositioned = true;
    m_lastManagedFrame = modelFrame();
    orderFront();
    WindowLevel::makeKey(this);
    borrowKeyboard();
    m_textView->setFocus();
}

void ResultPanel::borrowKeyboard()
{
    // A capture's overlay holds the keyboard grab so that its keys reach it; while the panel
    // is key, copying and closing keys must reach the panel instead.
    QWidget* grabber = QWidget::keyboardGrabber();
    // Returning early leaves a lender stored before in place. present and a window activation can
    // both come here for one showing, and the second then finds no grabber.
    if (!grabber || grabber->window() == this)
        return;
    // Remembered so that returnKeyboard can give the grab back after the panel is hidden.
    m_keyboardLender = grabber;
    grabber->releaseKeyboard();
}

void ResultPanel::returnKeyboard()
{
    // Shown again meanwhile: the panel keeps the keyboard.
    if (isVisible())
        return;
    // Taken out of the member, so one loan is returned at most once.
    const QPointer<QWidget> lender = std::exchange(m_keyboardLender, nullptr);
    // Nothing to give back when the lender went away or took the keyboard back itself.
    if (!lender || !lender->isVisible() || QWidget::keyboardGrabber())
        return;
    WindowLevel::makeKey(lender->window());
    lender->grabKeyboard();
}

void ResultPanel::orderFront()
{
    if (WindowLevel::level(this) > WindowLevel::kFloating)
        WindowLevel::orderFront(this);
    else {
        show();
        raise();
    }
}

void ResultPanel::orderOut()
{
    // Cancelled here as well as in hideEvent, because hiding a panel that is not visible sends no
    // hide event. Where both run, the second finds nothing pending.
    cancelTranslationChoice();
    hide();
}

// Makes the next present place the panel afresh. The old text stays until the next update, which
// m_beginsNewResult makes replace it and start at the top, even where the new text begins with the
// old one.
void ResultPanel::prepareForNewResult()
{
    cancelTranslationChoice();
    m_hasPositioned = false;
    m_beginsNewResult = true;
    m_presentationScreen.reset();
    m_presentationHeightLimit.reset();
    m_initialPlacement.reset();
    m_lastManagedFrame.reset();
    m_hasUserMoved = false;
    // A new id makes a copy timer that is still running for the earlier result do nothing when it
    // fires.
    m_copyFeedbackID = QUuid::createUuid();
    m_copyButton->setSymbol(QStringLiteral("doc.on.doc"), localizedText(QStringLiteral("复制文字")));
}

// Changes the text while keeping the reader's place. Scroll offset and selection are read first,
// because both the insertion and the layout can alter them.
void ResultPanel::update(const QString& text, const QString& status, bool copyable)
{
    QScrollBar* bar = m_textView->verticalScrollBar();
    const int oldOffset = bar->value();
    const QTextCursor oldCursor = m_textView->textCursor();
    const int selectionStart = oldCursor.selectionStart();
    const int selectionLength = oldCursor.selectionEnd() - oldCursor.selectionStart();
    // With the bar at 180 of 200 the reader counts as being at the end; at 150 not.
    const bool wasAtEnd = bar->maximum() - oldOffset <= kFollowEndDistancePoints;
    // m_copyText still belongs to the previous update here, so this is true just when the panel
    // goes from nothing to copy to something.
    const bool firstCopyable = copyable && !text.isEmpty() && m_copyText.isEmpty();

    const QString current = m_textView->toPlainText();
    const bool changed = text != current;
    if (changed) {
        // With "Hel" shown and "Hello" arriving, only "lo" is inserted. A new result skips this
        // even when its beginning matches.
        if (!m_beginsNewResult && !current.isEmpty() && text.startsWith(current)) {
            // Streaming: only the new remainder is appended.
            QTextCursor end(m_textView->document());
            end.movePosition(QTextCursor::End);
            end.insertText(text.mid(current.size()), textCharFormat());
        } else {
            m_textView->clear();
            QTextCursor cursor(m_textView->document());
            // The formats go onto the emptied document first, so that the paragraphs made by the
            // insertion take them over.
            cursor.setBlockFormat(textBlockFormat());
            cursor.setBlockCharFormat(textCharFormat());
            cursor.insertText(text, textCharFormat());
        }
    }

    // Must come before layoutPanel, which reads the status back from the tool tip.
    m_statusLabel->setToolTip(status);
    m_statusLabel->setText(status);
    // Holds a text only while it may be copied; when empty, the button is disabled and copyResult
    // does nothing.
    m_copyText = copyable ? text : QString();
    m_copyButton->setEnabled(!m_copyText.isEmpty());

    layoutPanel();

    // A new result, or a text that has just become copyable, is shown from its beginning with
    // nothing selected. Other updates put the reader back.
    if (m_beginsNewResult || firstCopyable) {
        QTextCursor start(m_textView->document());
        m_textView->setTextCursor(start);
        bar->setValue(0);
        m_beginsNewResult = false;
    } else {
        // The count includes the closing paragraph mark, hence the minus one. A selection of 10
        // from position 50 keeps 5 characters in a text of 55, and shrinks to a bare cursor at 30
        // in a text of 30.
        const int length = m_textView->document()->characterCount() - 1;
        const int location = std::min(selectionStart, length);
        const int keepLength = std::min(selectionLength, length - location);
        QTextCursor restored(m_textView->document());
        restored.setPosition(location);
        restored.setPosition(location + keepLength, QTextCursor::KeepAnchor);
        m_textView->setTextCursor(restored);
        const int maxOffset = std::max(bar->maximum(), 0);
        // The end is followed only if the reader was there with nothing selected; otherwise the
        // old offset stays, cut to the new range.
        const int offset = (wasAtEnd && selectionLength == 0) ? maxOffset : std::min(maxOffset, oldOffset);
        bar->setValue(std::max(offset, 0));
    }
}

// Runs no layout, so scroll position and size stay as they are. The full status goes into the tool
// tip, from which the next layoutPanel shortens it anew.
void ResultPanel::setStatusLine(const QString& status)
{
    m_statusLabel->setToolTip(status);
    const QFontMetrics metrics(m_statusLabel->font());
    m_statusLabel->setText(metrics.elidedText(status, Qt::ElideMiddle, m_statusLabel->width()));
}

// showTranslationChoices sets the same labels for its question and an answer does not put the
// earlier ones back, so the latest call decides.
void ResultPanel::setPresentation(const QString& title, const QString& resultName, const QString& copyLabel)
{
    setWindowTitle(title);
    m_textView->setAccessibleName(resultName);
    m_copyButton->setToolTip(copyLabel);
    m_copyButton->setAccessibleName(copyLabel);
}

void ResultPanel::copyResult()
{
    if (m_copyText.isEmpty())
        return;
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->setText(m_copyText);
    // Each copy has its own id. After two quick copies the first timer finds a different id and
    // leaves the checkmark for the second to remove.
    const QUuid feedback = QUuid::createUuid();
    m_copyFeedbackID = feedback;
    m_copyButton->setSymbol(QStringLiteral("checkmark"), localizedText(QStringLiteral("已复制")));
    QPointer<ResultPanel> weak(this);
    QTimer::singleShot(kCopyFeedbackMs, this, [weak, feedback] {
        if (weak)
            weak->restoreCopyButton(feedback);
    });
}

void ResultPanel::restoreCopyButton(const QUuid& feedbackID)
{
    if (feedbackID != m_copyFeedbackID)
        return;
    m_copyButton->setSymbol(QStringLiteral("doc.on.doc"), localizedText(QStringLiteral("复制文字")));
}

// Returns whether the key was used up. It serves both the shortcut override in event and the
// normal press in keyPressEvent.
bool ResultPanel::handleKey(QKeyEvent* event)
{
    // Drops flags such as the keypad's, which would make the exact comparison with Control fail.
    const Qt::KeyboardModifiers relevant = event->modifiers()
        & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (event->key() == Qt::Key_Escape) {
        if (m_onClose)
            m_onClose();
        return true;
    }
    if (relevant == Qt::ControlModifier && KeyCodeMapping::shortcutKey(*event) == Qt::Key_W) {
        if (m_onClose)
            m_onClose();
        return true;
    }
    // Asked before the Ctrl+C below, so copying the whole result is left for when this declines
    // the key.
    if (handleTextViewKeyEquivalent(event, this, QApplication::clipboard()))
        return true;
    if (relevant == Qt::ControlModifier && event->key() == Qt::Key_C) {
        if (!m_copyText.isEmpty())
            QApplication::clipboard()->setText(m_copyText);
        // Claimed even with nothing to copy, so the key does not travel on.
        return true;
    }
    return false;
}

bool ResultPanel::event(QEvent* event)
{
    if (event->type() == QEvent::WindowActivate)
        borrowKeyboard();
    // Key equivalents come before the focused control sees the key, as a panel's do.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers relevant = key->modifiers()
            & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
        // Only these keys are acted on during the override; others reach the focused control as
        // usual.
        if (key->key() == Qt::Key_Escape
            || (relevant == Qt::ControlModifier
                && (KeyCodeMapping::shortcutKey(*key) == Qt::Key_W || key->key() == Qt::Key_C
                    || key->key() == Qt::Key_A))) {
            if (handleKey(key)) {
                // The key press that follows an accepted override is this same key: it must
                // not act a second time.
                m_claimedKeyTimestamp = key->timestamp();
                m_claimedKey = key->key();
                key->accept();
                return true;
            }
        }
    }
    return ContentSizedPanel::event(event);
}

void ResultPanel::keyPressEvent(QKeyEvent* event)
{
    // Key and timestamp must both match, so a later press of the same key is not swallowed.
    if (m_claimedKey && *m_claimedKey == event->key() && m_claimedKeyTimestamp == event->timestamp()) {
        m_claimedKey.reset();
        event->accept();
        return;
    }
    // Return is used up even before a language is picked; confirmTranslationLanguage then changes
    // nothing.
    if (m_pendingQuestion && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        confirmTranslationLanguage();
        return;
    }
    if (handleKey(event))
        return;
    ContentSizedPanel::keyPressEvent(event);
}

// Only reports the wish to close; hiding the panel is left to the callback.
void ResultPanel::cancelOperation()
{
    if (m_onClose)
        m_onClose();
}

void ResultPanel::closeEvent(QCloseEvent* event)
{
    cancelTranslationChoice();
    ContentSizedPanel::closeEvent(event);
}

void ResultPanel::hideEvent(QHideEvent* event)
{
    // However the panel came to be hidden, the waiting run learns that no answer will come.
    cancelTranslationChoice();
    ContentSizedPanel::hideEvent(event);
    // Later, not now: the key that closed the panel is still being delivered, and with the
    // grab back in place it would reach the capture a second time.
    if (m_keyboardLender)
        QTimer::singleShot(0, this, [this] { returnKeyboard(); });
}

// Leaves the configuration unchanged without automatic languages or without a direction function,
// applies a decided language at once, and asks the user only when the direction needs a choice.
// The parameters are taken by value, so they live in the coroutine across the wait.
QCoro::Task<AIConfiguration> ResultPanel::resolveTranslationConfiguration(AIConfiguration configuration, QString text)
{
    if (!configuration.automaticTranslationLanguages)
        co_return configuration;
    const auto& target = translationTarget();
    if (!target)
        co_return configuration;
    // Errors of the direction itself reach the caller unchanged.
    const TranslationTarget decided = target(text, *configuration.automaticTranslationLanguages);
    if (const auto* language = std::get_if<ResultLanguage>(&decided))
        co_return configuration.withTargetLanguage(*language);
    const std::optional<QString> excluding = std::get<TranslationChoiceNeeded>(decided).sourceLanguage;
    auto choosing = chooseTranslationLanguage(excluding);
    const ResultLanguage chosen = co_await choosing;
    co_return configuration.withTargetLanguage(chosen);
}

QCoro::Task<ResultLanguage> ResultPanel::chooseTranslationLanguage(std::optional<QString> excluding)
{
    // One question at a time: an earlier one is cancelled, and its coroutine later ends with
    // CancellationError.
    cancelTranslationChoice();
    // The panel and this coroutine share the waiter, so it lasts until both have let go of it.
    const Question question {QUuid::createUuid(), std::make_shared<TranslationQuestionWaiter>()};
    showTranslationChoices(excluding, question);
    // Nothing here touches the panel after the wait: it may be gone by then.
    // A local awaiter: GCC 12 destroys a temporary in a co_await expression twice.
    TranslationQuestionAwaiter answer {question.waiter};
    const std::optional<ResultLanguage> chosen = co_await answer;
    if (!chosen)
        throw CancellationError();
    co_return *chosen;
}

void ResultPanel::showTranslationChoices(const std::optional<QString>& excluding, const Question& question)
{
    m_translationChoices.clear();
    for (ResultLanguage language : ResultLanguages::allCases()) {
        // Compares base codes, so a source of zh-Hans leaves out each language whose base code is
        // zh.
        if (excluding && baseCode(ResultLanguages::code(language)) == baseCode(*excluding))
            continue;
        m_translationChoices.append(language);
    }
    {
        // Keeps translationSelectionChanged from running on a half-filled list, which is why the
        // button is disabled by hand below.
        const QSignalBlocker blocker(m_translationPicker);
        m_translationPicker->clear();
        m_translationPicker->addItem(localizedText(QStringLiteral("选择语言…")));
        // The prompt at index 0 cannot be picked. It shifts the languages by one: entry 0 of
        // m_translationChoices is index 1 of the picker.
        if (auto* model = qobject_cast<QStandardItemModel*>(m_translationPicker->model())) {
            if (QStandardItem* placeholder = model->item(0))
                placeholder->setEnabled(false);
        }
        for (ResultLanguage language : m_translationChoices)
            m_translationPicker->addItem(ResultLanguages::nativeName(language));
        m_translationPicker->setCurrentIndex(0);
    }
    m_translationButton->setEnabled(false);
    // Set before update, whose layout reserves the picker row and hides the copy button only while
    // a question is pending.
    m_pendingQuestion = question;
    m_translationPicker->show();
    m_translationButton->show();
    setWindowTitle(localizedText(QStringLiteral("翻译")));
    m_textView->setAccessibleName(localizedText(QStringLiteral("译文")));
    m_copyButton->setToolTip(localizedText(QStringLiteral("复制译文")));
    m_copyButton->setAccessibleName(localizedText(QStringLiteral("复制译文")));
    update(localizedText(QStringLiteral("翻译成哪种语言？")), localizedText(QStringLiteral("仅用于本次翻译")), false);
    m_translationPicker->setFocus();
}

void ResultPanel::translationSelectionChanged()
{
    const int index = m_translationPicker->currentIndex();
    // Neither the prompt at 0 nor the -1 of an empty picker is a language.
    m_translationButton->setEnabled(index >= 1 && index <= m_translationChoices.size());
}

void ResultPanel::confirmTranslationLanguage()
{
    const int index = m_translationPicker->currentIndex();
    // Checked again because the Return key gets here without the button being enabled.
    if (!m_pendingQuestion || index < 1 || index > m_translationChoices.size())
        return;
    const ResultLanguage language = m_translationChoices.at(index - 1);
    finishQuestion(language);
    // finishQuestion only hides the controls; this pass removes their row and brings the copy
    // button back. The waiting coroutine has not resumed yet, since its resumption is queued.
    layoutPanel();
    m_textView->setFocus();
}

void ResultPanel::cancelTranslationChoice()
{
    finishQuestion(std::nullopt);
}

// Ends the pending question with a language, or with none for a cancellation. It leaves the layout
// alone, as it also runs while the panel is being hidden or destroyed.
void ResultPanel::finishQuestion(std::optional<ResultLanguage> language)
{
    if (!m_pendingQuestion)
        return;
    // Kept locally and the question cleared first, so a call that arrives while the controls are
    // being hidden finds nothing pending.
    const std::shared_ptr<TranslationQuestionWaiter> waiter = m_pendingQuestion->waiter;
    m_pendingQuestion.reset();
    m_translationPicker->hide();
    m_translationButton->hide();
    waiter->finish(language);
}
