// The drawing of OverlayView: the snapshot and its dimming, the annotations, the selection's
// border, handles and size label, the hint and the tour's practice target.
#include "capture/overlay/OverlayView.h"

#include <algorithm>
#include <cmath>

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include "capture-core/PanelLayout.h"
#include "capture-core/SnapshotComposer.h"
#include "capture/annotations/AnnotationRenderer.h"
#include "capture/overlay/DimmedSnapshotPainter.h"
#include "capture/overlay/TabularDigits.h"
#include "capture/session-interface/CaptureSessionControls.h"
#include "platform/CaptureImageBridge.h"
#include "platform/CaptureTimingLog.h"
#include "shell/LocalizedText.h"

using CaptureCore::Point;
using CaptureCore::Rect;

namespace {

// Passed negated to insetBy, which grows the selection's rectangle, so the border's centre line
// runs half a point outside the selected area.
constexpr double kBorderOutsetPoints = 0.5;
constexpr double kHandleCornerRadiusPoints = 1.5;

constexpr double kSelectedOutlineAlpha = 0.85;
constexpr double kSelectedOutlineDashPoints = 3;

constexpr double kSizeLabelFontPoints = 11;
// Used three ways in sizeLabel: the gap above the selection, the least x of the label, and the
// inset of the area the label is clamped to.
constexpr double kSizeLabelMarginPoints = 8;
constexpr double kSizeLabelPaddingXPoints = 7;
// Measured up from the bottom of the box, because y grows upward in these rectangles until
// widgetRect converts them.
constexpr double kSizeLabelTextBottomPoints = 5;
constexpr double kSizeLabelHeightPoints = 24;
constexpr double kSizeLabelCornerRadiusPoints = 4;
constexpr double kSizeLabelAlpha = 0.8;

constexpr double kHintFontPoints = 14;
constexpr double kHintPaddingXPoints = 16;
// Half of kHintHeightPoints, which is what centres the hint: the box runs from 22 below the middle
// of the view to 22 above it. Change the two together.
constexpr double kHintBelowCentrePoints = 22;
constexpr double kHintHeightPoints = 44;
constexpr double kHintTextBottomPoints = 13;
constexpr double kHintCornerRadiusPoints = 8;
constexpr double kHintAlpha = 0.7;

constexpr double kPracticeCornerRadiusPoints = 10;
constexpr double kPracticeLineWidthPoints = 2.5;

QColor practiceTargetColor()
{
    return QColor::fromRgbF(0.36f, 0.72f, 1.0f, 1.0f);
}

// Sized in whole pixels, rounded and held to at least 1, since Qt refuses a pixel size of zero or
// less.
QFont interfaceFont(double pointSize)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(pointSize))));
    font.setWeight(QFont::Medium);
    return font;
}

// Changes the type only and leaves the coordinates global, so the result is right only on a
// painter that already carries the globalToWidget transform. Elsewhere the drawing goes through
// widgetRect.
QRectF toQRectF(const Rect& rect)
{
    const Rect s = rect.standardized();
    return {s.minX(), s.minY(), s.width(), s.height()};
}

}  // namespace

// ---- Drawing ---------------------------------------------------------------------------

void OverlayView::paintEvent(QPaintEvent* event)
{
    if (!m_session)
        return;
    qCDebug(lcCaptureTiming, "overlay painting %dx%d", event->rect().width(), event->rect().height());
    QPainter painter(this);
    const bool valid = m_session->selection().isValid();
    if (valid) {
        // One list serves both calls, so the outline is looked up among the same annotations that
        // were just drawn.
        const QList<CaptureAnnotation> annotations = m_session->displayedAnnotations();
        drawSnapshotAndAnnotations(painter, annotations);
        drawSelectedOutline(painter, annotations);
        // Outside the interactive steps of a tour the annotations and the outline still appear,
        // but the border, handles and size label do not.
        if (tourIsInteractive())
            drawSelectionChrome(painter);
        return;
    }
    // Without a valid selection the cached layer is of no use. Clearing the last painted list as
    // well makes the next cached paint treat all its annotations as settled.
    m_annotationLayer.reset();
    m_lastPaintedAnnotations.clear();
    drawSnapshot(painter);
    if (!m_session->tourInteraction())
        drawHint(painter);
    else
        drawPracticeTarget(painter);
}

void OverlayView::setAnnotationLayerCached(bool cached)
{
    // The layer is not dropped here. When caching is turned on again, the key and prefix checks in
    // drawSnapshotAndAnnotations decide whether it can still be used.
    m_annotationLayerCached = cached;
    update();
}

// The cached path keeps an image of the snapshot with the lowest annotations already on it, blits
// that, and draws only the remaining annotations live. This spares a drag from redrawing
// everything beneath the annotation being moved.
void OverlayView::drawSnapshotAndAnnotations(QPainter& painter, const QList<CaptureAnnotation>& annotations)
{
    if (!m_annotationLayerCached || annotations.isEmpty()) {
        drawSnapshot(painter);
        drawAnnotations(painter, annotations);
        return;
    }
    // Compared with the key stored in the layer; a mismatch throws the layer away and starts it
    // again from the snapshot.
    AnnotationLayerKey key;
    // The device painted on, which is not the widget when it is rendered into an image.
    key.devicePixelRatio = painter.paintEngine()->paintDevice()->devicePixelRatioF();
    key.size = QSize(width(), height());
    key.alpha = dimAlpha();
    key.selection = m_session->selection().rect();
    key.interactive = tourIsInteractive();
    try {
        key.sourceKey = m_session->composedSource().first.cacheKey();
    } catch (const std::exception&) {
        // The snapshot stands in as the mosaics' source; it never changes.
        key.sourceKey = 0;
    }

    // The annotations that changed since the last paint, and all above them, are drawn live;
    // the ones below stay in the layer.
    qsizetype settled = 0;
    // Last [A, B, C] and now [A, B', C] gives 1: A belongs in the layer, B' and C are drawn live.
    // If the next paint finds the same list again, the count is 3 and the layer catches up.
    while (settled < annotations.size() && settled < m_lastPaintedAnnotations.size()
        && annotations[settled] == m_lastPaintedAnnotations[settled])
        ++settled;
    // With no earlier paint to compare against, nothing counts as moving and the whole list goes
    // into the layer. This has to be tested before the list is replaced below.
    if (m_lastPaintedAnnotations.isEmpty())
        settled = annotations.size();
    m_lastPaintedAnnotations = annotations;

    // The layer can only be added to on top, as nothing painted into it can be taken out. It stays
    // usable only while what it holds is still the start of the current list, in the same order.
    const auto isPrefix = [&](const QList<CaptureAnnotation>& drawn) {
        if (drawn.size() > annotations.size())
            return false;
        for (qsizetype i = 0; i < drawn.size(); ++i)
            if (!(drawn[i] == annotations[i]))
                return false;
        return true;
    };
    if (!m_annotationLayer || !(m_annotationLayer->key == key) || !isPrefix(m_annotationLayer->drawn)) {
        // The image is sized in device pixels: a view of 1000 × 601 at a ratio of 1.5 needs 1500 ×
        // 902. Setting the ratio on the image afterwards lets the drawing methods go on working in
        // widget coordinates.
        const QSize pixels(std::lround(width() * key.devicePixelRatio), std::lround(height() * key.devicePixelRatio));
        m_annotationLayer = AnnotationLayer {key, QImage(pixels, QImage::Format_ARGB32_Premultiplied), {}};
        m_annotationLayer->image.setDevicePixelRatio(key.devicePixelRatio);
        QPainter layerPainter(&m_annotationLayer->image);
        // QImage leaves new pixels uninitialised, so the snapshot goes in first, over the full
        // bounds, before any annotation.
        drawSnapshot(layerPainter);
    }
    // The layer may already hold more than the settled count, for example when a change was undone
    // and its list matches again. Then nothing is added and the layer is used as it is.
    if (m_annotationLayer->drawn.size() < settled) {
        const QList<CaptureAnnotation> added = annotations.mid(
            m_annotationLayer->drawn.size(), settled - m_annotationLayer->drawn.size());
        QPainter layerPainter(&m_annotationLayer->image);
        drawAnnotations(layerPainter, added);
        m_annotationLayer->drawn = annotations.mid(0, settled);
    }
    painter.drawImage(QPointF(0, 0), m_annotationLayer->image);
    // Starts from what the layer holds, not from the settled count, so that no annotation is drawn
    // twice or left out.
    drawAnnotations(painter, annotations.mid(m_annotationLayer->drawn.size()));
}

void OverlayView::drawSnapshot(QPainter& painter)
{
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    const QRectF bounds(0, 0, width(), height());
    DimmedSnapshotPainter::paint(painter, bounds, m_snapshotImage, dimAlpha());

    // Three cases: a valid selection in interactive use is shown undimmed; a valid one outside it
    // leaves the whole view dimmed; with no valid selection the practice area, if there is one, is
    // undimmed.
    std::optional<Rect> hole;
    const CaptureCore::Selection& selection = m_session->selection();
    if (selection.isValid() && tourIsInteractive())
        hole = selection.rect();
    else if (!selection.isValid())
        hole = m_session->practiceSelectionBounds();
    if (!hole)
        return;
    // The hole is in global coordinates and may reach over other displays; only the part on this
    // display's frame can be taken from its snapshot.
    const Rect visible = hole->standardized().intersection(m_snapshot.frame());
    if (!isUsable(visible))
        return;
    const QImage& clear = m_snapshotImage;
    const QRectF target = widgetRect(visible);
    // Image pixels per widget point. A snapshot 3840 wide in a view 1920 wide gives 2, so a target
    // at x 100 and 50 wide reads from x 200, 100 wide. An empty view falls back to 1 to avoid
    // dividing by zero.
    const double sx = bounds.width() > 0 ? clear.width() / bounds.width() : 1;
    const double sy = bounds.height() > 0 ? clear.height() / bounds.height() : 1;
    const QRectF source(target.x() * sx, target.y() * sy, target.width() * sx, target.height() * sy);
    painter.drawImage(target, clear, source);
}

std::pair<CaptureCore::Image, Rect> OverlayView::annotationSource()
{
    try {
        const auto [image, rect] = m_session->composedSource();
        return {CaptureImageBridge::toCaptureImage(image), rect};
    } catch (const std::exception&) {
        // The selection cannot be composed (too large, no memory): mosaics sample this
        // display's own snapshot instead, and everything else draws the same.
        return {m_snapshot.image(), m_snapshot.frame()};
    }
}

void OverlayView::drawAnnotations(QPainter& painter, const QList<CaptureAnnotation>& annotations)
{
    // Returns before the composed source is asked for, which would be wasted on an empty list.
    if (annotations.isEmpty())
        return;
    const Rect selection = m_session->selection().rect().standardized();
    const auto [source, sourceRect] = annotationSource();

    painter.save();
    // The annotations hold global coordinates, so the transform converts them. It must come before
    // the clip, because the painter reads a clip rectangle under the transform in force when it is
    // set.
    painter.setTransform(globalToWidget());
    painter.setClipRect(toQRectF(selection), Qt::IntersectClip);
    AnnotationRenderer::drawOverlay(annotations, painter, source, sourceRect);
    painter.restore();
}

void OverlayView::drawSelectedOutline(QPainter& painter, const QList<CaptureAnnotation>& annotations)
{
    const Rect selection = m_session->selection().rect().standardized();
    const std::optional<QUuid>& selectedID = m_session->selectedAnnotationID();
    if (!selectedID)
        return;
    const auto selected = std::find_if(
        annotations.cbegin(), annotations.cend(), [&](const CaptureAnnotation& a) { return a.id == *selectedID; });
    // The selected annotation need not be among those displayed; then there is nothing to outline.
    if (selected == annotations.cend())
        return;
    painter.save();
    painter.setClipRect(widgetRect(selection), Qt::IntersectClip);
    QColor outline = accentColor();
    outline.setAlphaF(kSelectedOutlineAlpha);
    QPen pen(outline);
    pen.setWidthF(1);
    // Qt counts dash lengths in pen widths, so 3 means three points only as long as the width is
    // 1.
    pen.setDashPattern({kSelectedOutlineDashPoints, kSelectedOutlineDashPoints});
    pen.setDashOffset(0);
    // The default square cap would add half a pen width to both ends of a dash, turning 3 on and 3
    // off into about 4 on and 2 off.
    pen.setCapStyle(Qt::FlatCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(
        widgetRect(selected->bounds.insetBy(-kSelectedOutlineOutsetPoints, -kSelectedOutlineOutsetPoints)));
    painter.restore();
}

// Takes the selection in global coordinates but returns the box in the view's own, so a caller
// must add the frame's origin before using widgetRect. Returns nothing when the selection does not
// touch this view.
std::optional<std::pair<Rect, QString>> OverlayView::sizeLabel(const Rect& selection) const
{
    if (!m_session)
        return std::nullopt;
    const Rect s = viewRect(selection.standardized());
    if (!viewBounds().intersects(s))
        return std::nullopt;
    CaptureCore::SnapshotComposer::OutputGeometry geometry;
    try {
        geometry = CaptureCore::SnapshotComposer::outputGeometry(selection, m_session->snapshots());
    } catch (const std::exception&) {
        // A selection whose image cannot be made has no size to show.
        return std::nullopt;
    }
    const QString text = QString::number(geometry.pixelWidth) + QStringLiteral(" × ")
        + QString::number(geometry.pixelHeight) + QStringLiteral(" px");
    const double textWidth = TabularDigits::width(interfaceFont(kSizeLabelFontPoints), text);
    // The box sits above the selection. With the left edge at 3, the top at 500 and text 80 wide,
    // it starts at (8, 508) and measures 94 × 24.
    const Rect box(std::max(kSizeLabelMarginPoints, s.minX()), s.maxY() + kSizeLabelMarginPoints,
        textWidth + 2 * kSizeLabelPaddingXPoints, kSizeLabelHeightPoints);
    // A selection reaching the top of a view 1080 high would put the box from 1088 to 1112,
    // outside the view, so it is clamped to the view less the margin on each side.
    const Rect clamped = CaptureCore::PanelLayout::clamp(
        box, viewBounds().insetBy(kSizeLabelMarginPoints, kSizeLabelMarginPoints));
    return std::make_pair(clamped, text);
}

void OverlayView::drawSelectionChrome(QPainter& painter)
{
    const CaptureCore::Selection& selection = m_session->selection();
    const Rect rect = selection.rect().standardized();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);

    QPen border(accentColor());
    border.setWidthF(kBorderWidthPoints);
    painter.setPen(border);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(widgetRect(rect.insetBy(-kBorderOutsetPoints, -kBorderOutsetPoints)));

    QPen handlePen(accentColor());
    handlePen.setWidthF(kHandleStrokeWidthPoints);
    // Handles come after the border so that their white fill covers the line running under them.
    // Each is filled before it is stroked, which keeps the full stroke visible.
    for (const CaptureCore::Selection::Handle& handle : selection.handles()) {
        QPainterPath path;
        path.addRoundedRect(widgetRect(handle.rect), kHandleCornerRadiusPoints, kHandleCornerRadiusPoints);
        painter.fillPath(path, Qt::white);
        painter.strokePath(path, handlePen);
    }

    if (const auto label = sizeLabel(rect)) {
        const auto& [box, text] = *label;
        const Rect& frame = m_snapshot.frame();
        QColor fill(Qt::black);
        fill.setAlphaF(kSizeLabelAlpha);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        // The box is in view coordinates while widgetRect takes global ones; adding the frame's
        // origin bridges the two. The text box below needs the same shift.
        painter.drawRoundedRect(widgetRect(box.offsetBy(frame.minX(), frame.minY())), kSizeLabelCornerRadiusPoints,
            kSizeLabelCornerRadiusPoints);
        const QFont font = interfaceFont(kSizeLabelFontPoints);
        const QFontMetricsF metrics(font);
        // Measured with the same font and the same digit layout as in sizeLabel, which leaves
        // equal padding to the left and right of the text.
        const Rect textBox(box.minX() + kSizeLabelPaddingXPoints, box.minY() + kSizeLabelTextBottomPoints,
            TabularDigits::width(font, text), metrics.height());
        painter.setPen(Qt::white);
        TabularDigits::draw(painter, font, widgetRect(textBox.offsetBy(frame.minX(), frame.minY())), text);
    }
    painter.restore();
}

void OverlayView::drawHint(QPainter& painter)
{
    const QString text = localizedText(QStringLiteral("拖动框选区域   ·   Esc 取消"));
    const QFont font = interfaceFont(kHintFontPoints);
    const QFontMetricsF metrics(font);
    const double w = metrics.horizontalAdvance(text);
    const double h = metrics.height();
    const Rect bounds = viewBounds();
    const double x = bounds.midX() - w / 2;
    const double y = bounds.midY();
    // Text 200 wide gives a box 232 wide that starts 116 left of the middle.
    const Rect box(x - kHintPaddingXPoints, y - kHintBelowCentrePoints, w + 2 * kHintPaddingXPoints, kHintHeightPoints);
    const Rect textBox(box.minX() + kHintPaddingXPoints, box.minY() + kHintTextBottomPoints, w, h);
    const Rect& frame = m_snapshot.frame();

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill(Qt::black);
    fill.setAlphaF(kHintAlpha);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(
        widgetRect(box.offsetBy(frame.minX(), frame.minY())), kHintCornerRadiusPoints, kHintCornerRadiusPoints);
    painter.setFont(font);
    painter.setPen(Qt::white);
    // TextDontClip keeps glyphs whole where they reach past the measured box.
    painter.drawText(widgetRect(textBox.offsetBy(frame.minX(), frame.minY())),
        Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip | Qt::TextSingleLine, text);
    painter.restore();
}

void OverlayView::drawPracticeTarget(QPainter& painter)
{
    const std::optional<Rect> region = m_session->practiceSelectionBounds();
    // The region is tested against this display but not cut to it. One that spans two displays
    // therefore shows its part on each, with no false edge where they meet.
    if (!region || !region->intersects(m_snapshot.frame()))
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(practiceTargetColor());
    pen.setWidthF(kPracticeLineWidthPoints);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(widgetRect(*region), kPracticeCornerRadiusPoints, kPracticeCornerRadiusPoints);
    painter.restore();
}
