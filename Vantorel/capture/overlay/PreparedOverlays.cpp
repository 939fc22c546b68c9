/*
 * Pools overlay windows by frame: prepare() fills the pool, take() hands a window's ownership to
 * the caller, and keep() brings it back for a later capture. Windows are matched by exact frame
 * equality, and prepare() and keep() both look for a match before adding, so a frame has one
 * window here.
 */
#include "capture/overlay/PreparedOverlays.h"

#include <algorithm>

#include "capture/overlay/OverlayWindow.h"

PreparedOverlays::PreparedOverlays() = default;

PreparedOverlays::~PreparedOverlays() = default;

void PreparedOverlays::prepare(const std::vector<CaptureCore::Rect>& frames)
{
    // The predicate empties the pointer before returning true, so the erase destroys a null
    // unique_ptr and dispose() decides when the window goes.
    std::erase_if(m_windows, [&](auto& window) {
        if (std::find(frames.begin(), frames.end(), window->frame()) != frames.end())
            return false;
        // Disposed of, not deleted here: this may run inside a handler of a window a
        // capture that just ended showed.
        window.release()->dispose();
        return true;
    });
    for (const CaptureCore::Rect& frame : frames) {
        if (frame.isNull() || frame.isEmpty())
            continue;
        // Searches the list as it grows, so a frame given twice gets one window.
        const bool made = std::any_of(
            m_windows.begin(), m_windows.end(), [&](const auto& window) { return window->frame() == frame; });
        if (!made)
            m_windows.push_back(std::make_unique<OverlayWindow>(frame));
    }
    for (const auto& window : m_windows) {
        if (!window->holdsBackingStore())
            window->prepareBackingStore();
    }
}

void PreparedOverlays::releaseBuffers()
{
    for (const auto& window : m_windows)
        window->releaseBackingStore();
}

OverlayWindow* PreparedOverlays::take(const CaptureCore::Rect& frame)
{
    const auto found = std::find_if(
        m_windows.begin(), m_windows.end(), [&](const auto& window) { return window->frame() == frame; });
    if (found == m_windows.end())
        return nullptr;
    OverlayWindow* window = found->release();
    // The entry is null by now; erasing it deletes no window.
    m_windows.erase(found);
    return window;
}

void PreparedOverlays::keep(OverlayWindow* window)
{
    if (!window)
        return;
    const bool made = std::any_of(
        m_windows.begin(), m_windows.end(), [&](const auto& other) { return other->frame() == window->frame(); });
    if (made) {
        window->dispose();
        return;
    }
    window->detach();
    m_windows.emplace_back(window);
}
