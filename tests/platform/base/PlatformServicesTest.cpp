/*
 * Checks which backends PlatformServices puts together for a selection variable and a desktop
 * session. The tests set process-wide environment variables through EnvironmentGuard, build a set
 * and identify its backends by dynamic_cast; the guards have to be in place before the set is
 * created or the session detected. A selection of "memory" or "x11" decides the set whatever the
 * session, and without one the session does. bracketed() serves as the text lookup, so an error
 * text shows by its marks whether it went through.
 */
#include <optional>

#include <QByteArray>
#include <QGuiApplication>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include "TaskResult.h"
#include "platform/DesktopSession.h"
#include "platform/PlatformError.h"
#include "platform/PlatformServices.h"
#include "platform/SecretServiceKeychain.h"
#include "platform/TextRecognitionHelperEngine.h"
#include "platform/memory/InMemoryDisplayCapture.h"
#include "platform/memory/InMemoryHotKeyBackend.h"
#include "platform/memory/InMemoryKeychain.h"
#include "platform/memory/InMemoryTextRecognitionEngine.h"
#include "platform/memory/InMemoryWindowSystem.h"
#include "platform/wayland/kde/KWinScreenShotCapture.h"
#include "platform/wayland/portal/PortalScreenshotCapture.h"
#include "platform/wayland/wlroots/WlrScreencopyCapture.h"
#include "platform/x11/X11DisplayCapture.h"
#include "platform/x11/X11HotKeyBackend.h"

namespace {

// Sets an environment variable (or unsets it, for none) for the life of the guard, then puts
// back what was there.
class EnvironmentGuard {
public:
    // Guards on the same variable may be nested: locals are destroyed in reverse order, so the
    // inner one puts back the outer one's value before the outer one restores the original.
    EnvironmentGuard(const char* name, std::optional<QByteArray> value)
        : m_name(name)
    {
        // Unset and empty are kept apart: an unset variable leaves m_previous without a value, an
        // empty one stores an empty array, and the destructor restores either as it was.
        if (qEnvironmentVariableIsSet(name))
            m_previous = qgetenv(name);
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    ~EnvironmentGuard()
    {
        if (m_previous)
            qputenv(m_name, *m_previous);
        else
            qunsetenv(m_name);
    }
    // A copy would restore the variable a second time, perhaps over a value set since.
    EnvironmentGuard(const EnvironmentGuard&) = delete;
    EnvironmentGuard& operator=(const EnvironmentGuard&) = delete;

private:
    // Kept as a pointer, not copied, so the name has to outlive the guard. The tests pass literals
    // and class constants.
    const char* m_name;
    std::optional<QByteArray> m_previous;
};

// Turns "abc" into "«abc»". The marks set a text that went through the lookup apart from its
// source, which an identity function could not do.
QString bracketed(const QString& source)
{
    return QStringLiteral("«%1»").arg(source);
}

// dynamic_cast gives null both for an empty pointer and for a backend of another type, so one
// check covers presence and type.
void expectInMemorySet(const PlatformServices& services)
{
    EXPECT_NE(dynamic_cast<InMemoryDisplayCapture*>(services.displayCapture.get()), nullptr);
    EXPECT_NE(dynamic_cast<InMemoryHotKeyBackend*>(services.hotKeys.get()), nullptr);
    EXPECT_NE(dynamic_cast<InMemoryKeychain*>(services.keychain.get()), nullptr);
    EXPECT_NE(dynamic_cast<InMemoryTextRecognitionEngine*>(services.textRecognition.get()), nullptr);
}

// The keychain and the recogniser have the same types in the Wayland sessions below, so on their
// own they don't tell the sets apart.
void expectX11Set(const PlatformServices& services)
{
    EXPECT_NE(dynamic_cast<X11DisplayCapture*>(services.displayCapture.get()), nullptr);
    EXPECT_NE(dynamic_cast<X11HotKeyBackend*>(services.hotKeys.get()), nullptr);
    EXPECT_NE(dynamic_cast<SecretServiceKeychain*>(services.keychain.get()), nullptr);
    EXPECT_NE(dynamic_cast<TextRecognitionHelperEngine*>(services.textRecognition.get()), nullptr);
}

}  // namespace

TEST(PlatformServicesTest, TheVariableChoosesTheSet)
{
    struct Case {
        const char* name;
        std::optional<QByteArray> value;
        PlatformServices::Kind expected;
    };
    // Blanks at the ends are ignored but letter case counts: " memory\n" selects memory, while
    // "Memory" falls back to system.
    const Case cases[] = {
        {"unset", std::nullopt, PlatformServices::Kind::system},
        {"empty", QByteArray(""), PlatformServices::Kind::system},
        {"x11", QByteArray("x11"), PlatformServices::Kind::x11},
        {"x11 with blanks", QByteArray(" x11\n"), PlatformServices::Kind::x11},
        {"memory", QByteArray("memory"), PlatformServices::Kind::memory},
        {"memory with blanks", QByteArray(" memory\n"), PlatformServices::Kind::memory},
        // Anything else is reported and gives the system's own set.
        {"unknown", QByteArray("wayland"), PlatformServices::Kind::system},
        {"other case", QByteArray("Memory"), PlatformServices::Kind::system},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Lives for one iteration, so the next case starts from the original environment.
        const EnvironmentGuard guard(PlatformServices::kSelectionVariable, c.value);
        EXPECT_EQ(PlatformServices::selectedKind(), c.expected);
    }
    // The tests go through the constant, so a change of its text would pass unnoticed but for this
    // line.
    EXPECT_STREQ(PlatformServices::kSelectionVariable, "VANTOREL_PLATFORM");
}

TEST(PlatformServicesTest, MemoryForcesTheInMemorySet)
{
    const EnvironmentGuard guard(PlatformServices::kSelectionVariable, QByteArray("memory"));
    const PlatformServices services = PlatformServices::create(bracketed);
    expectInMemorySet(services);
}

TEST(PlatformServicesTest, WithoutTheVariableTheProgramGetsTheX11Set)
{
    // A forced x11 outranks the session type and the desktop name, so detection doesn't hang on
    // the desktop the tests are run from.
    const EnvironmentGuard session(DesktopSessions::kForceVariable, QByteArray("x11"));
    const EnvironmentGuard guard(PlatformServices::kSelectionVariable, std::nullopt);
    const PlatformServices services = PlatformServices::create(bracketed);
    expectX11Set(services);
    EXPECT_EQ(services.displayCapture->permissionGuidance(), DisplayCaptureBackend::PermissionGuidance::none);
    // Selecting x11 by name has to give the same set as leaving the variable out in an X11
    // session.
    const EnvironmentGuard x11(PlatformServices::kSelectionVariable, QByteArray("x11"));
    expectX11Set(PlatformServices::create(bracketed));
}

TEST(PlatformServicesTest, X11GivesTheX11BackendsInAnySession)
{
    const EnvironmentGuard guard(PlatformServices::kSelectionVariable, QByteArray("x11"));
    for (const DesktopSession session : {DesktopSession::x11, DesktopSession::gnome, DesktopSession::kde,
             DesktopSession::wlroots, DesktopSession::otherWayland}) {
        SCOPED_TRACE(qPrintable(DesktopSessions::name(session)));
        const PlatformServices services = PlatformServices::create(bracketed, session);
        expectX11Set(services);
        // Null with the X11 set even when the session passed in is a Wayland one, so code that
        // uses a set has to allow for it.
        EXPECT_EQ(services.windowPlacement, nullptr);
        // The windows still live in the session they run in.
        EXPECT_EQ(services.session, session);
        EXPECT_NE(services.windowSystem, nullptr);
    }
}

TEST(PlatformServicesTest, TheSessionChoosesItsSet)
{
    const EnvironmentGuard guard(PlatformServices::kSelectionVariable, std::nullopt);
    EXPECT_EQ(PlatformServices::create(bracketed).session, DesktopSession::x11);
    for (const DesktopSession session :
        {DesktopSession::gnome, DesktopSession::kde, DesktopSession::wlroots, DesktopSession::otherWayland}) {
        SCOPED_TRACE(qPrintable(DesktopSessions::name(session)));
        const PlatformServices services = PlatformServices::create(bracketed, session);
        EXPECT_EQ(services.session, session);
        // For the capture and the hot keys only presence is checked here; the next test pins down
        // the capture type for each desktop.
        EXPECT_NE(services.displayCapture, nullptr);
        EXPECT_NE(services.hotKeys, nullptr);
        EXPECT_NE(dynamic_cast<SecretServiceKeychain*>(services.keychain.get()), nullptr);
        EXPECT_NE(dynamic_cast<TextRecognitionHelperEngine*>(services.textRecognition.get()), nullptr);
        EXPECT_NE(services.windowSystem, nullptr);
    }
    // The in-memory set stays the tests' own, whatever the session.
    const EnvironmentGuard memory(PlatformServices::kSelectionVariable, QByteArray("memory"));
    // The inner guard puts "memory" over the unset state from above, and the wlroots session
    // passed in has no say.
    expectInMemorySet(PlatformServices::create(bracketed, DesktopSession::wlroots));
}

TEST(PlatformServicesTest, AWaylandSessionCapturesThroughItsDesktopsService)
{
    const EnvironmentGuard guard(PlatformServices::kSelectionVariable, std::nullopt);
    // The force variable outranks what the desktop reports, so a known name left in it would give
    // the same session for every row.
    const EnvironmentGuard force(DesktopSessions::kForceVariable, std::nullopt);
    const EnvironmentGuard type("XDG_SESSION_TYPE", QByteArray("wayland"));
    const EnvironmentGuard socket("WAYLAND_DISPLAY", QByteArray("wayland-1"));
    using Guidance = DisplayCaptureBackend::PermissionGuidance;
    struct Case {
        const char* desktop;
        // A function pointer, which a lambda without captures converts to, lets the rows test for
        // different classes through one field.
        bool (*isExpected)(DisplayCaptureBackend*);
        // What the permission window says about allowing capture there.
        Guidance guidance;
    };
    // GNOME is found as one entry of the colon-separated "ubuntu:GNOME", while "Hyprland-unknown"
    // isn't taken for Hyprland and gets the portal instead of the wlroots capture.
    const Case cases[] = {
        {"sway", [](DisplayCaptureBackend* b) { return dynamic_cast<WlrScreencopyCapture*>(b) != nullptr; },
            Guidance::none},
        {"KDE", [](DisplayCaptureBackend* b) { return dynamic_cast<KWinScreenShotCapture*>(b) != nullptr; },
            Guidance::installedProgram},
        {"ubuntu:GNOME", [](DisplayCaptureBackend* b) { return dynamic_cast<PortalScreenshotCapture*>(b) != nullptr; },
            Guidance::desktopQuestion},
        {"Hyprland-unknown",
            [](DisplayCaptureBackend* b) { return dynamic_cast<PortalScreenshotCapture*>(b) != nullptr; },
            Guidance::desktopQuestion},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desktop);
        const EnvironmentGuard desktop("XDG_CURRENT_DESKTOP", QByteArray(c.desktop));
        // systemEnvironment() copies the process environment at the call, so the guards above must
        // already be in force.
        const PlatformServices services = PlatformServices::create(
            bracketed, DesktopSessions::detect(QProcessEnvironment::systemEnvironment()));
        EXPECT_TRUE(c.isExpected(services.displayCapture.get()));
        EXPECT_EQ(services.displayCapture->permissionGuidance(), c.guidance);
        // Only the capture differs; the hot keys are another backend's business.
        EXPECT_NE(dynamic_cast<SecretServiceKeychain*>(services.keychain.get()), nullptr);
    }
}

TEST(PlatformServicesTest, TheX11SetDescribesItsErrorsThroughTheLookup)
{
    // The tests run on the offscreen platform: the capture is refused, and the recogniser finds
    // no text recognition helper beside the test program (TextRecognitionHelperEngineTest starts it).
    ASSERT_NE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    const EnvironmentGuard session(DesktopSessions::kForceVariable, QByteArray("x11"));
    const PlatformServices services = PlatformServices::x11(bracketed);

    // ADD_FAILURE doesn't throw, so reaching it records the missing error and the catch block is
    // skipped. An exception of another type isn't caught here and fails the test as well.
    try {
        taskResult(services.displayCapture->shareableDisplays());
        ADD_FAILURE() << "capture was not refused";
    } catch (const PlatformError& error) {
        EXPECT_EQ(error.code(), PlatformError::kScreenCaptureNotPermitted);
        // The source text has to come back with the marks of bracketed(), which shows that the set
        // handed its lookup on to the capture backend.
        EXPECT_EQ(error.localizedDescription(), bracketed(QString::fromUtf8(X11DisplayCapture::kNotPermittedText)));
    }
    try {
        services.textRecognition->supportedRecognitionLanguages();
        ADD_FAILURE() << "a recogniser without its helper answered";
    } catch (const PlatformError& error) {
        EXPECT_EQ(error.code(), TextRecognitionEngine::kEngineUnavailableError);
        EXPECT_EQ(
            error.localizedDescription(), bracketed(QString::fromUtf8(TextRecognitionEngine::kEngineUnavailableText)));
    }
}

TEST(PlatformServicesTest, EachInMemorySetIsFreshAndWholeWhateverTheVariable)
{
    const EnvironmentGuard guard(PlatformServices::kSelectionVariable, std::nullopt);
    const PlatformServices first = PlatformServices::inMemory();
    const PlatformServices second = PlatformServices::inMemory();
    expectInMemorySet(first);
    expectInMemorySet(second);
    // Both sets are alive at once, so differing addresses prove separate objects. A shared backend
    // would carry state from one set into the other.
    EXPECT_NE(first.displayCapture, second.displayCapture);
    EXPECT_NE(first.hotKeys, second.hotKeys);
    EXPECT_NE(first.keychain, second.keychain);
    EXPECT_NE(first.textRecognition, second.textRecognition);
    EXPECT_NE(first.windowSystem, second.windowSystem);
    EXPECT_NE(dynamic_cast<InMemoryWindowSystem*>(first.windowSystem.get()), nullptr);
}
