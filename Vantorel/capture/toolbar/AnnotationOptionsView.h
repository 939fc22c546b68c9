#pragma once

#include <array>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <QWidget>

#include "capture/annotations/AnnotationColor.h"
#include "capture/annotations/AnnotationTool.h"

class AccessibleGroup;
class AnnotationControlButton;

// The row of annotation options under the capture toolbar's buttons: for the tool shown, its
// variants, the six colours, and three stroke widths, mosaic block sizes or font sizes. It
// knows nothing of the capture session: the toolbar feeds it the tool and style to mark and
// forwards its four closures. Hidden while no tool is shown.
class AnnotationOptionsView : public QWidget {
    Q_OBJECT
public:
    static constexpr std::array<double, 3> kStrokeWidths = {3, 5, 8};
    static constexpr std::array<double, 3> kMosaicBlockSizes = {8, 14, 22};
    static constexpr std::array<double, 3> kFontSizes = {14, 18, 24};
    static constexpr int kRowStartXPoints = 8;
    static constexpr int kButtonYPoints = 2;
    static constexpr int kButtonGapPoints = 2;
    static constexpr int kButtonWidthPoints = 30;
    static constexpr int kSwatchWidthPoints = 28;
    static constexpr int kButtonHeightPoints = 28;
    // Values closer than this to the style's value count as equal when marking.
    static constexpr double kMarkTolerance = 0.01;

    template <typename Value>
    using ButtonList = std::vector<std::pair<Value, AnnotationControlButton*>>;

    explicit AnnotationOptionsView(QWidget* parent = nullptr);

    // QWidget's repaint request stays available next to the row's own update.
    using QWidget::update;
    // Shows the row of `tool` (rebuilt only when the tool changes) and marks the colour, width
    // and font size given; hides the row without a tool.
    void update(std::optional<AnnotationTool> tool, AnnotationColor color, double width, double fontSize);
    // Replaces every button with the row of `tool`; empty without one.
    void rebuild(std::optional<AnnotationTool> tool);

    std::function<void(AnnotationTool)> onSelectTool;
    std::function<void(AnnotationColor)> onColor;
    std::function<void(double)> onWidth;
    std::function<void(double)> onFontSize;

    const std::optional<AnnotationTool>& displayedTool() const { return m_displayedTool; }
    const ButtonList<AnnotationColor>& colorButtons() const { return m_colorButtons; }
    // Stroke widths, or the block sizes in the mosaic row.
    const ButtonList<double>& widthButtons() const { return m_widthButtons; }
    const ButtonList<double>& fontButtons() const { return m_fontButtons; }
    const ButtonList<AnnotationTool>& variantButtons() const { return m_variantButtons; }
    // Every button of the row, from left to right.
    std::vector<AnnotationControlButton*> rowButtons() const;
    // A button's frame in the row's coordinates (its groups' own offsets added).
    QRect frameInRow(const AnnotationControlButton* button) const;
    // The right edge of the last button (0 for an empty row).
    int contentWidth() const { return m_contentWidth; }

    // The opacity of the whole row (the tour dims it).
    qreal alphaValue() const { return m_alpha; }
    void setAlphaValue(qreal alpha);

private:
    // The buttons placed next go into a group of that name, until `endGroup`.
    void beginGroup(const QString& name, int x);
    void endGroup();
    void place(AnnotationControlButton* button, int& x);
    void placeSeparator(int& x);
    // The tools of the displayed tool's button.
    void addVariants(int& x);
    void addColors(int& x);
    void addStrokeWidths(int& x);
    void addBlockSizes(int& x);
    void addFontSizes(int& x);

    std::optional<AnnotationTool> m_displayedTool;
    ButtonList<AnnotationColor> m_colorButtons;
    ButtonList<double> m_widthButtons;
    ButtonList<double> m_fontButtons;
    ButtonList<AnnotationTool> m_variantButtons;
    int m_contentWidth = 0;
    AccessibleGroup* m_group = nullptr;
    qreal m_alpha = 1.0;
};
