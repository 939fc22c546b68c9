#pragma once

#include <QTextEdit>

// A read-only, selectable text view that takes the first click: the click makes its window
// key and the view the focus, and starts a selection at once.
class PanelSelectableTextView : public QTextEdit {
    Q_OBJECT
public:
    explicit PanelSelectableTextView(QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
};
