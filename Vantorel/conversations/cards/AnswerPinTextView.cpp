/*
 * Divides left-button gestures between moving the pin window and selecting text. A press starts a
 * window drag without telling the base class, so no selection begins; a double click ends that
 * drag and hands the following moves and release to the base.
 */
#include "conversations/cards/AnswerPinTextView.h"

#include <QMouseEvent>
#include <QTextCursor>

#include "platform/WindowLevel.h"

AnswerPinTextView::AnswerPinTextView(QWidget* parent)
    : ConversationTextView(parent)
{
    viewport()->setCursor(Qt::OpenHandCursor);
}

void AnswerPinTextView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        ConversationTextView::mousePressEvent(event);
        return;
    }
    if (QWidget* w = window())
        WindowLevel::makeKey(w);
    // The base handler is skipped for a left press, so focus has to be set here.
    setFocus(Qt::MouseFocusReason);
    m_selectingWords = false;
    m_windowOriginAtPress = window()->pos();
    m_drag.begin(window(), event->globalPosition().toPoint());
    event->accept();
}

void AnswerPinTextView::mouseMoveEvent(QMouseEvent* event)
{
    if (m_drag.update(event->globalPosition().toPoint())) {
        event->accept();
        return;
    }
    if (m_selectingWords)
        ConversationTextView::mouseMoveEvent(event);
}

void AnswerPinTextView::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_drag.isDragging()) {
        // Judged by the window's position, so a drag that ends exactly where it began also counts
        // as a click.
        m_drag.end();
        // A plain click deselects; a drag keeps the selection.
        if (window()->pos() == m_windowOriginAtPress) {
            QTextCursor cursor = textCursor();
            cursor.setPosition(cursor.selectionStart());
            setTextCursor(cursor);
        }
        event->accept();
        return;
    }
    if (m_selectingWords) {
        m_selectingWords = false;
        ConversationTextView::mouseReleaseEvent(event);
    }
}

void AnswerPinTextView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The second press can arrive with a drag pending, which would otherwise swallow the moves
    // meant to extend the selection.
    m_drag.end();
    m_selectingWords = true;
    ConversationTextView::mouseDoubleClickEvent(event);
}
