#pragma once

#include <memory>

#include <QWidget>

class CloseCommandMonitor;

// The base of the application's ordinary titled windows (About, settings, permission, security
// verification, first-launch guide, tour summary, usage privacy). It adds one behaviour: Ctrl+W
// closes the window as its close button would, whichever of its widgets has the keyboard
// focus, unless a sheet is attached. And each time it is shown, its whole frame, title bar
// included, is placed inside its screen's available area (centred there the first time, unless
// it was placed already). Subclasses build their content and flags themselves.
class UtilityWindow : public QWidget {
    Q_OBJECT
public:
    // A tool window (no taskbar entry) with the window manager's title bar and close button.
    explicit UtilityWindow(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::Tool);
    ~UtilityWindow() override;

    // The close action of the close command: nothing while a sheet is attached or without an
    // enabled close button; otherwise a close as the close button makes it, which the window
    // may still refuse in its closeEvent.
    void performCloseCommand();
    // Whether the window manager shows a close button for this window's flags.
    bool hasCloseButton() const;
    // Whether the close command is being watched (from the first show until a close).
    bool hasCloseCommandMonitor() const { return m_closeCommandMonitor != nullptr; }

protected:
    bool event(QEvent* event) override;

private:
    void placeOnScreen();

    std::unique_ptr<CloseCommandMonitor> m_closeCommandMonitor;
    bool m_placed = false;
};
