#pragma once

#include <functional>
#include <memory>
#include <vector>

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

    // A shared-memory segment the server writes a display into, which then is that display's
    // picture for as long as the capture holds it: no copy of the screen is made. Segments are
    // kept between grabs (one per display a capture reads), released after kSegmentIdleMs
    // without a grab; at most kMaxSegments, beyond which a grab uses the plain request.
    struct SharedSegment;
    static constexpr int kSegmentIdleMs = 60'000;
    static constexpr std::size_t kMaxSegments = 8;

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
    // pixel unset): a view of a shared segment, or a buffer of their own. Either is made opaque
    // in place by the caller.
    QImage grab(xcb_connection_t* connection, const QRect& rect);
    // A segment of at least `size` bytes that no picture holds, attached for `connection`;
    // null when none can be had.
    std::shared_ptr<SharedSegment> freeSegment(xcb_connection_t* connection, size_t size);
    QImage grabWithSharedMemory(xcb_connection_t* connection, const QRect& rect);
    QImage grabWithGetImage(xcb_connection_t* connection, const QRect& rect);
    // Detaches the segments no picture holds (all of them with `all`: the held ones are freed
    // when their pictures go).
    void releaseSegments(bool all);
    void scheduleSegmentRelease();

    TextLookup m_lookup;
    bool m_sharedMemoryFailed = false;
    std::vector<std::shared_ptr<SharedSegment>> m_segments;
    QPointer<QTimer> m_idleTimer;
};
