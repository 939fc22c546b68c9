#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

// A connection of its own to the Wayland compositor (the socket WAYLAND_DISPLAY names), apart
// from any connection Qt holds: it lists the outputs and copies outputs' pixels with the
// wlr-screencopy protocol into shared memory. It blocks while it waits for the compositor
// (never longer than the time it is given), so it is used on a worker thread, one thread at a
// time. It may be kept between uses: refresh() reads what changed meanwhile.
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
    // Reads the compositor's news since the last call (outputs added, removed or changed) within
    // `timeoutMs`, and lists the outputs again; false, with the reason in `error`, when the
    // compositor does not answer (the connection is then of no further use).
    bool refresh(int timeoutMs, QString* error);

    struct Copy {
        QImage image;
        // Why there is no image.
        QString error;
    };
    // The pixels of each output called as in `names`, at its device pixels, without the
    // pointer, as an opaque premultiplied ARGB32 image in the frame's own shared memory; all
    // copied at once, within `timeoutMs` together. A null image, with the reason, for an output
    // that is gone, that the compositor refuses or does not finish in time. The frames' buffers
    // are kept for later copies of the same layout once their images have gone
    // (ScreencopyBufferPool).
    std::vector<Copy> captureOutputs(const QStringList& names, int timeoutMs);
    // Ends the kept buffers that no image uses and that no copy used for `unusedFor`; true when
    // buffers are left.
    bool dropIdleBuffers(std::chrono::milliseconds unusedFor);

    struct State;

private:
    WaylandCompositorConnection();
    // Asks for the layout of outputs not described yet and lists every output.
    bool describeOutputs(std::chrono::steady_clock::time_point deadline);

    std::unique_ptr<State> m_state;
    std::vector<Output> m_outputs;
};
