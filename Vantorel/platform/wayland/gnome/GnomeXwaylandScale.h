#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QPoint>
#include <QString>

// Mutter lays XWayland out in device pixels (its "physical" layout mode, GNOME's default) and
// shows X clients unscaled: on a monitor at scale 2 an X client drawing one pixel per point
// shows its interface at half the size native programs have there. The program then gives
// each X monitor the scale of the monitor it shows (QT_SCREEN_SCALE_FACTORS, set before the
// application object exists, which takes precedence over a factor from Xft.dpi). In mutter's
// "logical" mode mutter scales X clients itself and nothing is set.
namespace GnomeXwaylandScale {

// Mutter's layout modes (DisplayConfig's "layout-mode"; absent means logical).
enum class LayoutMode { logical, physical };

// One of mutter's logical monitors: its place in the layout and its scale.
struct LogicalMonitor {
    QPoint position;
    double scale = 1;
};

// One of the X server's monitors: its name (Qt's screen name) and its place in X pixels.
struct XMonitor {
    QString name;
    QPoint position;
};

struct MutterState {
    LayoutMode layoutMode = LayoutMode::logical;
    std::vector<LogicalMonitor> monitors;
};

// QT_SCREEN_SCALE_FACTORS for `xMonitors` ("name=factor;…"): each X monitor at the scale of the
// logical monitor at its place. Nothing when the layout is logical, when no monitor has a scale
// other than 1, or when an X monitor has no logical monitor at its place (the layouts disagree,
// say while mutter changes its configuration).
std::optional<QByteArray> screenFactors(const MutterState& state, const std::vector<XMonitor>& xMonitors);

// Mutter's state from org.gnome.Mutter.DisplayConfig's GetCurrentState, on a session-bus
// connection of its own (usable before the application object exists); nothing when mutter does
// not answer within `timeoutMs`.
std::optional<MutterState> readMutterState(int timeoutMs);

// Reads mutter's state and the X monitors (`readXMonitors`) and sets QT_SCREEN_SCALE_FACTORS
// unless the user set it or QT_SCALE_FACTOR. Returns the log line, or an empty text when nothing
// was set. Call before the application object exists.
QString applyBeforeApplication(const std::function<std::vector<XMonitor>()>& readXMonitors);

}  // namespace GnomeXwaylandScale
