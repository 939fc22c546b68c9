/*
 * Draws a rounded dark backdrop in two layers: the view fills its mask path with the material, and
 * the child surface on top adds a tint, a light falloff and a rim. Size drives the layout: a
 * resize of the watched parent is passed on as a change of the view's own size, whose resize event
 * runs updateLayers() to refit the surface, mask and rim. Painting then uses the stored paths.
 * Left-button drags on the surface are handed to WindowDrag for the whole window.
 */
#include "widgets/ConversationMaterialView.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>

namespace {

// The popover material in the dark appearance. Nothing blurs what lies behind the window, so
// the material is dense enough to keep text on it readable.
const QColor kMaterialColor(30, 30, 33, 230);
const QColor kOpaqueMaterialColor(30, 30, 33);
// The surface's own tint: white at level 0.025, alpha 0.18.
const QColor kSurfaceColor = QColor::fromRgbF(0.025f, 0.025f, 0.025f, 0.18f);

QColor whiteAlpha(float alpha)
{
    return QColor::fromRgbF(1, 1, 1, alpha);
}

QColor blackAlpha(float alpha)
{
    return QColor::fromRgbF(0, 0, 0, alpha);
}

QPainterPath roundedRect(const QRectF& rect, qreal radius)
{
    QPainterPath path;
    // An empty path for an empty rectangle lets callers test isEmpty() before drawing.
    if (!rect.isEmpty())
        path.addRoundedRect(rect, radius, radius);
    return path;
}

bool windowIsTranslucent(const QWidget* widget)
{
    // Asked of the top-level window at each paint, so the view follows whichever window it sits
    // in.
    return widget->window()->testAttribute(Qt::WA_TranslucentBackground);
}

// The faint diagonal light falloff across the surface: a white sheen from the top-left corner
// and a slight darkening towards the bottom-right, both over the whole bounds. Drawn by the
// surface itself, so it never takes a click.
void paintLightFalloff(QPainter& painter, const QRectF& bounds, const QPainterPath& clip)
{
    QLinearGradient sheen(bounds.topLeft(), bounds.bottomRight());
    sheen.setColorAt(0, whiteAlpha(0.045f));
    sheen.setColorAt(1, whiteAlpha(0));
    sheen.setSpread(QGradient::PadSpread);
    painter.fillPath(clip, sheen);
    QLinearGradient shade(bounds.topLeft(), bounds.bottomRight());
    shade.setColorAt(0, blackAlpha(0));
    shade.setColorAt(1, blackAlpha(0.035f));
    shade.setSpread(QGradient::PadSpread);
    painter.fillPath(clip, shade);
}

}  // namespace

ConversationContentSurface::ConversationContentSurface(QWidget* parent)
    : QWidget(parent)
{ }

void ConversationContentSurface::setRimPath(const QPainterPath& path)
{
    m_rimPath = path;
    update();
}

void ConversationContentSurface::paintEvent(QPaintEvent*)
{
    const QRectF bounds = rect();
    if (bounds.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath surface = roundedRect(bounds, ConversationMaterialView::kCornerRadiusPoints);
    painter.fillPath(surface, kSurfaceColor);
    paintLightFalloff(painter, bounds, surface);
    if (!m_rimPath.isEmpty()) {
        QLinearGradient rim(bounds.topLeft(), bounds.bottomRight());
        rim.setColorAt(0, whiteAlpha(0.24f));
        rim.setColorAt(1, whiteAlpha(0.055f));
        painter.strokePath(m_rimPath, QPen(QBrush(rim), ConversationMaterialView::kRimWidthPoints));
    }
}

void ConversationContentSurface::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_drag.begin(window(), event->globalPosition().toPoint());
    // Accepted for every button, so no press travels on to the parent view.
    event->accept();
}

void ConversationContentSurface::mouseMoveEvent(QMouseEvent* event)
{
    m_drag.update(event->globalPosition().toPoint());
    event->accept();
}

void ConversationContentSurface::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_drag.end();
    event->accept();
}

ConversationMaterialView::ConversationMaterialView(QWidget* parent)
    : QWidget(parent)
    , m_contentSurface(new ConversationContentSurface(this))
{
    // Starting from zero matters because eventFilter() adds size differences to whatever size the
    // view has.
    resize(0, 0);
    watchParent();
    m_hasInstalledSurface = true;
    updateLayers();
}

void ConversationMaterialView::watchParent()
{
    // Nothing changes for the same parent; otherwise the old filter is removed before the new one
    // goes in, so a former parent's resizes no longer count.
    if (m_watchedParent == parentWidget())
        return;
    if (m_watchedParent)
        m_watchedParent->removeEventFilter(this);
    m_watchedParent = parentWidget();
    if (m_watchedParent)
        m_watchedParent->installEventFilter(this);
}

bool ConversationMaterialView::event(QEvent* event)
{
    if (event->type() == QEvent::ParentChange)
        watchParent();
    return QWidget::event(event);
}

bool ConversationMaterialView::eventFilter(QObject* watched, QEvent* event)
{
    // Follows the parent's size changes with flexible width and height.
    if (watched == m_watchedParent && event->type() == QEvent::Resize) {
        auto* resize = static_cast<QResizeEvent*>(event);
        // An invalid old size gives no usable difference. Otherwise a parent going from 400 by 300
        // to 420 by 290 makes the view 20 wider and 10 lower; the result is kept from going below
        // zero.
        if (resize->oldSize().isValid()) {
            const QSize delta = resize->size() - resize->oldSize();
            this->resize((size() + delta).expandedTo(QSize(0, 0)));
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ConversationMaterialView::updateLayers()
{
    // Calls made before the constructor has finished its setup stop here.
    if (!m_hasInstalledSurface)
        return;
    const QRect bounds = rect();
    m_contentSurface->setGeometry(bounds);
    // An empty size keeps the last mask, and an unchanged size reuses its path.
    if (bounds.width() > 0 && bounds.height() > 0 && bounds.size() != m_maskSize) {
        m_maskSize = bounds.size();
        m_maskPath = roundedRect(QRectF(QPointF(0, 0), QSizeF(m_maskSize)), kCornerRadiusPoints);
    }
    const QRectF rimBounds = QRectF(m_contentSurface->rect());
    // Half the pen width, 0.25, keeps the stroke inside the bounds: for a 100 by 50 surface the
    // outline runs from 0.25 to 99.75 across and to 49.75 down.
    const qreal inset = kRimWidthPoints / 2;
    m_contentSurface->setRimPath(rimBounds.isEmpty()
            ? QPainterPath()
            : roundedRect(rimBounds.adjusted(inset, inset, -inset, -inset), kCornerRadiusPoints));
    update();
}

void ConversationMaterialView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateLayers();
}

void ConversationMaterialView::paintEvent(QPaintEvent*)
{
    if (m_maskPath.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(m_maskPath, windowIsTranslucent(this) ? kMaterialColor : kOpaqueMaterialColor);
}
