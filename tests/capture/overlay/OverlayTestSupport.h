#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QColor>
#include <QImage>
#include <QList>
#include <QPointF>

#include "capture-core/DisplaySnapshot.h"
#include "capture-core/Geometry.h"
#include "capture/annotations/AnnotationPreferences.h"
#include "capture/session/CaptureSession.h"

class AnnotationTextEditor;
class OverlayView;

// The two screens of two-screens.json in global points (y up): a 600 × 300 display at the
// origin and a 300 × 400 display to its right whose top is 100 points higher.
inline const CaptureCore::Rect kLeftFrame(0, 0, 600, 300);
inline const CaptureCore::Rect kRightFrame(600, 0, 300, 400);
inline const QColor kLeftColor(200, 60, 40);
inline const QColor kRightColor(40, 160, 90);

// A display frozen as a test pattern: one colour, `scale` pixels per point.
CaptureCore::DisplaySnapshot patternSnapshot(
    const CaptureCore::Rect& frame, const QColor& color, std::uint32_t id, double scale = 1);

// The colour `color` takes under the overlay's black dimming at `alpha`.
QColor dimmed(const QColor& color, double alpha);
// Whether two colours differ by at most `tolerance` in every channel.
bool near(const QColor& a, const QColor& b, int tolerance = 2);

// A started capture session over both displays, whose overlays receive synthetic mouse events
// at global points.
struct OverlayFixture {
    OverlayFixture();
    ~OverlayFixture();

    // The overlay of display 0 (left) or 1 (right).
    OverlayView* view(int display) const;
    // The display whose frame holds `point`.
    int displayAt(CaptureCore::Point point) const;
    QPointF widgetPoint(int display, CaptureCore::Point point) const;

    void press(CaptureCore::Point point, Qt::MouseButton button = Qt::LeftButton,
        Qt::KeyboardModifiers modifiers = Qt::NoModifier, std::optional<int> display = std::nullopt);
    void move(CaptureCore::Point point, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
        std::optional<int> display = std::nullopt);
    void release(
        CaptureCore::Point point, Qt::MouseButton button = Qt::LeftButton, std::optional<int> display = std::nullopt);
    // Press, release, then the second press of a double click, as the window system sends them.
    void doubleClickPress(CaptureCore::Point point);
    // Press at `from`, move to `to`, release there; every event goes to the overlay pressed.
    void drag(CaptureCore::Point from, CaptureCore::Point to, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

    // The editor open on any overlay.
    AnnotationTextEditor* editor() const;
    // What the overlay of `display` shows now.
    QImage render(int display) const;

    AnnotationPreferences preferences;
    std::unique_ptr<CaptureSession> session;

private:
    void send(int display, QEvent::Type type, CaptureCore::Point point, Qt::MouseButton button,
        Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers);
    int m_pressedDisplay = 0;
};
