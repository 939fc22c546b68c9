#pragma once

#include <memory>
#include <vector>

#include "capture-core/Geometry.h"

class OverlayWindow;

// Overlay windows made while a capture's screenshots are taken, one per screen frame: making a
// full-screen window and its backing store (the memory of a whole screen, handed over by the
// kernel page by page) then overlaps the wait for the display server instead of following it.
// The session takes each window whose frame its snapshot has; whatever it leaves (a capture
// that failed, a screen that changed meanwhile) is deleted with this, never shown.
class PreparedOverlays {
public:
    PreparedOverlays();
    ~PreparedOverlays();
    PreparedOverlays(const PreparedOverlays&) = delete;
    PreparedOverlays& operator=(const PreparedOverlays&) = delete;

    // Makes one window for each of `frames` (global points) it has none for.
    void prepare(const std::vector<CaptureCore::Rect>& frames);
    // The window made for `frame`, handed over to the caller; null when there is none.
    OverlayWindow* take(const CaptureCore::Rect& frame);
    bool isEmpty() const { return m_windows.empty(); }

private:
    std::vector<std::unique_ptr<OverlayWindow>> m_windows;
};
