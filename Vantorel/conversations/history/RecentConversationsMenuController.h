#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUuid>

#include <QCoro/QCoroTask>

#include "conversation-store/ConversationSummary.h"

class QAction;
class QMenu;

// The "最近 AI 会话" submenu of the status menu: the eight most recently used conversations and
// "所有会话…", loaded through the owner's closure each time the menu is about to show. Its items
// are never replaced under the pointer: a load that ends while an entry is highlighted is shown
// when the pointer leaves the entries or the menu closes.
class RecentConversationsMenuController : public QObject {
    Q_OBJECT
public:
    using Load = std::function<QCoro::Task<QList<ConversationSummary>>()>;

    static constexpr int kMaximumItems = 8;
    static constexpr qreal kTitleWidthPoints = 280;
    static constexpr qsizetype kTitleCutCharacters = 100;

    // Starts the first load at once.
    RecentConversationsMenuController(Load load, std::function<void(QUuid)> onSelect, std::function<void()> onBrowse,
        std::function<bool()> isAvailable, QObject* parent = nullptr);
    ~RecentConversationsMenuController() override;

    QMenu* menu() const { return m_menu.get(); }
    // Loads afresh (dropping a load still running) and rebuilds the items.
    void reload();
    // Teardown at termination: the items stay, disabled; every later call does nothing.
    void invalidate();
    // Rebuilds the items, or notes that a rebuild is due while the pointer is on an entry.
    void render();

    // A title cut to fit the menu at `kTitleWidthPoints` in the menu's font.
    static QString truncatedMenuTitle(const QString& displayTitle);

    bool isLoading() const { return m_isLoading; }
    bool hasFailed() const { return m_hasFailed; }
    const QList<ConversationSummary>& cached() const { return m_cached; }

private:
    static QCoro::Task<> runLoad(QPointer<RecentConversationsMenuController> self, Load load, int revision);
    void finishLoad(int revision, std::optional<QList<ConversationSummary>> result);
    void willOpen();
    void didClose();
    void willHighlight(QAction* action);
    void selectConversation(const QUuid& id);
    void browseHistory();
    bool available() const;

    std::unique_ptr<QMenu> m_menu;
    Load m_load;
    std::function<void(QUuid)> m_onSelect;
    std::function<void()> m_onBrowse;
    std::function<bool()> m_isAvailable;
    QList<ConversationSummary> m_cached;
    bool m_hasLoaded = false;
    bool m_hasFailed = false;
    bool m_isLoading = false;
    bool m_isTracking = false;
    std::optional<QUuid> m_highlightedConversationID;
    bool m_highlightedBrowse = false;
    bool m_needsRender = false;
    bool m_isRendering = false;
    bool m_invalidated = false;
    int m_revision = 0;
    QStringList m_renderedSignature;
};
