/*
 * Follows the kept windows through an event filter and turns their geometry into sway commands. A
 * Show starts a search: one tree read records the containers already there, and repeated reads
 * then look for a new one. Once it is found, place() sends the wanted geometry, and later moves
 * and resizes queue further placements. m_kept holds the state per window and m_claimed the
 * containers already given to one; both are updated when a window is hidden, released or
 * destroyed. Replies and timers run later, so they look the window up again before touching its
 * state.
 */
#include "platform/wayland/sway/SwayWindowPlacement.h"

#include <algorithm>

#include <QEvent>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include "platform/wayland/sway/SwayCommands.h"
#include "platform/wayland/sway/SwayIpcClient.h"

Q_LOGGING_CATEGORY(lcSwayPlacement, "com.vantorel.platform.sway", QtInfoMsg)

SwayWindowPlacement::SwayWindowPlacement(const QString& socketPath, qint64 pid, QObject* parent)
    : SwayWindowPlacement(socketPath, pid, FindPatience {}, parent)
{ }

SwayWindowPlacement::SwayWindowPlacement(const QString& socketPath, qint64 pid, FindPatience patience, QObject* parent)
    : QObject(parent)
    , m_client(new SwayIpcClient(socketPath, this))
    , m_pid(pid)
    , m_patience(patience)
{ }

SwayWindowPlacement::~SwayWindowPlacement() = default;

void SwayWindowPlacement::keepPlaced(QWidget* window)
{
    if (!window || m_kept.contains(window))
        return;
    m_kept.insert(window, Kept {.wanted = window->geometry()});
    window->installEventFilter(this);
    // By the time destroyed is emitted the widget part is gone, so the pointer serves only as a
    // key here and is not dereferenced.
    connect(window, &QObject::destroyed, this, [this, window] {
        if (const auto kept = m_kept.find(window); kept != m_kept.end()) {
            if (kept->container)
                m_claimed.remove(*kept->container);
            m_kept.erase(kept);
        }
    });
    // A visible window has had its Show event already, so the search has to start here.
    if (window->isVisible())
        startFinding(window);
}

void SwayWindowPlacement::release(QWidget* window)
{
    const auto kept = m_kept.find(window);
    if (kept == m_kept.end())
        return;
    if (kept->container)
        m_claimed.remove(*kept->container);
    m_kept.erase(kept);
    window->removeEventFilter(this);
}

// Works without any kept window. No callback is passed, so sway's answer is not looked at.
void SwayWindowPlacement::focusOutput(const QString& screenName)
{
    if (!screenName.isEmpty())
        m_client->send(SwayIpcMessage::runCommand, SwayCommands::focusOutput(screenName).toUtf8());
}

bool SwayWindowPlacement::eventFilter(QObject* watched, QEvent* event)
{
    auto* window = qobject_cast<QWidget*>(watched);
    const auto kept = window ? m_kept.find(window) : m_kept.end();
    if (kept == m_kept.end())
        return false;
    switch (event->type()) {
    case QEvent::Show:
        // Shown, the window still has the geometry the program gave it.
        kept->wanted = window->geometry();
        // A search still running from an earlier Show goes on; a second one would compete with it
        // for the same container.
        if (!kept->container && !kept->finding)
            startFinding(window);
        break;
    case QEvent::Hide:
        // The claim goes together with the container; left behind, it would keep that id excluded
        // from later searches.
        if (kept->container)
            m_claimed.remove(*kept->container);
        kept->container.reset();
        break;
    case QEvent::Move: {
        const QPoint position = static_cast<QMoveEvent*>(event)->pos();
        // Also ends the chain after queuePositionRestore(): its move() arrives here with the
        // wanted position and causes nothing further.
        if (position == kept->wanted.topLeft())
            break;
        if (isOutputOrigin(position)) {
            // Qt puts a Wayland window at the origin of each output its surface enters, since
            // the compositor tells no positions: the program's own position is put back, so
            // that what it maps to and from global coordinates stays true.
            if (kept->container)
                queuePositionRestore(window);
            break;
        }
        kept->wanted.moveTopLeft(position);
        // Before the container is known the move is only remembered in `wanted`, which place()
        // sends once the search succeeds.
        if (kept->container)
            queuePlacement(window);
        break;
    }
    case QEvent::Resize:
        // Until the window floats, its size is sway's tiling, not the program's.
        if (kept->container && !kept->finding) {
            kept->wanted.setSize(static_cast<QResizeEvent*>(event)->size());
            queuePlacement(window);
        }
        break;
    default:
        break;
    }
    // The filter only watches: the window still receives each event.
    return false;
}

// The window's container is the one that appears after it is shown: the tree read now names
// every container of ours that is not it (sway maps the window only after its first frame).
void SwayWindowPlacement::startFinding(QWidget* window)
{
    // Set before the request goes out, so that a Show arriving before the reply does not start a
    // second search.
    m_kept[window].finding = true;
    // The reply comes later, when this object or the window may be gone; the guarded pointers are
    // then null.
    const QPointer<SwayWindowPlacement> self(this);
    const QPointer<QWidget> target(window);
    m_client->send(SwayIpcMessage::getTree, {}, [self, target](std::optional<QByteArray> tree) {
        if (!self || !target || !self->m_kept.contains(target))
            return;
        if (!tree) {
            self->m_kept[target].finding = false;
            return;
        }
        // The deadline starts with the arrival of this first tree, not with the Show event.
        self->findContainer(target, SwayCommands::windowsOf(*tree, self->m_pid), QDeadlineTimer(self->m_patience.bound),
            self->m_patience.firstRetry);
    });
}

void SwayWindowPlacement::findContainer(
    QWidget* window, QSet<qint64> before, QDeadlineTimer deadline, std::chrono::milliseconds retry)
{
    m_kept[window].finding = true;
    const QPointer<SwayWindowPlacement> self(this);
    const QPointer<QWidget> target(window);
    m_client->send(
        SwayIpcMessage::getTree, {}, [self, target, before, deadline, retry](std::optional<QByteArray> tree) {
            if (!self || !target || !self->m_kept.contains(target))
                return;
            Kept& kept = self->m_kept[target];
            // Hidden during the search: clearing the flag lets the next Show begin again with a
            // fresh list of existing containers.
            if (!target->isVisible()) {
                kept.finding = false;
                return;
            }
            // Leaving out the claimed containers as well keeps two windows shown at about the same
            // time from both taking the same new one.
            const std::optional<qint64> container = tree
                ? SwayCommands::newestWindowOf(*tree, self->m_pid, self->m_claimed | before)
                : std::nullopt;
            if (!container) {
                // Not mapped yet (its first frame is still on the way), or no sway to ask.
                if (!tree) {
                    kept.finding = false;
                } else if (deadline.hasExpired()) {
                    kept.finding = false;
                    qCWarning(lcSwayPlacement,
                        "sway did not map the window \"%s\" within %lld ms; it stays where sway put it",
                        qPrintable(target->windowTitle()), static_cast<long long>(self->m_patience.bound.count()));
                } else {
                    // With the default patience the waits are 50, 100, 200 and 400 ms, then 500 ms
                    // each. `finding` stays true between the reads.
                    const std::chrono::milliseconds next = std::min(retry * 2, self->m_patience.longestRetry);
                    QTimer::singleShot(retry, self, [self, target, before, deadline, next] {
                        if (self && target && self->m_kept.contains(target))
                            self->findContainer(target, before, deadline, next);
                    });
                }
                return;
            }
            kept.finding = false;
            kept.container = container;
            // Container and claim are set before place(), which does nothing for a window without
            // a container.
            self->m_claimed.insert(*container);
            self->place(target);
        });
}

void SwayWindowPlacement::queuePlacement(QWidget* window)
{
    Kept& kept = m_kept[window];
    if (kept.placementQueued)
        return;
    kept.placementQueued = true;
    // A drag moves the window many times an event-loop turn; sway hears the last place.
    const QPointer<QWidget> target(window);
    QTimer::singleShot(0, this, [this, target] {
        if (!target || !m_kept.contains(target))
            return;
        // Cleared before placing, so a later change queues a new turn. place() reads `wanted` only
        // now and so sends the latest geometry.
        m_kept[target].placementQueued = false;
        place(target);
    });
}

// An exact match with a screen's top left corner: with screens at (0, 0) and (1920, 0), (1920, 0)
// counts and (1920, 30) does not.
bool SwayWindowPlacement::isOutputOrigin(const QPoint& position)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    return std::any_of(screens.begin(), screens.end(),
        [&](const QScreen* screen) { return screen->geometry().topLeft() == position; });
}

void SwayWindowPlacement::queuePositionRestore(QWidget* window)
{
    const QPointer<QWidget> target(window);
    // Waits for the next event-loop turn so that the window is not moved from inside its own move
    // event. If several restores are queued, the first puts the position back and the others find
    // nothing to do.
    QTimer::singleShot(0, this, [this, target] {
        if (target && m_kept.contains(target) && target->pos() != m_kept[target].wanted.topLeft())
            target->move(m_kept[target].wanted.topLeft());
    });
}

void SwayWindowPlacement::place(QWidget* window)
{
    const Kept& kept = m_kept[window];
    // A window hidden after its placement was queued has no container any more.
    if (!kept.container)
        return;
    const QString command = SwayCommands::placeFloating(*kept.container, kept.wanted);
    qCDebug(lcSwayPlacement, "%s", qPrintable(command));
    m_client->send(SwayIpcMessage::runCommand, command.toUtf8(), [command](std::optional<QByteArray> reply) {
        // No reply at all means the connection was lost, which is not reported as a refusal.
        if (reply && !SwayCommands::commandsSucceeded(*reply))
            qCWarning(lcSwayPlacement, "sway refused \"%s\": %s", qPrintable(command), reply->constData());
    });
}
