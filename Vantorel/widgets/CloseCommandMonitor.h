#pragma once

#include <functional>

#include <QObject>
#include <QPointer>
#include <QWidget>

class QKeyEvent;

// Watches every key press of the application, before any widget sees it, for the close
// command (Ctrl+W) aimed at one window, and runs that window's close action in its place. The
// key press is consumed; other keys and other windows' keys pass on. The window is held
// weakly: a monitor never keeps it alive, and does nothing once it is gone.
class CloseCommandMonitor : public QObject {
    Q_OBJECT
public:
    CloseCommandMonitor(QWidget* window, std::function<void()> closeAction);
    ~CloseCommandMonitor() override;

    // Ctrl+W with Ctrl the only one of Shift, Ctrl, Alt and Meta held. The keypad and group
    // modifiers are not looked at, and Caps Lock does not change the key. On a non-Latin layout
    // the key at W's position counts (KeyCodeMapping::shortcutKey).
    static bool isCloseCommand(const QKeyEvent* event);
    // Whether a sheet is attached to `window`: a visible modal child window of it, such as a
    // window-modal message box.
    static bool hasAttachedSheet(const QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_window;
    std::function<void()> m_closeAction;
};
