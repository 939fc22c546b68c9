/*
 * Draws a finished formula, either through a given QPainter or into a new image. toImage() checks
 * the size and then calls paint(), which first gathers glyph items into one run per size, drawn
 * with a font from rawFont(), and then walks the items again for rules and text. Item coordinates
 * start at the baseline with y upward, and paint() turns them into painter coordinates with y
 * downward. The formula's own data is just read here; the one state kept between calls is the font
 * cache of each thread.
 */
#include "math/MathFormula.h"

#include <cmath>
#include <map>

#include <QGlyphRun>
#include <QGuiApplication>
#include <QPainter>
#include <QRawFont>

#include "math/MathFont.h"
#include "math/MathTextFont.h"

namespace {

// Largest image toImage() makes, in pixels, whatever the formula and scale.
constexpr double kMaximumImagePixels = 16'384;
constexpr size_t kRawFontsPerThread = 32;

// The math font at a pixel size. A QRawFont belongs to the thread that made it, so each
// thread keeps its own few; the cache is never freed, as fonts must not outlive the
// application object and threads may.
QRawFont rawFont(double pixelSize)
{
    thread_local auto* fonts = new std::map<qint64, QRawFont>();
    // Sizes are keyed in steps of 1/64 pixel, so 16 and 16.004 both give 1024 and share a font,
    // made at whichever size came first.
    const qint64 key = std::llround(pixelSize * 64);
    const auto found = fonts->find(key);
    if (found != fonts->end())
        return found->second;
    if (fonts->size() >= kRawFontsPerThread)
        fonts->clear();
    const MathFont* font = MathFont::instance();
    QRawFont raw = font ? QRawFont(font->data(), pixelSize, QFont::PreferNoHinting) : QRawFont();
    fonts->emplace(key, raw);
    return raw;
}

// Snaps a rectangle to whole device pixels, at least one pixel in each direction.
QRectF snapped(const QRectF& rect, const QTransform& device)
{
    // Under rotation, shear or projection the edges need not run along the pixel grid, so the
    // rectangle is left as it is.
    if (device.type() > QTransform::TxScale)
        return rect;
    const QRectF mapped = device.mapRect(rect);
    double top = std::round(mapped.top());
    double bottom = std::round(mapped.bottom());
    // A rule thinner than a pixel takes the row its midpoint lies in: 10.6 and 10.9 both round to
    // 11, but the centre 10.75 floors to 10, giving 10 to 11.
    if (bottom - top < 1) {
        const double centre = std::floor((mapped.top() + mapped.bottom()) / 2);
        top = centre;
        bottom = centre + 1;
    }
    double left = std::round(mapped.left());
    double right = std::round(mapped.right());
    if (right - left < 1)
        right = left + 1;
    return device.inverted().mapRect(QRectF(QPointF(left, top), QPointF(right, bottom)));
}

}  // namespace

MathFormula::MathFormula(
    double width, double ascent, double descent, double axisHeight, std::vector<MathPaintItem> items)
    : m_width(width)
    , m_ascent(ascent)
    , m_descent(descent)
    , m_axisHeight(axisHeight)
    , m_items(std::move(items))
{ }

void MathFormula::paint(QPainter& painter, QPointF topLeft, double scale, const QColor& color) const
{
    // With an ascent of 12 and a scale of 2 the baseline lies 24 below the top, and an item at y =
    // 3 is drawn at 24 - 6 = 18.
    const double baseline = topLeft.y() + m_ascent * scale;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setPen(color);

    // Glyphs of one size go out as one run.
    std::map<double, std::pair<QList<quint32>, QList<QPointF>>> runs;
    for (const MathPaintItem& item : m_items) {
        if (item.kind != MathPaintItem::Kind::Glyph)
            continue;
        auto& [glyphs, positions] = runs[item.size];
        glyphs.append(item.glyph);
        positions.append(QPointF(topLeft.x() + item.x * scale, baseline - item.y * scale));
    }
    for (const auto& [size, run] : runs) {
        const QRawFont font = rawFont(size * scale);
        if (!font.isValid())
            continue;
        QGlyphRun glyphRun;
        glyphRun.setRawFont(font);
        glyphRun.setGlyphIndexes(run.first);
        glyphRun.setPositions(run.second);
        painter.drawGlyphRun(QPointF(0, 0), glyphRun);
    }

    const QTransform device = painter.deviceTransform();
    for (const MathPaintItem& item : m_items) {
        if (item.kind == MathPaintItem::Kind::Rule) {
            const QRectF rect(topLeft.x() + item.x * scale, baseline - (item.y + item.height) * scale,
                item.width * scale, item.height * scale);
            painter.fillRect(snapped(rect, device), color);
        } else if (item.kind == MathPaintItem::Kind::Text) {
            painter.save();
            painter.translate(topLeft.x() + item.x * scale, baseline - item.y * scale);
            const double factor = item.size * scale / MathTextFont::kReferencePixels;
            painter.scale(factor, factor);
            painter.setFont(MathTextFont::font(item.bold, item.italic));
            painter.drawText(QPointF(0, 0), item.text);
            painter.restore();
        }
    }
    painter.restore();
}

QImage MathFormula::toImage(double scale, const QColor& color) const
{
    const double pixelWidth = std::ceil(m_width * scale);
    const double pixelHeight = std::ceil((m_ascent + m_descent) * scale);
    // Fonts (and so glyphs) need the GUI application's font database.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return {};
    // The negated comparisons also reject NaN, and the test comes before the casts to int, which
    // are undefined for values out of range.
    if (!(scale > 0) || !(pixelWidth >= 1) || !(pixelHeight >= 1) || pixelWidth > kMaximumImagePixels
        || pixelHeight > kMaximumImagePixels)
        return {};
    QImage image(static_cast<int>(pixelWidth), static_cast<int>(pixelHeight), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return {};
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        paint(painter, QPointF(0, 0), scale, color);
    }
    // Set after painting: a painter opened on an image with this ratio would scale by it again, on
    // top of the factor paint() applies.
    image.setDevicePixelRatio(scale);
    return image;
}
