#pragma once

#include <cstdint>
#include <map>

#include <QList>
#include <QString>

#include "capture-core/Geometry.h"
#include "capture-core/Image.h"
#include "capture/annotations/AnnotationColor.h"
#include "capture/annotations/CaptureAnnotation.h"

class PixelationCache;
class QPainter;

// Draws a capture's annotations into its final image and onto the overlay, with the same
// code, and measures text annotations. Main thread only: the mosaic tile cache is
// process-wide state.
//
// Drawing happens in global screen points with y growing upward: the painter handed to the
// drawing routines maps those points to its device (one flip, set up by whoever owns the
// device); text and images are turned upright locally where they are drawn.
namespace AnnotationRenderer {

using Annotations = QList<CaptureAnnotation>;

// The composed `image`, covering the global rectangle `rect` (points), with the non-empty
// annotations drawn into it. Without any, the very image given comes back. Throws
// CaptureCore::SnapshotError (an unusable rectangle, too many pixels, no memory) or the
// mosaic's UserFacingError.
CaptureCore::Image render(
    const CaptureCore::Image& image, const Annotations& annotations, const CaptureCore::Rect& rect);

// Draws the non-empty annotations over `source`, which the painter shows in `rect`. Never
// fails: a mosaic that cannot be made keeps its black fill and the rest is still drawn.
void drawOverlay(
    const Annotations& annotations, QPainter& painter, const CaptureCore::Image& source, const CaptureCore::Rect& rect);

// The size a text annotation needs: the text in the system font of `fontSize` points,
// wrapped at `width`. Infinite when the font size or width is not a positive finite number.
// The width can exceed `width` when one composed character does not fit the line.
CaptureCore::Size textSize(const QString& text, AnnotationColor color, double fontSize, double width);

// Draws a text annotation's text into its standardised box, laid out as textSize() measures it.
void drawTextBox(QPainter& painter, const CaptureAnnotation& annotation, const CaptureCore::Rect& box);

// Strokes a polyline of two or more points with round joins and caps, `width` across.
void strokeRoundPolyline(QPainter& painter, const QList<CaptureCore::Point>& points, double width);

// A rectangle that images can be drawn into: neither null nor infinite, finite, and
// positive in both sides.
bool isDrawableRect(const CaptureCore::Rect& rect);

// The per-tool drawing shared by render() and drawOverlay(). Everything is clipped to
// `rect`. With `lenient` a mosaic failure is ignored; otherwise it is thrown on, with the
// painter's state restored.
void draw(const Annotations& annotations, QPainter& painter, const CaptureCore::Image& source,
    const CaptureCore::Rect& rect, bool lenient);

// Mosaic pixelation.

// Per mosaic block size, the union of the mosaic annotations' boxes inside `clip`.
std::map<double, CaptureCore::Rect> mosaicRegions(const Annotations& annotations, const CaptureCore::Rect& clip);

// Pixelates `source` (shown in `imageRect`) with blocks of `blockSize` points, at least 2,
// laid on a grid anchored at the origin of the drawing's coordinate space, and draws the part
// inside `area`. Tiles of 1024 pixels are cut to `region`, so that every annotation of the
// same block size over the same region shares them through the pixelation cache. Throws
// UserFacingError when the blocks are too large or a tile cannot be made.
void drawMosaic(QPainter& painter, const CaptureCore::Image& source, double blockSize, const CaptureCore::Rect& region,
    const CaptureCore::Rect& area, const CaptureCore::Rect& imageRect);

// Makes the process-wide cache for the tiles of `source`, shown in `rect`, replacing any.
void createPixelationCache(const CaptureCore::Image& source, const CaptureCore::Rect& rect);
// Drops the cache when it was made for another image object or another rectangle.
void discardStaleCache(const CaptureCore::Image& source, const CaptureCore::Rect& rect);
// Drops the cache and restores the default budget; a capture session calls it when it ends.
void resetPixelationCache();

// The process-wide tile cache, absent until a drawing pass needs one.
PixelationCache* pixelationCache();
// The cache's budget in bytes (64 MiB unless changed).
std::int64_t pixelationBudget();
void setPixelationBudget(std::int64_t bytes);

}  // namespace AnnotationRenderer
