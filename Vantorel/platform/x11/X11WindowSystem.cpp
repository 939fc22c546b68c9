#include "platform/x11/X11WindowSystem.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include <QByteArray>
#include <QLoggingCategory>
#include <QPointer>
#include <QWidget>

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include "platform/CompositorFocusConfirmation.h"
#include "platform/KeyCodeMapping.h"
#include "platform/x11/QtX11Connection.h"

namespace {

Q_LOGGING_CATEGORY(lcFocus, "com.vantorel.platform.focus", QtInfoMsg)

xcb_window_t rootWindow(xcb_connection_t* connection)
{
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    return screens.rem > 0 ? screens.data->root : xcb_window_t(XCB_WINDOW_NONE);
}

// `onlyIfExists`: none for an atom nobody made yet, rather than making it.
xcb_atom_t internAtom(xcb_connection_t* connection, const char* name, bool onlyIfExists)
{
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(
        connection, onlyIfExists ? 1 : 0, uint16_t(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (!reply)
        return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

// The first 32-bit value of a CARDINAL or WINDOW property.
std::optional<std::uint32_t> cardinalProperty(
    xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property, xcb_atom_t type)
{
    if (property == XCB_ATOM_NONE)
        return std::nullopt;
    const xcb_get_property_cookie_t cookie = xcb_get_property(connection, 0, window, property, type, 0, 1);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
    if (!reply)
        return std::nullopt;
    std::optional<std::uint32_t> value;
    if (reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
        value = *static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    std::free(reply);
    return value;
}

// A round trip on Qt's connection: a request sent now follows everything sent before it, so
// once its reply is here the server has read all of that.
void awaitServer(xcb_connection_t* connection)
{
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

// ---- The compositor's focus (GNOME) ----------------------------------------------------------

// The X focus and the compositor's active window while `window` is shown.
std::optional<CompositorFocusConfirmation::Focus> readFocus(X11WindowSystem& system, const QPointer<QWidget>& window)
{
    xcb_connection_t* connection = QtX11Connection::current();
    if (!connection || !window || !window->isVisible())
        return std::nullopt;
    CompositorFocusConfirmation::Focus focus;
    if (xcb_get_input_focus_reply_t* reply = xcb_get_input_focus_reply(
            connection, xcb_get_input_focus(connection), nullptr)) {
        focus.inputFocus = reply->focus;
        std::free(reply);
    }
    if (const std::optional<ActiveWindow::Window> active = system.activeWindow())
        focus.activeWindow = active->id;
    return focus;
}

// Moves the X focus away and back in one go, so that the compositor hears the window take it.
void refocus(xcb_window_t id)
{
    xcb_connection_t* connection = QtX11Connection::current();
    if (!connection)
        return;
    xcb_set_input_focus(connection, XCB_INPUT_FOCUS_POINTER_ROOT, XCB_INPUT_FOCUS_POINTER_ROOT, XCB_CURRENT_TIME);
    xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT, id, XCB_CURRENT_TIME);
    xcb_flush(connection);
}

// Starts a confirmation for `window` in place of the one `running` holds (one window at a time);
// `report` tells how it ended before it goes.
void startConfirmation(QPointer<CompositorFocusConfirmation>& running, QWidget* window,
    std::function<std::optional<CompositorFocusConfirmation::Focus>()> read, std::function<void()> refocus,
    std::function<void(CompositorFocusConfirmation::Outcome, int refocusCount, const QString& title)> report)
{
    if (running) {
        running->stop();
        running->deleteLater();
    }
    auto* confirmation = new CompositorFocusConfirmation(
        std::uint32_t(window->winId()), std::move(read), std::move(refocus), window);
    running = confirmation;
    QObject::connect(confirmation, &CompositorFocusConfirmation::finished, confirmation,
        [confirmation, report = std::move(report), title = window->windowTitle()](
            CompositorFocusConfirmation::Outcome outcome) {
            report(outcome, confirmation->refocusCount(), title);
            confirmation->deleteLater();
        });
    confirmation->start();
}

// One window at a time is made key: a later one ends the confirmation of the one before.
void confirmCompositorFocus(X11WindowSystem& system, QWidget* window)
{
    static QPointer<CompositorFocusConfirmation> running;
    const xcb_window_t id = xcb_window_t(window->winId());
    const QPointer<QWidget> guard(window);
    startConfirmation(
        running, window, [&system, guard] { return readFocus(system, guard); }, [id] { refocus(id); },
        [](CompositorFocusConfirmation::Outcome outcome, int refocusCount, const QString& title) {
            using Outcome = CompositorFocusConfirmation::Outcome;
            if (outcome == Outcome::gaveUp)
                qCWarning(lcFocus,
                    "The compositor did not give \"%s\" the keyboard; the focus was given again %d times",
                    qPrintable(title), refocusCount);
            else if (outcome == Outcome::confirmed && refocusCount > 0)
                qCInfo(lcFocus, "The compositor gave \"%s\" the keyboard once the focus was given again (%d times)",
                    qPrintable(title), refocusCount);
        });
}

// Asks the window manager to add one or two _NET_WM_STATE atoms to a shown window (Qt rewrites
// the property when it maps a window, so this is sent once the window is shown; nothing for a
// hidden window).
void addWindowStates(QWidget* window, const char* first, const char* second)
{
    xcb_connection_t* connection = QtX11Connection::current();
    if (!window || !connection || !window->isVisible() || !window->testAttribute(Qt::WA_WState_Created))
        return;
    const xcb_window_t id = xcb_window_t(window->winId());
    const xcb_atom_t state = internAtom(connection, "_NET_WM_STATE", false);
    const xcb_atom_t firstAtom = internAtom(connection, first, false);
    const xcb_atom_t secondAtom = second ? internAtom(connection, second, false) : xcb_atom_t(XCB_ATOM_NONE);
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, id), nullptr);
    if (!tree)
        return;
    const xcb_window_t root = tree->root;
    std::free(tree);
    if (state == XCB_ATOM_NONE || firstAtom == XCB_ATOM_NONE)
        return;
    constexpr uint32_t kStateAdd = 1;
    constexpr uint32_t kSourceApplication = 1;
    xcb_client_message_event_t message {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = id;
    message.type = state;
    message.data.data32[0] = kStateAdd;
    message.data.data32[1] = firstAtom;
    message.data.data32[2] = secondAtom;
    message.data.data32[3] = kSourceApplication;
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
        reinterpret_cast<const char*>(&message));
    xcb_flush(connection);
}

// ---- Activation of managed windows (KWin) ----------------------------------------------------

// KWin ignores a request to activate a window it has not managed yet (it maps a window a moment
// after the program shows it, seconds on a busy machine): the request goes again until KWin names
// the window active, the window is hidden, or another window is being activated.
void confirmActivation(X11WindowSystem& system, QWidget* window)
{
    static QPointer<CompositorFocusConfirmation> running;
    const xcb_window_t id = xcb_window_t(window->winId());
    const QPointer<QWidget> guard(window);
    // The window stands in for the X focus: it is the program's to activate while it is shown.
    auto read = [&system, guard, id]() -> std::optional<CompositorFocusConfirmation::Focus> {
        if (!guard || !guard->isVisible())
            return std::nullopt;
        CompositorFocusConfirmation::Focus focus;
        focus.inputFocus = id;
        if (const std::optional<ActiveWindow::Window> active = system.activeWindow())
            focus.activeWindow = active->id;
        return focus;
    };
    startConfirmation(
        running, window, std::move(read), [&system, id] { system.activateWindow(id); },
        [](CompositorFocusConfirmation::Outcome outcome, int refocusCount, const QString& title) {
            if (outcome == CompositorFocusConfirmation::Outcome::gaveUp)
                qCWarning(lcFocus, "The window manager did not activate \"%s\"; it was asked %d times",
                    qPrintable(title), refocusCount + 1);
        });
}

// ---- Keyboard layouts ------------------------------------------------------------------------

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

// ---- The compositing manager -----------------------------------------------------------------

bool compositingManagerRuns(xcb_connection_t* connection)
{
    char* host = nullptr;
    int display = 0;
    int screen = 0;
    if (xcb_parse_display(nullptr, &host, &display, &screen) == 0)
        screen = 0;
    std::free(host);
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screen);
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, uint16_t(name.size()), name.constData()), nullptr);
    if (!atom)
        return false;
    const xcb_atom_t selection = atom->atom;
    std::free(atom);
    if (selection == XCB_ATOM_NONE)
        return false;
    xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(
        connection, xcb_get_selection_owner(connection, selection), nullptr);
    if (!owner)
        return false;
    const bool owned = owner->owner != XCB_WINDOW_NONE;
    std::free(owner);
    return owned;
}

}  // namespace

X11WindowSystem::X11WindowSystem(DesktopSession session)
    : m_session(session)
{ }

X11WindowSystem::Capabilities X11WindowSystem::capabilities() const
{
    Capabilities capabilities;
    capabilities.windowStyle = WindowLevelFlags::styleFor(m_session, QStringLiteral("xcb"));
    capabilities.keyboardGrab = true;
    capabilities.exclusiveClipboardOwnership = true;
    capabilities.foreignTransientParents = true;
    // Under Xwayland the compositor places and maps the overlays; only a plain X server is
    // known to show a kept one again as a new one.
    capabilities.keepsOverlayWindows = m_session == DesktopSession::x11;
    capabilities.backingStoreIsProcessMemory = true;
    capabilities.backingStoreSharedWithServer = true;
    capabilities.managedOverlays = WindowLevelFlags::managesOverlays(capabilities.windowStyle);
    // KWin carries XWayland's clipboard to Wayland programs only from the window it focuses.
    capabilities.clipboardNeedsActiveWindow = m_session == DesktopSession::kde;
    return capabilities;
}

std::optional<ActiveWindow::Window> X11WindowSystem::activeWindow()
{
    xcb_connection_t* connection = QtX11Connection::current();
    if (!connection)
        return std::nullopt;
    const xcb_window_t root = rootWindow(connection);
    if (root == XCB_WINDOW_NONE)
        return std::nullopt;
    const std::optional<std::uint32_t> active = cardinalProperty(
        connection, root, internAtom(connection, "_NET_ACTIVE_WINDOW", true), XCB_ATOM_WINDOW);
    if (!active || *active == XCB_WINDOW_NONE)
        return std::nullopt;
    ActiveWindow::Window window;
    window.id = *active;
    if (const std::optional<std::uint32_t> pid = cardinalProperty(
            connection, *active, internAtom(connection, "_NET_WM_PID", true), XCB_ATOM_CARDINAL))
        window.processID = std::int64_t(*pid);
    return window;
}

void X11WindowSystem::activateWindow(std::uint32_t id)
{
    xcb_connection_t* connection = QtX11Connection::current();
    if (!connection || id == XCB_WINDOW_NONE)
        return;
    const xcb_window_t root = rootWindow(connection);
    const xcb_atom_t activeWindow = internAtom(connection, "_NET_ACTIVE_WINDOW", true);
    if (root == XCB_WINDOW_NONE || activeWindow == XCB_ATOM_NONE)
        return;
    xcb_client_message_event_t message;
    std::memset(&message, 0, sizeof message);
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = id;
    message.type = activeWindow;
    message.data.data32[0] = 2;  // source: a pager, acting for the user
    message.data.data32[1] = XCB_CURRENT_TIME;
    message.data.data32[2] = XCB_WINDOW_NONE;
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
        reinterpret_cast<const char*>(&message));
    xcb_flush(connection);
}

void X11WindowSystem::setOnAllDesktops(QWidget* window)
{
    xcb_connection_t* connection = QtX11Connection::current();
    if (!window || !connection)
        return;
    const xcb_window_t id = xcb_window_t(window->winId());
    const xcb_atom_t desktop = internAtom(connection, "_NET_WM_DESKTOP", false);
    if (desktop == XCB_ATOM_NONE)
        return;
    const uint32_t all = 0xFFFFFFFF;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, desktop, XCB_ATOM_CARDINAL, 32, 1, &all);
    xcb_flush(connection);
}

void X11WindowSystem::setSticky(QWidget* window)
{
    addWindowStates(window, "_NET_WM_STATE_STICKY", nullptr);
}

void X11WindowSystem::keepOffTaskbar(QWidget* window)
{
    addWindowStates(window, "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER");
}

void X11WindowSystem::activateManagedWindow(QWidget* window)
{
    if (!QtX11Connection::current() || !window || !window->testAttribute(Qt::WA_WState_Created))
        return;
    const xcb_window_t id = xcb_window_t(window->winId());
    activateWindow(id);
    confirmActivation(*this, window);
}

void X11WindowSystem::focusUnmanagedWindow(QWidget* window)
{
    xcb_connection_t* connection = QtX11Connection::current();
    if (!window || !connection || !window->testAttribute(Qt::WA_WState_Created))
        return;
    xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT, xcb_window_t(window->winId()), XCB_CURRENT_TIME);
    xcb_flush(connection);
    // Mutter hands XWayland the keyboard only once it has heard the window take the focus.
    if (capabilities().windowStyle == WindowLevelFlags::Style::gnome)
        confirmCompositorFocus(*this, window);
}

QStringList X11WindowSystem::keyTexts(std::uint16_t keyCode)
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

bool X11WindowSystem::compositorActive()
{
    xcb_connection_t* connection = QtX11Connection::current();
    return connection && compositingManagerRuns(connection);
}

std::function<void()> X11WindowSystem::serverRoundTrip()
{
    xcb_connection_t* connection = QtX11Connection::current();
    if (!connection)
        return {};
    return [connection] { awaitServer(connection); };
}
