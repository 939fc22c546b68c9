#include "platform/WindowLevel.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <QEvent>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include "platform/ActiveWindow.h"
#include "platform/CompositorFocusConfirmation.h"
#include "platform/WindowPlacementBackend.h"
#include "platform/x11/QtX11Connection.h"

namespace {

Q_LOGGING_CATEGORY(lcFocus, "com.vantorel.platform.focus", QtInfoMsg)

const char* const kLevelProperty = "vantorelWindowLevel";

struct Entry {
    QPointer<QWidget> window;
    int level;
    quint64 order;
};

std::vector<Entry>& entries()
{
    static std::vector<Entry> list;
    return list;
}

struct Configuration {
    WindowLevelFlags::Style style = WindowLevelFlags::Style::x11;
    std::shared_ptr<WindowPlacementBackend> placement;
};

Configuration& configuration()
{
    static Configuration current;
    return current;
}

quint64 nextOrder()
{
    static quint64 counter = 0;
    return ++counter;
}

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name)
{
    xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, uint16_t(strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (!reply)
        return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    free(reply);
    return atom;
}

void prune()
{
    auto& list = entries();
    list.erase(std::remove_if(list.begin(), list.end(), [](const Entry& e) { return e.window.isNull(); }), list.end());
}

Entry* find(const QWidget* window)
{
    for (Entry& e : entries()) {
        if (e.window == window)
            return &e;
    }
    return nullptr;
}

// The visible overlay that `window` lies on (its centre), else the one ordered front last.
QWidget* overlayUnder(const QWidget* window)
{
    QWidget* last = nullptr;
    quint64 lastOrder = 0;
    const QPoint centre = window->geometry().center();
    for (const Entry& e : entries()) {
        if (!e.window || e.window == window || e.level != WindowLevel::kCaptureOverlay || !e.window->isVisible())
            continue;
        if (e.window->geometry().contains(centre))
            return e.window;
        if (e.order >= lastOrder) {
            last = e.window;
            lastOrder = e.order;
        }
    }
    return last;
}

// Runs `onExposed` once, when the window is first drawn on screen.
class FirstExposure : public QObject {
public:
    FirstExposure(QWindow* window, std::function<void()> onExposed)
        : QObject(window)
        , m_onExposed(std::move(onExposed))
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
            watched->removeEventFilter(this);
            const std::function<void()> onExposed = std::move(m_onExposed);
            deleteLater();
            if (onExposed)
                onExposed();
        }
        return false;
    }

private:
    std::function<void()> m_onExposed;
};

QPointer<QWidget>& keyOverlay()
{
    static QPointer<QWidget> overlay;
    return overlay;
}

// A native Wayland client: the overlay goes full screen on the output its frame covers (the
// compositor ignores positions); a panel above it becomes its popup, placed relative to it.
void showAsWaylandClient(QWidget* window, int level)
{
    if (level == WindowLevel::kCaptureOverlay) {
        QScreen* screen = QGuiApplication::screenAt(window->geometry().center());
        window->winId();
        QWindow* handle = window->windowHandle();
        if (screen && handle)
            handle->setScreen(screen);
        // The overlay ordered front last is the one that keeps the keyboard.
        keyOverlay() = window;
        if (screen && handle && configuration().placement && !window->isVisible()) {
            // Sway 1.7 draws a full-screen window on an output without focus only once the
            // pointer enters that output: once the overlay is on screen its output gets the
            // focus for a moment, and the key overlay's output takes it back.
            const QPointer<QWidget> overlay(window);
            new FirstExposure(handle, [overlay, name = screen->name()] {
                const auto& placement = configuration().placement;
                if (!overlay || !placement)
                    return;
                placement->focusOutput(name);
                const QPointer<QWidget> key = keyOverlay();
                if (key && key != overlay && key->isVisible() && key->screen() && key->screen()->name() != name)
                    placement->focusOutput(key->screen()->name());
            });
        }
        window->showFullScreen();
        return;
    }
    if (level > WindowLevel::kCaptureOverlay && !window->isVisible()) {
        if (QWidget* overlay = overlayUnder(window)) {
            window->winId();
            overlay->winId();
            if (window->windowHandle() && overlay->windowHandle())
                window->windowHandle()->setTransientParent(overlay->windowHandle());
        }
    }
    if (!window->isVisible())
        window->show();
}

// The X focus and the compositor's active window while `window` is shown.
std::optional<CompositorFocusConfirmation::Focus> readFocus(const QPointer<QWidget>& window)
{
    xcb_connection_t* connection = QtX11Connection::current();
    if (!connection || !window || !window->isVisible())
        return std::nullopt;
    CompositorFocusConfirmation::Focus focus;
    if (xcb_get_input_focus_reply_t* reply = xcb_get_input_focus_reply(
            connection, xcb_get_input_focus(connection), nullptr)) {
        focus.inputFocus = reply->focus;
        free(reply);
    }
    if (const std::optional<ActiveWindow::Window> active = ActiveWindow::current())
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

// One window at a time is made key: a later one ends the confirmation of the one before.
void confirmCompositorFocus(QWidget* window)
{
    static QPointer<CompositorFocusConfirmation> running;
    if (running) {
        running->stop();
        running->deleteLater();
    }
    const xcb_window_t id = xcb_window_t(window->winId());
    const QPointer<QWidget> guard(window);
    auto* confirmation = new CompositorFocusConfirmation(
        id, [guard] { return readFocus(guard); }, [id] { refocus(id); }, window);
    running = confirmation;
    QObject::connect(confirmation, &CompositorFocusConfirmation::finished, confirmation,
        [confirmation, title = window->windowTitle()](CompositorFocusConfirmation::Outcome outcome) {
            using Outcome = CompositorFocusConfirmation::Outcome;
            if (outcome == Outcome::gaveUp)
                qCWarning(lcFocus,
                    "The compositor did not give \"%s\" the keyboard; the focus was given again %d times",
                    qPrintable(title), confirmation->refocusCount());
            else if (outcome == Outcome::confirmed && confirmation->refocusCount() > 0)
                qCInfo(lcFocus, "The compositor gave \"%s\" the keyboard once the focus was given again (%d times)",
                    qPrintable(title), confirmation->refocusCount());
            confirmation->deleteLater();
        });
    confirmation->start();
}

}  // namespace

namespace WindowLevel {

void configure(WindowLevelFlags::Style style, std::shared_ptr<WindowPlacementBackend> placement)
{
    configuration() = {style, std::move(placement)};
}

WindowLevelFlags::Style style()
{
    return configuration().style;
}

void apply(QWidget* window, int newLevel)
{
    if (!window)
        return;
    const Qt::WindowFlags flags = WindowLevelFlags::flags(window->windowFlags(), newLevel, configuration().style);
    if (const auto& placement = configuration().placement) {
        if (newLevel >= kFloating && newLevel < kCaptureOverlay)
            placement->keepPlaced(window);
        else
            placement->release(window);
    }
    const bool wasVisible = window->isVisible();
    if (flags != window->windowFlags()) {
        window->setWindowFlags(flags);
        if (wasVisible)
            window->show();
    }
    window->setProperty(kLevelProperty, newLevel);
    prune();
    if (Entry* e = find(window))
        e->level = newLevel;
    else
        entries().push_back({window, newLevel, nextOrder()});
}

int level(const QWidget* window)
{
    if (!window)
        return kNormal;
    const QVariant value = window->property(kLevelProperty);
    return value.isValid() ? value.toInt() : kNormal;
}

void orderFront(QWidget* window)
{
    if (!window)
        return;
    prune();
    if (Entry* e = find(window))
        e->order = nextOrder();
    if (configuration().style == WindowLevelFlags::Style::wayland)
        showAsWaylandClient(window, level(window));
    else if (!window->isVisible())
        window->show();
    window->raise();
    restack();
}

void restack()
{
    prune();
    std::vector<Entry> visible;
    for (const Entry& e : entries()) {
        if (e.window && e.window->isVisible() && e.level > kFloating)
            visible.push_back(e);
    }
    std::stable_sort(visible.begin(), visible.end(), [](const Entry& a, const Entry& b) {
        if (a.level != b.level)
            return a.level < b.level;
        return a.order < b.order;
    });
    for (const Entry& e : visible)
        e.window->raise();
}

void setNonActivating(QWidget* window, bool nonActivating)
{
    if (!window)
        return;
    window->setAttribute(Qt::WA_ShowWithoutActivating, nonActivating);
    window->setWindowFlag(Qt::WindowDoesNotAcceptFocus, nonActivating);
    // Qt shows tooltips only in the active window, and a window that never takes the focus
    // never becomes active: its buttons' tooltips would never show.
    window->setAttribute(Qt::WA_AlwaysShowToolTips, nonActivating);
}

void setOnAllDesktops(QWidget* window)
{
    xcb_connection_t* connection = QtX11Connection::current();
    if (!window || !connection)
        return;
    const xcb_window_t id = xcb_window_t(window->winId());
    const xcb_atom_t desktop = internAtom(connection, "_NET_WM_DESKTOP");
    if (desktop == XCB_ATOM_NONE)
        return;
    const uint32_t all = 0xFFFFFFFF;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, desktop, XCB_ATOM_CARDINAL, 32, 1, &all);
    xcb_flush(connection);
}

void setSticky(QWidget* window)
{
    xcb_connection_t* connection = QtX11Connection::current();
    if (!window || !connection || !window->isVisible() || !window->testAttribute(Qt::WA_WState_Created))
        return;
    const xcb_window_t id = xcb_window_t(window->winId());
    const xcb_atom_t state = internAtom(connection, "_NET_WM_STATE");
    const xcb_atom_t sticky = internAtom(connection, "_NET_WM_STATE_STICKY");
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, id), nullptr);
    if (!tree)
        return;
    const xcb_window_t root = tree->root;
    free(tree);
    if (state == XCB_ATOM_NONE || sticky == XCB_ATOM_NONE)
        return;
    constexpr uint32_t kStateAdd = 1;
    constexpr uint32_t kSourceApplication = 1;
    xcb_client_message_event_t message {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = id;
    message.type = state;
    message.data.data32[0] = kStateAdd;
    message.data.data32[1] = sticky;
    message.data.data32[2] = 0;
    message.data.data32[3] = kSourceApplication;
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
        reinterpret_cast<const char*>(&message));
    xcb_flush(connection);
}

void makeKey(QWidget* window)
{
    if (!window)
        return;
    window->activateWindow();
    xcb_connection_t* connection = QtX11Connection::current();
    if (connection && window->testAttribute(Qt::WA_WState_Created)
        && window->windowFlags().testFlag(Qt::X11BypassWindowManagerHint)) {
        xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT, xcb_window_t(window->winId()), XCB_CURRENT_TIME);
        xcb_flush(connection);
        if (configuration().style == WindowLevelFlags::Style::gnome)
            confirmCompositorFocus(window);
    }
}

}  // namespace WindowLevel
