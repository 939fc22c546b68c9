// The history popover of the panel and its settings menu.
#include "conversations/panel/AIConversationPanel.h"

#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

#include "conversations/panel/ConversationHistoryPopover.h"
#include "shell/LocalizedText.h"
#include "widgets/ConversationIconButton.h"

namespace {

// A confirmation as a window-modal sheet on the panel; `confirmed` runs for the destructive
// button only.
void confirm(QWidget* panel, const QString& message, const QString& informative, const QString& destructive,
    bool destructiveFirst, std::function<void()> confirmed)
{
    auto* alert = new QMessageBox(QMessageBox::Warning, message, message, QMessageBox::NoButton, panel);
    alert->setInformativeText(informative);
    alert->setWindowModality(Qt::WindowModal);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* cancel = nullptr;
    QPushButton* accept = nullptr;
    if (destructiveFirst) {
        accept = alert->addButton(destructive, QMessageBox::DestructiveRole);
        cancel = alert->addButton(localizedText(QStringLiteral("取消")), QMessageBox::RejectRole);
    } else {
        cancel = alert->addButton(localizedText(QStringLiteral("取消")), QMessageBox::RejectRole);
        accept = alert->addButton(destructive, QMessageBox::DestructiveRole);
    }
    // Return lands on cancel in both button orders, so a destructive action needs a deliberate
    // choice.
    alert->setDefaultButton(cancel);
    const QPointer<QPushButton> acceptButton(accept);
    // open() returns before the user answers, so `confirmed` is held by value. The signal fires
    // for either button, hence the comparison; the alert is the connection's context, so the
    // connection ends with it.
    QObject::connect(alert, &QMessageBox::buttonClicked, alert, [acceptButton, confirmed](QAbstractButton* button) {
        if (button == acceptButton.data() && confirmed)
            confirmed();
    });
    alert->open();
}

// Works because confirm() parents its alert directly to the panel and the alert deletes itself on
// close. A message box nested deeper in the panel is not counted.
bool hasSheet(const QWidget* panel)
{
    return panel->findChild<QMessageBox*>(QString(), Qt::FindDirectChildrenOnly) != nullptr;
}

}  // namespace

// A visible popover only gets new contents and keeps its closures and place; a missing or hidden
// one is replaced by a new popover, wired up and then presented.
void AIConversationPanel::showHistory(const QList<ConversationSummary>& items)
{
    // toggleHistorySaving() passes this very list, so the assignment may be to itself, which QList
    // allows. The settings menu reads the stored copy later.
    m_historyItems = items;
    const bool refresh = m_historyPopover && m_historyPopover->isVisible();
    if (!refresh) {
        m_historyPopover = new ConversationHistoryPopover(this);
        // The closures hold the panel weakly and test it on each call, so they do not keep it
        // alive.
        const QPointer<AIConversationPanel> self(this);
        m_historyPopover->onOpen = [self](const QUuid& id) {
            if (const QPointer<AIConversationPanel> panel = self) {
                panel->closeHistoryPopover();
                if (panel->onSelectConversation)
                    panel->onSelectConversation(id);
            }
        };
        // Keeping leaves the popover open and does not touch m_historyItems; changed rows appear
        // through another showHistory() call.
        m_historyPopover->onKeep = [self](const QUuid& id, bool kept) {
            if (const QPointer<AIConversationPanel> panel = self; panel && panel->onKeepConversation)
                panel->onKeepConversation(id, kept);
        };
        // A request made while a confirmation is still up is dropped, so sheets do not stack. `id`
        // is copied into the inner closure because the sheet outlives this call.
        m_historyPopover->onDelete = [self](const QUuid& id) {
            const QPointer<AIConversationPanel> panel = self;
            if (!panel || hasSheet(panel))
                return;
            panel->closeHistoryPopover();
            confirm(panel, localizedText(QStringLiteral("删除此会话？")),
                localizedText(QStringLiteral(
                    "此会话、原截图和草稿将从本机历史删除。若正在生成或已钉在桌面，也会停止并关闭。此操作无法撤销。")),
                localizedText(QStringLiteral("删除")), false, [self, id] {
                    if (const QPointer<AIConversationPanel> p = self)
                        p->deleteConversationConfirmed(id);
                });
        };
        // The menu is built anew on each click, so its check mark and enabled state follow the
        // panel's current values.
        m_historyPopover->onSettings = [self](QWidget* button) {
            const QPointer<AIConversationPanel> panel = self;
            if (!panel || !button)
                return;
            auto* menu = new QMenu(panel);
            menu->setAttribute(Qt::WA_DeleteOnClose);
            QAction* saving = menu->addAction(localizedText(QStringLiteral("自动保存历史")));
            saving->setCheckable(true);
            saving->setChecked(panel->m_historySavingEnabled);
            QObject::connect(saving, &QAction::triggered, panel, [self] {
                if (const QPointer<AIConversationPanel> p = self)
                    p->toggleHistorySaving();
            });
            menu->addSeparator();
            QAction* clear = menu->addAction(localizedText(QStringLiteral("清除其他历史…")));
            const std::optional<QUuid> current = panel->m_state.conversation
                ? std::optional<QUuid>(panel->m_state.conversation->id)
                : std::nullopt;
            // Enabled when some item is not the open conversation. With A open, the list {A}
            // disables it and {A, B} enables it; with none open, `current` is empty and differs
            // from every id, so {A} alone enables it. An empty list disables it.
            clear->setEnabled(std::any_of(panel->m_historyItems.cbegin(), panel->m_historyItems.cend(),
                [&current](const ConversationSummary& item) { return item.id != current; }));
            QObject::connect(clear, &QAction::triggered, panel, [self] {
                const QPointer<AIConversationPanel> p = self;
                if (!p)
                    return;
                p->closeHistoryPopover();
                confirm(p, localizedText(QStringLiteral("清除其他历史记录？")),
                    localizedText(
                        QStringLiteral("当前打开的会话会保留。其他会话及其截图将从本机删除，包括标记为保留的会话。")),
                    localizedText(QStringLiteral("清除")), true, [self] {
                        if (const QPointer<AIConversationPanel> q = self)
                            q->clearOtherHistoryConfirmed();
                    });
            });
            // popup() does not block; the menu opens at the button's lower left corner and deletes
            // itself when closed.
            menu->popup(button->mapToGlobal(QPoint(0, button->height())));
        };
        // Each close draws a new revision, so a caller that kept an earlier historyRevision() can
        // tell the popover has closed since.
        m_historyPopover->onClosed = [self] {
            if (const QPointer<AIConversationPanel> panel = self) {
                panel->m_historyPopover = nullptr;
                panel->m_historyRevision = QUuid::createUuid();
            }
        };
    }
    m_historyPopover->setItems(items, m_historySavingEnabled);
    if (!refresh)
        m_historyPopover->present(m_historyButton);
}

// The flag flips before the closure runs, so code called from it already reads the new value. Only
// a visible popover is refreshed, so toggling does not open one.
void AIConversationPanel::toggleHistorySaving()
{
    m_historySavingEnabled = !m_historySavingEnabled;
    if (onHistorySavingChanged)
        onHistorySavingChanged(m_historySavingEnabled);
    if (m_historyPopover && m_historyPopover->isVisible())
        showHistory(m_historyItems);
}

// Asks nothing itself: the confirmation comes earlier, in the settings menu's handler. Without a
// closure set, this does nothing.
void AIConversationPanel::clearOtherHistoryConfirmed()
{
    if (onClearOtherHistory)
        onClearOtherHistory();
}

void AIConversationPanel::deleteConversationConfirmed(const QUuid& id)
{
    if (onDeleteConversation)
        onDeleteConversation(id);
}

// Null before the first showHistory() and again once the popover has closed or been destroyed, so
// callers must check it.
ConversationHistoryPopover* AIConversationPanel::historyPopover() const
{
    return m_historyPopover.data();
}
