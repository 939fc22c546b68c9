/*
 * Keeps a few flags (hover, selection, accent, label, ring, opacity) and paints a flat button from
 * them. The setters store a flag and request a repaint; paintEvent() then draws the background,
 * the centred icon and title, and last the focus ring. A click travels through Qt's clicked signal
 * to invoke(), which runs the stored closure and leaves the selection alone, since that changes
 * only through setSelected(). Buttons that draw other content can wrap it in paintBackground() and
 * paintFocusRing().
 */
#include "capture/toolbar/AnnotationControlButton.h"

#include <QEnterEvent>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <cmath>

#include "platform/SymbolImage.h"
#include "widgets/OwnerSelectedButtonAccessibility.h"

namespace {

constexpr qreal kLabeledFontPoints = 10.5;
constexpr qreal kPlainFontPoints = 12;
constexpr qreal kLabeledSymbolPoints = 10.5;
constexpr qreal kPlainSymbolPoints = 13;
// Our symbols fill about three quarters of their square; this makes a 13-point symbol about
// as tall as the desktop model's.
constexpr qreal kSymbolPixelsPerPoint = 1.35;
constexpr qreal kCornerRadiusPoints = 6;
constexpr qreal kHorizontalInsetPoints = 1;
constexpr qreal kVerticalInsetPoints = 4;
constexpr qreal kLabeledVerticalInsetPoints = 5;
constexpr qreal kImageTitleGapPoints = 2;
constexpr qreal kFocusRingWidthPoints = 2;

// Font sizes are set in whole pixels. std::lround() rounds halves away from zero, so the 10.5 of a
// labelled button becomes 11, while 12 stays 12.
int fontPixels(qreal points)
{
    return int(std::lround(points));
}

}  // namespace

AnnotationControlButton* AnnotationControlButton::make(std::function<void()> callback, const QString& title,
    const QString& identifier, const std::optional<QString>& symbol, const QString& toolTip, bool prominent,
    QWidget* parent)
{
    // The parent owns the new button; without a parent, that falls to the caller.
    return new AnnotationControlButton(std::move(callback), title, identifier, symbol, toolTip, prominent, parent);
}

AnnotationControlButton::AnnotationControlButton(std::function<void()> callback, const QString& title,
    const QString& identifier, const std::optional<QString>& symbol, const QString& toolTip, bool prominent,
    QWidget* parent)
    : QAbstractButton(parent)
    , m_callback(std::move(callback))
    , m_labeled(!title.isEmpty())
    , m_accent(prominent)
{
    resize(kWidthPoints, kHeightPoints);
    setText(title);
    setObjectName(identifier);
    // Reachable from the keyboard (the capture session walks the toolbar with Tab), but a
    // click never moves Qt's focus.
    setFocusPolicy(Qt::TabFocus);
    // Checked mirrors the selection for accessibility; nextCheckState() keeps clicks from toggling it.
    setCheckable(true);
    OwnerSelectedButtonAccessibility::mark(this);
    setAttribute(Qt::WA_Hover);

    QFont buttonFont = font();
    buttonFont.setPixelSize(fontPixels(m_labeled ? kLabeledFontPoints : kPlainFontPoints));
    buttonFont.setWeight(prominent ? QFont::DemiBold : (m_labeled ? QFont::Medium : QFont::Normal));
    setFont(buttonFont);

    // Must come after m_labeled and m_accent are set, because setSymbol() takes the symbol's size
    // and tint from them. Without a symbol the icon stays null.
    if (symbol)
        setSymbol(*symbol);

    setToolTip(toolTip);
    setAccessibleName(toolTip);
    connect(this, &QAbstractButton::clicked, this, &AnnotationControlButton::invoke);
}

void AnnotationControlButton::setSymbol(const QString& name)
{
    // Every toolbar refresh sets the group symbols again; most of the time they are unchanged.
    if (name == m_symbolName && !icon().isNull())
        return;
    // Reached with an unchanged name too when the icon is still null, so a name that gave no image
    // is tried again on the next call.
    m_symbolName = name;
    const qreal points = m_labeled ? kLabeledSymbolPoints : kPlainSymbolPoints;
    setIcon(SymbolImage::icon(name, points, contentTint()));
    // A plain button gets 13 * 1.35 = 17.55, rounded to 18 pixels; a labelled one 10.5 * 1.35 =
    // 14.175, rounded to 14.
    const int pixels = int(std::lround(points * kSymbolPixelsPerPoint));
    setIconSize(QSize(pixels, pixels));
    update();
}

void AnnotationControlButton::showAsChoice()
{
    OwnerSelectedButtonAccessibility::markChoice(this);
}

void AnnotationControlButton::invoke()
{
    // The callback may close and release the panel holding this button; keep the closure
    // (and so what it captured) alive for the whole call.
    const std::function<void()> callback = m_callback;
    // Nothing after this call may touch a member: the button can be gone when the callback
    // returns.
    if (callback)
        callback();
}

void AnnotationControlButton::setHovered(bool hovered)
{
    if (m_hovered == hovered)
        return;
    m_hovered = hovered;
    update();
}

void AnnotationControlButton::setSelected(bool selected)
{
    m_selected = selected;
    // setChecked() does not pass through nextCheckState(), so the empty override stops clicks but
    // not this call. Painting reads m_selected, accessibility the checked state; both must change
    // together.
    setChecked(selected);
    update();
}

void AnnotationControlButton::setFocusRing(bool shown)
{
    if (m_focusRing == shown)
        return;
    m_focusRing = shown;
    update();
    // Runs only when the ring goes from hidden to shown; showing it again while it is shown
    // returns above.
    if (shown && onReached)
        onReached();
}

void AnnotationControlButton::setAlphaValue(qreal alpha)
{
    if (m_alpha == alpha)
        return;
    m_alpha = alpha;
    update();
}

// The first matching state wins, so a selected button under the pointer keeps its selection fill:
// 0.16 rather than 0.11 on an ordinary button. Only the accent button has a fill for being
// pressed. Disabling drops the hover fill but not the selection.
QColor AnnotationControlButton::backgroundColor() const
{
    const bool enabled = isEnabled();
    if (m_accent) {
        qreal alpha = 0;
        if (m_selected || isDown())
            alpha = 0.3;
        else if (m_hovered && enabled)
            alpha = 0.16;
        return alpha > 0 ? QColor::fromRgbF(0.4f, 0.62f, 0.94f, float(alpha)) : QColor(Qt::transparent);
    }
    qreal alpha = 0;
    if (m_selected)
        alpha = 0.16;
    else if (m_hovered && enabled)
        alpha = 0.11;
    else if (m_labeled)
        // Number buttons keep a faint resting background, hovered or not.
        alpha = 0.055;
    return alpha > 0 ? QColor::fromRgbF(1, 1, 1, float(alpha)) : QColor(Qt::transparent);
}

QSize AnnotationControlButton::sizeHint() const
{
    return QSize(kWidthPoints, kHeightPoints);
}

QColor AnnotationControlButton::contentTint() const
{
    return m_accent ? QColor::fromRgbF(0.73f, 0.86f, 1.0f) : QColor::fromRgbF(0.9f, 0.9f, 0.9f);
}

void AnnotationControlButton::paintBackground(QPainter& painter) const
{
    const QColor fill = backgroundColor();
    if (fill.alpha() == 0)
        return;
    // At the default 30 by 32 size the fill is 28 wide and 24 high, or 22 high on a labelled
    // button.
    const qreal dy = m_labeled ? kLabeledVerticalInsetPoints : kVerticalInsetPoints;
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(kHorizontalInsetPoints, dy, -kHorizontalInsetPoints, -dy),
        kCornerRadiusPoints, kCornerRadiusPoints);
    painter.fillPath(path, fill);
}

void AnnotationControlButton::paintFocusRing(QPainter& painter) const
{
    if (!m_focusRing)
        return;
    painter.save();
    // The painter arrives with the button's own opacity; resetting it keeps the ring at full
    // strength on a dimmed button, and restore() puts the old state back.
    painter.setOpacity(1.0);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor::fromRgbF(0.4f, 0.62f, 0.94f), kFocusRingWidthPoints));
    // A pen is centred on its path, so a ring 2 wide has to run 1 inside the edge or the widget
    // would clip its outer half.
    const qreal inset = kFocusRingWidthPoints / 2;
    painter.drawRoundedRect(
        QRectF(rect()).adjusted(inset, inset, -inset, -inset), kCornerRadiusPoints, kCornerRadiusPoints);
    painter.restore();
}

void AnnotationControlButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_alpha);
    paintBackground(painter);

    const QIcon image = icon();
    const QString title = text();
    const QSize imageSize = image.isNull() ? QSize() : iconSize();
    const int titleWidth = title.isEmpty() ? 0 : fontMetrics().horizontalAdvance(title);
    const int gap = (!image.isNull() && titleWidth > 0) ? int(kImageTitleGapPoints) : 0;
    const int contentWidth = imageSize.width() + gap + titleWidth;
    // Centres icon, gap and title as one block: an 18-pixel icon alone in a button 30 wide starts
    // at (30 - 18) / 2 = 6.
    int x = (width() - contentWidth) / 2;
    if (!image.isNull()) {
        const QRect imageRect(x, (height() - imageSize.height()) / 2, imageSize.width(), imageSize.height());
        // Normal mode even when disabled: the painter's opacity already dims the icon, and a
        // disabled look would be added to it.
        image.paint(&painter, imageRect, Qt::AlignCenter, QIcon::Normal);
        x += imageSize.width() + gap;
    }
    if (titleWidth > 0) {
        painter.setPen(contentTint());
        painter.setFont(font());
        painter.drawText(QRect(x, 0, titleWidth, height()), Qt::AlignVCenter | Qt::AlignLeft, title);
    }
    paintFocusRing(painter);
}

void AnnotationControlButton::changeEvent(QEvent* event)
{
    // Qt also sends this when a parent is enabled or disabled. The opacity set here replaces
    // whatever setAlphaValue() was given before.
    if (event->type() == QEvent::EnabledChange)
        setAlphaValue(isEnabled() ? 1.0 : kDisabledAlpha);
    QAbstractButton::changeEvent(event);
}

void AnnotationControlButton::enterEvent(QEnterEvent* event)
{
    setHovered(true);
    QAbstractButton::enterEvent(event);
    if (onReached)
        onReached();
}

void AnnotationControlButton::leaveEvent(QEvent* event)
{
    setHovered(false);
    QAbstractButton::leaveEvent(event);
}

// The base class would flip the checked state of a checkable button on each click, and it would
// then differ from m_selected.
void AnnotationControlButton::nextCheckState()
{
    // Only the toolbar and the options row change the selection.
}
