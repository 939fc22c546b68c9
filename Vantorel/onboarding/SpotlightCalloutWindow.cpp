/*
 * Draws the tour's callout card with its arrow and hosts the badge, texts and Next button. The
 * setters store text in the child widgets; position() then measures that text, asks
 * SpotlightGeometry::callout() for a layout and applies it. The result stays in m_layout, from
 * which cardPath() derives the outline for both painting and the window mask. So position() has to
 * follow any change of text, and nothing is laid out before its first call.
 */
#include "onboarding/SpotlightCalloutWindow.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include "widgets/ActionButton.h"
#include "platform/DesktopCompositor.h"
#include "platform/WindowLevel.h"
#include "widgets/SystemFont.h"

namespace {

constexpr double kCornerRadius = 12;
constexpr double kArrowHalfWidth = 7;
constexpr int kInitialHeight = 118;

}  // namespace

SpotlightCalloutWindow::SpotlightCalloutWindow(AppLanguage language)
    : QWidget(nullptr)
    , m_language(language)
{
    setObjectName(QStringLiteral("spotlight-callout"));
    setWindowTitle(QStringLiteral("Spotlight Callout"));
    // Leaves the area around the rounded card and the arrow see-through where a compositor is
    // running.
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    WindowLevel::apply(this, WindowLevel::kTourCallout);
    WindowLevel::setNonActivating(this, true);
    resize(int(SpotlightGeometry::kCalloutWidth), kInitialHeight);

    m_badgeContainer = new QWidget(this);
    m_badgeContainer->setObjectName(QStringLiteral("spotlight-badge"));
    m_badgeContainer->setAttribute(Qt::WA_StyledBackground);
    m_badgeContainer->setStyleSheet(
        QStringLiteral("#spotlight-badge { background: rgba(255,255,255,26); border-radius: 10px; }"));
    m_badge = new QLabel(m_badgeContainer);
    QFont badgeFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    badgeFont.setPointSizeF(10.5);
    badgeFont.setWeight(QFont::DemiBold);
    m_badge->setFont(badgeFont);
    m_badge->setAlignment(Qt::AlignCenter);
    m_badge->setStyleSheet(QStringLiteral("color: rgba(235,235,245,153); background: transparent;"));

    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("spotlight-title"));
    m_title->setWordWrap(true);
    m_title->setFont(systemFont(13.5, QFont::DemiBold));
    m_title->setStyleSheet(QStringLiteral("color: white; background: transparent;"));

    m_detail = new QLabel(this);
    m_detail->setObjectName(QStringLiteral("spotlight-detail"));
    m_detail->setWordWrap(true);
    m_detail->setFont(systemFont(12, QFont::Normal));
    m_detail->setStyleSheet(QStringLiteral("color: rgba(255,255,255,204); background: transparent;"));
    m_detail->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    const QPointer<SpotlightCalloutWindow> self(this);
    m_next = new ActionButton(
        QString(), std::nullopt, std::nullopt,
        [self] {
            // The handler is copied because it may replace or clear onNextHandler while it runs,
            // for instance by showing the next step; the copy keeps the running callable alive.
            if (self && self->onNextHandler) {
                const std::function<void()> handler = self->onNextHandler;
                handler();
            }
        },
        this);
    m_next->setObjectName(QStringLiteral("spotlight-next"));
    m_next->setFont(systemFont(11.5, QFont::DemiBold));
    m_next->setStyleSheet(QStringLiteral("QPushButton { color: white; background: rgb(56,130,250); border: none; "
                                         "border-radius: 7px; padding: 0; }"));
    // Sized by position(), not by its title.
    m_next->setMinimumSize(0, 0);
    m_next->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    m_next->hide();
}

void SpotlightCalloutWindow::setBadge(const QString& text)
{
    m_badge->setText(text);
}

void SpotlightCalloutWindow::setTexts(const QString& title, const QString& detail)
{
    m_title->setText(title);
    m_detail->setText(detail);
}

// The text is also the layout's signal: position() tests it rather than visibility, since a child
// of a hidden window reports itself as not visible.
void SpotlightCalloutWindow::setButtonTitle(const QString& title)
{
    m_next->setText(title);
    m_next->setAccessibleName(title);
    m_next->setVisible(!title.isEmpty());
}

// Works from the inside out: the badge's width decides what is left for the title, that width
// decides the title's height, and the heights decide the card's size and whether it fits below the
// target.
void SpotlightCalloutWindow::position(const QRectF& target, const QRectF& screen)
{
    SpotlightGeometry::CalloutContent content;
    const QSize badgeHint = m_badge->sizeHint();
    // An empty label may still have a size hint, so its width is set to 0 explicitly; badgeWidth()
    // then yields its minimum of 36.
    content.badgeFittingWidth = m_badge->text().isEmpty() ? 0 : badgeHint.width();
    content.badgeFittingHeight = badgeHint.height();
    const double badge = SpotlightGeometry::badgeWidth(content.badgeFittingWidth);
    // Dropping the fraction measures the text no wider than the layout's own width, so the wrapped
    // height is not underestimated.
    content.titleHeight = m_title->heightForWidth(int(SpotlightGeometry::titleWidth(badge)));
    content.detailHeight = m_detail->heightForWidth(int(SpotlightGeometry::kCalloutDetailWidth));
    content.buttonShown = !m_next->text().isEmpty();
    content.buttonFittingWidth = m_next->fontMetrics().horizontalAdvance(m_next->text());
    m_layout = SpotlightGeometry::callout(target, screen, content);

    // Has to come before cardPath() below, which reads the window's new width and height as well
    // as m_layout.
    setGeometry(m_layout.frame);
    m_badgeContainer->setGeometry(m_layout.badge.toRect());
    m_badge->setGeometry(m_layout.badgeLabel.toRect());
    m_title->setGeometry(m_layout.title.toRect());
    m_detail->setGeometry(m_layout.detail.toRect());
    if (content.buttonShown)
        m_next->setGeometry(m_layout.button.toRect());
    // Without compositing the window cannot be translucent, so its shape is cut out instead. The
    // mask is rebuilt on each layout because the arrow moves along the card and changes sides.
    if (!DesktopCompositor::isActive())
        setMask(QRegion(cardPath().toFillPolygon().toPolygon()));
    // The arrow can move while the window's size stays the same, so a repaint is requested
    // explicitly.
    update();
}

QPainterPath SpotlightCalloutWindow::cardPath() const
{
    // The body starts 1 px in, leaving room for the 0.55 px of the 1.1 px stroke that falls
    // outside the path. An upward arrow pushes the body down by its height, which puts the tip at
    // y 1.
    const double top = m_layout.arrowUp ? 1 + SpotlightGeometry::kCalloutArrowHeight : 1;
    const QRectF body(1, top, width() - 2, height() - 10);
    const double a = m_layout.arrowCenterX;
    QPainterPath card;
    card.addRoundedRect(body, kCornerRadius, kCornerRadius);
    // The arrow's base lies 1 px inside the body so that the shapes overlap. united() then gives
    // one outline, with no border line across the base.
    QPainterPath arrow;
    if (m_layout.arrowUp) {
        arrow.moveTo(a - kArrowHalfWidth, body.top() + 1);
        arrow.lineTo(a, body.top() - SpotlightGeometry::kCalloutArrowHeight);
        arrow.lineTo(a + kArrowHalfWidth, body.top() + 1);
    } else {
        arrow.moveTo(a - kArrowHalfWidth, body.bottom() - 1);
        arrow.lineTo(a, body.bottom() + SpotlightGeometry::kCalloutArrowHeight);
        arrow.lineTo(a + kArrowHalfWidth, body.bottom() - 1);
    }
    arrow.closeSubpath();
    return card.united(arrow);
}

void SpotlightCalloutWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Source mode overwrites the old pixels with transparency; the default mode would blend a
    // transparent fill and change nothing. SourceOver is restored for the card, whose fill is
    // itself slightly translucent.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    const QPainterPath path = cardPath();
    QColor fill = QColor::fromRgbF(0.085f, 0.095f, 0.13f);
    fill.setAlphaF(0.96f);
    painter.fillPath(path, fill);
    QColor stroke = QColor::fromRgbF(0.42f, 0.72f, 1.0f);
    stroke.setAlphaF(0.62f);
    painter.setPen(QPen(stroke, 1.1));
    painter.drawPath(path);
}
