/*
 * Turns environment variables into a session kind, and a session kind into a Qt platform name or a
 * short label. Detection tries the forced value first, then decides between X11 and Wayland, and
 * looks at the desktop's name only for Wayland. The environment comes in as an argument, so a
 * caller can pass a made-up one.
 */
#include "platform/DesktopSession.h"

#include <optional>

#include <QStringList>

namespace DesktopSessions {

namespace {

// Case and outer spaces do not matter, so " KDE " gives kde. Empty or unknown text gives nullopt,
// which sends detect() on to the session variables.
std::optional<DesktopSession> forced(const QString& value)
{
    const QString v = value.trimmed().toLower();
    if (v == QLatin1String("x11"))
        return DesktopSession::x11;
    if (v == QLatin1String("gnome"))
        return DesktopSession::gnome;
    if (v == QLatin1String("kde"))
        return DesktopSession::kde;
    if (v == QLatin1String("wlroots"))
        return DesktopSession::wlroots;
    if (v == QLatin1String("wayland"))
        return DesktopSession::otherWayland;
    return std::nullopt;
}

DesktopSession waylandDesktop(const QString& currentDesktop)
{
    // Desktops whose own names differ from their family name: Unity, Budgie and Pantheon run on
    // GNOME's shell services only in part, so they get the generic backends.
    static const QStringList gnome {QStringLiteral("gnome"), QStringLiteral("gnome-classic")};
    static const QStringList kde {QStringLiteral("kde"), QStringLiteral("plasma")};
    static const QStringList wlroots {QStringLiteral("sway"), QStringLiteral("wlroots"), QStringLiteral("river"),
        QStringLiteral("hyprland"), QStringLiteral("wayfire"), QStringLiteral("labwc"), QStringLiteral("dwl")};
    // The first entry that belongs to a family wins, and entries are compared whole:
    // "ubuntu:GNOME" passes over ubuntu and gives gnome, while "Unity" alone matches nothing and
    // ends as otherWayland.
    for (const QString& entry : currentDesktop.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        const QString desktop = entry.trimmed().toLower();
        if (gnome.contains(desktop))
            return DesktopSession::gnome;
        if (kde.contains(desktop))
            return DesktopSession::kde;
        if (wlroots.contains(desktop))
            return DesktopSession::wlroots;
    }
    return DesktopSession::otherWayland;
}

}  // namespace

DesktopSession detect(const QProcessEnvironment& environment)
{
    if (const auto kind = forced(environment.value(QLatin1String(kForceVariable))))
        return *kind;
    const QString sessionType = environment.value(QStringLiteral("XDG_SESSION_TYPE")).trimmed().toLower();
    // WAYLAND_DISPLAY decides when the type is unset or something else, such as "tty"; an explicit
    // "x11" overrules it.
    const bool wayland = sessionType == QLatin1String("wayland")
        || (sessionType != QLatin1String("x11") && !environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty());
    if (!wayland)
        return DesktopSession::x11;
    return waylandDesktop(environment.value(QStringLiteral("XDG_CURRENT_DESKTOP")));
}

QString windowPlatform(DesktopSession session)
{
    // There is no default label, so a compiler with switch warnings can point out a kind added to
    // the enum but not handled here.
    switch (session) {
    case DesktopSession::wlroots:
        return QStringLiteral("wayland");
    case DesktopSession::x11:
    case DesktopSession::gnome:
    case DesktopSession::kde:
    case DesktopSession::otherWayland:
        break;
    }
    return QStringLiteral("xcb");
}

// Each name is also a value that forced() accepts and maps back to the same kind; keep the two in
// step.
QString name(DesktopSession session)
{
    switch (session) {
    case DesktopSession::x11:
        return QStringLiteral("x11");
    case DesktopSession::gnome:
        return QStringLiteral("gnome");
    case DesktopSession::kde:
        return QStringLiteral("kde");
    case DesktopSession::wlroots:
        return QStringLiteral("wlroots");
    case DesktopSession::otherWayland:
        break;
    }
    return QStringLiteral("wayland");
}

}  // namespace DesktopSessions
