#include "platform/x11/X11DisplayCapture.h"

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
// opaque (premultiplied ARGB32) and, rarely, scaled to the size asked for. `pixels` is either a
// view of the shared segment, which is copied out, or a buffer of its own, changed in place.
// (Built outside the coroutine: GCC 12 mishandles lambdas with captures in a co_await
// expression.)
QFuture<QImage> finishOnWorker(QImage pixels, QSize pixelSize, bool copyOut)
{
    return QtConcurrent::run([pixels = std::move(pixels), pixelSize, copyOut]() mutable {
        QImage image;
        if (copyOut) {
            image = QImage(pixels.size(), QImage::Format_ARGB32_Premultiplied);
            if (image.isNull())
                return image;
            for (int y = 0; y < pixels.height(); ++y) {
                const auto* source = reinterpret_cast<const std::uint32_t*>(pixels.constScanLine(y));
                auto* target = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
                for (int x = 0; x < pixels.width(); ++x)
                    target[x] = source[x] | kOpaqueAlpha;
            }
            pixels = QImage();  // lets go of the segment
        } else {
            image = std::move(pixels);
            makeOpaque(image.bits(), image.width(), image.height(), image.bytesPerLine());
        }
        if (image.size() != pixelSize)
            image = image.scaled(pixelSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        return image;
    });
}

void releaseSegmentReference(void* reference)
{
    delete static_cast<std::shared_ptr<X11DisplayCapture::SharedSegment>*>(reference);
}

}  // namespace

// A System V shared-memory segment that the X server writes screen pixels into. It stays
// attached between captures: a fresh segment of a 4K screen costs the server and this process
// tens of milliseconds of page faults, a reused one costs nothing.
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
    releaseSegment();
}

void X11DisplayCapture::releaseSegment()
{
    if (!m_segment)
        return;
    // After the application's X connection is gone, the server has dropped the segment itself.
    if (qGuiApp && QtX11Connection::current() == m_segment->connection
        && !xcb_connection_has_error(m_segment->connection)) {
        xcb_shm_detach(m_segment->connection, m_segment->segment);
        xcb_flush(m_segment->connection);
    }
    // A grab still being copied out keeps its own reference: the memory goes when that is done.
    m_segment.reset();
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
            if (m_segment && m_segment.use_count() > 1)
                m_idleTimer->start();
            else
                releaseSegment();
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

    bool fromSegment = false;
    QImage grabbed = grab(connection, rect, &fromSegment);
    QFuture<QImage> finished = finishOnWorker(std::move(grabbed), pixelSize, fromSegment);
    QImage image = co_await finished;
    if (fromSegment)
        scheduleSegmentRelease();
    if (image.isNull())
        throw failedError(kCaptureFailedText);
    co_return image;
}

QImage X11DisplayCapture::grab(xcb_connection_t* connection, const QRect& rect, bool* fromSegment)
{
    *fromSegment = false;
    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(connection, &xcb_shm_id);
    // A segment still being copied out by an earlier grab is not written over.
    const bool segmentBusy = m_segment && m_segment.use_count() > 1;
    if (shm && shm->present && !m_sharedMemoryFailed && !segmentBusy) {
        QImage view = grabWithSharedMemory(connection, rect);
        if (!view.isNull()) {
            *fromSegment = true;
            return view;
        }
        // Shared memory does not work with this server (a remote display, a sandbox): use the
        // plain request from now on.
        m_sharedMemoryFailed = true;
        releaseSegment();
    }
    return grabWithGetImage(connection, rect);
}

bool X11DisplayCapture::ensureSegment(xcb_connection_t* connection, size_t size)
{
    if (m_segment && m_segment->connection == connection && m_segment->size >= size)
        return true;
    releaseSegment();
    const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id < 0)
        return false;
    void* address = shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
        shmctl(id, IPC_RMID, nullptr);
        return false;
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
    if (attachError)
        return false;  // `segment` detaches our side
    m_segment = std::move(segment);
    return true;
}

QImage X11DisplayCapture::grabWithSharedMemory(xcb_connection_t* connection, const QRect& rect)
{
    const qsizetype bytesPerLine = qsizetype(rect.width()) * kBytesPerPixel;
    if (!ensureSegment(connection, size_t(bytesPerLine) * size_t(rect.height())))
        return {};
    const xcb_screen_t* screen = defaultScreen(connection);
    xcb_generic_error_t* error = nullptr;
    const auto image = reply(xcb_shm_get_image_reply(connection,
        xcb_shm_get_image(connection, screen->root, rect.x(), rect.y(), rect.width(), rect.height(), ~0u,
            XCB_IMAGE_FORMAT_Z_PIXMAP, m_segment->segment, 0),
        &error));
    std::free(error);
    if (!image)
        return {};
    if (!isNativeRgb32(connection, screen, image->depth))
        throw failedError(kUnsupportedFormatText);
    // A read-only view of the segment that keeps it alive until the copy is made.
    auto* reference = new std::shared_ptr<SharedSegment>(m_segment);
    QImage view(static_cast<const uchar*>(m_segment->address), rect.width(), rect.height(), bytesPerLine,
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
