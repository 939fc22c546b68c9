/*
 * Turns a key code and modifier set into passive grabs on the first screen's root window, one per
 * lock-key state, and matches incoming X key events against them. Registration reads the
 * keyboard's current modifier layout, requests the grabs and keeps them only if the server granted
 * the whole set. The event filter compares each key event with the stored keycodes and modifiers
 * and dispatches the id of the match. The two grab maps share their keys, so an entry enters and
 * leaves both together.
 */
#include "platform/x11/X11HotKeyBackend.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLoggingCategory>

#include "platform/KeyCodeMapping.h"
#include "platform/x11/QtX11Connection.h"

Q_LOGGING_CATEGORY(lcHotKeys, "com.vantorel.platform.hotkeys", QtInfoMsg)

namespace {

constexpr uint32_t kSuperL = 0xffeb;
constexpr uint32_t kSuperR = 0xffec;
constexpr uint32_t kAltL = 0xffe9;
constexpr uint32_t kAltR = 0xffea;
constexpr uint32_t kNumLock = 0xff7f;
// Shift, Lock, Control and Mod1 to Mod5; the rest of a key event's state is buttons and group.
constexpr uint16_t kKeyboardModifierMask = 0xff;
// The top bit of response_type marks an event sent with SendEvent; masking it off leaves the plain
// event code.
constexpr uint8_t kResponseTypeMask = 0x7f;

// xcb allocates replies and errors with malloc, so they have to be released with free, not delete.
struct FreeDeleter {
    void operator()(void* pointer) const { std::free(pointer); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

}  // namespace

// A null m_connection is the one sign that hot keys are unavailable, and the other methods test
// it. The application object must already exist, since the filter is installed on it.
X11HotKeyBackend::X11HotKeyBackend()
    : m_connection(QtX11Connection::current())
{
    if (!m_connection)
        return;
    const xcb_setup_t* setup = xcb_get_setup(m_connection);
    const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    if (screens.rem == 0) {
        m_connection = nullptr;
        return;
    }
    m_root = screens.data->root;
    QCoreApplication::instance()->installNativeEventFilter(this);
    m_filterInstalled = true;
}

X11HotKeyBackend::~X11HotKeyBackend()
{
    if (m_connection) {
        for (const auto& [ref, grab] : m_grabs)
            ungrab(grab, m_grabVariants[ref]);
        // Ungrab requests are only queued; the flush sends them now instead of whenever the shared
        // connection is next used.
        xcb_flush(m_connection);
    }
    if (m_filterInstalled && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

// Finds which of Mod1 to Mod5 carry Alt, Super and Num Lock, as that assignment belongs to the
// keyboard layout. Both requests go out before either reply is awaited, which saves a round trip.
// If a reply fails, the previous masks stay.
void X11HotKeyBackend::readModifierMasks()
{
    const xcb_setup_t* setup = xcb_get_setup(m_connection);
    const xcb_keycode_t minKeycode = setup->min_keycode;
    const xcb_keycode_t maxKeycode = setup->max_keycode;
    const auto modifierCookie = xcb_get_modifier_mapping(m_connection);
    const auto keyboardCookie = xcb_get_keyboard_mapping(
        m_connection, minKeycode, uint8_t(maxKeycode - minKeycode + 1));
    XcbReply<xcb_get_modifier_mapping_reply_t> modifiers(
        xcb_get_modifier_mapping_reply(m_connection, modifierCookie, nullptr));
    XcbReply<xcb_get_keyboard_mapping_reply_t> keyboard(
        xcb_get_keyboard_mapping_reply(m_connection, keyboardCookie, nullptr));
    if (!modifiers || !keyboard)
        return;

    const int perModifier = modifiers->keycodes_per_modifier;
    const xcb_keycode_t* modifierKeycodes = xcb_get_modifier_mapping_keycodes(modifiers.get());
    const int perKeycode = keyboard->keysyms_per_keycode;
    const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(keyboard.get());
    const int keysymCount = xcb_get_keyboard_mapping_keysyms_length(keyboard.get());

    // The first modifier found for a key wins. The keycode table has perModifier slots per
    // modifier: with 4 slots, Mod4 (index 6) starts at slot 24 and has mask 1 << 6 = 0x40.
    std::optional<uint16_t> alt, super, numLock;
    // Mod1 to Mod5 are modifier indexes 3 to 7.
    for (int modifier = 3; modifier < 8; ++modifier) {
        const uint16_t mask = uint16_t(1u << modifier);
        for (int slot = 0; slot < perModifier; ++slot) {
            const xcb_keycode_t keycode = modifierKeycodes[modifier * perModifier + slot];
            // Unused slots hold keycode 0, below the minimum; skipping them also keeps the index
            // below from going negative.
            if (keycode < minKeycode || keycode > maxKeycode)
                continue;
            for (int level = 0; level < perKeycode; ++level) {
                const int index = (keycode - minKeycode) * perKeycode + level;
                if (index >= keysymCount)
                    break;
                const xcb_keysym_t keysym = keysyms[index];
                if ((keysym == kSuperL || keysym == kSuperR) && !super)
                    super = mask;
                else if ((keysym == kAltL || keysym == kAltR) && !alt)
                    alt = mask;
                else if (keysym == kNumLock && !numLock)
                    numLock = mask;
            }
        }
    }
    m_altMask = alt.value_or(XCB_MOD_MASK_1);
    m_superMask = super.value_or(XCB_MOD_MASK_4);
    m_numLockMask = numLock.value_or(XCB_MOD_MASK_2);
}

// Command becomes Control, while Control becomes Super. Command with Shift gives 0x04 | 0x01 =
// 0x05; bits not tested here are dropped.
uint16_t X11HotKeyBackend::xModifiers(uint32_t hotKeyModifiers) const
{
    uint16_t result = 0;
    if (hotKeyModifiers & kCommandKey)
        result |= XCB_MOD_MASK_CONTROL;
    if (hotKeyModifiers & kShiftKey)
        result |= XCB_MOD_MASK_SHIFT;
    if (hotKeyModifiers & kOptionKey)
        result |= m_altMask;
    if (hotKeyModifiers & kControlKey)
        result |= m_superMask;
    return result;
}

// A passive grab matches the modifier state exactly, so each lock state needs its own. With Num
// Lock on Mod2 the variants are 0x00, 0x02, 0x10 and 0x12.
std::vector<uint16_t> X11HotKeyBackend::lockVariants() const
{
    return {0, XCB_MOD_MASK_LOCK, m_numLockMask, uint16_t(XCB_MOD_MASK_LOCK | m_numLockMask)};
}

// Queues the requests without flushing, which is left to the caller. The variants are passed in
// because the Num Lock mask may have been read anew since the grab was made.
void X11HotKeyBackend::ungrab(const Grab& grab, const std::vector<uint16_t>& variants)
{
    for (uint16_t variant : variants)
        xcb_ungrab_key(m_connection, grab.keycode, m_root, uint16_t(grab.modifiers | variant));
}

std::optional<HotKeyBackend::RegistrationRef> X11HotKeyBackend::registerHotKey(
    uint16_t keyCode, uint32_t modifiers, HotKeyID id)
{
    if (!m_connection)
        return std::nullopt;
    const std::optional<uint8_t> keycode = KeyCodeMapping::xKeycode(keyCode);
    if (!keycode)
        return std::nullopt;
    readModifierMasks();
    const Grab grab {*keycode, xModifiers(modifiers), id};
    // The server lets a client grab its own combination again; the hot-key service does not
    // register one combination twice.
    for (const auto& [ref, existing] : m_grabs) {
        if (existing.keycode == grab.keycode && existing.modifiers == grab.modifiers)
            return std::nullopt;
    }

    std::vector<uint16_t> variants;
    for (uint16_t variant : lockVariants()) {
        if (std::find(variants.begin(), variants.end(), variant) == variants.end())
            variants.push_back(variant);
    }
    // All grabs are sent before any is checked, so the server handles them together. The 0 turns
    // owner events off: an activated grab reports its keys to the root window, which the event
    // filter relies on.
    std::vector<xcb_void_cookie_t> cookies;
    for (uint16_t variant : variants) {
        cookies.push_back(xcb_grab_key_checked(m_connection, 0, m_root, uint16_t(grab.modifiers | variant),
            grab.keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    }
    std::vector<uint16_t> granted;
    bool refused = false;
    for (size_t i = 0; i < cookies.size(); ++i) {
        XcbReply<xcb_generic_error_t> error(xcb_request_check(m_connection, cookies[i]));
        if (error) {
            qCDebug(lcHotKeys) << "grab refused, error" << error->error_code << "keycode" << grab.keycode << "modifiers"
                               << Qt::hex << (grab.modifiers | variants[i]);
            refused = true;
        } else {
            granted.push_back(variants[i]);
        }
    }
    // One refusal undoes the rest, or the hot key would work only in some lock states. Only the
    // granted variants are released.
    if (refused) {
        ungrab(grab, granted);
        xcb_flush(m_connection);
        return std::nullopt;
    }
    const RegistrationRef ref = m_nextRef++;
    m_grabs.emplace(ref, grab);
    m_grabVariants.emplace(ref, std::move(variants));
    return ref;
}

void X11HotKeyBackend::unregisterHotKey(RegistrationRef ref)
{
    const auto it = m_grabs.find(ref);
    if (it == m_grabs.end())
        return;
    if (m_connection) {
        ungrab(it->second, m_grabVariants[ref]);
        xcb_flush(m_connection);
    }
    m_grabVariants.erase(ref);
    m_grabs.erase(it);
}

// Returning true keeps the event from Qt; false lets it continue to the program's windows.
bool X11HotKeyBackend::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (!m_connection || eventType != "xcb_generic_event_t" || m_grabs.empty())
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const uint8_t type = event->response_type & kResponseTypeMask;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
        return false;
    // Press and release events have the same layout.
    const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
    // While one of this program's windows holds the keyboard (a capture overlay's grab), the
    // server does not activate the passive grabs: the combination arrives at that window
    // instead, and is a hot-key press all the same.
    const bool atRoot = key->event == m_root;
    // Lock bits are removed so that the state compares equal to the stored modifiers: 0x15
    // (Control, Shift and Num Lock on Mod2) becomes 0x05.
    const uint16_t state = key->state & kKeyboardModifierMask & ~uint16_t(XCB_MOD_MASK_LOCK | m_numLockMask);

    const Grab* pressed = nullptr;
    bool grabbedKey = false;
    // The keycode alone is noted separately because a release counts whatever modifiers are still
    // down; they may be let go before the key.
    for (const auto& [ref, grab] : m_grabs) {
        if (grab.keycode != key->detail)
            continue;
        grabbedKey = true;
        if (grab.modifiers == state)
            pressed = &grab;
    }
    if (!grabbedKey)
        return false;

    // The time is kept for the repeat test below. A release that went to one of the program's
    // windows is passed on to it.
    if (type == XCB_KEY_RELEASE) {
        m_lastReleaseTime[key->detail] = key->time;
        return atRoot;
    }
    if (!pressed)
        return false;
    // A release and press both at time 5000 are a repeat; a press at 5120 after that release is a
    // new one.
    const auto release = m_lastReleaseTime.find(key->detail);
    if (release != m_lastReleaseTime.end() && release->second == key->time) {
        qCDebug(lcHotKeys) << "auto-repeat ignored, keycode" << key->detail;
        return true;
    }
    // The id is copied first, since a handler that unregisters this hot key erases the entry
    // pressed points to.
    const HotKeyID id = pressed->id;
    dispatchPress(id);
    return true;
}
