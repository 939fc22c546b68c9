#pragma once

#include <map>
#include <memory>

#include "platform/wayland/WaylandDisplayCapture.h"

// Display capture on wlroots compositors (sway and others): each output is copied in this
// process with the wlr-screencopy protocol into shared memory, at its own device pixels, over a
// Wayland connection of its own on a worker thread. No file and no image encoding in between:
// the image is the shared memory the compositor wrote. The outputs of one capture are copied
// at once, and the connection is kept from one capture to the next (a socket and a few
// objects), with the frames' buffers for kKeepBuffersMs after their last use.
//
// The compositor asks nothing: capture is permitted whenever it offers the protocol.
class WlrScreencopyCapture : public WaylandDisplayCapture {
public:
    // How long one step (listing the outputs, copying them) may wait for the compositor.
    static constexpr int kTimeoutMs = 5000;
    // How long the frames' buffers are kept for the next capture once no copy used them (the
    // shared memory of one screen each: about 22 MB for a 1920 × 1080 and a 2560 × 1440 output).
    static constexpr int kKeepBuffersMs = 15'000;

    explicit WlrScreencopyCapture(TextLookup lookup = {});
    ~WlrScreencopyCapture() override;

    bool isCapturePermitted() override;
    QCoro::Task<std::vector<ShareableDisplay>> shareableDisplays() override;
    QCoro::Task<QImage> screenshot(ShareableDisplay display, QSize pixelSize) override;
    QCoro::Task<std::vector<QImage>> screenshots(
        std::vector<DisplayShot> shots, CancellationToken cancellation) override;

    // The kept connection, shared with the workers that use it one at a time.
    struct Link;

private:
    std::shared_ptr<Link> m_link;
    // The output each display id stands for, from the last shareableDisplays().
    std::map<std::uint32_t, QString> m_outputNames;
};
