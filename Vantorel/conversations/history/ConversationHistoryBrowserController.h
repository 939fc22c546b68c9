#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QUuid>

#include <QCoro/QCoroTask>

#include "conversation-store/ConversationSummary.h"
#include "conversations/history/HistoryBrowserState.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QMessageBox;
class QPushButton;
class QToolButton;
class UtilityWindow;

// The searchable, paged list of stored conversations, in a small panel beside the tray icon
// (or in the middle of the pointer's screen when the tray reports no place). It loads pages
// through the owner's closure, searches 200 ms after the last keystroke, opens a conversation
// when a row is chosen, and deletes one or all of them after the deletion alert. Stale loads
// are dropped through a revision counter; everything runs on the main thread.
class ConversationHistoryBrowserController : public QObject {
    Q_OBJECT
public:
    using Load = std::function<QCoro::Task<QList<ConversationSummary>>(QString query, int limit, int offset)>;
    // Deletes one conversation, or all of them without an id.
    using Delete = std::function<QCoro::Task<>(std::optional<QUuid> id)>;
    using ConfirmDeletion = std::function<QCoro::Task<bool>(std::optional<QUuid> id)>;

    static constexpr std::chrono::milliseconds kSearchDelay {200};
    static constexpr QSize kPanelSize {360, 452};

    // `remove` empty: no deletion at all. `storageDirectory` empty: no reveal button.
    // `confirmDeletion` empty: the deletion alert asks.
    ConversationHistoryBrowserController(Load load, std::function<void(QUuid)> onSelect,
        std::function<bool()> isAvailable, std::chrono::milliseconds searchDelay = kSearchDelay, Delete remove = {},
        QString storageDirectory = {}, ConfirmDeletion confirmDeletion = {}, QObject* parent = nullptr);
    ~ConversationHistoryBrowserController() override;

    // Called once per completed search of a non-empty query.
    std::function<void()> onSearchPerformed;

    // Shows the panel beside `trayIcon` (screen coordinates) or, without it, in the middle of
    // the pointer's screen; a second show while it is visible hides it. `aboveCapture` keeps it
    // above a running capture's overlays.
    void show(std::optional<QRect> trayIcon, bool aboveCapture);
    void hide();
    void invalidate();
    void reload(std::chrono::milliseconds delay);
    void cancelLoading();
    void openRow(int row);
    void requestDeletion(std::optional<QUuid> id);

    const HistoryBrowserState& state() const { return m_state; }
    bool isVisible() const;
    UtilityWindow* window() const { return m_window.get(); }
    QLineEdit* searchField() const { return m_search; }
    QListWidget* list() const { return m_list; }
    QLabel* statusLabel() const { return m_status; }
    QPushButton* clearButton() const { return m_clear; }
    QPushButton* retryButton() const { return m_retry; }
    QToolButton* previousButton() const { return m_previous; }
    QToolButton* nextButton() const { return m_next; }
    void nextPage();
    void previousPage();
    // Empties the list and loads the page at `offset` after `delay`.
    void showPage(int offset, std::chrono::milliseconds delay);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ensureWindow();
    void searchChanged();
    void updateStatus();
    void fillList();
    bool available() const;
    static QCoro::Task<> runLoad(QPointer<ConversationHistoryBrowserController> self, Load load, int revision,
        std::chrono::milliseconds delay, QString query, int offset);
    void finishLoad(int revision, std::chrono::milliseconds delay, const QString& query, int offset,
        std::optional<QList<ConversationSummary>> result);
    static QCoro::Task<> runDeletion(QPointer<ConversationHistoryBrowserController> self, std::optional<QUuid> id);
    static QCoro::Task<bool> showDeletionConfirmation(QPointer<ConversationHistoryBrowserController> self, bool all);
    static QCoro::Task<> presentDeletionError(QPointer<ConversationHistoryBrowserController> self);

    Load m_load;
    std::function<void(QUuid)> m_onSelect;
    std::function<bool()> m_isAvailable;
    std::chrono::milliseconds m_searchDelay;
    Delete m_delete;
    QString m_storageDirectory;
    ConfirmDeletion m_confirmDeletion;

    HistoryBrowserState m_state;
    int m_revision = 0;
    bool m_invalidated = false;
    bool m_isPresentingDeletionError = false;

    std::unique_ptr<UtilityWindow> m_window;
    QLineEdit* m_search = nullptr;
    QListWidget* m_list = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_clear = nullptr;
    QPushButton* m_retry = nullptr;
    QToolButton* m_previous = nullptr;
    QToolButton* m_next = nullptr;
};
