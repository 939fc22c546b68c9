/*
 * Draws named icons from SVG fragments built into the program. A name is looked up in the table,
 * svg() wraps its fragment in a root element, and icon() puts a real colour into that text and
 * hands it to an icon engine. The engine keeps the text and turns it into pixels when Qt asks for
 * a size, so the same icon stays sharp at different sizes. An unknown name travels through as an
 * empty string and ends as an empty icon.
 */
#include "platform/SymbolImage.h"

#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace {

// 24×24 outline icons; "S" is the stroke attribute set shared by most of them.
#define S "fill='none' stroke='currentColor' stroke-width='1.8' stroke-linecap='round' stroke-linejoin='round'"

// Built on the first call and kept until the program ends, so the reference and the iterators
// taken from it stay valid. The values are fragments without a root element and can't be rendered
// until svg() has wrapped them.
const QHash<QString, QString>& table()
{
    // S is a string literal, so the compiler joins it with the literals around it into one
    // constant. Coordinates must stay within 0 to 24, stroke width included, or the view box cuts
    // the shape off. A name entered twice would keep its last drawing.
    static const QHash<QString, QString> icons = {
        {"rectangle", "<rect x='3.5' y='6' width='17' height='12' rx='1.5' " S "/>"},
        {"circle", "<ellipse cx='12' cy='12' rx='8.5' ry='7' " S "/>"},
        {"arrow.up.right", "<path d='M6 18 L18 6 M9 6 H18 V15' " S "/>"},
        {"line.diagonal", "<path d='M5 19 L19 5' " S "/>"},
        {"pencil.tip", "<path d='M4 20 L5.5 14.5 L15.5 4.5 L19.5 8.5 L9.5 18.5 Z M13.5 6.5 L17.5 10.5' " S "/>"},
        {"highlighter",
            "<path d='M5 19 H11 M7 16 L15 4 L20 7.5 L12 19 Z' " S
            "/><path d='M4 21 H20' stroke='currentColor' stroke-width='2.6' opacity='0.5'/>"},
        {"textformat", "<path d='M4 18 L9 6 L14 18 M6 14 H12 M15 18 V11 M15 13 C15 11 20 10.5 20 13 V18' " S "/>"},
        {"square.grid.3x3.fill",
            "<g fill='currentColor'><rect x='4' y='4' width='4.6' height='4.6'/><rect x='9.7' y='4' width='4.6' "
            "height='4.6' opacity='.55'/><rect x='15.4' y='4' width='4.6' height='4.6'/><rect x='4' y='9.7' "
            "width='4.6' height='4.6' opacity='.55'/><rect x='9.7' y='9.7' width='4.6' height='4.6'/><rect x='15.4' "
            "y='9.7' width='4.6' height='4.6' opacity='.55'/><rect x='4' y='15.4' width='4.6' height='4.6'/><rect "
            "x='9.7' y='15.4' width='4.6' height='4.6' opacity='.55'/><rect x='15.4' y='15.4' width='4.6' "
            "height='4.6'/></g>"},
        // The solid cover: black like the mark it draws, with an outline that shows on the dark bar.
        {"rectangle.fill",
            "<rect x='3.5' y='6' width='17' height='12' rx='1.5' fill='#000000' stroke='currentColor' "
            "stroke-width='1.6'/>"},
        {"arrow.uturn.backward", "<path d='M9 5 L4.5 9.5 L9 14 M4.5 9.5 H14 A5 5 0 0 1 14 19.5 H10' " S "/>"},
        {"arrow.uturn.forward", "<path d='M15 5 L19.5 9.5 L15 14 M19.5 9.5 H10 A5 5 0 0 0 10 19.5 H14' " S "/>"},
        {"pin", "<path d='M9 3.5 H15 M10 3.5 V9.5 L7 13 H17 L14 9.5 V3.5 M12 13 V20.5' " S "/>"},
        {"square.and.arrow.down", "<path d='M12 3.5 V14 M8 10 L12 14 L16 10 M8 8 H5.5 V20 H18.5 V8 H16' " S "/>"},
        {"doc.on.doc",
            "<rect x='8' y='3.5' width='11' height='13' rx='1.5' " S "/><path d='M16 19 V20.5 H5 V7.5 H6.5' " S "/>"},
        {"text.viewfinder", "<path d='M4 8 V4 H8 M16 4 H20 V8 M20 16 V20 H16 M8 20 H4 V16 M8 9 H16 M12 9 V16' " S "/>"},
        {"character.bubble",
            "<path d='M4 5 H20 V16 H11 L6.5 19.5 V16 H4 Z' " S "/><path d='M9 13.5 L12 7.5 L15 13.5 M10 11.5 H14' " S
            "/>"},
        {"sparkles",
            "<path d='M10 3 L11.6 8.4 L17 10 L11.6 11.6 L10 17 L8.4 11.6 L3 10 L8.4 8.4 Z' fill='currentColor'/><path "
            "d='M18 13 L18.8 15.2 L21 16 L18.8 16.8 L18 19 L17.2 16.8 L15 16 L17.2 15.2 Z M17 3 L17.6 4.4 L19 5 L17.6 "
            "5.6 L17 7 L16.4 5.6 L15 5 L16.4 4.4 Z' fill='currentColor'/>"},
        {"xmark", "<path d='M6 6 L18 18 M18 6 L6 18' " S "/>"},
        {"checkmark", "<path d='M5 12.5 L10 17.5 L19 6.5' " S "/>"},
        {"arrow.clockwise", "<path d='M19 12 A7 7 0 1 1 16.5 6.6 M17 3 V7 H13' " S "/>"},
        {"stop.fill", "<rect x='6' y='6' width='12' height='12' rx='2' fill='currentColor'/>"},
        {"arrow.up", "<path d='M12 20 V4 M6 10 L12 4 L18 10' " S "/>"},
        {"arrow.up.circle.fill",
            "<circle cx='12' cy='12' r='9.5' fill='currentColor'/><path d='M12 17 V7 M8 11 L12 7 L16 11' fill='none' "
            "stroke='#202024' stroke-width='2' stroke-linecap='round' stroke-linejoin='round'/>"},
        {"arrow.right", "<path d='M4 12 H20 M14 6 L20 12 L14 18' " S "/>"},
        {"chevron.left", "<path d='M15 5 L8 12 L15 19' " S "/>"},
        {"chevron.right", "<path d='M9 5 L16 12 L9 19' " S "/>"},
        {"bubble.left", "<path d='M4 5 H20 V16 H11 L6.5 19.5 V16 H4 Z' " S "/>"},
        {"bookmark.fill", "<path d='M6 3.5 H18 V20.5 L12 16 L6 20.5 Z' fill='currentColor'/>"},
        {"clock.arrow.circlepath", "<path d='M4.5 12 A7.5 7.5 0 1 0 7 6.4 M4 4 V8 H8 M12 8 V12 L15 14' " S "/>"},
        {"transform.scale",
            "<path d='M4 10 V4 H10 M14 20 H20 V14 M4 4 L10 10 M20 20 L14 14' " S
            "/><rect x='9' y='9' width='6' height='6' " S "/>"},
        {"hand.draw.fill", "<path d='M3 17 C7 9 10 9 10 13 C10 17 14 17 16 11 C17 8 19 8 21 10' " S "/>"},
        {"checkmark.shield",
            "<path d='M12 3 L19.5 6 V11.5 C19.5 16 16 19.5 12 21 C8 19.5 4.5 16 4.5 11.5 V6 Z M8.5 12 L11 14.5 L15.5 "
            "9.5' " S "/>"},
        {"ellipsis",
            "<g fill='currentColor'><circle cx='6' cy='12' r='1.7'/><circle cx='12' cy='12' r='1.7'/><circle cx='18' "
            "cy='12' r='1.7'/></g>"},
        {"gearshape",
            "<circle cx='12' cy='12' r='3.2' " S
            "/><path d='M12 2.8 V5.2 M12 18.8 V21.2 M2.8 12 H5.2 M18.8 12 H21.2 M5.5 5.5 L7.2 7.2 M16.8 16.8 L18.5 "
            "18.5 M5.5 18.5 L7.2 16.8 M16.8 7.2 L18.5 5.5' " S "/>"},
        {"camera.viewfinder",
            "<path d='M4 8 V4 H8 M16 4 H20 V8 M20 16 V20 H16 M8 20 H4 V16' " S "/><circle cx='12' cy='12' r='3.5' " S
            "/>"},
        {"photo",
            "<rect x='3.5' y='5' width='17' height='14' rx='2' " S
            "/><path d='M3.5 16 L9 11 L13 15 L15.5 12.5 L20.5 17' " S "/><circle cx='15.5' cy='9' r='1.4' " S "/>"},
    };
    return icons;
}

#undef S

// Holds SVG text instead of pixels. The colours must already be in the text, because painting
// changes the opacity and nothing else.
class SymbolIconEngine : public QIconEngine {
public:
    SymbolIconEngine(QByteArray svg)
        : m_svg(std::move(svg))
    { }
    // The state is ignored, so an icon looks the same on and off. Modes other than Disabled are
    // drawn alike, at the opacity the painter came with.
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        // Parsed anew for each paint, which leaves the byte array as the engine's whole state.
        QSvgRenderer renderer(m_svg);
        // The painter belongs to the caller: without save and restore, the opacity of a disabled
        // icon would spread to whatever is drawn next.
        painter->save();
        // This sets the opacity and does not multiply it: a painter that arrives at 0.5 draws a
        // disabled icon at 0.35, not at 0.175.
        if (mode == QIcon::Disabled)
            painter->setOpacity(0.35);
        // The view box is stretched to fill the rectangle. In one of 48×24 the drawing comes out
        // twice as wide as it should look, so callers wanting true proportions pass a square.
        renderer.render(painter, QRectF(rect));
        painter->restore();
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pm(size);
        // A new pixmap has undefined contents; without this fill, leftovers would show around the
        // strokes.
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        paint(&p, QRect(QPoint(), size), mode, state);
        return pm;
    }
    // QIcon calls this when a shared icon has to be detached. The copy shares the bytes of the
    // text, so it costs little.
    QIconEngine* clone() const override { return new SymbolIconEngine(m_svg); }

private:
    QByteArray m_svg;
};

}  // namespace

namespace SymbolImage {

// The whole name must match, case included: "pin" is found, "Pin" is not.
bool has(const QString& name)
{
    return table().contains(name);
}

QString svg(const QString& name)
{
    const auto it = table().constFind(name);
    // An empty string stands for an unknown name; icon() relies on it.
    if (it == table().constEnd())
        return {};
    // The view box maps the fragment's 24 units onto the target: "stop.fill", from 6 to 18, covers
    // the middle half of the width and height.
    return QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'>") + it.value()
        + QStringLiteral("</svg>");
}

QIcon icon(const QString& name, qreal, const QColor& color)
{
    QString source = svg(name);
    if (source.isEmpty())
        return {};
    // Replaces the word wherever it occurs, so strokes and fills take the same colour, while fixed
    // ones such as #000000 in "rectangle.fill" stay. HexRgb leaves out alpha: the default colour
    // (235, 235, 240) becomes "#ebebf0".
    source.replace(QStringLiteral("currentColor"), color.name(QColor::HexRgb));
    // QIcon takes ownership of the engine.
    return QIcon(new SymbolIconEngine(source.toUtf8()));
}

}  // namespace SymbolImage
