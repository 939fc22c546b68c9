#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "capture-core/Geometry.h"

class OverlayWindow;

// Overlay windows made while a capture's screenshots are taken, one per screen frame: making a
// full-screen window and its backing store (the memory of a whole screen, handed over by the
// kernel page by page) then overlaps the wait for the display server instead of following it.
// The session takes each window whose frame its snapshot has; whatever it leaves (a capture
// that failed, a screen that changed meanwhile) is deleted with this, never shown.
//
// As a native Wayland client the windows of a capture come back here when it ends (keep()) and
// serve the next capture: making them again cost more than the copy of the screens itself
// (tens of milliseconds per output for a fresh shared-memory buffer, its pages faulted in as
// the first frame is written; more at scale 2), while a kept window's buffer is ready. After a
// while without a capture the windows keep only what is cheap (releaseBuffers()).
class PreparedOverlays {
public:
    PreparedOverlays();
    ~PreparedOverlays();
    PreparedOverlays(const PreparedOverlays&) = delete;
    PreparedOverlays& operator=(const PreparedOverlays&) = delete;

    // Makes one window for each of `frames` (global points) it has none for, gives the kept
    // windows back the buffers releaseBuffers() took, and disposes of the windows whose frame is
    // not among them (kept for a screen that changed since).
    void prepare(const std::vector<CaptureCore::Rect>& frames);
    // Lets go of the kept windows' screen-sized buffers and keeps the windows (their native
    // windows, style and fonts), for a later prepare(): the memory goes after a while without a
    // capture, and what is cheap to keep stays.
    void releaseBuffers();
    // The window made for `frame`, handed over to the caller; null when there is none.
    OverlayWindow* take(const CaptureCore::Rect& frame);
    // Takes over `window`, which a capture showed, detached (OverlayWindow::detach) for a later
    // prepare() and take(); a window for a frame it already has one for is disposed of.
    void keep(OverlayWindow* window);
    std::size_t size() const { return m_windows.size(); }
    bool isEmpty() const { return m_windows.empty(); }

private:
    std::vector<std::unique_ptr<OverlayWindow>> m_windows;
};
