/*
 * Draws a glowing rounded outline around the spotlight's hole and animates it. place() computes
 * the Ring, fits the window to it and restarts the loops; the animations then only write scale and
 * opacity fields and call update(), and paintEvent() strokes the ring from those fields. Breathing
 * and the attention pulse are separate factors multiplied at paint time. place() resets both, so
 * pulseAttention() has to follow it to be seen.
 */
#include "onboarding/SpotlightRingWindow.h"

#include <QPainter>
#include <QPainterPath>

#include "platform/DesktopAnimations.h"
#include "platform/DesktopCompositor.h"
#include "platform/WindowLevel.h"

namespace {

constexpr int kBreatheMs = 850;
constexpr int kRippleMs = 1350;
constexpr int kAttentionMs = 360;
constexpr double kBorderWidth = 2.5;
constexpr double kRippleWidth = 2;
// Without compositing only the ring's own band is shown, with no glow around it.
constexpr double kMaskedBandWidth = 4;
const QColor kBorderColour = QColor::fromRgbF(0.36f, 0.72f, 1.0f);
const QColor kGlowColour = QColor::fromRgbF(0.25f, 0.62f, 1.0f);

// Scales the rectangle about its own centre, so the ring grows evenly on opposite sides: 100 × 40
// at scale 1.1 becomes 110 × 44 around the same point. The corner radius is not scaled.
QPainterPath ringPath(const QRectF& rect, double radius, double scale)
{
    const QPointF centre = rect.center();
    const QRectF scaled(centre.x() - rect.width() * scale / 2, centre.y() - rect.height() * scale / 2,
        rect.width() * scale, rect.height() * scale);
    QPainterPath path;
    path.addRoundedRect(scaled, radius, radius);
    return path;
}

}  // namespace

SpotlightRingWindow::SpotlightRingWindow()
    : QWidget(nullptr)
{
    setObjectName(QStringLiteral("spotlight-ring"));
    setWindowTitle(QStringLiteral("Spotlight Ring"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    WindowLevel::apply(this, WindowLevel::kTourRing);
    // The mouse attribute above concerns Qt's own event delivery; this flag asks the window system
    // to let input through. Changing flags hides a visible widget, so it is done before the first
    // show.
    setWindowFlag(Qt::WindowTransparentForInput, true);
    WindowLevel::setNonActivating(this, true);
}

void SpotlightRingWindow::place(const QRectF& hole)
{
    // Must come first: the window geometry, the mask and the animations' scales are all read from
    // m_ring.
    m_ring = SpotlightGeometry::ring(hole);
    setGeometry(m_ring.windowFrame.toAlignedRect());
    if (!DesktopCompositor::isActive()) {
        // Without compositing the clear parts would be painted black: keep only the band.
        QPainterPath ring;
        ring.addRoundedRect(m_ring.path, m_ring.cornerRadius, m_ring.cornerRadius);
        QPainterPathStroker stroker;
        stroker.setWidth(kMaskedBandWidth);
        setMask(QRegion(stroker.createStroke(ring).toFillPolygon().toPolygon(), Qt::WindingFill));
    } else {
        // Compositing may have come on since an earlier placement that set a mask.
        clearMask();
    }
    startAnimations();
    WindowLevel::orderFront(this);
    update();
}

// With an attentionPeak of 1.1 the factor goes 1, 1.1, 0.96, 1.078, 1 at 0, 90, 180, 270 and 360
// ms. Ending on 1 hands the ring back to its breathing size.
void SpotlightRingWindow::pulseAttention()
{
    if (DesktopAnimations::reducedMotion())
        return;
    if (m_attentionAnimation)
        m_attentionAnimation->stop();
    auto* animation = new QVariantAnimation(this);
    const double peak = m_ring.attentionPeak;
    animation->setDuration(kAttentionMs);
    animation->setKeyValueAt(0, 1.0);
    animation->setKeyValueAt(0.25, peak);
    animation->setKeyValueAt(0.5, 0.96);
    animation->setKeyValueAt(0.75, 0.98 * peak);
    animation->setKeyValueAt(1, 1.0);
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_attention = value.toDouble();
        update();
    });
    m_attentionAnimation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

bool SpotlightRingWindow::isAnimating() const
{
    return (m_breatheAnimation && m_breatheAnimation->state() == QAbstractAnimation::Running)
        || (m_rippleAnimation && m_rippleAnimation->state() == QAbstractAnimation::Running);
}

// The values are reset too, because a stopped animation leaves its last one behind. A ripple
// opacity of 0 also keeps the ripple unpainted under reduced motion, where nothing restarts.
void SpotlightRingWindow::stopAnimations()
{
    for (QPointer<QVariantAnimation>* animation : {&m_breatheAnimation, &m_rippleAnimation, &m_attentionAnimation}) {
        if (*animation) {
            (*animation)->stop();
            (*animation)->deleteLater();
        }
        *animation = nullptr;
    }
    m_breathe = 1;
    m_ripple = 1;
    m_rippleOpacity = 0;
    m_attention = 1;
}

void SpotlightRingWindow::startAnimations()
{
    stopAnimations();
    if (DesktopAnimations::reducedMotion())
        return;
    auto* breathe = new QVariantAnimation(this);
    // One loop goes out and back, so breatheScale is reached at 850 ms of 1700, and equal end
    // values make the repeat seamless.
    breathe->setDuration(kBreatheMs * 2);
    breathe->setKeyValueAt(0, 1.0);
    breathe->setKeyValueAt(0.5, m_ring.breatheScale);
    breathe->setKeyValueAt(1, 1.0);
    breathe->setEasingCurve(QEasingCurve::InOutSine);
    breathe->setLoopCount(-1);
    connect(breathe, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_breathe = value.toDouble();
        update();
    });
    m_breatheAnimation = breathe;
    breathe->start();

    auto* ripple = new QVariantAnimation(this);
    ripple->setDuration(kRippleMs);
    ripple->setStartValue(0.0);
    ripple->setEndValue(1.0);
    ripple->setEasingCurve(QEasingCurve::OutCubic);
    ripple->setLoopCount(-1);
    const double rippleScale = m_ring.rippleScale;
    connect(ripple, &QVariantAnimation::valueChanged, this, [this, rippleScale](const QVariant& value) {
        const double progress = value.toDouble();
        // Halfway, with a rippleScale of 1.2, the scale is 1.1 and the opacity 0.36. The opacity
        // reaches 0 at full size, which hides the jump back to the start.
        m_ripple = 1 + (rippleScale - 1) * progress;
        m_rippleOpacity = 0.72 * (1 - progress);
        update();
    });
    m_rippleAnimation = ripple;
    ripple->start();
}

void SpotlightRingWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Source mode writes the transparent pixels over the old frame; with SourceOver a transparent
    // fill would change nothing.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (m_rippleOpacity > 0) {
        QColor ripple = QColor::fromRgbF(0.32f, 0.68f, 1.0f);
        ripple.setAlphaF(float(0.65 * m_rippleOpacity));
        painter.setPen(QPen(ripple, kRippleWidth));
        painter.drawPath(ringPath(m_ring.path, m_ring.cornerRadius, m_ripple));
    }
    const QPainterPath border = ringPath(m_ring.path, m_ring.cornerRadius, m_breathe * m_attention);
    QColor glow = kGlowColour;
    // Widest and faintest first: pens of 11.5, 8.5 and 5.5 at alpha 0.12, 0.24 and 0.36 overlap,
    // so the glow strengthens towards the border.
    for (int i = 3; i >= 1; --i) {
        glow.setAlphaF(0.12f * float(4 - i));
        painter.setPen(QPen(glow, kBorderWidth + 3.0 * i));
        painter.drawPath(border);
    }
    painter.setPen(QPen(kBorderColour, kBorderWidth));
    painter.drawPath(border);
}
