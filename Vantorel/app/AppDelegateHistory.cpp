// The conversation history from the status menu: the recent-conversations submenu, the history
// browser, and opening a stored conversation from either.
#include "app/AppDelegate.h"

#include <QMessageBox>
#include <QSystemTrayIcon>

#include "conversations/coordinator/ConversationDesk.h"
#include "conversations/coordinator/ConversationHistoryService.h"
#include "platform/ScreenCoordinates.h"
#include "platform/WindowLevel.h"
#include "shell/LocalizedText.h"
#include "usage/ProductUsageReporter.h"

namespace {

// Taken from the menu's own maximum, so the page requested and the number of items the menu holds
// cannot drift apart.
constexpr int kRecentConversationLimit = RecentConversationsMenuController::kMaximumItems;

}  // namespace

ConversationHistoryService* AppDelegate::historyService() const
{
    return m_historyService.data();
}

// Builds the menu and the browser from the same three closures, so both load, open and refuse by
// the same rules. A second call returns at once.
void AppDelegate::installHistory()
{
    if (m_recentConversations)
        return;
    const QPointer<AppDelegate> delegate(this);
    // This is a copy: `m_loadHistoryPage` has to be set before this method runs, and a later
    // change to it does not reach the menu or the browser.
    const ConversationHistoryBrowserController::Load load = m_loadHistoryPage;
    const auto available = [delegate] { return delegate && delegate->isConversationEntryAvailable(); };
    const auto open = [delegate](QUuid id) {
        if (delegate)
            delegate->openHistoryConversation(id);
    };
    m_recentConversations = std::make_unique<RecentConversationsMenuController>(
        [load] { return load(QString(), kRecentConversationLimit, 0); }, open,
        [delegate] {
            if (delegate)
                delegate->showHistoryBrowser();
        },
        available);
    m_historyBrowser = std::make_unique<ConversationHistoryBrowserController>(load, open, available,
        ConversationHistoryBrowserController::kSearchDelay, m_deleteConversations, m_historyDirectory);
    m_historyBrowser->onSearchPerformed = [delegate] {
        if (delegate)
            delegate->usageReporter().record(ProductUsageReporter::Counter::historySearch);
    };
}

// An open capture that is not saving does not block the history. That is why the methods below
// still ask for a session and choose a window level or a browser mode by it.
bool AppDelegate::isConversationEntryAvailable() const
{
    return !terminating() && !isPermissionWindowReopening() && !m_capture->hasCaptureTask()
        && !(m_capture->session() && m_capture->session()->isSaving());
}

// The gate is asked again here because a capture or quitting may have begun after the list was
// shown.
void AppDelegate::openHistoryConversation(const QUuid& id)
{
    if (!isConversationEntryAvailable())
        return;
    m_openConversation(id);
}

// Needs the opened history store as well as the gate. Without a usable tray icon position the
// conversation opens with no anchor.
void AppDelegate::openStoredConversation(const QUuid& id)
{
    if (!isConversationEntryAvailable() || !m_conversations)
        return;
    std::optional<CaptureCore::Rect> anchor;
    if (statusBar() && !statusBar()->isRemoved() && statusBar()->item()) {
        // A tray that does not report its position yields an invalid or empty rectangle, and the
        // anchor then stays unset.
        const QRect geometry = statusBar()->item()->geometry();
        if (geometry.isValid() && !geometry.isEmpty())
            anchor = ScreenCoordinates::current().toModel(QRectF(geometry));
    }
    const QPointer<AppDelegate> delegate(this);
    // The level is a closure, not a number, because the session can start or end before it is
    // asked for: it gives 27 with a capture session, 3 without one, and nothing once the entry is
    // unavailable.
    const auto level = [delegate]() -> std::optional<int> {
        if (!delegate || !delegate->isConversationEntryAvailable())
            return std::nullopt;
        return delegate->capture().session() ? 27 : 3;
    };
    const auto failed = [delegate](const QString& description) {
        if (delegate)
            delegate->showConversationOpenFailure(description);
    };
    m_conversations->openConversation(id, anchor, std::nullopt, level, failed);
}

// A failure reported after a capture task or quitting has begun is dropped without an alert.
void AppDelegate::showConversationOpenFailure(const QString& description)
{
    if (!isConversationEntryAvailable())
        return;
    auto* alert = new QMessageBox(QMessageBox::Warning, localizedText(QStringLiteral("无法打开这条会话")),
        localizedText(QStringLiteral("无法打开这条会话")), QMessageBox::NoButton);
    // The alert is on the heap and deletes itself on closing, so no pointer to it is kept.
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setInformativeText(description);
    alert->addButton(localizedText(QStringLiteral("知道了")), QMessageBox::AcceptRole);
    WindowLevel::apply(alert, m_capture->session() ? 27 : 3);
    const QPointer<AppDelegate> delegate(this);
    // The recent list is read again once the alert is finished, since it offered a conversation
    // that did not open.
    connect(alert, &QMessageBox::finished, this, [delegate] {
        if (delegate && delegate->m_recentConversations)
            delegate->m_recentConversations->reload();
    });
    // A set `m_showAlert` takes over the presentation. Otherwise `open()` shows the alert without
    // blocking this call.
    if (m_showAlert)
        m_showAlert(*alert);
    else
        alert->open();
}

// The opening is counted only after both checks pass, so a refused request leaves no usage record.
void AppDelegate::showHistoryBrowser()
{
    if (!isConversationEntryAvailable() || !m_historyBrowser)
        return;
    usageReporter().record(ProductUsageReporter::Counter::historyOpen);
    // The tray reports where its icon is when the tray host tells it; an XEmbed icon often
    // does, a StatusNotifierItem never does.
    std::optional<QRect> anchor;
    if (statusBar() && !statusBar()->isRemoved() && statusBar()->item()) {
        const QRect geometry = statusBar()->item()->geometry();
        if (geometry.isValid() && !geometry.isEmpty())
            anchor = geometry;
    }
    // The anchor is passed in Qt screen coordinates here, whereas `openStoredConversation`
    // converts its own to model coordinates.
    m_historyBrowser->show(anchor, m_capture->session() != nullptr);
}
