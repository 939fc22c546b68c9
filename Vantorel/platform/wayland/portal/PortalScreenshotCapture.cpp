#include "platform/wayland/portal/PortalScreenshotCapture.h"

#include <chrono>
#include <memory>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDateTime>
#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>

#include "platform/MemoryTuning.h"
#include "platform/wayland/portal/LayoutPictureReader.h"
#include "platform/wayland/portal/PortalRequestResponse.h"
#include "platform/wayland/portal/PortalScreenshotFile.h"
#include "platform/wayland/portal/ScreenshotPermissionStore.h"

namespace {

const QString kDomain = QStringLiteral("org.freedesktop.portal.Screenshot");
const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");

// Reads the portal's picture into each screen's image; its file is deleted as soon as it is
// open when it is plainly this call's.
// (Built outside the coroutine: GCC 12 mishandles lambdas with captures in a co_await expression.)
QFuture<LayoutPictureReader::Result> readPicture(
    QString path, QDateTime callStarted, std::vector<QRect> geometries, std::vector<QImage> prepared)
{
    return QtConcurrent::run([path = std::move(path), callStarted, geometries = std::move(geometries),
                                 prepared = std::move(prepared)]() mutable {
        const bool deletable = PortalScreenshotFile::isDeletable(
            path, PortalScreenshotFile::expectedFolders(), callStarted);
        return LayoutPictureReader::read(path, geometries, deletable, std::move(prepared));
    });
}

// The screens' images made while the portal takes the picture. Those a failed capture leaves
// are freed on a worker: tens of megabytes, which the interface thread would take tens of
// milliseconds to unmap.
struct PreparedScreens {
    std::vector<QImage> images;
    ~PreparedScreens()
    {
        if (!images.empty())
            MemoryTuning::releaseOnWorker(std::move(images));
    }
};

// The screens' images for a picture of the layout as the screens' geometries give it (XWayland's
// layout, in device pixels), made into `prepared` while the portal takes the picture. (Not the
// future's result: the future would keep a reference to each image, and the reader's first
// write would copy it.)
QFuture<void> prepareScreens(std::vector<QRect> geometries, std::shared_ptr<PreparedScreens> prepared)
{
    return QtConcurrent::run([geometries = std::move(geometries), prepared = std::move(prepared)] {
        QRect layout;
        for (const QRect& geometry : geometries)
            layout = layout.united(geometry);
        prepared->images = LayoutPictureReader::prepareScreens(geometries, layout.size());
    });
}

QFuture<QImage> scaledTo(QImage image, QSize pixelSize)
{
    return QtConcurrent::run([image = std::move(image), pixelSize] {
        return WaylandDisplayCapture::toScreenImage(image, pixelSize);
    });
}

}  // namespace

PortalScreenshotCapture::PortalScreenshotCapture(TextLookup lookup)
    : WaylandDisplayCapture(std::move(lookup))
{ }

bool PortalScreenshotCapture::isCapturePermitted()
{
    return ScreenshotPermissionStore::lookup(kPermissionLookupTimeoutMs) == ScreenshotPermissionStore::Answer::granted;
}

QCoro::Task<QString> PortalScreenshotCapture::requestScreenshot()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        throw failedError(detail(kDomain, QStringLiteral("no session bus")));
    const QString token = QStringLiteral("vantorel%1_%2").arg(QCoreApplication::applicationPid()).arg(++m_requests);
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString requestPath = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);

    // The response goes to the caller alone and may come before the call's own reply: listen
    // first, to the portal alone (by its name's owner), so that no other client on the bus can
    // answer in its place with a file of its choosing.
    const auto response = std::make_unique<PortalRequestResponse>();
    bus.connect(kPortalService, requestPath, kRequestInterface, QStringLiteral("Response"), response.get(),
        SLOT(onResponse(uint, QVariantMap)));

    QDBusMessage call = QDBusMessage::createMethodCall(
        kPortalService, kPortalPath, QStringLiteral("org.freedesktop.portal.Screenshot"), QStringLiteral("Screenshot"));
    call << QString() << QVariantMap {{QStringLiteral("handle_token"), token}, {QStringLiteral("interactive"), false}};
    const auto watcher = std::make_unique<QDBusPendingCallWatcher>(bus.asyncCall(call, 30'000));
    if (!watcher->isFinished())
        co_await qCoro(watcher.get(), &QDBusPendingCallWatcher::finished);
    const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
    if (reply.isError()) {
        bus.disconnect(kPortalService, requestPath, kRequestInterface, QStringLiteral("Response"), response.get(),
            SLOT(onResponse(uint, QVariantMap)));
        throw failedError(detail(reply.error().name(), reply.error().message()));
    }
    // An older portal may answer on a request path of its own making.
    const QString handle = reply.value().path();
    if (handle != requestPath && !response->hasAnswered()) {
        bus.disconnect(kPortalService, requestPath, kRequestInterface, QStringLiteral("Response"), response.get(),
            SLOT(onResponse(uint, QVariantMap)));
        bus.connect(kPortalService, handle, kRequestInterface, QStringLiteral("Response"), response.get(),
            SLOT(onResponse(uint, QVariantMap)));
    }
    if (!response->hasAnswered())
        co_await qCoro(response.get(), &PortalRequestResponse::answered, std::chrono::milliseconds(kResponseTimeoutMs));
    bus.disconnect(kPortalService, handle, kRequestInterface, QStringLiteral("Response"), response.get(),
        SLOT(onResponse(uint, QVariantMap)));
    bus.disconnect(kPortalService, requestPath, kRequestInterface, QStringLiteral("Response"), response.get(),
        SLOT(onResponse(uint, QVariantMap)));
    if (!response->hasAnswered()) {
        // Close the request so the desktop drops its question.
        bus.asyncCall(
            QDBusMessage::createMethodCall(kPortalService, handle, kRequestInterface, QStringLiteral("Close")));
        throw failedError(detail(kDomain, QStringLiteral("the portal did not answer in time")));
    }
    if (response->code() == PortalRequestResponse::kCancelled)
        throw notPermittedError(detail(kDomain, QStringLiteral("the screenshot was not allowed")));
    // After the user's refusal the portal no longer asks: it ends every request at once, with
    // the code it uses for any other failure. The store tells the two apart.
    if (response->code() != PortalRequestResponse::kSuccess
        && ScreenshotPermissionStore::lookup(kPermissionLookupTimeoutMs) == ScreenshotPermissionStore::Answer::refused)
        throw notPermittedError(detail(kDomain, QStringLiteral("the user refused screenshots earlier")));
    if (response->code() != PortalRequestResponse::kSuccess)
        throw failedError(detail(kDomain, QStringLiteral("the screenshot request ended (%1)").arg(response->code())));
    const QString uri = response->results().value(QStringLiteral("uri")).toString();
    co_return uri;
}

QCoro::Task<std::vector<ShareableDisplay>> PortalScreenshotCapture::shareableDisplays()
{
    m_pictures.clear();
    const std::vector<QtScreen> screens = qtScreens();
    std::vector<QRect> geometries;
    for (const QtScreen& screen : screens)
        geometries.push_back(screen.layoutGeometry);
    const QDateTime callStarted = QDateTime::currentDateTimeUtc();
    QCoro::Task<QString> request = requestScreenshot();
    const auto prepared = std::make_shared<PreparedScreens>();
    QFuture<void> preparing = prepareScreens(geometries, prepared);
    const QString uri = co_await request;
    const QString path = PortalScreenshotFile::localPath(uri);
    if (path.isEmpty())
        throw failedError(detail(kDomain, QStringLiteral("the portal returned no local file (%1)").arg(uri)));
    co_await preparing;
    QFuture<LayoutPictureReader::Result> reading
        = readPicture(path, callStarted, std::move(geometries), std::move(prepared->images));
    LayoutPictureReader::Result picture = co_await reading;
    if (picture.screens.size() != screens.size())
        throw failedError(detail(kDomain, picture.error));

    std::vector<ShareableDisplay> displays;
    for (size_t i = 0; i < screens.size(); ++i) {
        m_pictures[screens[i].displayID] = std::move(picture.screens[i]);
        displays.push_back({screens[i].displayID, picture.cuts[i]});
    }
    co_return displays;
}

QCoro::Task<QImage> PortalScreenshotCapture::screenshot(ShareableDisplay display, QSize pixelSize)
{
    const auto found = m_pictures.find(display.displayID);
    if (found == m_pictures.end() || pixelSize.isEmpty())
        throw failedError();
    // Each screen's picture is handed over once.
    QImage picture = std::move(found->second);
    m_pictures.erase(found);
    if (picture.size() == pixelSize)
        co_return picture;
    QFuture<QImage> scaling = scaledTo(std::move(picture), pixelSize);
    QImage image = co_await scaling;
    if (image.isNull())
        throw failedError();
    co_return image;
}
