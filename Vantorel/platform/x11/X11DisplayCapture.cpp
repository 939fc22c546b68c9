#include "platform/x11/X11DisplayCapture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include "platform/x11/QtX11Connection.h"
#include "platform/ScreenCoordinates.h"

const char* const X11DisplayCapture::kNotPermittedText = "当前桌面会话不允许截取屏幕。";
const char* const X11DisplayCapture::kCaptureFailedText = "无法读取屏幕图像。";
const char* const X11DisplayCapture::kUnsupportedFormatText = "屏幕的像素格式不受支持。";

namespace {

constexpr int kBytesPerPixel = 4;
constexpr std::uint32_t kOpaqueAlpha = 0xff000000u;
constexpr std::uint32_t kColorBits = 0x00ffffffu;

template <typename T>
using XcbReply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
XcbReply<T> reply(T* pointer)
{
    return XcbReply<T>(pointer, &std::free);
}

xcb_screen_t* defaultScreen(xcb_connection_t* connection)
{
    // Qt opens the X screen that DISPLAY names (":0.1" is screen 1) and puts all its screens on it.
    int number = 0;
    if (const QByteArray display = qgetenv("DISPLAY"); !display.isEmpty()) {
        const qsizetype dot = display.lastIndexOf('.');
        if (dot > display.lastIndexOf(':'))
            number = display.mid(dot + 1).toInt();
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; it.rem; ++i, xcb_screen_next(&it)) {
        if (i == number)
            return it.data;
    }
    return xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
}

// The atoms of the names (made when the server has none yet, as for the output names of a server
// without RandR monitors), or XCB_ATOM_NONE when the server does not answer.
std::vector<xcb_atom_t> atomsForNames(xcb_connection_t* connection, const QList<QByteArray>& names)
{
    std::vector<xcb_intern_atom_cookie_t> cookies;
    cookies.reserve(names.size());
    for (const QByteArray& name : names)
        cookies.push_back(xcb_intern_atom(connection, 0, name.size(), name.constData()));
    std::vector<xcb_atom_t> atoms;
    for (const auto cookie : cookies) {
        const auto answer = reply(xcb_intern_atom_reply(connection, cookie, nullptr));
        atoms.push_back(answer ? answer->atom : xcb_atom_t(XCB_ATOM_NONE));
    }
    return atoms;
}

// Whether the server hands over pixels of this depth as native 32-bit 0x??RRGGBB words.
bool isNativeRgb32(xcb_connection_t* connection, const xcb_screen_t* screen, std::uint8_t depth)
{
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const bool serverLittleEndian = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    if (serverLittleEndian != (Q_BYTE_ORDER == Q_LITTLE_ENDIAN))
        return false;
    if (depth != 24 && depth != 32)
        return false;
    bool formatMatches = false;
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
        if (it.data->depth == depth)
            formatMatches = it.data->bits_per_pixel == 32 && it.data->scanline_pad == 32;
    }
    if (!formatMatches)
        return false;
    for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem; xcb_depth_next(&depths)) {
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem; xcb_visualtype_next(&visuals)) {
            if (visuals.data->visual_id == screen->root_visual) {
                return visuals.data->red_mask == 0xff0000 && visuals.data->green_mask == 0xff00
                    && visuals.data->blue_mask == 0xff;
            }
        }
    }
    return false;
}

// Sets every pixel's unused top byte to an opaque alpha, so the buffer reads as premultiplied
// ARGB32.
void makeOpaque(uchar* bits, int width, int height, qsizetype bytesPerLine)
{
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(bits + y * bytesPerLine);
        for (int x = 0; x < width; ++x)
            row[x] |= kOpaqueAlpha;
    }
}

bool isPureBlack(const QImage& image)
{
    if (image.isNull() || image.depth() != 32)
        return false;
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (row[x] & kColorBits)
                return false;
        }
    }
    return true;
}

// Finishes a grab on a worker, so that the main thread goes on meanwhile: the pixels are made
// opaque (premultiplied ARGB32) in place, in the shared segment or in the buffer of their own,
// and, rarely, scaled to the size asked for. The picture is then the grabbed memory itself.
// (Built outside the coroutine: GCC 12 mishandles lambdas with captures in a co_await
// expression.)
QFuture<QImage> finishOnWorker(QImage pixels, QSize pixelSize)
{
    return QtConcurrent::run([pixels = std::move(pixels), pixelSize]() mutable {
        // Both kinds of grab are images over memory this process may write, which nothing
        // reads until this is done: written through the constant view, never detached.
        makeOpaque(const_cast<uchar*>(pixels.constBits()), pixels.width(), pixels.height(), pixels.bytesPerLine());
        if (pixels.size() != pixelSize)
            pixels = pixels.scaled(pixelSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        return pixels;
    });
}

void releaseSegmentReference(void* reference)
{
    delete static_cast<std::shared_ptr<X11DisplayCapture::SharedSegment>*>(reference);
}

}  // namespace

// A System V shared-memory segment that the X server writes screen pixels into, and which the
// capture then shows and composes from. It stays attached between captures: a fresh segment of
// a 4K screen costs the server and this process tens of milliseconds of page faults (hundreds on
// a busy machine), a reused one costs nothing.
struct X11DisplayCapture::SharedSegment {
    ~SharedSegment() { shmdt(address); }

    xcb_connection_t* connection = nullptr;
    xcb_shm_seg_t segment = 0;
    void* address = nullptr;
    size_t size = 0;
};

X11DisplayCapture::X11DisplayCapture(TextLookup lookup)
    : m_lookup(std::move(lookup))
{ }

X11DisplayCapture::~X11DisplayCapture()
{
    delete m_idleTimer.data();
    releaseSegments(true);
}

namespace {

bool isHeld(const std::shared_ptr<X11DisplayCapture::SharedSegment>& segment)
{
    return segment.use_count() > 1;
}

}  // namespace

void X11DisplayCapture::releaseSegments(bool all)
{
    std::erase_if(m_segments, [&](const std::shared_ptr<SharedSegment>& segment) {
        if (!all && isHeld(segment))
            return false;
        // After the application's X connection is gone, the server has dropped the segment
        // itself.
        if (qGuiApp && QtX11Connection::current() == segment->connection
            && !xcb_connection_has_error(segment->connection)) {
            xcb_shm_detach(segment->connection, segment->segment);
            xcb_flush(segment->connection);
        }
        // A picture still holding the segment keeps its memory until it goes.
        return true;
    });
}

void X11DisplayCapture::scheduleSegmentRelease()
{
    if (!qGuiApp)
        return;
    if (!m_idleTimer) {
        m_idleTimer = new QTimer(qGuiApp);
        m_idleTimer->setSingleShot(true);
        m_idleTimer->setInterval(kSegmentIdleMs);
        QObject::connect(m_idleTimer, &QTimer::timeout, m_idleTimer, [this] {
            releaseSegments(false);
            // Segments a capture still shows go a while after it is done.
            if (!m_segments.empty())
                m_idleTimer->start();
        });
    }
    m_idleTimer->start();
}

bool X11DisplayCapture::isWaylandSession()
{
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return true;
    if (qgetenv("XDG_SESSION_TYPE").compare("wayland", Qt::CaseInsensitive) == 0)
        return true;
    // Xwayland names its outputs (and so Qt's screens) XWAYLAND0, XWAYLAND1, …
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (const QScreen* screen : screens) {
        if (screen->name().startsWith(QLatin1String("XWAYLAND")))
            return true;
    }
    return false;
}

bool X11DisplayCapture::isCapturePermitted()
{
    return QtX11Connection::current() && !isWaylandSession();
}

PlatformError X11DisplayCapture::notPermittedError() const
{
    const QString text = QString::fromUtf8(kNotPermittedText);
    return PlatformError(PlatformError::kScreenCaptureDomain, PlatformError::kScreenCaptureNotPermitted,
        m_lookup ? m_lookup(text) : text);
}

PlatformError X11DisplayCapture::failedError(const char* sourceText) const
{
    const QString text = QString::fromUtf8(sourceText);
    return PlatformError(PlatformError::kScreenCaptureDomain, kScreenCaptureFailed, m_lookup ? m_lookup(text) : text);
}

std::vector<CaptureScreen> X11DisplayCapture::screens()
{
    const QList<QScreen*> qtScreens = ScreenCoordinates::screens();
    const ScreenCoordinates coordinates = ScreenCoordinates::current();
    std::vector<xcb_atom_t> atoms(qtScreens.size(), XCB_ATOM_NONE);
    if (xcb_connection_t* connection = QtX11Connection::current()) {
        QList<QByteArray> names;
        for (const QScreen* screen : qtScreens)
            names.append(screen->name().toUtf8());
        atoms = atomsForNames(connection, names);
    }
    std::vector<CaptureScreen> list;
    for (qsizetype i = 0; i < qtScreens.size(); ++i) {
        const QScreen* screen = qtScreens.at(i);
        CaptureScreen entry;
        entry.name = screen->name();
        if (atoms[i] != XCB_ATOM_NONE)
            entry.displayID = atoms[i];
        entry.frame = coordinates.frame(screen);
        entry.scale = screen->devicePixelRatio();
        list.push_back(entry);
    }
    return list;
}

QCoro::Task<std::vector<ShareableDisplay>> X11DisplayCapture::shareableDisplays()
{
    xcb_connection_t* connection = QtX11Connection::current();
    if (!connection || isWaylandSession())
        throw notPermittedError();
    if (xcb_connection_has_error(connection))
        throw failedError(kCaptureFailedText);

    std::vector<ShareableDisplay> displays;
    const xcb_screen_t* screen = defaultScreen(connection);
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(connection, &xcb_randr_id);
    if (randr && randr->present) {
        const auto monitors = reply(
            xcb_randr_get_monitors_reply(connection, xcb_randr_get_monitors(connection, screen->root, 1), nullptr));
        if (monitors) {
            for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem;
                 xcb_randr_monitor_info_next(&it)) {
                displays.push_back({it.data->name, QRect(it.data->x, it.data->y, it.data->width, it.data->height)});
            }
            co_return displays;
        }
    }
    // No RandR monitors: each screen Qt knows is a display of its own, at its device pixels.
    const QList<QScreen*> qtScreens = ScreenCoordinates::screens();
    const std::vector<CaptureScreen> entries = screens();
    for (size_t i = 0; i < entries.size() && i < size_t(qtScreens.size()); ++i) {
        if (!entries[i].displayID)
            continue;
        const QRect geometry = qtScreens.at(qsizetype(i))->geometry();
        const QSize pixels(qRound(geometry.width() * entries[i].scale), qRound(geometry.height() * entries[i].scale));
        displays.push_back({*entries[i].displayID, QRect(geometry.topLeft(), pixels)});
    }
    co_return displays;
}

QCoro::Task<QImage> X11DisplayCapture::screenshot(ShareableDisplay display, QSize pixelSize)
{
    xcb_connection_t* connection = QtX11Connection::current();
    if (!connection || isWaylandSession())
        throw notPermittedError();
    if (pixelSize.isEmpty())
        throw failedError(kCaptureFailedText);
    const xcb_screen_t* screen = defaultScreen(connection);
    const QRect rootRect(0, 0, screen->width_in_pixels, screen->height_in_pixels);
    const QRect rect = display.pixelRect.intersected(rootRect);
    if (rect.isEmpty())
        throw failedError(kCaptureFailedText);

    QImage grabbed = grab(connection, rect);
    QFuture<QImage> finished = finishOnWorker(std::move(grabbed), pixelSize);
    QImage image = co_await finished;
    if (!m_segments.empty())
        scheduleSegmentRelease();
    if (image.isNull())
        throw failedError(kCaptureFailedText);
    co_return image;
}

QImage X11DisplayCapture::grab(xcb_connection_t* connection, const QRect& rect)
{
    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(connection, &xcb_shm_id);
    if (shm && shm->present && !m_sharedMemoryFailed) {
        QImage view = grabWithSharedMemory(connection, rect);
        if (!view.isNull())
            return view;
    }
    return grabWithGetImage(connection, rect);
}

std::shared_ptr<X11DisplayCapture::SharedSegment> X11DisplayCapture::freeSegment(
    xcb_connection_t* connection, size_t size)
{
    // A segment a picture holds is never written over.
    for (const auto& segment : m_segments) {
        if (!isHeld(segment) && segment->connection == connection && segment->size >= size)
            return segment;
    }
    // A free one too small (the screen grew) or of an old connection makes room for the new one.
    const auto unfit = std::find_if(m_segments.begin(), m_segments.end(),
        [](const std::shared_ptr<SharedSegment>& segment) { return !isHeld(segment); });
    if (unfit != m_segments.end()) {
        std::shared_ptr<SharedSegment> dropped = std::move(*unfit);
        m_segments.erase(unfit);
        if (QtX11Connection::current() == dropped->connection && !xcb_connection_has_error(dropped->connection))
            xcb_shm_detach(dropped->connection, dropped->segment);
    }
    if (m_segments.size() >= kMaxSegments)
        return nullptr;
    // Shared memory that cannot be had, or does not work with this server (a remote display,
    // a sandbox): the plain request from now on.
    const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id < 0) {
        m_sharedMemoryFailed = true;
        return nullptr;
    }
    void* address = shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
        shmctl(id, IPC_RMID, nullptr);
        m_sharedMemoryFailed = true;
        return nullptr;
    }
    auto segment = std::make_shared<SharedSegment>();
    segment->connection = connection;
    segment->address = address;
    segment->size = size;
    segment->segment = xcb_generate_id(connection);
    const auto attachError = reply(
        xcb_request_check(connection, xcb_shm_attach_checked(connection, segment->segment, id, 0)));
    // Marked for removal at once: the memory goes when both sides have detached it, even if
    // this process dies.
    shmctl(id, IPC_RMID, nullptr);
    if (attachError) {
        m_sharedMemoryFailed = true;
        return nullptr;  // `segment` detaches our side
    }
    m_segments.push_back(segment);
    return segment;
}

QImage X11DisplayCapture::grabWithSharedMemory(xcb_connection_t* connection, const QRect& rect)
{
    const qsizetype bytesPerLine = qsizetype(rect.width()) * kBytesPerPixel;
    std::shared_ptr<SharedSegment> segment = freeSegment(connection, size_t(bytesPerLine) * size_t(rect.height()));
    if (!segment)
        return {};
    const xcb_screen_t* screen = defaultScreen(connection);
    xcb_generic_error_t* error = nullptr;
    const auto image = reply(xcb_shm_get_image_reply(connection,
        xcb_shm_get_image(connection, screen->root, rect.x(), rect.y(), rect.width(), rect.height(), ~0u,
            XCB_IMAGE_FORMAT_Z_PIXMAP, segment->segment, 0),
        &error));
    std::free(error);
    if (!image) {
        m_sharedMemoryFailed = true;
        return {};
    }
    if (!isNativeRgb32(connection, screen, image->depth))
        throw failedError(kUnsupportedFormatText);
    // A view of the segment that holds it for as long as the picture lives.
    auto* reference = new std::shared_ptr<SharedSegment>(std::move(segment));
    QImage view(static_cast<const uchar*>((*reference)->address), rect.width(), rect.height(), bytesPerLine,
        QImage::Format_ARGB32_Premultiplied, &releaseSegmentReference, reference);
    if (view.isNull())
        delete reference;
    return view;
}

QImage X11DisplayCapture::grabWithGetImage(xcb_connection_t* connection, const QRect& rect)
{
    const xcb_screen_t* screen = defaultScreen(connection);
    xcb_generic_error_t* error = nullptr;
    xcb_get_image_reply_t* answer = xcb_get_image_reply(connection,
        xcb_get_image(
            connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, rect.x(), rect.y(), rect.width(), rect.height(), ~0u),
        &error);
    std::free(error);
    if (!answer)
        throw failedError(kCaptureFailedText);
    const qsizetype bytesPerLine = qsizetype(rect.width()) * kBytesPerPixel;
    if (!isNativeRgb32(connection, screen, answer->depth)) {
        std::free(answer);
        throw failedError(kUnsupportedFormatText);
    }
    if (qsizetype(xcb_get_image_data_length(answer)) < bytesPerLine * rect.height()) {
        std::free(answer);
        throw failedError(kCaptureFailedText);
    }
    return QImage(xcb_get_image_data(answer), rect.width(), rect.height(), bytesPerLine,
        QImage::Format_ARGB32_Premultiplied, &std::free, answer);
}

CaptureCore::Rect X11DisplayCapture::currentFrame(const CaptureScreen& screen)
{
    const ScreenCoordinates coordinates = ScreenCoordinates::current();
    for (const QScreen* qtScreen : ScreenCoordinates::screens()) {
        if (qtScreen->name() == screen.name)
            return coordinates.frame(qtScreen);
    }
    return screen.frame;
}

void X11DisplayCapture::checkCapturedImages(const std::vector<QImage>& images)
{
    // An X11 session hands over what the screens show, and a black wallpaper on an empty
    // workspace is pure black too; only a Wayland compositor blanks what it withholds.
    if (images.empty() || !isWaylandSession())
        return;
    for (const QImage& image : images) {
        if (!isPureBlack(image))
            return;
    }
    throw notPermittedError();
}
