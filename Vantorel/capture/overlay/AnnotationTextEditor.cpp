/*
 * A transparent plain-text editor that reports through a callback when typing is committed or
 * cancelled. Each key is first mapped to a command, and the same mapping serves both the shortcut
 * override and the key press, so the keys claimed from the application are those handled here.
 * While an input method is composing, the mapping yields nothing and keys take the base class's
 * path. A border is painted over the text when its colour is not fully transparent.
 */
#include "capture/overlay/AnnotationTextEditor.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QGuiApplication>
#include <QInputMethod>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProxyStyle>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>

namespace {

// Scroll bars drawn over the text instead of beside it, shown while scrolling: the editor's
// width is the text's wrapping width, so a scroll bar must not take any of it away.
class OverlayScrollBarStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    int styleHint(
        StyleHint hint, const QStyleOption* option, const QWidget* widget, QStyleHintReturn* data) const override
    {
        if (hint == QStyle::SH_ScrollBar_Transient)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, data);
    }
};

QStyle* overlayScrollBarStyle()
{
    // One style serves all the editors, because setStyle does not take ownership. The application
    // object deletes it, which turns the QPointer null, so a later call makes a new one.
    static QPointer<QStyle> style;
    if (!style) {
        style = new OverlayScrollBarStyle();
        style->setParent(qApp);
    }
    return style;
}

}  // namespace

AnnotationTextEditor::AnnotationTextEditor(QWidget* parent)
    : QTextEdit(parent)
    , m_borderColor(Qt::transparent)
{
    setAcceptRichText(false);
    setUndoRedoEnabled(true);
    setFrameShape(QFrame::NoFrame);
    setLineWrapMode(QTextEdit::FixedPixelWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setStyle(overlayScrollBarStyle());
    verticalScrollBar()->setStyle(overlayScrollBarStyle());
    // Qt's default document margin would move the text away from the editor's edges.
    document()->setDocumentMargin(0);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    QPalette colors = palette();
    colors.setColor(QPalette::Base, Qt::transparent);
    setPalette(colors);
    setAttribute(Qt::WA_InputMethodEnabled);
    // Tab types a tab character instead of moving the focus.
    setTabChangesFocus(false);
}

AnnotationTextEditor::~AnnotationTextEditor() = default;

bool AnnotationTextEditor::hasMarkedText() const
{
    // Composed text lives in the layout of the cursor's block, not in the document, so the
    // document's plain text does not include it.
    const QTextBlock block = textCursor().block();
    return block.isValid() && block.layout() && !block.layout()->preeditAreaText().isEmpty();
}

void AnnotationTextEditor::unmarkText()
{
    if (!hasMarkedText())
        return;
    // The input method serves the focused widget, so without focus the commit would not be meant
    // for this editor.
    if (hasFocus())
        QGuiApplication::inputMethod()->commit();
    // An input method that does not answer the commit leaves its composition behind: take the
    // composed text as typed.
    if (hasMarkedText()) {
        QTextLayout* layout = textCursor().block().layout();
        const QString composed = layout->preeditAreaText();
        // Cleared before the insertion, or the composed text would show twice; it was copied first
        // because this call erases it.
        layout->setPreeditArea(-1, QString());
        textCursor().insertText(composed);
    }
}

void AnnotationTextEditor::setBorderColor(const QColor& color)
{
    if (m_borderColor == color)
        return;
    m_borderColor = color;
    viewport()->update();
}

AnnotationTextEditor::Command AnnotationTextEditor::commandFor(const QKeyEvent* event) const
{
    // Return and Escape belong to the composition while there is one, and must not finish the
    // editing.
    if (hasMarkedText())
        return Command::none;
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    const bool shift = modifiers.testFlag(Qt::ShiftModifier);
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Decided before Ctrl is looked at, so Ctrl+Return commits just as Return does.
        return shift ? Command::newline : Command::commit;
    case Qt::Key_Escape:
        return Command::cancel;
    default:
        break;
    }
    // Ctrl stands where the desktop model has Command; Meta and Alt are its Control and Option.
    if (!modifiers.testFlag(Qt::ControlModifier) || modifiers.testFlag(Qt::MetaModifier)
        || modifiers.testFlag(Qt::AltModifier))
        return Command::none;
    switch (event->key()) {
    case Qt::Key_Z:
        return shift ? Command::redo : Command::undo;
    case Qt::Key_C:
        return shift ? Command::none : Command::copy;
    case Qt::Key_X:
        return shift ? Command::none : Command::cut;
    case Qt::Key_V:
        return shift ? Command::none : Command::paste;
    case Qt::Key_A:
        return shift ? Command::none : Command::selectAll;
    default:
        return Command::none;
    }
}

bool AnnotationTextEditor::event(QEvent* event)
{
    // Keep application and window shortcuts (the capture's own undo among them) away from
    // the keys the editor handles.
    if (event->type() == QEvent::ShortcutOverride && commandFor(static_cast<QKeyEvent*>(event)) != Command::none) {
        event->accept();
        return true;
    }
    return QTextEdit::event(event);
}

void AnnotationTextEditor::keyPressEvent(QKeyEvent* event)
{
    switch (commandFor(event)) {
    case Command::none:
        QTextEdit::keyPressEvent(event);
        return;
    case Command::commit:
        finish(true);
        break;
    case Command::cancel:
        finish(false);
        break;
    case Command::newline:
        textCursor().insertText(QStringLiteral("\n"));
        ensureCursorVisible();
        break;
    case Command::undo:
        undo();
        break;
    case Command::redo:
        redo();
        break;
    case Command::copy:
        copy();
        break;
    case Command::cut:
        cut();
        break;
    case Command::paste:
        paste();
        break;
    case Command::selectAll:
        selectAll();
        break;
    }
    // Uses the event alone and no member, since the callback run by finish() may have torn the
    // editor down.
    event->accept();
}

void AnnotationTextEditor::finish(bool commit)
{
    // Without a callback, Return and Escape are still consumed but change nothing.
    if (!onFinish)
        return;
    // The owner may tear the editor down from inside the call; keep the closure alive.
    const std::function<void(bool)> callback = onFinish;
    callback(commit);
}

void AnnotationTextEditor::paintEvent(QPaintEvent* event)
{
    // The text is painted first, so that the border lies on top of it.
    QTextEdit::paintEvent(event);
    if (m_borderColor.alpha() == 0)
        return;
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(m_borderColor);
    pen.setWidthF(kBorderWidthPoints);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // A stroke is centred on its path: a pen 2 wide needs an inset of 1 to stay wholly inside the
    // viewport.
    const double inset = kBorderWidthPoints / 2;
    const QRectF box = QRectF(viewport()->rect()).adjusted(inset, inset, -inset, -inset);
    painter.drawRoundedRect(box, kBorderCornerRadiusPoints, kBorderCornerRadiusPoints);
}
