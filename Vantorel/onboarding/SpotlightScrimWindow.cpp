/*
 * Paints one rectangle of uniform black at the current alpha and reports blocked clicks through a
 * callback.
 */
#include "onboarding/SpotlightScrimWindow.h"

#include <QMouseEvent>
#include <QPainter>

#include "platform/WindowLevel.h"

SpotlightScrimWindow::SpotlightScrimWindow()
    : QWidget(nullptr)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setObjectName(QStringLiteral("spotlight-scrim"));
    WindowLevel::apply(this, WindowLevel::kTourScrim);
    WindowLevel::setNonActivating(this, true);
}

void SpotlightScrimWindow::setScrimAlpha(double alpha)
{
    m_alpha = alpha;
    update();
}

void SpotlightScrimWindow::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    // Source mode replaces the old pixels; blending 0.56 over 0.56 would darken to about 0.81.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    QColor colour(Qt::black);
    colour.setAlphaF(float(m_alpha));
    painter.fillRect(event->rect(), colour);
}

void SpotlightScrimWindow::mousePressEvent(QMouseEvent* event)
{
    // Accepted whatever the button, so a middle press is swallowed too, without calling
    // onBlockedClick.
    event->accept();
    if ((event->button() == Qt::LeftButton || event->button() == Qt::RightButton) && onBlockedClick)
        onBlockedClick();
}
