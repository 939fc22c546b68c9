/*
 * Sets up a text view for selecting but not editing, and prepares window and focus before each
 * press.
 */
#include "widgets/PanelSelectableTextView.h"

#include <QMouseEvent>

#include "platform/WindowLevel.h"

PanelSelectableTextView::PanelSelectableTextView(QWidget* parent)
    : QTextEdit(parent)
{
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::ClickFocus);
}

void PanelSelectableTextView::mousePressEvent(QMouseEvent* event)
{
    if (QWidget* w = window())
        WindowLevel::makeKey(w);
    // QTextEdit gets the press last, when focus is already here.
    setFocus(Qt::MouseFocusReason);
    QTextEdit::mousePressEvent(event);
}
