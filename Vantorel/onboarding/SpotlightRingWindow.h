#pragma once

#include <QPointer>
#include <QRectF>
#include <QVariantAnimation>
#include <QWidget>

#include "onboarding/SpotlightGeometry.h"

// The glowing ring around the spotlight's hole: it breathes, sends out a ripple, and pulses
// once for attention. Clicks pass through it. Without a compositing manager the window is cut
// to the ring's band so that nothing around it turns black.
class SpotlightRingWindow : public QWidget {
    Q_OBJECT
public:
    SpotlightRingWindow();

    // Places the ring on `hole` (global coordinates), restarts its animations and shows it.
    void place(const QRectF& hole);
    void pulseAttention();

    const SpotlightGeometry::Ring& geometry() const { return m_ring; }
    bool isAnimating() const;
    bool isLargeTarget() const { return m_ring.largeTarget; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void startAnimations();
    void stopAnimations();

    SpotlightGeometry::Ring m_ring;
    double m_breathe = 1;
    double m_ripple = 1;
    double m_rippleOpacity = 0;
    double m_attention = 1;
    QPointer<QVariantAnimation> m_breatheAnimation;
    QPointer<QVariantAnimation> m_rippleAnimation;
    QPointer<QVariantAnimation> m_attentionAnimation;
};
