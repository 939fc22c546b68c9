/*
 * Extends the panel's selectable text view with formula support: drawing, copying and tooltips.
 * Formulas are characters whose format carries the source as a string property, which the tooltip
 * code reads back. Copying lets the base class build its data first and then has
 * ConversationCopyData rewrite it.
 */
#include "conversation-view/ConversationTextView.h"

#include <QHelpEvent>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QToolTip>

#include "answer-rendering/ConversationAnswerText.h"
#include "answer-rendering/ConversationMathTextObject.h"
#include "conversation-view/ConversationCopyData.h"

ConversationTextView::ConversationTextView(QWidget* parent)
    : PanelSelectableTextView(parent)
{
    ConversationMathTextObject::install(document());
}

void ConversationTextView::showDocument(QTextDocument* document)
{
    // The constructor covers only the view's initial document, so each document shown later needs
    // its own installation.
    ConversationMathTextObject::install(document);
    setDocument(document);
}

QMimeData* ConversationTextView::createMimeDataFromSelection() const
{
    QMimeData* data = PanelSelectableTextView::createMimeDataFromSelection();
    const QTextCursor cursor = textCursor();
    // With no data, no selection or a selection end beyond the document, the base's result goes
    // back unchanged, null included.
    if (!data || !cursor.hasSelection() || cursor.selectionEnd() > document()->characterCount())
        return data;
    // The base's data fills its flavours lazily from the selection; ours are written at once.
    QMimeData* copy = ConversationCopyData::make(*data, cursor.selection());
    // `make` has finished reading the base's data by now, and the caller receives only the new
    // object.
    delete data;
    return copy;
}

bool ConversationTextView::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QTextCursor cursor = cursorForPosition(viewport()->mapFromGlobal(help->globalPos()));
        QTextCursor next = cursor;
        // charFormat() describes the character before the cursor, so the cursor steps over the one
        // in question first: for a formula at position 7 it moves to 8.
        next.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
        const QVariant source = next.charFormat().property(ConversationMathTextObject::kMathSourceProperty);
        if (source.typeId() == QMetaType::QString) {
            // AI text never goes through Qt's rich-text detection: shown escaped, as written.
            const QString text =
                QStringLiteral("<p style='white-space:pre'>%1</p>").arg(source.toString().toHtmlEscaped());
            QToolTip::showText(help->globalPos(), text, this);
            return true;
        }
    }
    return PanelSelectableTextView::event(event);
}
