/*
 * Paints one mark per call, with a function for each tool that is reached through the draw column
 * of the tool table. Box-shaped tools outline or fill paint.target, while arrow, line and pen work
 * from the annotation's points. Text, mosaic and pen paths of several points pass the detailed
 * painting on to AnnotationRenderer. Nothing here saves or restores the painter, so the pens,
 * brushes, clips and modes that a function sets are still in force when it returns.
 */
#include "capture/annotations/AnnotationToolDrawing.h"

#include <algorithm>

#include <QPainter>

#include "capture/annotations/AnnotationPaint.h"
#include "capture/annotations/AnnotationRenderer.h"
#include "capture/annotations/CaptureAnnotation.h"

using CaptureCore::Point;

namespace {

constexpr double kRectangleCornerRadiusPoints = 3;
constexpr double kHighlighterCornerRadiusPoints = 2;
constexpr double kHighlighterAlpha = 0.45;

QPointF toQt(Point p)
{
    return {p.x, p.y};
}

}  // namespace

namespace AnnotationToolDrawing {

void rectangle(QPainter& painter, const CaptureAnnotation&, const AnnotationPaint& paint)
{
    const QRectF& b = paint.target;
    painter.setPen(paint.stroke);
    painter.setBrush(Qt::NoBrush);
    // Each radius is capped at half of its side, so that small boxes stay well formed: a box 4
    // points wide and 20 high gets radii of 2 and 3.
    painter.drawRoundedRect(b, std::min(b.width() * 0.5, kRectangleCornerRadiusPoints),
        std::min(b.height() * 0.5, kRectangleCornerRadiusPoints), Qt::AbsoluteSize);
}

void ellipse(QPainter& painter, const CaptureAnnotation&, const AnnotationPaint& paint)
{
    painter.setPen(paint.stroke);
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(paint.target);
}

void arrow(QPainter& painter, const CaptureAnnotation& annotation, const AnnotationPaint& paint)
{
    // first() and last() need a non-empty list. With a single point both ends coincide and
    // arrowHead() returns a head collapsed onto that point.
    if (annotation.points.isEmpty())
        return;
    const ArrowHead head = annotation.arrowHead();
    painter.setPen(paint.stroke);
    painter.setBrush(Qt::NoBrush);
    // The shaft ends at the head's base instead of the tip, so a thick stroke does not blunt the
    // point of the triangle.
    painter.drawLine(toQt(annotation.points.first()), toQt(head.base));
    const QPointF triangle[] = {toQt(annotation.points.last()), toQt(head.leftWing), toQt(head.rightWing)};
    painter.setPen(Qt::NoPen);
    painter.setBrush(paint.color);
    painter.drawPolygon(triangle, 3, Qt::WindingFill);
}

void line(QPainter& painter, const CaptureAnnotation& annotation, const AnnotationPaint& paint)
{
    if (annotation.points.isEmpty())
        return;
    painter.setPen(paint.stroke);
    painter.drawLine(toQt(annotation.points.first()), toQt(annotation.points.last()));
}

void pen(QPainter& painter, const CaptureAnnotation& annotation, const AnnotationPaint& paint)
{
    const QList<Point>& points = annotation.points;
    // One point has no segment to stroke, so it becomes a dot as wide as the stroke: a width of 3
    // gives a radius of 1.5.
    if (points.size() == 1) {
        const double radius = annotation.style.width / 2;
        painter.setPen(Qt::NoPen);
        painter.setBrush(paint.color);
        painter.drawEllipse(toQt(points.first()), radius, radius);
    } else if (points.size() > 1) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(paint.color);
        AnnotationRenderer::strokeRoundPolyline(painter, points, annotation.style.width);
    }
}

void highlighter(QPainter& painter, const CaptureAnnotation&, const AnnotationPaint& paint)
{
    // Multiplying keeps dark content under the mark dark, so text stays readable, and the opacity
    // then weakens the tint.
    painter.setCompositionMode(QPainter::CompositionMode_Multiply);
    painter.setOpacity(kHighlighterAlpha);
    painter.setPen(Qt::NoPen);
    painter.setBrush(paint.color);
    painter.drawRoundedRect(
        paint.target, kHighlighterCornerRadiusPoints, kHighlighterCornerRadiusPoints, Qt::AbsoluteSize);
}

void text(QPainter& painter, const CaptureAnnotation& annotation, const AnnotationPaint& paint)
{
    AnnotationRenderer::drawTextBox(painter, annotation, paint.box);
}

void mosaic(QPainter& painter, const CaptureAnnotation& annotation, const AnnotationPaint& paint)
{
    // Intersecting keeps a clip that the caller has already set, where replacing it would let the
    // mosaic paint outside that area.
    painter.setClipRect(paint.target, Qt::IntersectClip);
    // The black goes down before the lookup, so an area with no region for this block size ends up
    // covered instead of showing the picture beneath.
    painter.fillRect(paint.target, Qt::black);
    const auto region = paint.mosaicRegions.find(annotation.style.width);
    if (region != paint.mosaicRegions.end()) {
        // Smoothing would blend neighbouring blocks when tiles are scaled; without it their edges
        // stay hard.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        AnnotationRenderer::drawMosaic(
            painter, paint.source, annotation.style.width, region->second, paint.box, paint.imageRect);
    }
}

void redact(QPainter& painter, const CaptureAnnotation&, const AnnotationPaint& paint)
{
    // With antialiasing, a box edge at a fractional position would be blended with the pixels
    // beneath and let them show through.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(paint.target, paint.color);
}

}  // namespace AnnotationToolDrawing
