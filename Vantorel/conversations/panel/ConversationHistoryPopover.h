#pragma once

#include <functional>

#include <QList>
#include <QUuid>
#include <QWidget>

#include "conversation-store/ConversationSummary.h"
#include "shell/AppLanguage.h"

class ConversationIconButton;

// The compact history list that opens from the conversation panel's history button: stored
// conversations newest first, each with open, keep and delete, a footer with the clean-up
// rule and a settings button. It closes when the user clicks outside it.
class ConversationHistoryPopover : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidthPoints = 324;
    static constexpr int kRowHeightPoints = 66;
    static constexpr int kMinimumHeightPoints = 142;
    static constexpr int kMaximumHeightPoints = 460;

    explicit ConversationHistoryPopover(QWidget* parent = nullptr);

    // Builds the rows for `items` with the footer for `historySavingEnabled`.
    void setItems(const QList<ConversationSummary>& items, bool historySavingEnabled);
    // The popover's height for `count` items.
    static int heightFor(qsizetype count);
    // The items in the order shown: newest first, equal times in the given order.
    static QList<ConversationSummary> ordered(const QList<ConversationSummary>& items);
    // A row's title: the stored one, or "截图解释" when it is empty.
    static QString displayTitle(const ConversationSummary& item);

    // Shows the popover below `anchor` (a widget of the panel).
    void present(QWidget* anchor);

    std::function<void(const QUuid&)> onOpen;
    std::function<void(const QUuid&, bool)> onKeep;
    std::function<void(const QUuid&)> onDelete;
    // The settings button, given the button to open the menu from.
    std::function<void(QWidget*)> onSettings;
    // Any close: a click outside, Escape, or close().
    std::function<void()> onClosed;

protected:
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void clearContent();
    QWidget* m_content = nullptr;
};
