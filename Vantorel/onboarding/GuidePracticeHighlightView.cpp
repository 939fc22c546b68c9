/*
 * Paints a rounded outline with four corner marks and pulses the marks with an endlessly looping
 * animation. Each tick stores a new opacity and requests a repaint, and paintEvent reads that
 * value. Visibility and the motion setting are looked at only when updateAttention is called, so
 * it has to be called again after either changes.
 */
#include "onboarding/GuidePracticeHighlightView.h"

#include <QPainter>
#include <QPainterPath>

#include "platform/DesktopAnimations.h"

namespace {

constexpr double kInset = 2;
constexpr double kArm = 15;
constexpr int kAttentionMs = 1200;
const QColor kBlue(10, 132, 255);

}  // namespace

GuidePracticeHighlightView::GuidePracticeHighlightView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("guide-practice-highlight"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void GuidePracticeHighlightView::stopAttention()
{
    if (m_attention) {
        m_attention->stop();
        m_attention->deleteLater();
    }
    m_attention = nullptr;
    // The marks rest at full opacity, so they stay visible when no pulse runs.
    m_cornerOpacity = 1;
    update();
}

void GuidePracticeHighlightView::updateAttention()
{
    stopAttention();
    if (isHidden() || DesktopAnimations::reducedMotion())
        return;
    auto* animation = new QVariantAnimation(this);
    // One loop lasts 2400 ms: 1200 ms from 0.5 up to 1 and 1200 ms back. Equal end values let it
    // restart without a jump.
    animation->setDuration(kAttentionMs * 2);
    animation->setKeyValueAt(0, 0.5);
    animation->setKeyValueAt(0.5, 1.0);
    animation->setKeyValueAt(1, 0.5);
    animation->setLoopCount(-1);
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_cornerOpacity = value.toDouble();
        update();
    });
    m_attention = animation;
    animation->start();
}

bool GuidePracticeHighlightView::isPulsing() const
{
    return m_attention && m_attention->state() == QAbstractAnimation::Running;
}

void GuidePracticeHighlightView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The inset leaves room for the corner pen, which is 2 wide and reaches 1 beyond its path.
    const QRectF r = QRectF(rect()).adjusted(kInset, kInset, -kInset, -kInset);
    QColor outline = kBlue;
    outline.setAlphaF(0.3f);
    painter.setPen(QPen(outline, 1));
    painter.drawRoundedRect(r, 10, 10);

    QColor corner = kBlue;
    corner.setAlphaF(float(m_cornerOpacity));
    painter.setPen(QPen(corner, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath marks;
    const auto mark = [&marks](QPointF a, QPointF b, QPointF c) {
        marks.moveTo(a);
        marks.lineTo(b);
        marks.lineTo(c);
    };
    mark({r.left() + kArm, r.top()}, r.topLeft(), {r.left(), r.top() + kArm});
    mark({r.right() - kArm, r.top()}, r.topRight(), {r.right(), r.top() + kArm});
    mark({r.left() + kArm, r.bottom()}, r.bottomLeft(), {r.left(), r.bottom() - kArm});
    mark({r.right() - kArm, r.bottom()}, r.bottomRight(), {r.right(), r.bottom() - kArm});
    painter.drawPath(marks);
}
