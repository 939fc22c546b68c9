/*
 * Supplies what Wayland capture backends have in common: Qt's screens turned into capture screens
 * and layout places, images brought to a screen's size, and the errors. A screen is known by its
 * name throughout: displayIDFor turns the name into the id used in both lists, and currentFrame
 * finds the screen again by it. The lists are built afresh from Qt at each call; only the table of
 * ids persists.
 */
#include "platform/wayland/WaylandDisplayCapture.h"

#include <cmath>

#include <QGuiApplication>
#include <QHash>
#include <QMutex>
#include <QScreen>

#include "platform/ScreenCoordinates.h"

namespace {

// The texts of the X11 backend: the same failures, the same words.
const char* const kNotPermittedText = "当前桌面会话不允许截取屏幕。";
const char* const kCaptureFailedText = "无法读取屏幕图像。";

}  // namespace

WaylandDisplayCapture::WaylandDisplayCapture(TextLookup lookup)
    : m_lookup(std::move(lookup))
{ }

std::uint32_t WaylandDisplayCapture::displayIDFor(const QString& name)
{
    static QMutex mutex;
    static QHash<QString, std::uint32_t> ids;
    // The table is shared by the whole process, so lookup and insertion happen under one lock; two
    // threads asking for a new name get the same id.
    QMutexLocker locker(&mutex);
    const auto found = ids.constFind(name);
    if (found != ids.constEnd())
        return *found;
    // Entries are never removed, so the size plus one is always unused: the first name gets 1, the
    // second 2, and an unplugged screen gets its old number back when it returns.
    const auto id = std::uint32_t(ids.size() + 1);
    ids.insert(name, id);
    return id;
}

std::vector<WaylandDisplayCapture::QtScreen> WaylandDisplayCapture::qtScreens()
{
    // Under "xcb" the program is an X client, even within a Wayland session, and its geometry
    // needs converting.
    const bool xClient = QGuiApplication::platformName() == QLatin1String("xcb");
    std::vector<QtScreen> list;
    for (const QScreen* screen : ScreenCoordinates::screens()) {
        list.push_back({screen->name(), screen->geometry(), displayIDFor(screen->name()),
            layoutGeometry(screen->geometry(), screen->devicePixelRatio(), xClient)});
    }
    return list;
}

QRect WaylandDisplayCapture::layoutGeometry(const QRect& geometry, double ratio, bool xClient)
{
    // Written as a negation so that a NaN ratio is caught too, along with zero and negative ones.
    if (!xClient || !(ratio > 0))
        return geometry;
    // At ratio 1.25, 1536 × 864 becomes 1920 × 1080. Rounding matters because a product just below
    // a whole number would otherwise lose a pixel.
    return QRect(geometry.topLeft(),
        QSize(int(std::lround(geometry.width() * ratio)), int(std::lround(geometry.height() * ratio))));
}

std::vector<CaptureScreen> WaylandDisplayCapture::screens()
{
    const ScreenCoordinates coordinates = ScreenCoordinates::current();
    std::vector<CaptureScreen> list;
    for (const QScreen* screen : ScreenCoordinates::screens()) {
        CaptureScreen entry;
        entry.name = screen->name();
        entry.displayID = displayIDFor(screen->name());
        entry.frame = coordinates.frame(screen);
        entry.scale = screen->devicePixelRatio();
        list.push_back(entry);
    }
    return list;
}

CaptureCore::Rect WaylandDisplayCapture::currentFrame(const CaptureScreen& screen)
{
    const ScreenCoordinates coordinates = ScreenCoordinates::current();
    for (const QScreen* qtScreen : ScreenCoordinates::screens()) {
        if (qtScreen->name() == screen.name)
            return coordinates.frame(qtScreen);
    }
    // The screen is gone, so the frame the caller already knew is the best answer left.
    return screen.frame;
}

void WaylandDisplayCapture::checkCapturedImages(const std::vector<QImage>&)
{ }

QImage WaylandDisplayCapture::toScreenImage(QImage image, QSize pixelSize)
{
    if (image.isNull() || pixelSize.isEmpty())
        return {};
    // RGB32 comes first to discard the alpha. Converted directly, a pixel with alpha 0 would be
    // multiplied to black.
    if (image.format() != QImage::Format_ARGB32_Premultiplied) {
        // A screen is opaque whatever the service says of its alpha.
        image = image.convertToFormat(QImage::Format_RGB32).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    if (image.size() != pixelSize)
        image = image.scaled(pixelSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

PlatformError WaylandDisplayCapture::notPermittedError(std::shared_ptr<const PlatformError> underlying) const
{
    const QString text = QString::fromUtf8(kNotPermittedText);
    // An empty lookup is allowed and leaves the source text as it is; calling it unchecked would
    // throw.
    return PlatformError(PlatformError::kScreenCaptureDomain, PlatformError::kScreenCaptureNotPermitted,
        m_lookup ? m_lookup(text) : text, std::move(underlying));
}

PlatformError WaylandDisplayCapture::failedError(std::shared_ptr<const PlatformError> underlying) const
{
    const QString text = QString::fromUtf8(kCaptureFailedText);
    return PlatformError(PlatformError::kScreenCaptureDomain, kScreenCaptureFailed, m_lookup ? m_lookup(text) : text,
        std::move(underlying));
}

std::shared_ptr<const PlatformError> WaylandDisplayCapture::detail(const QString& domain, const QString& message)
{
    return std::make_shared<const PlatformError>(domain, 0, message);
}
