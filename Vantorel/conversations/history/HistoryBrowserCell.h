#pragma once

#include <functional>

#include <QWidget>

#include "conversation-store/ConversationSummary.h"

class QLabel;
class QToolButton;

// One row of the history browser: the collapsed title and "date · preview" below it, both
// plain text cut at the end, with a delete button when the browser can delete.
class HistoryBrowserCell : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidthPoints = 328;
    static constexpr int kHeightPoints = 56;

    // `onDelete` empty: no delete button.
    HistoryBrowserCell(const ConversationSummary& summary, std::function<void()> onDelete, QWidget* parent = nullptr);

    QString titleText() const;
    QString detailText() const;
    QToolButton* deleteButton() const { return m_delete; }

    // "MM/dd HH:mm · preview" in the local time zone, the same pattern in every language.
    static QString detail(const ConversationSummary& summary);

private:
    QLabel* m_title = nullptr;
    QLabel* m_detail = nullptr;
    QToolButton* m_delete = nullptr;
};
