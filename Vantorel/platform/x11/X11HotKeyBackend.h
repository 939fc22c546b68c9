#pragma once

#include <map>

#include <QAbstractNativeEventFilter>

#include <xcb/xcb.h>

#include "platform/HotKeyBackend.h"

// Hot keys on X11: a passive key grab on the root window for the combination, and for it with
// Caps Lock and Num Lock on, so that the hot key works whatever the lock keys are. The server
// refuses (BadAccess) a combination another client has grabbed; that is a failed registration.
// Presses reach the handlers through Qt's native event filter, on the main thread. Holding a
// hot key makes the server repeat it as release/press pairs with equal times; such a press is
// a repeat and is ignored, so holding the keys runs the action once.
class X11HotKeyBackend : public HotKeyBackend, public QAbstractNativeEventFilter {
public:
    // On Qt's own X connection when the application runs on X11; without one (a Wayland
    // session, the offscreen platform) every registration fails.
    X11HotKeyBackend();
    ~X11HotKeyBackend() override;

    bool isAvailable() const { return m_connection != nullptr; }

    std::optional<RegistrationRef> registerHotKey(uint16_t keyCode, uint32_t modifiers, HotKeyID id) override;
    void unregisterHotKey(RegistrationRef ref) override;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    struct Grab {
        xcb_keycode_t keycode = 0;
        uint16_t modifiers = 0;
        HotKeyID id;
    };

    void readModifierMasks();
    uint16_t xModifiers(uint32_t hotKeyModifiers) const;
    std::vector<uint16_t> lockVariants() const;
    void ungrab(const Grab& grab, const std::vector<uint16_t>& variants);

    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = XCB_NONE;
    uint16_t m_altMask = XCB_MOD_MASK_1;
    uint16_t m_superMask = XCB_MOD_MASK_4;
    uint16_t m_numLockMask = XCB_MOD_MASK_2;
    std::map<RegistrationRef, Grab> m_grabs;
    std::map<RegistrationRef, std::vector<uint16_t>> m_grabVariants;
    RegistrationRef m_nextRef = 1;
    std::map<xcb_keycode_t, xcb_timestamp_t> m_lastReleaseTime;
    bool m_filterInstalled = false;
};
