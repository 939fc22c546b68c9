#pragma once

#include <chrono>
#include <optional>

#include <QDeadlineTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSet>

#include "platform/WindowPlacementBackend.h"

class QWidget;
class SwayIpcClient;

// Floats, places and keeps the program's floating windows on sway through its IPC. Sway tiles
// every new window and ignores where a client asks to be: once a kept window is mapped, this
// finds its container (the program's one container that was not in the tree when the window was
// shown, the newest if several) and asks sway to float it, make it
// sticky and put it where the program put the window; each later move or resize the program
// makes is sent the same way. Hiding the window forgets its container (sway makes a new one when it is shown).
// Sway maps a window only after its first frame, which on a loaded machine can take seconds:
// the tree is read again, less and less often, until the container appears or `bound` passes.
class SwayWindowPlacement : public QObject, public WindowPlacementBackend {
    Q_OBJECT
public:
    // How long apart the tree is read for a window that sway has not mapped yet (the first
    // wait, doubling up to the longest), and how long before the window is left as sway put it.
    struct FindPatience {
        std::chrono::milliseconds firstRetry {50};
        std::chrono::milliseconds longestRetry {500};
        std::chrono::milliseconds bound {30000};
    };

    // Over the IPC socket at `socketPath`; `pid` is the process whose windows are ours.
    SwayWindowPlacement(const QString& socketPath, qint64 pid, QObject* parent = nullptr);
    SwayWindowPlacement(const QString& socketPath, qint64 pid, FindPatience patience, QObject* parent = nullptr);
    ~SwayWindowPlacement() override;

    void keepPlaced(QWidget* window) override;
    void release(QWidget* window) override;
    void focusOutput(const QString& screenName) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Kept {
        std::optional<qint64> container;
        bool finding = false;
        bool placementQueued = false;
        // Where the program put the window (Qt's own geometry of a Wayland window changes to
        // the tiled size and to output origins the compositor reports).
        QRect wanted;
    };

    static bool isOutputOrigin(const QPoint& position);
    void queuePositionRestore(QWidget* window);

    void startFinding(QWidget* window);
    void findContainer(QWidget* window, QSet<qint64> before, QDeadlineTimer deadline, std::chrono::milliseconds retry);
    void queuePlacement(QWidget* window);
    void place(QWidget* window);

    SwayIpcClient* m_client;
    qint64 m_pid;
    FindPatience m_patience;
    QHash<QWidget*, Kept> m_kept;
    QSet<qint64> m_claimed;
};
