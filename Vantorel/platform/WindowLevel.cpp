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

#include "platform/WindowPlacementBackend.h"
#include "platform/WindowSystemBackend.h"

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

struct Configuration {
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

WindowLevelFlags::Style style()
{
    return WindowSystemBackend::current().capabilities().windowStyle;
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

bool isManagedOverlay(const QWidget* window, int level)
{
    return level == WindowLevel::kCaptureOverlay && WindowSystemBackend::current().capabilities().managedOverlays
        && !window->windowFlags().testFlag(Qt::X11BypassWindowManagerHint);
}

// A managed overlay: full screen on the output its frame covers, which the window manager keeps
// above and off the task bar.
void showAsManagedOverlay(QWidget* window)
{
    if (window->isVisible())
        return;
    window->winId();
    if (QScreen* screen = QGuiApplication::screenAt(window->geometry().center()); screen && window->windowHandle())
        window->windowHandle()->setScreen(screen);
    window->showFullScreen();
    WindowSystemBackend::current().keepOffTaskbar(window);
}

}  // namespace

namespace WindowLevel {

void configure(std::shared_ptr<WindowPlacementBackend> placement)
{
    configuration() = {std::move(placement)};
}

void apply(QWidget* window, int newLevel)
{
    if (!window)
        return;
    const Qt::WindowFlags flags = WindowLevelFlags::flags(window->windowFlags(), newLevel, style());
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
    if (style() == WindowLevelFlags::Style::wayland)
        showAsWaylandClient(window, level(window));
    else if (isManagedOverlay(window, level(window)))
        showAsManagedOverlay(window);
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
    if (window)
        WindowSystemBackend::current().setOnAllDesktops(window);
}

void setSticky(QWidget* window)
{
    if (window)
        WindowSystemBackend::current().setSticky(window);
}

void makeKey(QWidget* window)
{
    if (!window)
        return;
    window->activateWindow();
    // No window manager hands an override-redirect window the keyboard; a managed overlay is
    // activated as the user would, which the window manager grants where it refuses a program.
    if (window->testAttribute(Qt::WA_WState_Created) && window->windowFlags().testFlag(Qt::X11BypassWindowManagerHint))
        WindowSystemBackend::current().focusUnmanagedWindow(window);
    else if (isManagedOverlay(window, level(window)))
        WindowSystemBackend::current().activateManagedWindow(window);
}

}  // namespace WindowLevel
