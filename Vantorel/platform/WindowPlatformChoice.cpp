/*
 * Picks the Qt platform plugin in two steps: choose() only reads the given environment and returns
 * a value, then apply() changes the process environment and prepares the platform. Qt reads the
 * variable while constructing the application object, so apply() has to come first.
 */
#include "platform/WindowPlatformChoice.h"

#include <QLoggingCategory>

#include "platform/PlatformServices.h"

Q_LOGGING_CATEGORY(lcWindowPlatform, "com.vantorel.platform.session", QtInfoMsg)

namespace {

constexpr const char* kPlatformVariable = "QT_QPA_PLATFORM";

}  // namespace

WindowPlatformChoice WindowPlatformChoice::choose(const QProcessEnvironment& environment)
{
    WindowPlatformChoice choice;
    choice.session = DesktopSessions::detect(environment);
    // Trimming makes a value of blanks count as unset.
    const QString userPlatform = environment.value(QString::fromLatin1(kPlatformVariable)).trimmed();
    if (!userPlatform.isEmpty()) {
        choice.platform = userPlatform;
        choice.reason = Reason::userChosen;
        return choice;
    }
    choice.platform = DesktopSessions::windowPlatform(choice.session);
    // With DISPLAY empty and WAYLAND_DISPLAY set to wayland-0, xcb becomes wayland; with both
    // empty, xcb stays.
    if (choice.platform == QLatin1String("xcb") && choice.session != DesktopSession::x11
        && environment.value(QStringLiteral("DISPLAY")).isEmpty()
        && !environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty()) {
        choice.platform = QStringLiteral("wayland");
        choice.reason = Reason::noXDisplay;
    }
    return choice;
}

QString WindowPlatformChoice::apply() const
{
    const QString line = describe();
    // A user's value stays in the environment exactly as given, untrimmed.
    if (reason != Reason::userChosen)
        qputenv(kPlatformVariable, platform.toUtf8());
    qCInfo(lcWindowPlatform, "%s", qPrintable(line));
    PlatformServices::prepareWindowPlatform(session, platform);
    return line;
}

QString WindowPlatformChoice::describe() const
{
    // The local name hides the member, hence the explicit this.
    const QString session = DesktopSessions::name(this->session);
    switch (reason) {
    case Reason::userChosen:
        return QStringLiteral("Session %1: window platform %2 (QT_QPA_PLATFORM)").arg(session, platform);
    case Reason::session:
        return QStringLiteral("Session %1: window platform %2").arg(session, platform);
    case Reason::noXDisplay:
        return QStringLiteral("Session %1: window platform %2 (no X display)").arg(session, platform);
    }
    return {};
}
