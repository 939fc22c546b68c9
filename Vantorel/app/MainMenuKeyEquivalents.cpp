/*
 * Runs main-menu commands from key presses. The constructor installs the object as an event filter
 * on the application; eventFilter hands each fresh key press to commandFor, which searches the
 * menu tree for a served action with that shortcut, and a match is triggered and the press
 * consumed.
 */
#include "app/MainMenuKeyEquivalents.h"

#include <QAction>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QWidget>

#include "platform/KeyCodeMapping.h"

namespace {

const char* const kServedProperty = "vantorelMainMenuServed";

// Searches depth first in menu order, and the first action to pass all tests wins. An action
// refused by validate is skipped without ending the search, so a later one with the same shortcut
// can still run. An action that opens a submenu is never a match itself.
QAction* findCommand(const QMenu* menu, const QKeySequence& pressed, const std::function<bool(QAction*)>& validate)
{
    for (QAction* action : menu->actions()) {
        if (QMenu* submenu = action->menu()) {
            if (QAction* found = findCommand(submenu, pressed, validate))
                return found;
            continue;
        }
        if (!MainMenuKeyEquivalents::isServed(action) || action->shortcut().isEmpty())
            continue;
        // One press is one stroke, so a shortcut made of several strokes never matches here.
        if (action->shortcut().matches(pressed) != QKeySequence::ExactMatch)
            continue;
        if (validate && !validate(action))
            continue;
        return action;
    }
    return nullptr;
}

}  // namespace

void MainMenuKeyEquivalents::setServed(QAction* action, bool served)
{
    if (action)
        action->setProperty(kServedProperty, served);
}

bool MainMenuKeyEquivalents::isServed(const QAction* action)
{
    // An action that was never marked has no such property, and the invalid variant converts to
    // false.
    return action && action->property(kServedProperty).toBool();
}

MainMenuKeyEquivalents::MainMenuKeyEquivalents(QMenu* mainMenu, std::function<bool(QAction*)> validate, QObject* parent)
    : QObject(parent)
    , m_mainMenu(mainMenu)
    , m_validate(std::move(validate))
{
    if (QCoreApplication* application = QCoreApplication::instance())
        application->installEventFilter(this);
}

MainMenuKeyEquivalents::~MainMenuKeyEquivalents()
{
    if (QCoreApplication* application = QCoreApplication::instance())
        application->removeEventFilter(this);
}

QAction* MainMenuKeyEquivalents::commandFor(const QKeyEvent& event) const
{
    if (!m_mainMenu || event.key() == 0 || event.key() == Qt::Key_unknown)
        return nullptr;
    // On a Cyrillic or Greek layout the command keys are matched by their Latin meaning.
    const QKeySequence pressed(QKeyCombination(event.modifiers(), Qt::Key(KeyCodeMapping::shortcutKey(event))));
    return findCommand(m_mainMenu, pressed, m_validate);
}

bool MainMenuKeyEquivalents::eventFilter(QObject* watched, QEvent* event)
{
    // Qt also delivers a key press to the window object before the widget; the widget test keeps
    // one press from being handled at both.
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
        return false;
    auto* keyEvent = static_cast<QKeyEvent*>(event);
    // Holding the key down runs the command once; the repeats pass on to the widget.
    if (keyEvent->isAutoRepeat())
        return false;
    QAction* command = commandFor(*keyEvent);
    if (!command)
        return false;
    command->trigger();
    return true;
}
