#pragma once

#include <map>

#include "platform/wayland/WaylandDisplayCapture.h"

// Display capture on KDE Plasma: KWin's screenshot service (org.kde.KWin.ScreenShot2)
// CaptureScreen for each output at its native resolution. KWin writes the raw pixels to a pipe
// that a worker reads with a time limit; the call's results describe them.
//
// KWin answers only programs whose installed desktop entry lists the service in
// X-KDE-DBUS-Restricted-Interfaces; a refusal is the not-permitted error.
class KWinScreenShotCapture : public WaylandDisplayCapture {
public:
    static constexpr int kTimeoutMs = 10'000;

    explicit KWinScreenShotCapture(TextLookup lookup = {});

    bool isCapturePermitted() override;
    // KWin refuses a program that its installed desktop entry does not vouch for.
    PermissionGuidance permissionGuidance() const override { return PermissionGuidance::installedProgram; }
    QCoro::Task<std::vector<ShareableDisplay>> shareableDisplays() override;
    QCoro::Task<QImage> screenshot(ShareableDisplay display, QSize pixelSize) override;

private:
    std::map<std::uint32_t, QString> m_outputNames;
};
