#pragma once

#include <QPoint>

#include "conversation-view/ConversationTextView.h"
#include "widgets/WindowDrag.h"

// The read-only text of an answer pin. A single click and drag moves the pin (a click that
// does not move it clears the selection); a double click selects a word and dragging then
// extends the selection by words. It takes the first click of an inactive pin.
class AnswerPinTextView : public ConversationTextView {
    Q_OBJECT
public:
    explicit AnswerPinTextView(QWidget* parent = nullptr);

    bool isDraggingWindow() const { return m_drag.isDragging(); }
    // What copying the selection writes (formulas as their sources); the caller owns it.
    QMimeData* selectionMimeData() const { return createMimeDataFromSelection(); }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    WindowDrag m_drag;
    QPoint m_windowOriginAtPress;
    bool m_selectingWords = false;
};
