#pragma once

#include <functional>

#include <QList>

#include "onboarding/TourPlan.h"
#include "shell/AppLanguage.h"
#include "shell/ShortcutAction.h"
#include "shell/ShortcutConfiguration.h"
#include "widgets/UtilityWindow.h"

class QLabel;
class QPushButton;

// The last window of the onboarding: the shortcuts the user met, how to pick up a past
// conversation, and a button that opens the history. A build without an AI service (`plan`)
// lists only what it can do: no explain shortcut and no conversations to pick up.
class TourSummaryWindow : public UtilityWindow {
    Q_OBJECT
public:
    static constexpr int kWidth = 416;
    static constexpr int kMargin = 24;

    TourSummaryWindow(const ShortcutConfiguration& shortcuts, const QList<ShortcutAction>& failedActions,
        bool historySavingEnabled, AppLanguage language, TourPlan plan = TourPlan());

    std::function<void()> onHistory;
    std::function<void()> onDismiss;

    // Opens beside `anchor`, where it covers the anchor least, and takes the keyboard.
    void present(QWidget* anchor);

    // The right-hand texts of the rows, in order.
    QStringList rowValues() const;
    // The labels of the rows' names and values, in order.
    const QList<QLabel*>& nameLabels() const { return m_names; }
    const QList<QLabel*>& valueLabels() const { return m_values; }
    // The history text and button; none without an AI service.
    QLabel* historyText() const { return m_historyText; }
    QPushButton* historyButton() const { return m_historyButton; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    int addHistorySection(int y, bool historySavingEnabled, AppLanguage language);

    QList<QLabel*> m_names;
    QList<QLabel*> m_values;
    QLabel* m_historyText = nullptr;
    QPushButton* m_historyButton = nullptr;
};
