/*
 * A plain-text question field that turns an unshifted Return into a call of onSubmit, using the
 * input method's last preedit text to tell a submit from a composition.
 */
#include "widgets/ConversationComposer.h"

#include <QInputMethodEvent>
#include <QKeyEvent>

ConversationComposer::ConversationComposer(QWidget* parent)
    : QTextEdit(parent)
{
    setAcceptRichText(false);
}

void ConversationComposer::keyPressEvent(QKeyEvent* event)
{
    const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (isReturn && !event->modifiers().testFlag(Qt::ShiftModifier) && !hasMarkedText()) {
        // Consumed either way: Return never inserts a line break here.
        event->accept();
        if (onSubmit)
            onSubmit();
        return;
    }
    QTextEdit::keyPressEvent(event);
}

void ConversationComposer::inputMethodEvent(QInputMethodEvent* event)
{
    // Stored first, so hasMarkedText() is already current when the base class changes the text; an
    // event with empty preedit text ends the composing state.
    m_preedit = event->preeditString();
    QTextEdit::inputMethodEvent(event);
}
