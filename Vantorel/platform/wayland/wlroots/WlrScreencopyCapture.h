#pragma once

#include <map>

#include "platform/wayland/WaylandDisplayCapture.h"

// Display capture on wlroots compositors (sway and others): each output is copied in this
// process with the wlr-screencopy protocol into shared memory, at its own device pixels, over a
// Wayland connection of its own on a worker thread. No file and no image encoding in between.
//
// The compositor asks nothing: capture is permitted whenever it offers the protocol.
class WlrScreencopyCapture : public WaylandDisplayCapture {
public:
    // How long one step (listing the outputs, copying one) may wait for the compositor.
    static constexpr int kTimeoutMs = 5000;

    explicit WlrScreencopyCapture(TextLookup lookup = {});

    bool isCapturePermitted() override;
    QCoro::Task<std::vector<ShareableDisplay>> shareableDisplays() override;
    QCoro::Task<QImage> screenshot(ShareableDisplay display, QSize pixelSize) override;

private:
    // The output each display id stands for, from the last shareableDisplays().
    std::map<std::uint32_t, QString> m_outputNames;
};
