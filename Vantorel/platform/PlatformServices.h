#pragma once

#include <functional>
#include <memory>

#include <QString>

class DisplayCaptureBackend;
class HotKeyBackend;
class KeychainBackend;
class TextRecognitionEngine;

// The platform's backends, chosen in one place: the program entry builds a set once and hands
// each subsystem the interface it needs (the display capture to the capture task, the hot keys
// to the shortcut registration, the keychain to the vault, the text recognition to the OCR
// runs). Nothing below the entry chooses a backend, and nothing outside this layer names a
// concrete one.
//
// Two sets exist: the X11 one (X11 display capture and hot keys, the Secret Service keychain,
// Tesseract) and the in-memory one that tests use. The variable VANTOREL_PLATFORM forces the
// in-memory set ("memory"); unset, empty or "x11" gives the X11 set.
//
// A later backend (login item, update feed, …) is one more member below, built in x11() and
// inMemory() as an interface of this layer with its X11 and in-memory implementations.
struct PlatformServices {
    enum class Kind { x11, memory };

    // Turns a simplified-Chinese source text into the interface language; the X11 backends'
    // error descriptions go through it.
    using TextLookup = std::function<QString(const QString&)>;

    // The environment variable that chooses the set.
    static constexpr const char* kSelectionVariable = "VANTOREL_PLATFORM";

    std::shared_ptr<DisplayCaptureBackend> displayCapture;
    std::shared_ptr<HotKeyBackend> hotKeys;
    std::shared_ptr<KeychainBackend> keychain;
    std::shared_ptr<TextRecognitionEngine> textRecognition;

    // The set VANTOREL_PLATFORM chooses, the X11 one unless it says "memory". The only reader
    // of the variable. An unknown value is reported and gives the X11 set.
    static Kind selectedKind();
    // The set of selectedKind(). The X11 hot keys use the application's X connection: build
    // the set after the QGuiApplication.
    static PlatformServices create(TextLookup lookup);
    static PlatformServices x11(TextLookup lookup);
    // Fresh in-memory backends with nothing set up: no screens, no hot key taken, an empty
    // unlocked keychain, a recogniser that finds no text.
    static PlatformServices inMemory();
};
