#pragma once

#include <functional>
#include <memory>

#include <QString>

#include "platform/DesktopSession.h"

class DisplayCaptureBackend;
class HotKeyBackend;
class KeychainBackend;
class TextRecognitionEngine;
class WindowPlacementBackend;
class WindowSystemBackend;

// The platform's backends, chosen in one place: the program entry builds a set once and hands
// each subsystem the interface it needs (the display capture to the capture task, the hot keys
// to the shortcut registration, the keychain to the vault, the text recognition to the OCR
// runs) and installs its window system for the program's windows. Nothing below the entry
// chooses a backend, and nothing outside this layer names a concrete one; this is the only
// code that includes a backend set (platform/x11, platform/wayland/…, platform/memory).
//
// The system's set follows the desktop session (DesktopSessions::detect, read once in main):
// the X11 backends (X11 display capture and hot keys, the Secret Service keychain, the text
// recognition helper) in an X session, and a Wayland session's (its desktop's capture and hot
// keys) in a Wayland session. The in-memory set is the one tests use. The variable
// VANTOREL_PLATFORM chooses: "memory" the in-memory set, "x11" the X11 backends whatever the
// session, unset or empty the system's set for the session.
//
// A later backend (login item, update feed, …) is one more member below, built in x11() and
// inMemory() as an interface of this layer with its X11 and in-memory implementations.
struct PlatformServices {
    enum class Kind { system, x11, memory };

    // Turns a simplified-Chinese source text into the interface language; the X11 backends'
    // error descriptions go through it.
    using TextLookup = std::function<QString(const QString&)>;

    // The environment variable that chooses the set.
    static constexpr const char* kSelectionVariable = "VANTOREL_PLATFORM";

    std::shared_ptr<DisplayCaptureBackend> displayCapture;
    std::shared_ptr<HotKeyBackend> hotKeys;
    std::shared_ptr<KeychainBackend> keychain;
    std::shared_ptr<TextRecognitionEngine> textRecognition;
    // Keeps floating windows where the program puts them, where the compositor decides that
    // (sway, through its IPC); null elsewhere.
    std::shared_ptr<WindowPlacementBackend> windowPlacement;
    // The window system the program's windows live in (install() makes it the current one).
    std::shared_ptr<WindowSystemBackend> windowSystem;
    // The session the set was built for (x11 for the in-memory set).
    DesktopSession session = DesktopSession::x11;

    // The set VANTOREL_PLATFORM chooses, the system's unless it says "x11" or "memory". The only
    // reader of the variable. An unknown value is reported and gives the system's set.
    static Kind selectedKind();
    // The set of selectedKind(), for `session`. The X11 hot keys use the application's X
    // connection: build the set after the QGuiApplication.
    static PlatformServices create(TextLookup lookup, DesktopSession session = DesktopSession::x11);
    // The X11 backends, with the window system of the running window platform in `session`.
    static PlatformServices x11(TextLookup lookup, DesktopSession session = DesktopSession::x11);
    // The set of a Wayland session. On GNOME and KDE the program is an X client of XWayland, so
    // the X11 hot keys see keys while one of its windows has focus; on wlroots it is a native
    // Wayland client and they stay idle. The X11 display capture refuses in every Wayland
    // session (XWayland hands over black pixels): it reports capture as not permitted. On sway
    // (SWAYSOCK set) floating windows are placed through its IPC.
    static PlatformServices wayland(TextLookup lookup, DesktopSession session);
    // Fresh in-memory backends with nothing set up: no screens, no hot key taken, an empty
    // unlocked keychain, a recogniser that finds no text, a window system without a desktop.
    static PlatformServices inMemory();

    // The window system of the Qt window platform `platformName` in `session`: the X11 one for
    // "xcb", the Wayland one for "wayland", else one without a desktop (headless on "offscreen"
    // and "minimal", whose windows are images of this process offscreen).
    static std::shared_ptr<WindowSystemBackend> windowSystemFor(DesktopSession session, const QString& platformName);

    // Makes this set's window system and window placement the ones the program's windows use.
    void install() const;

    // Before the application object exists, as an X client of KWin's XWayland: scales the
    // interface as KWin lays XWayland out (KdeXwaylandScale); as one of mutter's, gives each
    // screen the scale of the monitor it shows (GnomeXwaylandScale). Nothing elsewhere.
    static void prepareWindowPlatform(DesktopSession session, const QString& platformName);
};
