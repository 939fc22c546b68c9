/*
 * Checks how the Qt window platform is chosen from environment variables and then put into
 * QT_QPA_PLATFORM. The table test turns each row into a QProcessEnvironment, passes it to choose
 * and compares the session, platform and reason that come back. A second test forces the session
 * through a variable. The last fills in choices by hand and calls apply, which works on the real
 * process environment and therefore has to be undone.
 */
#include <optional>

#include <QByteArray>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include "platform/WindowPlatformChoice.h"

namespace {

// One environment and the choice expected from it. A null pointer means the variable is not set at
// all, while "" sets it to an empty value; the two GNOME rows without an X display differ only in
// this.
struct ChoiceCase {
    const char* name;
    const char* sessionType;
    const char* waylandDisplay;
    const char* display;
    const char* currentDesktop;
    const char* userPlatform;
    DesktopSession session;
    const char* platform;
    WindowPlatformChoice::Reason reason;
};

QProcessEnvironment environmentOf(const ChoiceCase& c)
{
    // A default-constructed QProcessEnvironment is empty, so it holds none of the variables of the
    // machine running the tests.
    QProcessEnvironment environment;
    const auto set = [&](const char* name, const char* value) {
        if (value)
            environment.insert(QString::fromLatin1(name), QString::fromUtf8(value));
    };
    set("XDG_SESSION_TYPE", c.sessionType);
    set("WAYLAND_DISPLAY", c.waylandDisplay);
    set("DISPLAY", c.display);
    set("XDG_CURRENT_DESKTOP", c.currentDesktop);
    set("QT_QPA_PLATFORM", c.userPlatform);
    return environment;
}

}  // namespace

TEST(WindowPlatformChoiceTest, ChoosesThePlatformForTheSession)
{
    using Reason = WindowPlatformChoice::Reason;
    // GNOME normally gives xcb, so a missing DISPLAY turns it to wayland with noXDisplay; sway
    // gives wayland anyway, so the same gap leaves the reason at session. With nothing set the
    // answer is still xcb, and a user value of one space counts as no value.
    const ChoiceCase cases[] = {
        {"x session", "x11", nullptr, ":0", "XFCE", nullptr, DesktopSession::x11, "xcb", Reason::session},
        {"nothing set", nullptr, nullptr, nullptr, nullptr, nullptr, DesktopSession::x11, "xcb", Reason::session},
        // GNOME and KDE: an XWayland client, the only kind whose pins and panels land as asked.
        {"gnome", "wayland", "wayland-0", ":0", "GNOME", nullptr, DesktopSession::gnome, "xcb", Reason::session},
        {"kde", "wayland", "wayland-0", ":1", "KDE", nullptr, DesktopSession::kde, "xcb", Reason::session},
        {"other wayland desktop", "wayland", "wayland-0", ":0", "Enlightenment", nullptr, DesktopSession::otherWayland,
            "xcb", Reason::session},
        // wlroots: XWayland overlays get no keyboard there, so a native client.
        {"sway", "wayland", "wayland-1", ":0", "sway", nullptr, DesktopSession::wlroots, "wayland", Reason::session},
        {"sway without xwayland", "wayland", "wayland-1", nullptr, "sway", nullptr, DesktopSession::wlroots, "wayland",
            Reason::session},
        // No XWayland running: an X client could not start at all.
        {"gnome without xwayland", "wayland", "wayland-0", nullptr, "GNOME", nullptr, DesktopSession::gnome, "wayland",
            Reason::noXDisplay},
        {"gnome with an empty display", "wayland", "wayland-0", "", "GNOME", nullptr, DesktopSession::gnome, "wayland",
            Reason::noXDisplay},
        // The user's own choice always wins, whatever the session.
        {"user on sway", "wayland", "wayland-1", ":0", "sway", "xcb", DesktopSession::wlroots, "xcb",
            Reason::userChosen},
        {"user on gnome", "wayland", "wayland-0", ":0", "GNOME", "wayland", DesktopSession::gnome, "wayland",
            Reason::userChosen},
        {"user in x", "x11", nullptr, ":0", nullptr, "offscreen", DesktopSession::x11, "offscreen", Reason::userChosen},
        {"blank user value", "wayland", "wayland-1", ":0", "sway", " ", DesktopSession::wlroots, "wayland",
            Reason::session},
    };
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(c.name);
        const WindowPlatformChoice choice = WindowPlatformChoice::choose(environmentOf(c));
        EXPECT_EQ(choice.session, c.session);
        EXPECT_EQ(choice.platform, QString::fromLatin1(c.platform));
        EXPECT_EQ(choice.reason, c.reason);
    }
}

TEST(WindowPlatformChoiceTest, TheForcedSessionDecidesThePlatform)
{
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-0"));
    environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":0"));
    environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
    // Without this the GNOME variables would give xcb, as in the table above; wayland shows that
    // the forced session reaches the platform too.
    environment.insert(QString::fromLatin1(DesktopSessions::kForceVariable), QStringLiteral("wlroots"));
    const WindowPlatformChoice choice = WindowPlatformChoice::choose(environment);
    EXPECT_EQ(choice.session, DesktopSession::wlroots);
    EXPECT_EQ(choice.platform, QStringLiteral("wayland"));
}

TEST(WindowPlatformChoiceTest, ApplySetsTheVariableUnlessTheUserDid)
{
    // The optional keeps an unset variable apart from one set to an empty value, so the end of the
    // test can restore either. The checks in between are EXPECTs, which go on after a failure, so
    // the restore is still reached.
    const std::optional<QByteArray> previous = qEnvironmentVariableIsSet("QT_QPA_PLATFORM")
        ? std::optional(qgetenv("QT_QPA_PLATFORM"))
        : std::nullopt;

    WindowPlatformChoice chosen;
    chosen.session = DesktopSession::wlroots;
    chosen.platform = QStringLiteral("wayland");
    chosen.reason = WindowPlatformChoice::Reason::session;
    // A different starting value shows that apply really overwrote the variable.
    qputenv("QT_QPA_PLATFORM", "before");
    EXPECT_EQ(chosen.apply(), QStringLiteral("Session wlroots: window platform wayland"));
    EXPECT_EQ(qgetenv("QT_QPA_PLATFORM"), QByteArray("wayland"));

    WindowPlatformChoice user;
    user.session = DesktopSession::gnome;
    user.platform = QStringLiteral("minimal");
    user.reason = WindowPlatformChoice::Reason::userChosen;
    // With userChosen the variable already holds the platform's name and must read the same
    // afterwards; the returned text adds the variable's name in brackets.
    qputenv("QT_QPA_PLATFORM", "minimal");
    EXPECT_EQ(user.apply(), QStringLiteral("Session gnome: window platform minimal (QT_QPA_PLATFORM)"));
    EXPECT_EQ(qgetenv("QT_QPA_PLATFORM"), QByteArray("minimal"));

    if (previous)
        qputenv("QT_QPA_PLATFORM", *previous);
    else
        qunsetenv("QT_QPA_PLATFORM");
}
