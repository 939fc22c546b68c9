#pragma once

#include "widgets/PanelSelectableTextView.h"

// The text view of the conversation panel and of answer pins. Copying a selection writes
// every flavour with each formula image replaced by the formula's source and without the
// panel's colours (ConversationCopyData). A formula's tooltip shows its source as plain text.
class ConversationTextView : public PanelSelectableTextView {
    Q_OBJECT
public:
    explicit ConversationTextView(QWidget* parent = nullptr);

    // Shows `document` (owned by the caller or parented to this view) with formulas drawn.
    void showDocument(QTextDocument* document);

protected:
    QMimeData* createMimeDataFromSelection() const override;
    bool event(QEvent* event) override;
};
