#pragma once

#include <optional>

#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>

// The arithmetic of the source screenshot preview, without widgets. Screen coordinates are
// Qt's: y grows downwards.
namespace SourceImagePreviewGeometry {

inline constexpr qreal kScreenMarginPoints = 8;
inline constexpr qreal kGapPoints = 8;
inline constexpr qreal kMinimumMagnification = 0.001;
inline constexpr qreal kMaximumMagnification = 4;
inline constexpr qreal kFitTolerance = 0.001;
inline constexpr qreal kAspectTolerance = 0.005;
inline constexpr qreal kMinimumResizePoints = 40;
inline constexpr QRectF kFallbackScreen {0, 0, 1200, 800};

// Which edge or corner a resize drags.
enum class Handle { left, right, top, bottom, topLeft, topRight, bottomLeft, bottomRight };

// The image's size in points: the stored point size when its aspect matches the pixels within
// 0.5 %, else the pixels at the resolution's scale (72 < dpi ≤ 576), else at the screen's.
QSizeF imagePointSize(QSize pixels, std::optional<QSizeF> stored, std::optional<qreal> dotsPerInch, qreal screenScale);
// `size` shrunk in proportion to fit `visible` less the margins; never enlarged; 1 × 1 for a
// size that is not finite and positive.
QSizeF fittedSize(QSizeF size, const QRectF& visible);
// `frame` moved (and shrunk where larger) to lie inside `bounds`.
QRectF clamp(const QRectF& frame, const QRectF& bounds);
// Beside the parent: right, left, below, above, the first that does not cover the parent once
// kept on screen; else the one that covers it least.
QRectF besideParentFrame(const QRectF& parent, QSizeF size, const QRectF& visible);
// A user-placed frame kept on the screen it overlaps most (nearest centre on a tie).
QRectF onScreenFrame(const QRectF& frame, const QList<QRectF>& visibleFrames);
// The magnification at which the whole image fits `content`.
qreal fitMagnification(QSizeF content, QSizeF image);
// The frame a proportional resize gives: the opposite edge or corner stays, an edge drag keeps
// the other axis's centre, a corner follows the axis that moved more; at least `minimum`, and
// inside `bounds` when given.
QRectF resizedFrame(const QRectF& start, Handle handle, QPointF delta, QSizeF minimum, std::optional<QRectF> bounds);

// What a double-click does.
enum class ZoomStep { restoreNaturalSize, toFit, toNaturalAtPoint, none };
ZoomStep doubleClickStep(qreal fit, qreal magnification);

// The tooltip for the zoom state, in the interface language.
QString toolTip(qreal fit, qreal magnification);

}  // namespace SourceImagePreviewGeometry
