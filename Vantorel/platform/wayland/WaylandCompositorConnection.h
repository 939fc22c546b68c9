#pragma once

#include <memory>
#include <vector>

#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>

// A connection of its own to the Wayland compositor (the socket WAYLAND_DISPLAY names), apart
// from any connection Qt holds: it lists the outputs and copies an output's pixels with the
// wlr-screencopy protocol into shared memory. It blocks while it waits for the compositor
// (never longer than the time it is given), so it is used on a worker thread, one thread at a
// time.
class WaylandCompositorConnection {
public:
    struct Output {
        QString name;
        // Where the output lies in the compositor's layout, in its logical coordinates.
        QRect logicalRect;
        // The output's current mode in device pixels.
        QSize pixelSize;
        int scale = 1;
    };

    // Connects and reads the outputs within `timeoutMs`; nothing, with the reason in `error`,
    // when there is no compositor or it does not answer.
    static std::unique_ptr<WaylandCompositorConnection> open(int timeoutMs, QString* error);
    ~WaylandCompositorConnection();

    WaylandCompositorConnection(const WaylandCompositorConnection&) = delete;
    WaylandCompositorConnection& operator=(const WaylandCompositorConnection&) = delete;

    const std::vector<Output>& outputs() const { return m_outputs; }
    // Whether the compositor offers wlr-screencopy.
    bool offersScreencopy() const;

    // The pixels of the output called `name` at its device pixels, without the pointer, as an
    // opaque premultiplied ARGB32 image; a null image, with the reason in `error`, when the
    // output is gone, the compositor refuses or does not finish within `timeoutMs`.
    QImage captureOutput(const QString& name, int timeoutMs, QString* error);

    struct State;

private:
    WaylandCompositorConnection();

    std::unique_ptr<State> m_state;
    std::vector<Output> m_outputs;
};
