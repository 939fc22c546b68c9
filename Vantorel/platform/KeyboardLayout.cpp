#include "platform/KeyboardLayout.h"

#include <memory>
#include <mutex>

#include <QCoreApplication>
#include <QGuiApplication>

#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include "platform/KeyCodeMapping.h"
#include "platform/x11/QtX11Connection.h"

namespace KeyboardLayout {
namespace {

constexpr uint16_t kAKeyCode = 0;

struct ContextDeleter {
    void operator()(xkb_context* context) const { xkb_context_unref(context); }
};
struct KeymapDeleter {
    void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
};
struct StateDeleter {
    void operator()(xkb_state* state) const { xkb_state_unref(state); }
};

// The character at level one (no modifiers) of the key in `layout`; empty when there is none.
QString levelOneText(xkb_keymap* keymap, xkb_keycode_t keycode, xkb_layout_index_t layout)
{
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap, keycode);
    if (layouts == 0)
        return {};
    // A key with fewer groups than the keymap wraps, as the server does.
    const xkb_layout_index_t keyLayout = layout % layouts;
    const xkb_keysym_t* symbols = nullptr;
    const int count = xkb_keymap_key_get_syms_by_level(keymap, keycode, keyLayout, 0, &symbols);
    if (count != 1)
        return {};
    const uint32_t codePoint = xkb_keysym_to_utf32(symbols[0]);
    if (codePoint < 0x20 || codePoint == 0x7f)
        return {};
    const char32_t text[] = {char32_t(codePoint)};
    return QString::fromUcs4(text, 1);
}

bool typesLatinLetter(xkb_keymap* keymap, xkb_layout_index_t layout)
{
    const std::optional<uint8_t> aKey = KeyCodeMapping::xKeycode(kAKeyCode);
    if (!aKey)
        return false;
    const QString text = levelOneText(keymap, *aKey, layout);
    return text.size() == 1 && text.at(0) >= QLatin1Char('a') && text.at(0) <= QLatin1Char('z');
}

}  // namespace

QStringList keyTexts(uint16_t keyCode)
{
    xcb_connection_t* connection = QtX11Connection::current();
    const std::optional<uint8_t> keycode = KeyCodeMapping::xKeycode(keyCode);
    if (!connection || !keycode)
        return {};
    static std::once_flag setup;
    static bool extensionReady = false;
    std::call_once(setup, [&] {
        extensionReady = xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION,
                             XKB_X11_MIN_MINOR_XKB_VERSION, XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr,
                             nullptr, nullptr)
            == 1;
    });
    if (!extensionReady)
        return {};
    const int32_t device = xkb_x11_get_core_keyboard_device_id(connection);
    if (device < 0)
        return {};
    std::unique_ptr<xkb_context, ContextDeleter> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    if (!context)
        return {};
    std::unique_ptr<xkb_keymap, KeymapDeleter> keymap(
        xkb_x11_keymap_new_from_device(context.get(), connection, device, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap)
        return {};
    std::unique_ptr<xkb_state, StateDeleter> state(xkb_x11_state_new_from_device(keymap.get(), connection, device));
    if (!state)
        return {};

    const xkb_layout_index_t current = xkb_state_serialize_layout(state.get(), XKB_STATE_LAYOUT_EFFECTIVE);
    QStringList texts {levelOneText(keymap.get(), *keycode, current)};
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts(keymap.get());
    for (xkb_layout_index_t layout = 0; layout < layouts; ++layout) {
        if (typesLatinLetter(keymap.get(), layout)) {
            texts.append(levelOneText(keymap.get(), *keycode, layout));
            break;
        }
    }
    return texts;
}

}  // namespace KeyboardLayout
