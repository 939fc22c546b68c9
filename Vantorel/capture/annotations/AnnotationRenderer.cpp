#include "capture/annotations/AnnotationRenderer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>
#include <QPolygonF>
#include <QRawFont>
#include <QSet>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include "capture-core/SnapshotError.h"
#include "capture/annotations/AnnotationPaint.h"
#include "capture/annotations/AnnotationToolRow.h"
#include "platform/CaptureImageBridge.h"

using CaptureCore::Image;
using CaptureCore::Point;
using CaptureCore::Rect;
using CaptureCore::Size;
using CaptureCore::SnapshotError;

namespace AnnotationRenderer {

namespace {

constexpr double kMaximumPixelCount = 100'000'000;
// Lines wider than this are laid out as if unbounded; Qt's fixed-point layout cannot hold
// much more.
constexpr double kUnboundedLineWidthPoints = 1.0e6;
// Half a point of slack when deciding whether a text fills its line.
constexpr double kLineFillSlackPoints = 0.5;

class PainterStateGuard {
public:
    explicit PainterStateGuard(QPainter& painter)
        : m_painter(painter)
    {
        m_painter.save();
    }
    ~PainterStateGuard() { m_painter.restore(); }
    PainterStateGuard(const PainterStateGuard&) = delete;
    PainterStateGuard& operator=(const PainterStateGuard&) = delete;

private:
    QPainter& m_painter;
};

QPointF toQt(Point p)
{
    return {p.x, p.y};
}

QRectF toQt(const Rect& r)
{
    const Rect s = r.standardized();
    return {s.minX(), s.minY(), s.width(), s.height()};
}

Annotations drawable(const Annotations& annotations)
{
    Annotations kept;
    kept.reserve(annotations.size());
    for (const CaptureAnnotation& a : annotations) {
        if (!a.isEmpty())
            kept.append(a);
    }
    return kept;
}

// The system font at a size in points (the drawing space's unit).
QFont annotationFont(double fontSize)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(fontSize))));
    return font;
}

struct TextExtent {
    double usedMaxX = 0;  // the widest line's text
    double usedMaxY = 0;  // the bottom of the last line, an empty last line included
    double glyphMaxX = 0;  // the right edge of the glyphs' ink
};

// The one layout of annotation text, used both to measure and to draw it, so that a box
// sized by textSize() holds exactly the lines that are drawn into it. Lines break at word
// boundaries, inside a word that does not fit a line of its own, and at every line break;
// each line's height includes the font's leading.
TextExtent layOutText(QTextLayout& layout, const QString& text, const QFont& font, double width)
{
    QString prepared = text;
    prepared.replace(QStringLiteral("\r\n"), QString(QChar::LineSeparator));
    prepared.replace(QLatin1Char('\n'), QChar::LineSeparator);
    prepared.replace(QLatin1Char('\r'), QChar::LineSeparator);
    prepared.replace(QChar::ParagraphSeparator, QChar::LineSeparator);

    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setText(prepared);
    layout.setFont(font);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);

    const double lineWidth = std::min(width, kUnboundedLineWidthPoints);
    TextExtent extent;
    double y = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLeadingIncluded(true);
        line.setLineWidth(lineWidth);
        line.setPosition(QPointF(0, y));
        extent.usedMaxX = std::max(extent.usedMaxX, line.x() + line.naturalTextWidth());
        y += line.height();
    }
    layout.endLayout();
    extent.usedMaxY = y;

    for (const QGlyphRun& run : layout.glyphRuns()) {
        const QRawFont raw = run.rawFont();
        const QList<quint32> indexes = run.glyphIndexes();
        const QList<QPointF> positions = run.positions();
        for (qsizetype i = 0; i < indexes.size() && i < positions.size(); ++i) {
            const QRectF ink = raw.boundingRect(indexes.at(i));
            if (!ink.isEmpty())
                extent.glyphMaxX = std::max(extent.glyphMaxX, positions.at(i).x() + ink.right());
        }
    }
    return extent;
}

bool isWhitespace(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
}

// The advance width of one composed character sequence on a line of its own.
double sequenceWidth(const QString& sequence, const QFont& font)
{
    QTextLayout layout;
    return layOutText(layout, sequence, font, kUnboundedLineWidthPoints).usedMaxX;
}

void drawAnnotation(QPainter& painter, const CaptureAnnotation& annotation, const Image& source, const Rect& rect,
    const std::map<double, Rect>& regions)
{
    const QColor color = AnnotationColors::platformColor(annotation.style.color);
    painter.setOpacity(1);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const Rect box = annotation.bounds.standardized();
    const AnnotationPaint paint {color, QPen(color, annotation.style.width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin),
        box, toQt(box), source, rect, regions};
    AnnotationTools::row(annotation.tool).draw(painter, annotation, paint);
}

}  // namespace

// Strokes a polyline of two or more points with round joins and round caps, as the union of
// one capsule per segment (a convex polygon: a band with a half disc at either end). Qt's
// stroker handles long self-crossing pen strokes very slowly; small convex pieces fill
// quickly, and as every capsule covers the whole disc at its ends, the pieces meet without
// seams. Only for opaque colours drawn over: overlaps are painted more than once.
void strokeRoundPolyline(QPainter& painter, const QList<Point>& points, double width)
{
    constexpr double kFlatteningTolerancePixels = 0.1;
    const double radius = width / 2;
    const double deviceScale = std::sqrt(std::abs(painter.deviceTransform().determinant()));
    const double deviceRadius = std::max(radius * deviceScale, kFlatteningTolerancePixels * 2);
    // Steps along each half circle, so that the flattening error stays under the tolerance.
    const int steps = std::clamp(
        static_cast<int>(std::ceil(M_PI / (2 * std::acos(1 - kFlatteningTolerancePixels / deviceRadius)))), 4, 128);
    std::vector<double> cosines(steps + 1);
    std::vector<double> sines(steps + 1);
    for (int k = 0; k <= steps; ++k) {
        cosines[k] = radius * std::cos(M_PI * k / steps);
        sines[k] = radius * std::sin(M_PI * k / steps);
    }
    QPolygonF capsule;
    capsule.reserve(2 * (steps + 1));
    for (qsizetype i = 1; i < points.size(); ++i) {
        const QPointF a = toQt(points[i - 1]);
        const QPointF b = toQt(points[i]);
        const double length = std::hypot(b.x() - a.x(), b.y() - a.y());
        // Direction u and its left normal n; a segment without length is a disc.
        const QPointF u = length > 0 ? (b - a) / length : QPointF(1, 0);
        const QPointF n(-u.y(), u.x());
        capsule.clear();
        // Around b from the left side over the front to the right side, then around a back.
        for (int k = 0; k <= steps; ++k)
            capsule.append(b + cosines[k] * n + sines[k] * u);
        for (int k = 0; k <= steps; ++k)
            capsule.append(a - cosines[k] * n - sines[k] * u);
        painter.drawConvexPolygon(capsule);
    }
}

void drawTextBox(QPainter& painter, const CaptureAnnotation& annotation, const Rect& box)
{
    const QRectF target = toQt(box);
    painter.setClipRect(target, Qt::IntersectClip);
    // The drawing space runs upward; text runs downward from the box's top edge.
    painter.translate(target.left(), target.bottom());
    painter.scale(1, -1);
    QTextLayout layout;
    layOutText(layout, annotation.text, annotationFont(annotation.style.fontSize), target.width());
    painter.setPen(AnnotationColors::platformColor(annotation.style.color));
    layout.draw(&painter, QPointF(0, 0));
}

bool isDrawableRect(const Rect& rect)
{
    return !rect.isNull() && !rect.isInfinite() && std::isfinite(rect.origin.x) && std::isfinite(rect.origin.y)
        && std::isfinite(rect.size.width) && std::isfinite(rect.size.height) && rect.width() > 0 && rect.height() > 0;
}

Image render(const Image& image, const Annotations& annotations, const Rect& rect)
{
    if (!isDrawableRect(rect))
        throw SnapshotError::empty();
    discardStaleCache(image, rect);
    const Annotations kept = drawable(annotations);
    if (kept.isEmpty())
        return image;

    const int width = image.width();
    const int height = image.height();
    if (static_cast<double>(width) * std::max(height, 1) > kMaximumPixelCount)
        throw SnapshotError::tooLarge();

    // The source's pixels are copied as they are, never resampled.
    QImage canvas = CaptureImageBridge::toQImage(image).copy();
    if (canvas.isNull() || canvas.width() != width || canvas.height() != height)
        throw SnapshotError::allocation();

    {
        QPainter painter(&canvas);
        if (!painter.isActive())
            throw SnapshotError::allocation();
        // Global points, y up, onto pixel rows counted from the top.
        const double sx = width / rect.width();
        const double sy = height / rect.height();
        painter.setTransform(QTransform(sx, 0, 0, -sy, -rect.minX() * sx, height + rect.minY() * sy));
        draw(kept, painter, image, rect, false);
    }

    Image result = CaptureImageBridge::toCaptureImage(canvas);
    if (result.isNull())
        throw SnapshotError::allocation();
    return result;
}

void drawOverlay(const Annotations& annotations, QPainter& painter, const Image& source, const Rect& rect)
{
    if (!isDrawableRect(rect))
        return;
    discardStaleCache(source, rect);
    draw(drawable(annotations), painter, source, rect, true);
}

void draw(const Annotations& annotations, QPainter& painter, const Image& source, const Rect& rect, bool lenient)
{
    PainterStateGuard pass(painter);
    painter.setClipRect(toQt(rect), Qt::IntersectClip);

    const std::map<double, Rect> regions = mosaicRegions(annotations, rect);
    if (!regions.empty() && !pixelationCache())
        createPixelationCache(source, rect);

    for (const CaptureAnnotation& annotation : annotations) {
        PainterStateGuard one(painter);
        try {
            drawAnnotation(painter, annotation, source, rect, regions);
        } catch (...) {
            // Only the mosaic can fail. In the overlay its black fill stays as the cover and
            // the other annotations are still drawn; the final image reports the failure.
            if (!lenient)
                throw;
        }
    }
}

Size textSize(const QString& text, AnnotationColor color, double fontSize, double width)
{
    Q_UNUSED(color);  // the colour does not change the text's size
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    if (!std::isfinite(fontSize) || fontSize <= 0 || !std::isfinite(width) || width <= 0)
        return {kInfinity, kInfinity};

    const QFont font = annotationFont(fontSize);
    QTextLayout layout;
    const TextExtent extent = layOutText(layout, text, font, width);
    const QFontMetricsF metrics(font);
    const double lineHeight = std::ceil(metrics.ascent() + metrics.descent() + metrics.leading());

    double measured = std::max(extent.usedMaxX, extent.glyphMaxX);
    if (measured >= width - kLineFillSlackPoints) {
        // A line that is full may hold a character that did not fit any line; the box must
        // be at least as wide as the widest such character.
        QSet<QString> seen;
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        qsizetype start = 0;
        for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
            const QString sequence = text.mid(start, end - start);
            start = end;
            if (seen.contains(sequence) || isWhitespace(sequence))
                continue;
            seen.insert(sequence);
            const double sequenceAdvance = sequenceWidth(sequence, font);
            measured = std::max(measured, sequenceAdvance);
            if (sequenceAdvance > width + kLineFillSlackPoints)
                break;
        }
    }
    const double height = std::ceil(std::max({lineHeight, extent.usedMaxY}));
    return {measured, height};
}

}  // namespace AnnotationRenderer
