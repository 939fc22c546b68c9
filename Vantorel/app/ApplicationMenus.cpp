/*
 * Builds a main menu and a status menu and keeps the status menu's titles, shortcuts and enabled
 * states current. Each command item carries its command name as action data, which the item lookup
 * and the enabling rules read back. Triggered items reach the delegate, its capture router or its
 * pin board through a guarded pointer. build() creates what is still missing; opening the status
 * menu then asks the delegate for an update, and menuNeedsUpdate() refreshes titles, reloads the
 * recent conversations and revalidates the items, in that order.
 */
#include "app/ApplicationMenus.h"

#include <utility>

#include <QAction>
#include <QKeyCombination>
#include <QKeySequence>
#include <QMenu>
#include <QSystemTrayIcon>

#include "app/AppDelegate.h"
#include "app/CaptureRouting.h"
#include "app/MainMenuKeyEquivalents.h"
#include "capture/session/CaptureSession.h"
#include "conversations/history/RecentConversationsMenuController.h"
#include "platform/BuildInfo.h"
#include "platform/KeyCodeMapping.h"
#include "shell/AppUpdateController.h"
#include "shell/GlobalShortcutController.h"
#include "shell/LocalizedText.h"
#include "shell/ShortcutAction.h"

namespace {

// The name stored as data is the item's identity: statusMenuItem() and validateMenuItem() go by
// it, so a changed title or translation does not affect them. The menu is the connection's
// context, so the callable goes away with the menu. An empty `perform` leaves the item without a
// handler.
QAction* addCommand(QMenu* menu, const QString& title, const QString& command, std::function<void()> perform)
{
    QAction* action = menu->addAction(title);
    action->setData(command);
    if (perform)
        QObject::connect(action, &QAction::triggered, menu, [perform = std::move(perform)] { perform(); });
    return action;
}

// The first private-use character: the function keys' key equivalents lie above it.
constexpr char16_t kFunctionKeyCharacterBase = 0xF700;

// The key equivalent of a binding, as the menu shows and matches it: the character that the
// user's keyboard layout types on the key; empty for keys without one.
QKeySequence keySequence(const ShortcutBinding& binding)
{
    const Qt::KeyboardModifiers modifiers = KeyCodeMapping::qtModifiers(binding.modifierBits);
    const QString equivalent = binding.keyEquivalent();
    // An arrow or function key whose equivalent is, say, U+F700 fails the second test and goes by
    // its key code instead, as do an empty equivalent and a character that takes two UTF-16 units.
    if (equivalent.size() == 1 && equivalent.at(0).unicode() < kFunctionKeyCharacterBase) {
        // Qt names a character key by its upper-case code point.
        const Qt::Key key = Qt::Key(equivalent.toUpper().at(0).unicode());
        // For a binding of Ctrl and a key that types "a": "a" becomes "A", U+0041, which is the
        // value of Qt::Key_A, so the result is Ctrl+A. A digit has no upper case and passes
        // unchanged.
        return QKeySequence(QKeyCombination(modifiers, key));
    }
    // Function keys, arrows and keys whose character is not one code unit.
    const std::optional<Qt::Key> key = KeyCodeMapping::qtKey(binding.keyCode);
    // An empty sequence is a valid result: given to setShortcut(), it clears the key that the item
    // showed before.
    if (!key)
        return {};
    return QKeySequence(QKeyCombination(modifiers, *key));
}

// Reduces an item's data to the cases that the enabling rules tell apart. An action without data
// reads as an empty string and gives `none`; a named command without a case of its own, such as
// quitting or the settings, gives `other`.
CaptureRouting::MenuCommand menuCommand(const QString& command)
{
    if (command.isEmpty())
        return CaptureRouting::MenuCommand::none;
    if (command == ApplicationMenus::kStartCaptureCommand)
        return CaptureRouting::MenuCommand::startCapture;
    if (command == ApplicationMenus::kStartExplanationCommand)
        return CaptureRouting::MenuCommand::startExplanation;
    if (command == ApplicationMenus::kCheckForUpdatesCommand)
        return CaptureRouting::MenuCommand::checkForUpdates;
    return CaptureRouting::MenuCommand::other;
}

}  // namespace

ApplicationMenus::ApplicationMenus(AppDelegate& delegate, StatusBarController::PresentMenu presentStatusMenu)
    : m_delegate(delegate)
    , m_presentStatusMenu(std::move(presentStatusMenu))
{ }

ApplicationMenus::~ApplicationMenus()
{
    // The key handler was given a raw pointer to the main menu, so it goes here, before the
    // members are destroyed and the menu with them. Deleting null does nothing, so this also holds
    // when build() never ran.
    delete m_mainMenuKeys.data();
}

void ApplicationMenus::build(QMenu* recentConversations)
{
    buildMainMenu();
    buildStatusMenu(recentConversations);
    // The controller takes the raw status menu pointer, so the menu has to be built first. A
    // repeated build() keeps the existing menus and controller, and its `recentConversations`
    // argument then has no effect.
    if (!m_statusBar)
        m_statusBar = new StatusBarController(m_statusMenu.get(), m_presentStatusMenu, &m_delegate);
}

// ---- Main menu -----------------------------------------------------------------------------

void ApplicationMenus::buildMainMenu()
{
    if (m_mainMenu)
        return;
    m_mainMenu = std::make_unique<QMenu>();
    const QPointer<AppDelegate> delegate(&m_delegate);
    // Items made here have a handler and are marked as served for MainMenuKeyEquivalents; those
    // made by `responder` below have neither.
    const auto served = [&](QMenu* menu, const QString& title, const QString& command, const QKeySequence& key,
                            void (AppDelegate::*perform)()) {
        // The stored callable copies the guarded pointer and the method pointer, because it
        // outlives this function's locals. QPointer has no `->*` operator, hence the call through
        // data().
        QAction* action = addCommand(menu, title, command, [delegate, perform] {
            if (delegate)
                (delegate.data()->*perform)();
        });
        action->setShortcut(key);
        MainMenuKeyEquivalents::setServed(action, true);
        return action;
    };
    // Commands aimed at the focused widget: the widgets handle their keys themselves.
    const auto responder = [](QMenu* menu, const QString& title, const QString& command, const QKeySequence& key) {
        QAction* action = addCommand(menu, title, command, {});
        action->setShortcut(key);
        return action;
    };

    QMenu* application = m_mainMenu->addMenu(QString());
    served(application, localizedText(QStringLiteral("关于 %@…"), {appDisplayName()}), kShowAboutCommand, {},
        &AppDelegate::showAbout);
    served(application, localizedText(QStringLiteral("检查更新…")), kCheckForUpdatesCommand, {},
        &AppDelegate::checkForUpdates);
    served(application, localizedText(QStringLiteral("反馈…")), kShowFeedbackCommand, {}, &AppDelegate::showFeedback);
    application->addSeparator();
    served(application, localizedText(QStringLiteral("设置…")), kShowShortcutSettingsCommand,
        QKeySequence(Qt::CTRL | Qt::Key_Comma), &AppDelegate::showShortcutSettings);
    application->addSeparator();
    served(application, localizedText(QStringLiteral("退出 %@"), {appDisplayName()}), kRequestQuitCommand,
        QKeySequence(Qt::CTRL | Qt::Key_Q), &AppDelegate::requestQuit);

    const QString fileTitle = localizedText(QStringLiteral("文件"));
    QMenu* file = m_mainMenu->addMenu(fileTitle);
    responder(file, localizedText(QStringLiteral("关闭")), kPerformCloseCommand, QKeySequence(Qt::CTRL | Qt::Key_W));

    const QString editTitle = localizedText(QStringLiteral("编辑"));
    QMenu* edit = m_mainMenu->addMenu(editTitle);
    responder(edit, localizedText(QStringLiteral("撤销")), QStringLiteral("undo:"), QKeySequence(Qt::CTRL | Qt::Key_Z));
    responder(edit, localizedText(QStringLiteral("重做")), QStringLiteral("redo:"),
        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
    edit->addSeparator();
    responder(edit, localizedText(QStringLiteral("剪切")), QStringLiteral("cut:"), QKeySequence(Qt::CTRL | Qt::Key_X));
    responder(edit, localizedText(QStringLiteral("复制")), QStringLiteral("copy:"), QKeySequence(Qt::CTRL | Qt::Key_C));
    responder(
        edit, localizedText(QStringLiteral("粘贴")), QStringLiteral("paste:"), QKeySequence(Qt::CTRL | Qt::Key_V));
    responder(edit, localizedText(QStringLiteral("删除")), QStringLiteral("delete:"), {});
    edit->addSeparator();
    responder(
        edit, localizedText(QStringLiteral("全选")), QStringLiteral("selectAll:"), QKeySequence(Qt::CTRL | Qt::Key_A));

    // Validation goes through the delegate; once the delegate is gone, the check answers false for
    // all items.
    m_mainMenuKeys = new MainMenuKeyEquivalents(
        m_mainMenu.get(), [delegate](QAction* action) { return delegate && delegate->validateMenuItem(action); },
        &m_delegate);
}

// ---- Status menu -----------------------------------------------------------------------------

void ApplicationMenus::buildStatusMenu(QMenu* recentConversations)
{
    // A second build would replace the menu and leave the item pointers kept below, and the status
    // bar's menu pointer, dangling.
    if (m_statusMenu)
        return;
    m_statusMenu = std::make_unique<QMenu>();
    QMenu* menu = m_statusMenu.get();
    const QPointer<AppDelegate> delegate(&m_delegate);
    const auto command = [&](const QString& title, const QString& name, void (AppDelegate::*perform)()) {
        return addCommand(menu, title, name, [delegate, perform] {
            if (delegate)
                (delegate.data()->*perform)();
        });
    };
    // The router is fetched from the delegate when the item is triggered, not while the menu is
    // built.
    const auto captureCommand = [&](const QString& title, const QString& name,
                                    void (CaptureRequestRouter::*perform)()) {
        return addCommand(menu, title, name, [delegate, perform] {
            if (delegate)
                (delegate->captureRequests().*perform)();
        });
    };

    // Both capture items are kept because their titles and keys change with the configuration.
    // They have no key until updateShortcutTitles() sets one.
    m_captureMenuItem = captureCommand(
        localizedText(QStringLiteral("开始截图")), kStartCaptureCommand, &CaptureRequestRouter::startCapture);
    m_explainMenuItem = captureCommand(localizedText(QStringLiteral("截图并 AI 解释")), kStartExplanationCommand,
        &CaptureRequestRouter::startExplanation);
    // QMenu::addMenu() does not take ownership of a menu passed to it, so the submenu stays with
    // its owner. With null the entry is left out.
    if (recentConversations)
        menu->addMenu(recentConversations);
    menu->addSeparator();
    command(localizedText(QStringLiteral("设置…")), kShowShortcutSettingsCommand, &AppDelegate::showShortcutSettings)
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    addCommand(menu, localizedText(QStringLiteral("关闭全部贴图")), kClosePinsCommand, [delegate] {
        if (delegate)
            delegate->pinBoard().closePins();
    });
    menu->addSeparator();
    command(localizedText(QStringLiteral("使用说明与权限…")), kShowWelcomeCommand, &AppDelegate::showWelcome);
    command(localizedText(QStringLiteral("反馈…")), kShowFeedbackCommand, &AppDelegate::showFeedback);
    command(localizedText(QStringLiteral("关于 %@…"), {appDisplayName()}), kShowAboutCommand, &AppDelegate::showAbout);
    command(localizedText(QStringLiteral("检查更新…")), kCheckForUpdatesCommand, &AppDelegate::checkForUpdates);
    command(
        localizedText(QStringLiteral("退出 %@"), {appDisplayName()}), kRequestQuitCommand, &AppDelegate::requestQuit)
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

    // The keys of the items work while the menu is open; the capture items' global shortcuts
    // work anywhere through the hot keys.
    for (QAction* action : menu->actions())
        action->setShortcutContext(Qt::WidgetShortcut);

    // aboutToShow comes before the menu appears, so the update can still change what the user sees
    // in this opening.
    QObject::connect(menu, &QMenu::aboutToShow, menu, [delegate] {
        if (delegate)
            delegate->menuNeedsUpdate();
    });
}

// Searches the top level, not submenus, and returns the first match, or null when there is none or
// the menu is not built. Pass a non-empty command: an empty one equals the data of a separator.
QAction* ApplicationMenus::statusMenuItem(const QString& command) const
{
    if (!m_statusMenu)
        return nullptr;
    for (QAction* action : m_statusMenu->actions()) {
        if (action->data().toString() == command)
            return action;
    }
    return nullptr;
}

void ApplicationMenus::updateShortcutTitles()
{
    // Without a shortcut controller no action counts as failed and the standard bindings are
    // shown.
    const GlobalShortcutController* shortcuts = m_delegate.shortcuts();
    const QList<ShortcutAction> failed = shortcuts ? shortcuts->failedActions() : QList<ShortcutAction>();
    // This follows the capture shortcut alone; a failed explain shortcut shows in its item's title
    // but leaves the flag true.
    m_shortcutAvailable = !failed.contains(ShortcutAction::capture);
    const ShortcutConfiguration configuration = shortcuts ? shortcuts->configuration()
                                                          : ShortcutConfiguration::standard();
    const QString takenSuffix = localizedText(QStringLiteral("（已被占用）"));

    const auto refresh = [&](QAction* item, const QString& title, ShortcutAction action,
                             const ShortcutBinding& binding) {
        // Null until the status menu is built; menuNeedsUpdate() calls this method before it
        // checks for the menu.
        if (!item)
            return;
        // The title is rebuilt from its base text each time, so the suffix never piles up: a taken
        // capture key gives "开始截图（已被占用）", and once the key is free again the next refresh gives
        // "开始截图".
        item->setText(localizedText(title) + (failed.contains(action) ? takenSuffix : QString()));
        item->setShortcut(keySequence(binding));
    };
    refresh(m_captureMenuItem, QStringLiteral("开始截图"), ShortcutAction::capture, configuration.capture);
    refresh(m_explainMenuItem, QStringLiteral("截图并 AI 解释"), ShortcutAction::explain, configuration.explain);

    // The tooltip names both bindings even when one of them is taken; the suffix appears in the
    // menu titles alone.
    if (m_statusBar && !m_statusBar->isRemoved() && m_statusBar->item()) {
        m_statusBar->item()->setToolTip(localizedText(QStringLiteral("%@ · %@ 截图 · %@ AI 解释"),
            {appDisplayName(), configuration.capture.displayText(), configuration.explain.displayText()}));
    }
}

void ApplicationMenus::menuNeedsUpdate()
{
    // Runs even without a status menu, since it also updates the availability flag.
    updateShortcutTitles();
    if (RecentConversationsMenuController* recent = m_delegate.recentConversations())
        recent->reload();
    if (!m_statusMenu)
        return;
    for (QAction* action : m_statusMenu->actions()) {
        // The recent-conversations submenu enables its own items.
        if (!action->isSeparator() && !action->menu())
            action->setEnabled(validateMenuItem(action));
    }
}

// Gathers the delegate's current state and leaves the decision to CaptureRouting. It changes
// nothing itself; the caller applies the answer.
bool ApplicationMenus::validateMenuItem(const QAction* item) const
{
    if (!item)
        return false;
    CaptureRouting::MenuState state;
    state.terminating = m_delegate.terminating();
    state.permissionWindowReopening = m_delegate.isPermissionWindowReopening();
    state.captureTaskRunning = m_delegate.capture().hasCaptureTask();
    // There may be no capture session; that counts as not saving.
    state.sessionSaving = m_delegate.capture().session() && m_delegate.capture().session()->isSaving();
    const AppUpdateController* updater = m_delegate.appUpdater();
    // Without an updater, checking for updates counts as unavailable.
    state.canCheckForUpdates = updater && updater->canCheckForUpdates();
    return CaptureRouting::isMenuCommandEnabled(menuCommand(item->data().toString()), state);
}
