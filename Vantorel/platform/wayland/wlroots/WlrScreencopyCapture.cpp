#include "platform/wayland/wlroots/WlrScreencopyCapture.h"

#include <atomic>
#include <chrono>
#include <mutex>

#include <QCoreApplication>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include "platform/CaptureTimingLog.h"
#include "platform/wayland/WaylandCompositorConnection.h"

struct WlrScreencopyCapture::Link {
    std::mutex mutex;
    std::unique_ptr<WaylandCompositorConnection> connection;
    // Whether a look for buffers to drop is due (scheduleBufferRelease).
    std::atomic<bool> releaseScheduled = false;

    // The kept connection brought up to date, or a new one when there is none or it no longer
    // answers (the compositor restarted); nothing, with the reason, when none can be made.
    // Called with `mutex` held.
    WaylandCompositorConnection* current(QString* error)
    {
        if (connection && connection->refresh(kTimeoutMs, error))
            return connection.get();
        error->clear();
        connection = WaylandCompositorConnection::open(kTimeoutMs, error);
        return connection.get();
    }
};

namespace {

const QString kDomain = QStringLiteral("wlr-screencopy");

struct OutputList {
    std::vector<WaylandCompositorConnection::Output> outputs;
    bool screencopy = false;
    QString error;
};

struct OutputCopy {
    QString name;
    QSize pixelSize;
};

// (Built outside the coroutines: GCC 12 mishandles lambdas with captures in a co_await
// expression.)
QFuture<OutputList> listOutputs(std::shared_ptr<WlrScreencopyCapture::Link> link)
{
    return QtConcurrent::run([link = std::move(link)] {
        qCDebug(lcCaptureTiming, "listing outputs on a worker");
        OutputList list;
        const std::lock_guard lock(link->mutex);
        if (WaylandCompositorConnection* connection = link->current(&list.error)) {
            list.outputs = connection->outputs();
            list.screencopy = connection->offersScreencopy();
        }
        return list;
    });
}

QFuture<std::vector<WaylandCompositorConnection::Copy>> copyOutputs(
    std::shared_ptr<WlrScreencopyCapture::Link> link, std::vector<OutputCopy> outputs)
{
    return QtConcurrent::run([link = std::move(link), outputs = std::move(outputs)] {
        std::vector<WaylandCompositorConnection::Copy> copies(outputs.size());
        const std::lock_guard lock(link->mutex);
        QString error;
        // Listed a moment ago: the connection is current unless the compositor went since,
        // which the copy itself finds out.
        WaylandCompositorConnection* connection = link->connection ? link->connection.get() : link->current(&error);
        if (!connection) {
            for (auto& copy : copies)
                copy.error = error;
            return copies;
        }
        QStringList names;
        for (const OutputCopy& output : outputs)
            names.append(output.name);
        qCDebug(lcCaptureTiming, "asking the compositor for the outputs");
        copies = connection->captureOutputs(names, WlrScreencopyCapture::kTimeoutMs);
        qCDebug(lcCaptureTiming, "the compositor copied the outputs");
        bool failed = false;
        for (size_t i = 0; i < copies.size(); ++i) {
            failed = failed || copies[i].image.isNull();
            copies[i].image = WaylandDisplayCapture::toScreenImage(std::move(copies[i].image), outputs[i].pixelSize);
        }
        // After a failure the connection's state is not known: the next capture makes a new one.
        if (failed)
            link->connection.reset();
        return copies;
    });
}

// Drops the buffers no copy used for kKeepBuffersMs, once that time has passed, and looks
// again as long as buffers are kept (an image still open keeps its buffer).
void scheduleBufferRelease(std::weak_ptr<WlrScreencopyCapture::Link> link)
{
    QTimer::singleShot(WlrScreencopyCapture::kKeepBuffersMs, QCoreApplication::instance(), [link] {
        const std::shared_ptr<WlrScreencopyCapture::Link> kept = link.lock();
        if (!kept)
            return;
        QtConcurrent::run([kept] {
            bool left = false;
            {
                const std::lock_guard lock(kept->mutex);
                if (kept->connection)
                    left = kept->connection->dropIdleBuffers(
                        std::chrono::milliseconds(WlrScreencopyCapture::kKeepBuffersMs));
                // Cleared under the lock: a copy that keeps buffers after this asks again.
                if (!left)
                    kept->releaseScheduled = false;
            }
            if (left) {
                QMetaObject::invokeMethod(QCoreApplication::instance(),
                    [link = std::weak_ptr<WlrScreencopyCapture::Link>(kept)] { scheduleBufferRelease(link); });
            }
        });
    });
}

}  // namespace

WlrScreencopyCapture::WlrScreencopyCapture(TextLookup lookup)
    : WaylandDisplayCapture(std::move(lookup))
    , m_link(std::make_shared<Link>())
{ }

WlrScreencopyCapture::~WlrScreencopyCapture() = default;

bool WlrScreencopyCapture::isCapturePermitted()
{
    return true;
}

QCoro::Task<std::vector<ShareableDisplay>> WlrScreencopyCapture::shareableDisplays()
{
    QFuture<OutputList> listing = listOutputs(m_link);
    const OutputList list = co_await listing;
    if (!list.error.isEmpty())
        throw failedError(detail(kDomain, list.error));
    if (!list.screencopy)
        throw notPermittedError(detail(kDomain, QStringLiteral("the compositor offers no wlr-screencopy")));

    co_return matchedDisplays(list.outputs, m_outputNames);
}

QCoro::Task<QImage> WlrScreencopyCapture::screenshot(ShareableDisplay display, QSize pixelSize)
{
    QCoro::Task<std::vector<QImage>> copying = screenshots({{display, pixelSize}}, CancellationToken());
    std::vector<QImage> images = co_await copying;
    co_return std::move(images.front());
}

QCoro::Task<std::vector<QImage>> WlrScreencopyCapture::screenshots(
    std::vector<DisplayShot> shots, CancellationToken cancellation)
{
    cancellation.throwIfCancelled();
    std::vector<OutputCopy> outputs;
    for (const DisplayShot& shot : shots) {
        const auto name = m_outputNames.find(shot.display.displayID);
        if (name == m_outputNames.end() || shot.pixelSize.isEmpty())
            throw failedError();
        outputs.push_back({name->second, shot.pixelSize});
    }
    QFuture<std::vector<WaylandCompositorConnection::Copy>> copying = copyOutputs(m_link, std::move(outputs));
    const std::vector<WaylandCompositorConnection::Copy> copies = co_await copying;
    if (!m_link->releaseScheduled.exchange(true))
        scheduleBufferRelease(m_link);
    std::vector<QImage> images;
    for (const WaylandCompositorConnection::Copy& copy : copies) {
        if (copy.image.isNull())
            throw failedError(detail(kDomain, copy.error));
        images.push_back(copy.image);
    }
    co_return images;
}
