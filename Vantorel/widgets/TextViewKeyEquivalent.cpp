#include "widgets/TextViewKeyEquivalent.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTextDocumentFragment>
#include <QTextEdit>

namespace {

bool isSelectable(Qt::TextInteractionFlags flags)
{
    return flags.testFlag(Qt::TextSelectableByMouse) || flags.testFlag(Qt::TextSelectableByKeyboard)
        || flags.testFlag(Qt::TextEditable);
}

}  // namespace

bool handleTextViewKeyEquivalent(const QKeyEvent* event, QWidget* window, QClipboard* clipboard)
{
    if (!event || !window)
        return false;
    // Of Shift, Ctrl, Alt and Meta exactly Ctrl (the desktop model's Command); keypad and
    // other flags are ignored, and Caps Lock never shows here.
    const Qt::KeyboardModifiers relevant = event->modifiers()
        & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (relevant != Qt::ControlModifier)
        return false;

    QWidget* focus = window->focusWidget();
    if (!focus)
        focus = QApplication::focusWidget();
    if (!focus || focus->window() != window)
        return false;
    auto* textEdit = qobject_cast<QTextEdit*>(focus);
    auto* plainEdit = qobject_cast<QPlainTextEdit*>(focus);
    if (!textEdit && !plainEdit)
        return false;
    const Qt::TextInteractionFlags flags = textEdit ? textEdit->textInteractionFlags()
                                                    : plainEdit->textInteractionFlags();
    if (!isSelectable(flags))
        return false;

    switch (event->key()) {
    case Qt::Key_C: {
        const QTextCursor cursor = textEdit ? textEdit->textCursor() : plainEdit->textCursor();
        if (cursor.hasSelection() && clipboard) {
            // What the view itself would write: plain text, and for a rich text view its HTML too.
            const QTextDocumentFragment selection = cursor.selection();
            auto* data = new QMimeData;
            data->setText(selection.toPlainText());
            if (textEdit && textEdit->acceptRichText())
                data->setHtml(selection.toHtml());
            clipboard->setMimeData(data);
        }
        return true;
    }
    case Qt::Key_A:
        if (textEdit)
            textEdit->selectAll();
        else
            plainEdit->selectAll();
        return true;
    default:
        return false;
    }
}
