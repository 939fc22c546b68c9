#pragma once

#include <QProcessEnvironment>
#include <QString>

#include "platform/DesktopSession.h"

// The Qt window platform this launch runs on, decided once from the environment before the
// application object exists. The session's own platform (DesktopSessions::windowPlatform) unless
// the user set QT_QPA_PLATFORM, which always wins; an X client needs an X display, so a Wayland
// session without DISPLAY (no XWayland) runs as a native Wayland client instead.
struct WindowPlatformChoice {
    enum class Reason {
        // QT_QPA_PLATFORM was set: left as it is.
        userChosen,
        // The session's own platform.
        session,
        // The session wants an X client but there is no X display: a native Wayland client.
        noXDisplay,
    };

    DesktopSession session = DesktopSession::x11;
    // The platform plugin name; for userChosen, what QT_QPA_PLATFORM says.
    QString platform;
    Reason reason = Reason::session;

    static WindowPlatformChoice choose(const QProcessEnvironment& environment);
    // Sets QT_QPA_PLATFORM for the choice (nothing for userChosen) and logs describe(); as an X
    // client of KWin or mutter, also the interface scale their XWayland needs
    // (PlatformServices::prepareWindowPlatform).
    QString apply() const;
    // The log line: the session, the platform and why.
    QString describe() const;
};
