#pragma once

#include <QString>

class QWidget;

// Where the compositor, not the program, decides where windows go (a native Wayland client):
// the seam that floats, places and keeps the program's floating windows (pins, reading cards,
// conversation panels) where the program puts them, and brings an output forward. On sway it
// talks to the compositor's IPC; elsewhere there is none and the windows go where the desktop
// puts them.
class WindowPlacementBackend {
public:
    virtual ~WindowPlacementBackend() = default;

    // From now on, each time `window` is shown, moved or resized, the compositor is asked to
    // float it at its geometry and keep it on every workspace.
    virtual void keepPlaced(QWidget* window) = 0;
    // Stops keeping `window` (it left the floating level).
    virtual void release(QWidget* window) = 0;
    // Brings the output named `screenName` forward (a full-screen window there is drawn at once).
    virtual void focusOutput(const QString& screenName) = 0;
};
