#pragma once

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include <QPointer>
#include <QSize>
#include <QString>

#include "capture-core/Geometry.h"
#include "capture-core/ProcessMode.h"
#include "capture/annotations/AnnotationTool.h"
#include "widgets/FloatingPanel.h"

class AnnotationControlButton;
class AnnotationOptionsView;
class CaptureSessionControls;
class QScrollArea;
class QScrollBar;
class QWidget;

// The floating strip of buttons a capture session shows beside its selection: the five tool
// groups, undo and redo, pin, save and copy, and the three processing modes, with the
// annotation options row under them while a tool is shown. It keeps no annotation state
// beyond the variant last chosen in each two-tool group; everything else it reads from its
// session on refresh(), and every click goes to a session operation. It never takes the
// keyboard, so the overlay keeps the keys while the user clicks its buttons; instead the
// session walks its controls with Tab (focusNextControl()) and presses the one reached.
class CaptureToolbar : public FloatingPanel {
    Q_OBJECT
public:
    static constexpr int kRowHeightPoints = 36;
    static constexpr int kOptionsRowHeightPoints = 32;
    static constexpr int kRowStartXPoints = 7;
    static constexpr int kButtonYPoints = 2;
    static constexpr int kButtonGapPoints = 2;
    static constexpr int kTrailingMarginPoints = 5;
    // The row of thirteen buttons and three separators.
    static constexpr int kNaturalWidthPoints = 464;

    explicit CaptureToolbar(CaptureSessionControls* session);
    ~CaptureToolbar() override;

    bool canBecomeKey() const override { return false; }

    // Brings every button and the options row up to date with the session.
    void refresh();
    // Marks the mode's button as selected and the other two as not; none without a mode.
    void highlightMode(std::optional<ProcessMode> mode);
    // Rewrites the pin and explain tooltips from the session's shortcut configuration.
    void updateShortcutTooltips();
    // For the tour: scrolls the main-row button with this identifier into view and returns its
    // frame in global screen points; none while the panel is hidden or for an unknown identifier.
    std::optional<CaptureCore::Rect> revealButton(const QString& identifier);
    // For the tour: the button it points at (none outside the tour); every other button and
    // the options row are dimmed.
    void setGuidedTarget(const std::optional<QString>& identifier);

    // Moves the keyboard's ring to the next (or previous) enabled control: the main row, then
    // the options row. From none it starts at the first (or last); past the end it leaves the
    // toolbar. Returns whether a control has the ring now.
    bool focusNextControl(bool forward);
    // Clicks the control with the ring; false when none has it.
    bool pressFocusedControl();
    void clearKeyboardFocus();
    // The identifier of the control with the ring; none while the keyboard is on the selection.
    const std::optional<QString>& keyboardFocusID() const { return m_keyboardFocusID; }
    AnnotationControlButton* keyboardFocusButton() const;
    // The controls Tab reaches now, in order.
    std::vector<AnnotationControlButton*> keyboardChain() const;

    // The content size the toolbar wants: 464 wide, 36 high, 72 with the options row.
    QSize naturalSize() const { return m_naturalSize; }

    // Read by the tour and by tests.
    const std::optional<QString>& guidedTargetID() const { return m_guidedTargetID; }
    AnnotationOptionsView* options() const { return m_options; }
    QWidget* optionsDivider() const { return m_optionsDivider; }
    QWidget* bar() const { return m_bar; }
    QScrollArea* scroll() const { return m_scroll; }
    const std::vector<AnnotationControlButton*>& allMainButtons() const { return m_allMainButtons; }
    AnnotationControlButton* mainButton(const QString& identifier) const;
    const std::map<ProcessMode, AnnotationControlButton*>& modeButtons() const { return m_modeButtons; }
    const std::map<AnnotationTool, AnnotationControlButton*>& toolButtons() const { return m_toolButtons; }
    AnnotationControlButton* undoButton() const { return m_undoButton; }
    AnnotationControlButton* redoButton() const { return m_redoButton; }
    AnnotationControlButton* pinButton() const { return m_pinButton; }
    AnnotationTool lastShape() const { return rememberedVariant(AnnotationTool::rectangle); }
    AnnotationTool lastLine() const { return rememberedVariant(AnnotationTool::arrow); }
    AnnotationTool lastPen() const { return rememberedVariant(AnnotationTool::pen); }
    AnnotationTool lastPrivacy() const { return rememberedVariant(AnnotationTool::mosaic); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildMainRow();
    AnnotationControlButton* placeButton(AnnotationControlButton* button, int& x);
    void placeSeparator(int& x);
    void addGroupButton(AnnotationTool group, const QString& symbol, const QString& toolTip, int& x);
    void groupClicked(AnnotationTool group);
    AnnotationTool rememberedVariant(AnnotationTool group) const;
    void rememberVariant(AnnotationTool tool);
    void applyGroupIcons(bool followGuidedTarget);
    void applyGuidanceDimming();
    void installOptionsClosures();
    void layoutOverlayScroller();
    void applyKeyboardFocus();

    QPointer<CaptureSessionControls> m_session;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_bar = nullptr;
    // The tools' buttons, one named group in the row for screen readers.
    QWidget* m_toolGroup = nullptr;
    AnnotationOptionsView* m_options = nullptr;
    QWidget* m_optionsDivider = nullptr;
    // A thin scroller drawn over the bottom of the row while the panel is narrower than it.
    QScrollBar* m_overlayScroller = nullptr;
    std::map<ProcessMode, AnnotationControlButton*> m_modeButtons;
    std::map<AnnotationTool, AnnotationControlButton*> m_toolButtons;
    AnnotationControlButton* m_undoButton = nullptr;
    AnnotationControlButton* m_redoButton = nullptr;
    AnnotationControlButton* m_pinButton = nullptr;
    // Each group's last chosen tool, by the group's first tool; a group not here shows its first.
    std::map<AnnotationTool, AnnotationTool> m_lastVariants;
    std::vector<AnnotationControlButton*> m_allMainButtons;
    std::optional<QString> m_guidedTargetID;
    // Kept by identifier: the options row makes new buttons when its tool changes.
    std::optional<QString> m_keyboardFocusID;
    QSize m_naturalSize;
};
