#include "platform/wayland/wlroots/WlrScreencopyCapture.h"

#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include "platform/wayland/WaylandCompositorConnection.h"

namespace {

const QString kDomain = QStringLiteral("wlr-screencopy");

struct OutputList {
    std::vector<WaylandCompositorConnection::Output> outputs;
    bool screencopy = false;
    QString error;
};

struct Copy {
    QImage image;
    QString error;
};

// (Built outside the coroutines: GCC 12 mishandles lambdas with captures in a co_await
// expression.)
QFuture<OutputList> listOutputs()
{
    return QtConcurrent::run([] {
        OutputList list;
        const auto connection = WaylandCompositorConnection::open(WlrScreencopyCapture::kTimeoutMs, &list.error);
        if (connection) {
            list.outputs = connection->outputs();
            list.screencopy = connection->offersScreencopy();
        }
        return list;
    });
}

QFuture<Copy> copyOutput(QString name, QSize pixelSize)
{
    return QtConcurrent::run([name = std::move(name), pixelSize] {
        Copy copy;
        const auto connection = WaylandCompositorConnection::open(WlrScreencopyCapture::kTimeoutMs, &copy.error);
        if (!connection)
            return copy;
        copy.image = WaylandDisplayCapture::toScreenImage(
            connection->captureOutput(name, WlrScreencopyCapture::kTimeoutMs, &copy.error), pixelSize);
        return copy;
    });
}

}  // namespace

WlrScreencopyCapture::WlrScreencopyCapture(TextLookup lookup)
    : WaylandDisplayCapture(std::move(lookup))
{ }

bool WlrScreencopyCapture::isCapturePermitted()
{
    return true;
}

QCoro::Task<std::vector<ShareableDisplay>> WlrScreencopyCapture::shareableDisplays()
{
    QFuture<OutputList> listing = listOutputs();
    const OutputList list = co_await listing;
    if (!list.error.isEmpty())
        throw failedError(detail(kDomain, list.error));
    if (!list.screencopy)
        throw notPermittedError(detail(kDomain, QStringLiteral("the compositor offers no wlr-screencopy")));

    co_return matchedDisplays(list.outputs, m_outputNames);
}

QCoro::Task<QImage> WlrScreencopyCapture::screenshot(ShareableDisplay display, QSize pixelSize)
{
    const auto name = m_outputNames.find(display.displayID);
    if (name == m_outputNames.end() || pixelSize.isEmpty())
        throw failedError();
    QFuture<Copy> copying = copyOutput(name->second, pixelSize);
    const Copy copy = co_await copying;
    if (copy.image.isNull())
        throw failedError(detail(kDomain, copy.error));
    co_return copy.image;
}
