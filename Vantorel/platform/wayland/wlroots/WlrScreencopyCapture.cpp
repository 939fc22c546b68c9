#include "platform/wayland/wlroots/WlrScreencopyCapture.h"

#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include "platform/wayland/OutputMatching.h"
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

    const std::vector<QtScreen> screens = qtScreens();
    std::vector<OutputMatching::Place> screenPlaces;
    for (const QtScreen& screen : screens)
        screenPlaces.push_back({screen.name, screen.geometry.topLeft()});
    std::vector<OutputMatching::Place> outputPlaces;
    for (const auto& output : list.outputs)
        outputPlaces.push_back({output.name, output.logicalRect.topLeft()});
    const auto matches = OutputMatching::match(screenPlaces, outputPlaces);

    m_outputNames.clear();
    std::vector<ShareableDisplay> displays;
    for (size_t i = 0; i < screens.size(); ++i) {
        if (!matches[i])
            continue;
        const auto& output = list.outputs[*matches[i]];
        m_outputNames[screens[i].displayID] = output.name;
        displays.push_back({screens[i].displayID, QRect(output.logicalRect.topLeft(), output.pixelSize)});
    }
    co_return displays;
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
