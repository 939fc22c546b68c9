/*
 * Captures one output by asking KWin over D-Bus to write its raw pixels into a pipe.
 * shareableDisplays lists the outputs and hands m_outputNames to the matching, and screenshot
 * later looks its display up there, so the listing has to come first. In screenshot a worker reads
 * the pipe while the call is under way; the call's results are then parsed and the bytes converted
 * on another worker. Blocking work stays off the calling thread, and failures surface as
 * exceptions from the coroutines.
 */
#include "platform/wayland/kde/KWinScreenShotCapture.h"

#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QLoggingCategory>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>

#include "platform/wayland/WaylandCompositorConnection.h"
#include "platform/wayland/kde/KWinScreenShotImage.h"

namespace {

Q_LOGGING_CATEGORY(lcKWinCapture, "com.vantorel.platform.kwincapture", QtInfoMsg)

const QString kDomain = QStringLiteral("org.kde.KWin.ScreenShot2");
const QString kNotAuthorized = QStringLiteral("org.kde.KWin.ScreenShot2.Error.NoAuthorized");

struct OutputList {
    std::vector<WaylandCompositorConnection::Output> outputs;
    QString error;
};

struct PipeData {
    QByteArray bytes;
    QString error;
};

QFuture<OutputList> listOutputs()
{
    // Opening the connection can wait up to the time limit, so it runs on a pool thread. A failure
    // leaves the outputs empty and the reason in `error`.
    return QtConcurrent::run([] {
        OutputList list;
        if (const auto connection = WaylandCompositorConnection::open(KWinScreenShotCapture::kTimeoutMs, &list.error))
            list.outputs = connection->outputs();
        return list;
    });
}

// Reads the pipe to its end, for at most the time limit, and closes it.
QFuture<PipeData> readPipe(int fd)
{
    return QtConcurrent::run([fd] {
        using Clock = std::chrono::steady_clock;
        // One deadline covers the whole picture, not each read, so a writer that trickles bytes
        // cannot extend it.
        const auto deadline = Clock::now() + std::chrono::milliseconds(KWinScreenShotCapture::kTimeoutMs);
        PipeData data;
        char buffer[1 << 16];
        for (;;) {
            const auto remaining =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (remaining <= 0) {
                data.error = QStringLiteral("the picture did not arrive in time");
                break;
            }
            pollfd descriptor {fd, POLLIN, 0};
            const int polled = poll(&descriptor, 1, int(remaining));
            if (polled < 0 && errno == EINTR)
                continue;
            // A timeout makes poll return 0; the next turn finds no time remaining and records the
            // error.
            if (polled <= 0)
                continue;
            const ssize_t count = read(fd, buffer, sizeof buffer);
            if (count < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (count < 0) {
                data.error = QStringLiteral("cannot read the picture");
                break;
            }
            // Zero bytes mean that all write ends are closed, the normal end. Whether the picture
            // is complete is decided later, by toImage's length check.
            if (count == 0)
                break;
            data.bytes.append(buffer, count);
        }
        close(fd);
        return data;
    });
}

QFuture<QImage> toScreen(QByteArray bytes, KWinScreenShotImage::Layout layout, QSize pixelSize)
{
    // The task owns the bytes, which toImage reads through an image that merely points at them.
    return QtConcurrent::run([bytes = std::move(bytes), layout, pixelSize] {
        return WaylandDisplayCapture::toScreenImage(KWinScreenShotImage::toImage(bytes, layout), pixelSize);
    });
}

}  // namespace

KWinScreenShotCapture::KWinScreenShotCapture(TextLookup lookup)
    : WaylandDisplayCapture(std::move(lookup))
{ }

// KWin decides by the installed desktop entry when the call is made; there is nothing to ask
// beforehand.
bool KWinScreenShotCapture::isCapturePermitted()
{
    return true;
}

QCoro::Task<std::vector<ShareableDisplay>> KWinScreenShotCapture::shareableDisplays()
{
    QFuture<OutputList> listing = listOutputs();
    const OutputList list = co_await listing;
    if (!list.error.isEmpty())
        throw failedError(detail(kDomain, list.error));

    co_return matchedDisplays(list.outputs, m_outputNames);
}

QCoro::Task<QImage> KWinScreenShotCapture::screenshot(ShareableDisplay display, QSize pixelSize)
{
    const auto name = m_outputNames.find(display.displayID);
    // Refuses a display that the listing did not name, and an empty target size.
    if (name == m_outputNames.end() || pixelSize.isEmpty())
        throw failedError();
    const QString outputName = name->second;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        throw failedError(detail(kDomain, QStringLiteral("no session bus")));
    int fds[2];
    // Without O_CLOEXEC a child process started meanwhile could inherit the write end, and the
    // reader would not see the pipe's end.
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw failedError(detail(kDomain, QStringLiteral("cannot make a pipe")));
    // The reader starts before the call because a pipe holds far less than a screen's pixels, and
    // a writer without a reader would stall. From here on the worker owns the read end and closes
    // it.
    QFuture<PipeData> reading = readPipe(fds[0]);

    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.kde.KWin.ScreenShot2"),
        QStringLiteral("/org/kde/KWin/ScreenShot2"), kDomain, QStringLiteral("CaptureScreen"));
    call << outputName << QVariantMap {{QStringLiteral("native-resolution"), true}}
         << QVariant::fromValue(QDBusUnixFileDescriptor(fds[1]));
    // The message holds its own copy of the write end; ours goes now, so the pipe ends when
    // KWin is done with it.
    close(fds[1]);
    auto watcher = std::make_unique<QDBusPendingCallWatcher>(bus.asyncCall(call, kTimeoutMs));
    // A call that has already finished, such as one that failed at once, needs no waiting.
    if (!watcher->isFinished())
        co_await qCoro(watcher.get(), &QDBusPendingCallWatcher::finished);
    QVariantMap results;
    std::optional<QDBusError> error;
    {
        // The reply shares the pending call, so it has to be gone before the watcher's reset can
        // release the message; results and error are copied out for that reason.
        const QDBusPendingReply<QVariantMap> reply = *watcher;
        if (reply.isError())
            error = reply.error();
        else
            results = reply.value();
    }
    // The pending call keeps the sent message, and with it a write end of the pipe: let it go,
    // so the reader sees the pipe's end once KWin has closed its own (at once when it refuses).
    watcher.reset();
    // The local message holds a copy of the write end as well. If it stayed, the wait on the next
    // line would last until the reader's time limit.
    call = QDBusMessage();
    // Awaited before the error is examined, so the worker has finished and closed its descriptor
    // when one of the errors below is thrown.
    PipeData data = co_await reading;
    if (error) {
        const auto underlying = detail(error->name(), error->message());
        // Only this refusal becomes the not-permitted error; other D-Bus errors count as plain
        // failures.
        if (error->name() == kNotAuthorized)
            throw notPermittedError(underlying);
        throw failedError(underlying);
    }
    const auto layout = KWinScreenShotImage::parse(results);
    if (!layout)
        throw failedError(detail(kDomain, QStringLiteral("the picture's description cannot be read")));
    if (!data.error.isEmpty())
        throw failedError(detail(kDomain, data.error));
    qCInfo(lcKWinCapture, "KWin captured output %s: %dx%d at scale %g", qPrintable(outputName), layout->width,
        layout->height, layout->scale);
    QFuture<QImage> converting = toScreen(std::move(data.bytes), *layout, pixelSize);
    QImage image = co_await converting;
    if (image.isNull())
        throw failedError(detail(kDomain, QStringLiteral("the picture is shorter than its description")));
    co_return image;
}
