#pragma once

#include <functional>

#include <QObject>
#include <QPointer>

class QAction;
class QKeyEvent;
class QMenu;

// The desktop has no application menu bar, so the application's own key equivalents (settings,
// quit) are served here: an application-wide key filter that, for a key press in any window of
// the application, runs the enabled main-menu command whose shortcut it is. Commands aimed at
// the focused widget (editing, close) are left to the widgets, which handle those keys
// themselves. Filters installed later (a running capture's key handling) see keys first.
class MainMenuKeyEquivalents : public QObject {
    Q_OBJECT
public:
    // Marks an action as the delegate's own command, which this filter serves.
    static void setServed(QAction* action, bool served);
    static bool isServed(const QAction* action);

    // `validate` says whether a command may run now.
    MainMenuKeyEquivalents(QMenu* mainMenu, std::function<bool(QAction*)> validate, QObject* parent = nullptr);
    ~MainMenuKeyEquivalents() override;

    // The served, enabled command for this key press, if any.
    QAction* commandFor(const QKeyEvent& event) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QMenu> m_mainMenu;
    std::function<bool(QAction*)> m_validate;
};
