#pragma once

#include <functional>
#include <memory>

#include <QPointer>
#include <QTimer>

#include "platform/DisplayCaptureBackend.h"
#include "platform/PlatformError.h"

struct xcb_connection_t;

// Display capture on X11: each display is read from the root window at its device pixels with
// MIT-SHM (xcb_shm_get_image), or with a plain GetImage where shared memory is not available,
// over Qt's own X connection. The pointer is never part of the image.
//
// A display's id is the atom of its RandR monitor's name (the name Qt gives the screen), which
// stays the same while the monitor exists. Without RandR monitors, each screen is its own
// display and its id is the atom of the screen's name.
//
// A Wayland session (or any platform without an X connection) refuses capture with the
// not-permitted error. In a Wayland session a capture whose every screen came back pure black
// is refused the same way (Xwayland blanks what the compositor withholds); an X11 session's
// black screen is a black screen and is captured.
class X11DisplayCapture : public DisplayCaptureBackend {
public:
    // Gives the interface text for a source text; the error descriptions go through it.
    using TextLookup = std::function<QString(const QString&)>;

    explicit X11DisplayCapture(TextLookup lookup = {});
    ~X11DisplayCapture() override;

    // The shared-memory segment the server writes into; kept between grabs, released after
    // kSegmentIdleMs without one.
    struct SharedSegment;
    static constexpr int kSegmentIdleMs = 60'000;

    bool isCapturePermitted() override;
    std::vector<CaptureScreen> screens() override;
    QCoro::Task<std::vector<ShareableDisplay>> shareableDisplays() override;
    QCoro::Task<QImage> screenshot(ShareableDisplay display, QSize pixelSize) override;
    CaptureCore::Rect currentFrame(const CaptureScreen& screen) override;
    void checkCapturedImages(const std::vector<QImage>& images) override;

    // Whether the session runs under a Wayland compositor (also when this process talks X11
    // through Xwayland).
    static bool isWaylandSession();

    // The source texts of this backend's error descriptions.
    static const char* const kNotPermittedText;
    static const char* const kCaptureFailedText;
    static const char* const kUnsupportedFormatText;

private:
    PlatformError notPermittedError() const;
    PlatformError failedError(const char* sourceText) const;
    // The root window's pixels in `rect` as the server hands them over (the top byte of each
    // pixel unset): a view of the shared segment (`fromSegment`), or a buffer of their own.
    QImage grab(xcb_connection_t* connection, const QRect& rect, bool* fromSegment);
    bool ensureSegment(xcb_connection_t* connection, size_t size);
    QImage grabWithSharedMemory(xcb_connection_t* connection, const QRect& rect);
    QImage grabWithGetImage(xcb_connection_t* connection, const QRect& rect);
    void releaseSegment();
    void scheduleSegmentRelease();

    TextLookup m_lookup;
    bool m_sharedMemoryFailed = false;
    std::shared_ptr<SharedSegment> m_segment;
    QPointer<QTimer> m_idleTimer;
};
