/*
 * Builds and marks the row of choices for the current annotation tool: variants, colours, stroke
 * widths, block sizes and font sizes. update() is the way in: it rebuilds the row only when the
 * tool has changed, then marks the buttons whose values match the current ones. rebuild() hands a
 * running x to the add methods, which open an accessible group, place their buttons in it and keep
 * each button with its value for the marking. A click only reports its value through a callback
 * such as onColor or onWidth; the marks move at the next update().
 */
#include "capture/toolbar/AnnotationOptionsView.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include "capture/annotations/AnnotationToolRow.h"
#include "widgets/SeparatorBox.h"
#include "capture/toolbar/AnnotationControlButton.h"
#include "shell/LocalizedText.h"
#include "widgets/AccessibleGroup.h"

namespace {

constexpr int kSeparatorYPoints = 8;
constexpr int kSeparatorHeightPoints = 16;
constexpr int kSeparatorAdvancePoints = 12;

QString colorToolTip(AnnotationColor color)
{
    // There is no default case, so a compiler with switch warnings on points out a colour added
    // without a name here. A value outside the cases gets an empty tooltip.
    switch (color) {
    case AnnotationColor::red:
        return localizedText(QStringLiteral("红色"));
    case AnnotationColor::yellow:
        return localizedText(QStringLiteral("黄色"));
    case AnnotationColor::green:
        return localizedText(QStringLiteral("绿色"));
    case AnnotationColor::blue:
        return localizedText(QStringLiteral("蓝色"));
    case AnnotationColor::white:
        return localizedText(QStringLiteral("白色"));
    case AnnotationColor::black:
        return localizedText(QStringLiteral("黑色"));
    }
    return {};
}

// Serves both as a button's caption and as the end of its object name, so two choices that round
// to the same number (2.5 and 3, say) would share both.
QString integerText(double value)
{
    return QString::number(qint64(std::lround(value)));
}

constexpr qreal kRimAlpha = 0.16;
constexpr qreal kRimWidthPoints = 0.5;
constexpr qreal kDarkRimAlpha = 0.75;
constexpr qreal kDarkRimWidthPoints = 1.5;
// Relative luminance below which a colour reads as dark on the bar.
constexpr double kDarkLuminance = 0.1;

bool isDark(const QColor& color)
{
    // Green weighs most and blue least: pure blue gives 0.0722 and counts as dark, pure red gives
    // 0.2126 and does not.
    const double luminance = 0.2126 * color.redF() + 0.7152 * color.greenF() + 0.0722 * color.blueF();
    return luminance < kDarkLuminance;
}

// A colour dot.
class AnnotationSwatchButton : public AnnotationControlButton {
public:
    AnnotationSwatchButton(AnnotationColor color, std::function<void()> callback, QWidget* parent)
        : AnnotationControlButton(std::move(callback), QString(),
            QStringLiteral("annotation.color.") + AnnotationColors::caseName(color), std::nullopt, colorToolTip(color),
            false, parent)
        , m_color(color)
    {
        // Replaces the size set by the base constructor; place() later reads this width.
        resize(AnnotationOptionsView::kSwatchWidthPoints, AnnotationOptionsView::kButtonHeightPoints);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        constexpr qreal kDotInsetPoints = 7;
        constexpr qreal kRingInsetPoints = 4;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(alphaValue());
        paintBackground(painter);
        // The dot fills the inset rectangle, so it is round only while the button is as wide as it
        // is high.
        const QRectF dot = QRectF(rect()).adjusted(
            kDotInsetPoints, kDotInsetPoints, -kDotInsetPoints, -kDotInsetPoints);
        const QColor fill = AnnotationColors::platformColor(m_color);
        painter.setBrush(fill);
        // A dark dot would all but vanish on the dark bar: it gets a light ring.
        if (isDark(fill))
            painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, float(kDarkRimAlpha)), kDarkRimWidthPoints));
        else
            painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, float(kRimAlpha)), kRimWidthPoints));
        painter.drawEllipse(dot);
        if (isSelected()) {
            // The dot's brush is still set; without clearing it the ring would be filled and cover
            // the dot. The ring runs 3 points outside the dot's edge (7 - 4), which leaves the rim
            // visible.
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.9f), 1));
            painter.drawEllipse(
                QRectF(rect()).adjusted(kRingInsetPoints, kRingInsetPoints, -kRingInsetPoints, -kRingInsetPoints));
        }
        paintFocusRing(painter);
    }

private:
    const AnnotationColor m_color;
};

// A stroke sample of one line width.
class AnnotationWidthButton : public AnnotationControlButton {
public:
    AnnotationWidthButton(double strokeWidth, std::function<void()> callback, QWidget* parent)
        : AnnotationControlButton(std::move(callback), QString(),
            QStringLiteral("annotation.width.") + integerText(strokeWidth), std::nullopt,
            localizedText(QStringLiteral("线宽 %d 点"), {qint64(std::lround(strokeWidth))}), false, parent)
        , m_strokeWidth(strokeWidth)
    {
        resize(AnnotationOptionsView::kButtonWidthPoints, AnnotationOptionsView::kButtonHeightPoints);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        constexpr qreal kLineInsetPoints = 9;
        constexpr qreal kSampleScale = 0.65;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(alphaValue());
        paintBackground(painter);
        // The sample is thinner than the real stroke: a width of 4 is drawn 2.6 thick. The round
        // caps reach half of that, 1.3, beyond each end of the line.
        QPen pen(QColor::fromRgbF(0.88f, 0.88f, 0.88f), m_strokeWidth * kSampleScale);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        const qreal y = height() / 2.0;
        painter.drawLine(QPointF(kLineInsetPoints, y), QPointF(width() - kLineInsetPoints, y));
        paintFocusRing(painter);
    }

private:
    const double m_strokeWidth;
};

}  // namespace

AnnotationOptionsView::AnnotationOptionsView(QWidget* parent)
    : QWidget(parent)
{ }

// Dims the row as a whole, separators included, and leaves the buttons' own opacity as it is.
void AnnotationOptionsView::setAlphaValue(qreal alpha)
{
    if (m_alpha == alpha)
        return;
    m_alpha = alpha;
    if (alpha >= 1.0) {
        // Passing null makes Qt delete the installed effect, so the next dimming finds none and
        // creates a new one. At full opacity the row is then painted directly instead of through
        // the effect.
        setGraphicsEffect(nullptr);
        return;
    }
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(this);
        setGraphicsEffect(effect);
    }
    effect->setOpacity(alpha);
}

void AnnotationOptionsView::update(
    std::optional<AnnotationTool> tool, AnnotationColor color, double width, double fontSize)
{
    if (tool != m_displayedTool) {
        // Stored before rebuild(), because addVariants() reads the tool from this member.
        m_displayedTool = tool;
        rebuild(tool);
    }
    // Shown again as soon as a tool is chosen after none was.
    setVisible(tool.has_value());

    // Marked on every call, not just after a rebuild: new buttons start unselected, and the values
    // can change while the tool stays the same.
    for (auto& [value, button] : m_colorButtons)
        button->setSelected(value == color);
    // Holds stroke widths and block sizes alike, as both are reported and compared as `width`. A
    // width that matches no choice leaves them all unmarked.
    for (auto& [value, button] : m_widthButtons)
        button->setSelected(std::abs(value - width) < kMarkTolerance);
    for (auto& [value, button] : m_fontButtons)
        button->setSelected(std::abs(value - fontSize) < kMarkTolerance);
    for (auto& [value, button] : m_variantButtons)
        button->setSelected(tool && *tool == value);
}

void AnnotationOptionsView::rebuild(std::optional<AnnotationTool> tool)
{
    // A click on one of these buttons may be what led here; they go once that click is over.
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // The direct children are the groups and the separators; a group takes its buttons along.
        // Leaving the parent now, not at the later deletion, keeps rowButtons() from finding old
        // buttons beside the new ones. The opacity effect is no widget and so stays.
        child->hide();
        child->setParent(nullptr);
        child->deleteLater();
    }
    // These lists point to buttons that are about to be deleted; an entry left behind would be
    // used by the marking in update().
    m_colorButtons.clear();
    m_widthButtons.clear();
    m_fontButtons.clear();
    m_variantButtons.clear();
    m_contentWidth = 0;
    if (!tool)
        return;

    // The tool's option rows in their fixed order, a separator between two.
    using Add = void (AnnotationOptionsView::*)(int&);
    // The order of this table is the order on screen, from left to right.
    const std::pair<AnnotationToolRow::Option, Add> parts[] = {
        {AnnotationToolRow::variants, &AnnotationOptionsView::addVariants},
        {AnnotationToolRow::colors, &AnnotationOptionsView::addColors},
        {AnnotationToolRow::strokeWidths, &AnnotationOptionsView::addStrokeWidths},
        {AnnotationToolRow::fontSizes, &AnnotationOptionsView::addFontSizes},
        {AnnotationToolRow::blockSizes, &AnnotationOptionsView::addBlockSizes},
    };
    const std::uint8_t options = AnnotationTools::row(*tool).options;
    int x = kRowStartXPoints;
    bool first = true;
    for (const auto& [option, add] : parts) {
        // The options are a set of bits, one for each part. With only colours and stroke widths
        // set, the row becomes the colours, a separator and the stroke widths; the first part
        // shown never has a separator before it.
        if (!(options & option))
            continue;
        if (!first)
            placeSeparator(x);
        first = false;
        (this->*add)(x);
    }
}

std::vector<AnnotationControlButton*> AnnotationOptionsView::rowButtons() const
{
    // Buttons of a row being replaced have left it already (they wait to be deleted).
    const QList<AnnotationControlButton*> found = findChildren<AnnotationControlButton*>();
    std::vector<AnnotationControlButton*> buttons(found.begin(), found.end());
    // Sorted from left to right. The buttons sit inside groups and their own x counts from the
    // group, so the comparison uses frames mapped to the row; comparing x() directly would mix the
    // groups up.
    std::sort(buttons.begin(), buttons.end(),
        [this](auto* a, auto* b) { return frameInRow(a).x() < frameInRow(b).x(); });
    return buttons;
}

QRect AnnotationOptionsView::frameInRow(const AnnotationControlButton* button) const
{
    return QRect(button->mapTo(this, QPoint(0, 0)), button->size());
}

void AnnotationOptionsView::beginGroup(const QString& name, int x)
{
    m_group = new AccessibleGroup(name, this);
    // Starts with no width; place() widens it with each button, since a child is clipped to its
    // parent's area. The height leaves the same margin below the buttons as above them.
    m_group->setGeometry(x, 0, 0, kButtonYPoints * 2 + kButtonHeightPoints);
    m_group->show();
}

void AnnotationOptionsView::endGroup()
{
    // The group stays in the row as a child of the view; clearing the pointer only stops place()
    // from adding to it.
    m_group = nullptr;
}

// Puts the button at `x`, counted from the row's left edge, and moves `x` on to the next free
// place. In a group at 100, a button 30 wide at x = 132 moves to 32 inside the group, widens the
// group to 62 and makes the content width 162. The button needs its final size before this call.
void AnnotationOptionsView::place(AnnotationControlButton* button, int& x)
{
    button->showAsChoice();
    if (m_group) {
        // Comes before move(), since changing the parent puts a widget back at (0, 0).
        button->setParent(m_group);
        button->move(x - m_group->x(), kButtonYPoints);
        m_group->resize(x + button->width() - m_group->x(), m_group->height());
    } else {
        button->move(x, kButtonYPoints);
    }
    // Needed because setParent() hides the widget, and a child added to a parent already on screen
    // starts hidden too.
    button->show();
    // The right edge of the last button, without the gap that is added to `x` for a next one.
    m_contentWidth = x + button->width();
    x += button->width() + kButtonGapPoints;
}

void AnnotationOptionsView::placeSeparator(int& x)
{
    // The line lies 4 points after `x` and leaves 7 of the 12 behind it. The gap place() added
    // after the last button comes on top in front.
    auto* separator = new SeparatorBox(QRect(x + 4, kSeparatorYPoints, 1, kSeparatorHeightPoints), this);
    separator->show();
    x += kSeparatorAdvancePoints;
}

void AnnotationOptionsView::addVariants(int& x)
{
    beginGroup(localizedText(QStringLiteral("样式")), x);
    // A replaced button has left the view's tree and may still exist when the view is gone. The
    // pointer is then null and the click does nothing; the other add methods guard their callbacks
    // in the same way.
    const QPointer<AnnotationOptionsView> weakView(this);
    // The tool is present here: rebuild() returns before any add method when there is none.
    const AnnotationTool group = AnnotationTools::group(*m_displayedTool);
    for (AnnotationTool tool : AnnotationTools::allCases) {
        if (AnnotationTools::group(tool) != group)
            continue;
        auto* button = AnnotationControlButton::make(
            [weakView, tool] {
                if (weakView && weakView->onSelectTool)
                    weakView->onSelectTool(tool);
            },
            QString(), QStringLiteral("annotation.variant.") + AnnotationTools::caseName(tool),
            AnnotationTools::symbolName(tool), localizedText(AnnotationTools::nameSource(tool)), false, this);
        // make() gives the button the toolbar's default size; the row's own size has to be set
        // before place() reads the width.
        button->resize(kButtonWidthPoints, kButtonHeightPoints);
        place(button, x);
        m_variantButtons.emplace_back(tool, button);
    }
    endGroup();
}

void AnnotationOptionsView::addColors(int& x)
{
    beginGroup(localizedText(QStringLiteral("颜色")), x);
    const QPointer<AnnotationOptionsView> weakView(this);
    for (AnnotationColor color : AnnotationColors::allCases) {
        auto* button = new AnnotationSwatchButton(
            color,
            [weakView, color] {
                if (weakView && weakView->onColor)
                    weakView->onColor(color);
            },
            this);
        place(button, x);
        // Kept with its value so that update() can mark it; the widget itself belongs to its
        // group.
        m_colorButtons.emplace_back(color, button);
    }
    endGroup();
}

void AnnotationOptionsView::addStrokeWidths(int& x)
{
    beginGroup(localizedText(QStringLiteral("线宽")), x);
    const QPointer<AnnotationOptionsView> weakView(this);
    for (double width : kStrokeWidths) {
        auto* button = new AnnotationWidthButton(
            width,
            [weakView, width] {
                if (weakView && weakView->onWidth)
                    weakView->onWidth(width);
            },
            this);
        place(button, x);
        m_widthButtons.emplace_back(width, button);
    }
    endGroup();
}

// A block size travels as the tool's width: it uses onWidth, the width list and the same object
// name prefix as the stroke widths. A row offering both would mark both against one value.
void AnnotationOptionsView::addBlockSizes(int& x)
{
    beginGroup(localizedText(QStringLiteral("像素块")), x);
    const QPointer<AnnotationOptionsView> weakView(this);
    for (double size : kMosaicBlockSizes) {
        const QString number = integerText(size);
        auto* button = AnnotationControlButton::make(
            [weakView, size] {
                if (weakView && weakView->onWidth)
                    weakView->onWidth(size);
            },
            number, QStringLiteral("annotation.width.") + number, std::nullopt,
            localizedText(QStringLiteral("像素块 %d 点"), {qint64(std::lround(size))}), false, this);
        button->resize(kButtonWidthPoints, kButtonHeightPoints);
        place(button, x);
        m_widthButtons.emplace_back(size, button);
    }
    endGroup();
}

void AnnotationOptionsView::addFontSizes(int& x)
{
    beginGroup(localizedText(QStringLiteral("字号")), x);
    const QPointer<AnnotationOptionsView> weakView(this);
    for (double size : kFontSizes) {
        const QString number = integerText(size);
        // The number as title makes this a labelled button, with the smaller font and the faint
        // resting background. Font sizes have a callback and a list of their own, because update()
        // receives the font size apart from the width.
        auto* button = AnnotationControlButton::make(
            [weakView, size] {
                if (weakView && weakView->onFontSize)
                    weakView->onFontSize(size);
            },
            number, QStringLiteral("annotation.fontSize.") + number, std::nullopt,
            localizedText(QStringLiteral("字号 %d 点"), {qint64(std::lround(size))}), false, this);
        button->resize(kButtonWidthPoints, kButtonHeightPoints);
        place(button, x);
        m_fontButtons.emplace_back(size, button);
    }
    endGroup();
}
