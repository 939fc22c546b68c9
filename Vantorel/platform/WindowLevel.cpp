#include "platform/WindowLevel.h"

#include <algorithm>
#include <vector>

#include <QGuiApplication>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include "platform/x11/QtX11Connection.h"

namespace {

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

}  // namespace

namespace WindowLevel {

void apply(QWidget* window, int newLevel)
{
    if (!window)
        return;
    Qt::WindowFlags flags = window->windowFlags();
    flags &= ~(Qt::X11BypassWindowManagerHint | Qt::Tool | Qt::WindowStaysOnTopHint);
    flags |= Qt::FramelessWindowHint;
    if (newLevel >= kCaptureOverlay)
        flags |= Qt::X11BypassWindowManagerHint | Qt::WindowStaysOnTopHint | Qt::Tool;
    else if (newLevel >= kFloating)
        flags |= Qt::Tool | Qt::WindowStaysOnTopHint;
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
    if (!window->isVisible())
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
    }
}

}  // namespace WindowLevel
