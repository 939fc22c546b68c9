/*
 * Builds the capture toolbar as one fixed-size bar inside a scroll area and keeps it in step with
 * the session. The constructor lays out the main row, places the options row under it, and only
 * then sizes the panel. Clicks run closures that reach the session through weak pointers; the
 * session's state comes back through refresh(), which rewrites selection, tooltips, icons, enabled
 * states and height, and ends by redoing the dimming and the keyboard ring. Guidance and keyboard
 * focus are both held as button identifiers and matched against object names, so they hold no
 * pointer to a button that may be replaced.
 */
#include "capture/toolbar/CaptureToolbar.h"

#include <algorithm>
#include <cmath>

#include <QAccessible>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>

#include "capture/annotations/AnnotationPreferences.h"
#include "capture/annotations/AnnotationToolRow.h"
#include "widgets/SeparatorBox.h"
#include "capture/session-interface/CaptureSessionControls.h"
#include "capture/toolbar/AnnotationControlButton.h"
#include "capture/toolbar/AnnotationOptionsView.h"
#include "platform/ScreenCoordinates.h"
#include "platform/WindowLevel.h"
#include "shell/LocalizedText.h"
#include "widgets/AccessibleGroup.h"

namespace {

// Used just to construct the panel; the constructor resizes it to the measured natural size.
constexpr QSize kInitialPanelSize(540, 36);
constexpr qreal kBackdropCornerRadiusPoints = 8;
constexpr qreal kBorderAlpha = 0.14;
// Centres the separator in the 36-point row: 11 above, 14 of line, 11 below.
constexpr int kSeparatorYPoints = 11;
constexpr int kSeparatorHeightPoints = 14;
// The line sits 4 points into this advance and is 1 wide, which leaves 7 before the next button.
// The gap already added after the previous button makes it 6 on the other side.
constexpr int kSeparatorAdvancePoints = 12;
constexpr int kDividerInsetPoints = 8;
constexpr qreal kGuidedDimAlpha = 0.22;
// Matches the 6px height in the scroller's style sheet; change both together.
constexpr int kOverlayScrollerHeightPoints = 6;

// The tour's target is compared with this string in groupClicked() and applyGroupIcons(), and the
// same string is given to the group's button, so its form must stay the same in all of them.
QString groupIdentifier(AnnotationTool group)
{
    return QStringLiteral("annotation.tool.") + AnnotationTools::caseName(group);
}

QString modeIdentifier(ProcessMode mode)
{
    return QStringLiteral("capture.") + QString::fromLatin1(ProcessModes::caseName(mode));
}

// Rejects NaN, infinities, zero and negative numbers, so that a bad width or font size from the
// options row is dropped before it reaches the session.
bool isUsableSize(double value)
{
    return std::isfinite(value) && value > 0;
}

}  // namespace

// The session may be null: the row is still built, but clicks do nothing and refresh() returns at
// once. The bar is created without a parent because the scroll area takes ownership of it in
// setWidget().
CaptureToolbar::CaptureToolbar(CaptureSessionControls* session)
    : FloatingPanel(localizedText(QStringLiteral("截图工具条")), kInitialPanelSize)
    , m_session(session)
    , m_scroll(new QScrollArea(this))
    , m_bar(new QWidget)
    , m_options(new AnnotationOptionsView(m_bar))
    , m_optionsDivider(nullptr)
{
    if (m_session) {
        // The variants carry over from the last capture of this run.
        const AnnotationPreferences& preferences = m_session->annotationPreferences();
        // Tools of one group write to the same key, so the map ends up with one entry per group.
        for (AnnotationTool tool : AnnotationTools::allCases)
            m_lastVariants[AnnotationTools::group(tool)] = preferences.variant(tool);
    }

    // Clicks on the toolbar never take the keyboard from the overlay.
    WindowLevel::setNonActivating(this, true);
    setBackdrop(kBackdropCornerRadiusPoints, QColor::fromRgbF(1, 1, 1, float(kBorderAlpha)));
    // This has to come first: it creates the pin and explain buttons that updateShortcutTooltips()
    // dereferences, and it measures the natural width used below.
    buildMainRow();
    updateShortcutTooltips();
    installOptionsClosures();

    const int naturalWidth = m_naturalSize.width();
    // Drawn on the last point of the main row (y = 35) and inset on both sides: a 464-wide row
    // gets a line of 464 - 2 * 8 = 448.
    m_optionsDivider = new SeparatorBox(
        QRect(kDividerInsetPoints, kRowHeightPoints - 1, naturalWidth - 2 * kDividerInsetPoints, 1), m_bar);
    m_options->setGeometry(0, kRowHeightPoints, naturalWidth, kOptionsRowHeightPoints);

    // Settles the natural height, one row or two, before the bar and the panel are sized from it.
    refresh();

    m_bar->setGeometry(QRect(QPoint(0, 0), m_naturalSize));
    resize(m_naturalSize);

    m_scroll->setFrameShape(QFrame::NoFrame);
    // Turning the bars off only hides them. The horizontal one still keeps its range and value,
    // which the overlay scroller below mirrors.
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The bar keeps its natural size, so a panel narrower than the row scrolls it instead of
    // squeezing the buttons.
    m_scroll->setWidgetResizable(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setAutoFillBackground(false);
    m_scroll->setWidget(m_bar);
    // Must follow setWidget(), which turns the widget's background filling on; otherwise the bar
    // would paint over the panel's backdrop.
    m_bar->setAutoFillBackground(false);
    m_scroll->setGeometry(rect());

    // The row's own scroller stays out of the layout: it is drawn over the bottom edge, and
    // only while there is something to scroll.
    m_overlayScroller = new QScrollBar(Qt::Horizontal, this);
    m_overlayScroller->setObjectName(QStringLiteral("capture.toolbar.scroller"));
    m_overlayScroller->setStyleSheet(QStringLiteral(
        "QScrollBar:horizontal { background: transparent; height: 6px; margin: 0 4px; }"
        "QScrollBar::handle:horizontal { background: rgba(255,255,255,90); border-radius: 3px; min-width: 24px; }"
        "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0; }"
        "QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { background: transparent; }"));
    QScrollBar* rowScroller = m_scroll->horizontalScrollBar();
    // The page step is copied along with the range so that the handle's length shows how much of
    // the row is in view.
    connect(rowScroller, &QScrollBar::rangeChanged, this, [this](int minimum, int maximum) {
        m_overlayScroller->setRange(minimum, maximum);
        m_overlayScroller->setPageStep(m_scroll->horizontalScrollBar()->pageStep());
        m_overlayScroller->setVisible(maximum > minimum);
    });
    // The two bars drive each other. This cannot loop, because valueChanged is emitted only when
    // the value really changes, so the echo stops at the bar that started it.
    connect(rowScroller, &QScrollBar::valueChanged, m_overlayScroller, &QScrollBar::setValue);
    connect(m_overlayScroller, &QScrollBar::valueChanged, rowScroller, &QScrollBar::setValue);
    // The scroll area may have set its range before the connections existed, so the first state is
    // copied by hand.
    m_overlayScroller->setRange(rowScroller->minimum(), rowScroller->maximum());
    m_overlayScroller->setVisible(rowScroller->maximum() > rowScroller->minimum());
    layoutOverlayScroller();
}

CaptureToolbar::~CaptureToolbar() = default;

// Lays the row out from left to right with x as a running cursor that each helper advances. With
// buttons 30 wide the total is 7 + 13 * (30 + 2) + 3 * 12 + 5 = 464.
void CaptureToolbar::buildMainRow()
{
    int x = kRowStartXPoints;
    m_toolGroup = new AccessibleGroup(localizedText(QStringLiteral("标注工具")), m_bar);
    // Starts with no width; addGroupButton() widens it as each button is added.
    m_toolGroup->setGeometry(x, 0, 0, kRowHeightPoints);
    // One button per group of interchangeable tools, showing its first tool.
    for (AnnotationTool tool : AnnotationTools::allCases) {
        // A tool that is its own group's key stands for the whole group; the other tools are
        // reached through the options row.
        const AnnotationToolRow& row = AnnotationTools::row(tool);
        if (row.group == tool)
            addGroupButton(
                tool, AnnotationTools::symbolName(tool), localizedText(QString::fromUtf8(row.groupLabelSource)), x);
    }
    placeSeparator(x);

    const QPointer<CaptureSessionControls> weakSession = m_session;
    // Turns a session method into a click handler. The weak pointer is checked at the time of the
    // click, so a button that outlives the session does nothing.
    auto sessionAction = [weakSession](void (CaptureSessionControls::*operation)()) {
        return [weakSession, operation] {
            if (weakSession)
                (weakSession.data()->*operation)();
        };
    };
    auto plainButton = [](std::function<void()> action, const char* identifier, const char* symbol,
                           const QString& toolTip) {
        return AnnotationControlButton::make(
            std::move(action), QString(), QString::fromLatin1(identifier), QString::fromLatin1(symbol), toolTip, false);
    };

    m_undoButton = placeButton(plainButton(sessionAction(&CaptureSessionControls::undo), "annotation.undo",
                                   "arrow.uturn.backward", localizedText(QStringLiteral("撤销标注 · Ctrl+Z"))),
        x);
    m_redoButton = placeButton(plainButton(sessionAction(&CaptureSessionControls::redo), "annotation.redo",
                                   "arrow.uturn.forward", localizedText(QStringLiteral("重做标注 · Ctrl+Shift+Z"))),
        x);
    placeSeparator(x);

    // This tooltip is a starting value: with a session, updateShortcutTooltips() replaces it by
    // one that names the configured shortcut. The same goes for the explain button below.
    m_pinButton = placeButton(plainButton(sessionAction(&CaptureSessionControls::pinImage), "capture.pin", "pin",
                                  localizedText(QStringLiteral("固定到屏幕"))),
        x);
    AnnotationControlButton* saveButton = placeButton(plainButton(sessionAction(&CaptureSessionControls::saveImage),
                                                           "capture.save", "square.and.arrow.down",
                                                           localizedText(QStringLiteral("保存图片 · Ctrl+S"))),
        x);
    // Pointing at Save is the moment to build a first save dialog.
    saveButton->onReached = [weakSession] {
        if (weakSession)
            weakSession->saveActionReached();
    };
    placeButton(plainButton(sessionAction(&CaptureSessionControls::copyImage), "capture.copy", "doc.on.doc",
                    localizedText(QStringLiteral("复制图片 · Ctrl+C / 回车"))),
        x);
    placeSeparator(x);

    struct ModeLook {
        ProcessMode mode;
        const char* symbol;
        const char* toolTip;
    };
    const ModeLook modes[] = {
        {ProcessMode::ocr, "text.viewfinder", "提取文字 · 本机识别"},
        {ProcessMode::translate, "character.bubble", "翻译"},
        {ProcessMode::explain, "sparkles", "AI 解释"},
    };
    for (const ModeLook& look : modes) {
        // Copied into a local so that the closures hold the value; the table they are built from
        // is gone when this method returns.
        const ProcessMode mode = look.mode;
        auto* button = AnnotationControlButton::make(
            [weakSession, mode] {
                if (weakSession)
                    weakSession->process(mode);
            },
            QString(), modeIdentifier(mode), QString::fromLatin1(look.symbol),
            localizedText(QString::fromUtf8(look.toolTip)), mode == ProcessMode::explain);
        // Pointing at a text action is the moment to get the text recogniser ready.
        button->onReached = [weakSession, mode] {
            if (weakSession)
                weakSession->textActionReached(mode);
        };
        m_modeButtons[mode] = placeButton(button, x);
    }

    // x already includes the 2-point gap after the last button, so adding 5 gives a right margin
    // of 7, equal to the left one. The height grows later, in refresh().
    m_naturalSize = QSize(x + kTrailingMarginPoints, kRowHeightPoints);
}

// Puts the button at x and moves x past it and the gap. The order of calls is also the Tab order,
// because keyboardChain() walks m_allMainButtons as filled here.
AnnotationControlButton* CaptureToolbar::placeButton(AnnotationControlButton* button, int& x)
{
    button->setParent(m_bar);
    button->move(x, kButtonYPoints);
    x += button->width() + kButtonGapPoints;
    m_allMainButtons.push_back(button);
    return button;
}

void CaptureToolbar::placeSeparator(int& x)
{
    new SeparatorBox(QRect(x + 4, kSeparatorYPoints, 1, kSeparatorHeightPoints), m_bar);
    x += kSeparatorAdvancePoints;
}

// Places the button on the bar first, for the shared cursor and button list, then moves it into
// the tool group, whose coordinates start at the group's own left edge. With the group at 7 and
// buttons 30 wide, the second button has left = 39, so it goes to 32 inside the group, and the
// group becomes 39 + 30 - 7 = 62 wide.
void CaptureToolbar::addGroupButton(AnnotationTool group, const QString& symbol, const QString& toolTip, int& x)
{
    const QPointer<CaptureToolbar> weakToolbar(this);
    auto* button = AnnotationControlButton::make(
        [weakToolbar, group] {
            if (weakToolbar)
                weakToolbar->groupClicked(group);
        },
        QString(), groupIdentifier(group), symbol, toolTip, false);
    button->showAsChoice();
    // Kept because placeButton() advances x past the button.
    const int left = x;
    m_toolButtons[group] = placeButton(button, x);
    button->setParent(m_toolGroup);
    button->move(left - m_toolGroup->x(), kButtonYPoints);
    m_toolGroup->resize(left + button->width() - m_toolGroup->x(), m_toolGroup->height());
}

// A click opens the group with its remembered variant when no tool or another group's tool is
// active, and puts the tool away when the group is already active.
void CaptureToolbar::groupClicked(AnnotationTool group)
{
    if (!m_session)
        return;
    // During the tour a click on the pointed-at shapes or lines button always gives the tool
    // the tour asks for, and never closes the group.
    if ((group == AnnotationTool::rectangle || group == AnnotationTool::arrow)
        && m_guidedTargetID == groupIdentifier(group)) {
        m_session->selectTool(group);
        return;
    }
    const std::optional<AnnotationTool> current = m_session->annotationTool();
    if (!current || AnnotationPreferences::groupKey(*current) != group)
        m_session->selectTool(rememberedVariant(group));
    else
        m_session->selectTool(std::nullopt);
}

// Accepts any tool of a group, since it is reduced to the group's key first. A group with no entry
// yet gives the key itself.
AnnotationTool CaptureToolbar::rememberedVariant(AnnotationTool group) const
{
    const AnnotationTool key = AnnotationPreferences::groupKey(group);
    const auto it = m_lastVariants.find(key);
    return it == m_lastVariants.end() ? key : it->second;
}

void CaptureToolbar::rememberVariant(AnnotationTool tool)
{
    m_lastVariants[AnnotationPreferences::groupKey(tool)] = tool;
}

// The options row reports choices through these closures and nothing is stored here; the row's
// marks change when the session's new state is read in refresh().
void CaptureToolbar::installOptionsClosures()
{
    const QPointer<CaptureSessionControls> weakSession = m_session;
    m_options->onSelectTool = [weakSession](AnnotationTool tool) {
        if (weakSession)
            weakSession->selectVariant(tool);
    };
    m_options->onColor = [weakSession](AnnotationColor color) {
        if (weakSession)
            weakSession->setAnnotationColor(color);
    };
    m_options->onWidth = [weakSession](double width) {
        if (weakSession && isUsableSize(width))
            weakSession->setAnnotationWidth(width);
    };
    m_options->onFontSize = [weakSession](double fontSize) {
        if (weakSession && isUsableSize(fontSize))
            weakSession->setAnnotationFontSize(fontSize);
    };
}

AnnotationControlButton* CaptureToolbar::mainButton(const QString& identifier) const
{
    for (AnnotationControlButton* button : m_allMainButtons) {
        if (button->objectName() == identifier)
            return button;
    }
    return nullptr;
}

// Reads the session and rewrites the whole toolbar from it. The order matters: the variant is
// remembered before the icons use it, enabled states are set before the dimming reads them, and
// the options row is updated before the ring looks for its button.
void CaptureToolbar::refresh()
{
    if (!m_session)
        return;
    const AnnotationDocument& document = m_session->annotationDocument();
    const std::optional<QUuid>& selectedID = m_session->selectedAnnotationID();
    // Stays null when nothing is selected or the id matches no annotation; the row then follows
    // the current tool and the session's own style.
    const CaptureAnnotation* selected = nullptr;
    if (selectedID) {
        for (const CaptureAnnotation& annotation : document.annotations()) {
            if (annotation.id == *selectedID) {
                selected = &annotation;
                break;
            }
        }
    }
    const std::optional<AnnotationTool> current = m_session->annotationTool();
    // A selected annotation decides which options are shown even when another tool, or none, is
    // active. The tool buttons below are marked from the active tool alone.
    const std::optional<AnnotationTool> displayedTool = selected ? std::optional(selected->tool) : current;
    // While a text is edited the row shows the style being typed with, not the stored one.
    const AnnotationStyle style = (selected && !m_session->editingTextID()) ? selected->style
                                                                            : m_session->annotationStyle();

    // Covers tool changes made outside this toolbar too, so the group button shows the tool now in
    // use and reopens with it.
    if (current)
        rememberVariant(*current);

    for (auto& [group, button] : m_toolButtons) {
        button->setEnabled(true);
        button->setSelected(current && AnnotationPreferences::groupKey(*current) == group);
    }

    const QString hint = localizedText(QStringLiteral("点击绘制 · 再次点击收起 · V 调整选区"));
    const QString joiner = QStringLiteral(" · ");
    for (auto& [group, button] : m_toolButtons) {
        QString toolTip;
        // The text button keeps its symbol and has a tooltip of its own; the others take both
        // symbol and name from the remembered variant.
        if (group == AnnotationTool::text) {
            toolTip = localizedText(QStringLiteral("文字 · 点击输入 · 再次点击收起"));
        } else {
            const AnnotationTool variant = rememberedVariant(group);
            button->setSymbol(AnnotationTools::symbolName(variant));
            toolTip = localizedText(AnnotationTools::nameSource(variant)) + joiner + hint;
        }
        button->setToolTip(toolTip);
        button->setAccessibleName(toolTip);
    }

    m_undoButton->setEnabled(m_session->canUndo());
    m_redoButton->setEnabled(!document.redoStates().isEmpty());

    m_options->update(displayedTool, style.color, style.width, style.fontSize);

    m_optionsDivider->setVisible(displayedTool.has_value());
    // The second row counts as a full 36 points, giving 72, although the options view itself is 32
    // high; the remaining 4 points are free space below it. Only the bar is resized here, not the
    // panel.
    m_naturalSize.setHeight(displayedTool ? kRowHeightPoints + kRowHeightPoints : kRowHeightPoints);
    m_bar->resize(m_naturalSize);

    applyGuidanceDimming();
    applyKeyboardFocus();
}

// Computed afresh on each call, because enabled states and the options row's buttons change
// between calls.
std::vector<AnnotationControlButton*> CaptureToolbar::keyboardChain() const
{
    std::vector<AnnotationControlButton*> chain;
    for (AnnotationControlButton* button : m_allMainButtons) {
        if (button->isEnabled())
            chain.push_back(button);
    }
    if (m_options->displayedTool()) {
        // In the row's order from left to right.
        std::vector<AnnotationControlButton*> row;
        for (auto* button : m_options->rowButtons()) {
            if (button->isEnabled() && !button->isHidden())
                row.push_back(button);
        }
        chain.insert(chain.end(), row.begin(), row.end());
    }
    return chain;
}

// Searches the chain rather than all buttons, so a control that has been disabled or removed
// counts as having no focus.
AnnotationControlButton* CaptureToolbar::keyboardFocusButton() const
{
    if (!m_keyboardFocusID)
        return nullptr;
    for (AnnotationControlButton* button : keyboardChain()) {
        if (button->objectName() == *m_keyboardFocusID)
            return button;
    }
    return nullptr;
}

bool CaptureToolbar::focusNextControl(bool forward)
{
    const std::vector<AnnotationControlButton*> chain = keyboardChain();
    // An unset identifier equals no object name, so "no ring yet" and "the control is gone" both
    // end here as not found.
    const auto current = std::find_if(chain.begin(), chain.end(),
        [this](AnnotationControlButton* button) { return button->objectName() == m_keyboardFocusID; });
    std::optional<std::ptrdiff_t> next;
    if (current == chain.end()) {
        if (!chain.empty())
            next = forward ? 0 : std::ptrdiff_t(chain.size()) - 1;
    } else {
        // Stepping off either end leaves next empty: in a chain of three, forward from index 2
        // gives 3 and backward from 0 gives -1. The ring is then cleared and false returned, and
        // another call would enter the chain again from an end.
        const std::ptrdiff_t index = (current - chain.begin()) + (forward ? 1 : -1);
        if (index >= 0 && index < std::ptrdiff_t(chain.size()))
            next = index;
    }
    if (next)
        m_keyboardFocusID = chain[size_t(*next)]->objectName();
    else
        m_keyboardFocusID.reset();
    applyKeyboardFocus();
    if (AnnotationControlButton* button = keyboardFocusButton()) {
        // With a narrow panel the reached button may lie outside the visible part of the row.
        m_scroll->ensureWidgetVisible(button, 0, 0);
        // Screen readers follow the ring as they would Qt's focus.
        QAccessibleEvent event(button, QAccessible::Focus);
        QAccessible::updateAccessibility(&event);
        return true;
    }
    return false;
}

bool CaptureToolbar::pressFocusedControl()
{
    AnnotationControlButton* button = keyboardFocusButton();
    if (!button)
        return false;
    button->click();
    return true;
}

void CaptureToolbar::clearKeyboardFocus()
{
    m_keyboardFocusID.reset();
    applyKeyboardFocus();
}

// Sets the ring on every button rather than only the two affected, which also covers buttons the
// options row has just created.
void CaptureToolbar::applyKeyboardFocus()
{
    AnnotationControlButton* focused = keyboardFocusButton();
    // A control that went away (the options row closed, a button disabled) takes the ring with it.
    if (!focused)
        m_keyboardFocusID.reset();
    for (AnnotationControlButton* button : m_allMainButtons)
        button->setFocusRing(button == focused);
    for (auto* button : m_options->rowButtons())
        button->setFocusRing(button == focused);
}

void CaptureToolbar::highlightMode(std::optional<ProcessMode> mode)
{
    for (auto& [buttonMode, button] : m_modeButtons)
        button->setSelected(mode && *mode == buttonMode);
}

// Relies on buildMainRow() having run: m_pinButton is dereferenced and at() throws if the explain
// button is missing. Without a session the tooltips from construction stay.
void CaptureToolbar::updateShortcutTooltips()
{
    if (!m_session)
        return;
    const ShortcutConfiguration& shortcuts = m_session->shortcuts();
    const QString pinTip = localizedText(QStringLiteral("固定到屏幕 · %@"), {shortcuts.pin.displayText()});
    m_pinButton->setToolTip(pinTip);
    m_pinButton->setAccessibleName(pinTip);
    AnnotationControlButton* explain = m_modeButtons.at(ProcessMode::explain);
    const QString explainTip = localizedText(QStringLiteral("AI 解释 · %@"), {shortcuts.explain.displayText()});
    explain->setToolTip(explainTip);
    explain->setAccessibleName(explainTip);
}

std::optional<CaptureCore::Rect> CaptureToolbar::revealButton(const QString& identifier)
{
    if (!isVisible())
        return std::nullopt;
    AnnotationControlButton* button = mainButton(identifier);
    if (!button)
        return std::nullopt;
    // Scroll first, then measure: scrolling moves the button, so a position taken earlier would be
    // out of date.
    m_scroll->ensureWidgetVisible(button, 0, 0);
    const QRectF global(QPointF(button->mapToGlobal(QPoint(0, 0))), QSizeF(button->size()));
    return ScreenCoordinates::current().toModel(global);
}

// The identifier is stored first because both calls below read it. Passing none brings back the
// remembered variants' icons and the normal opacities.
void CaptureToolbar::setGuidedTarget(const std::optional<QString>& identifier)
{
    m_guidedTargetID = identifier;
    applyGroupIcons(true);
    applyGuidanceDimming();
}

void CaptureToolbar::applyGroupIcons(bool followGuidedTarget)
{
    for (AnnotationTool group : {AnnotationTool::rectangle, AnnotationTool::arrow}) {
        const bool guided = followGuidedTarget && m_guidedTargetID == groupIdentifier(group);
        // While the tour points at one of these buttons it shows the group's first tool, the same
        // one a guided click selects in groupClicked().
        const AnnotationTool shown = guided ? group : rememberedVariant(group);
        m_toolButtons.at(group)->setSymbol(AnnotationTools::symbolName(shown));
    }
}

void CaptureToolbar::applyGuidanceDimming()
{
    // Guidance overrides the look of disabled buttons: the target is fully opaque and the rest
    // share one dim level, whether enabled or not. Once it ends, opacity is worked out again from
    // each button's enabled state.
    if (m_guidedTargetID) {
        for (AnnotationControlButton* button : m_allMainButtons)
            button->setAlphaValue(button->objectName() == *m_guidedTargetID ? 1.0 : kGuidedDimAlpha);
        m_options->setAlphaValue(kGuidedDimAlpha);
        return;
    }
    for (AnnotationControlButton* button : m_allMainButtons)
        button->setAlphaValue(button->isEnabled() ? 1.0 : AnnotationControlButton::kDisabledAlpha);
    m_options->setAlphaValue(1.0);
}

void CaptureToolbar::resizeEvent(QResizeEvent* event)
{
    FloatingPanel::resizeEvent(event);
    if (m_scroll)
        m_scroll->setGeometry(rect());
    layoutOverlayScroller();
}

// Pins the scroller to the bottom 6 points of the panel, so at a height of 36 it starts at y = 30.
// It does nothing until the constructor has created the scroller, and raises it so that the scroll
// area cannot cover it.
void CaptureToolbar::layoutOverlayScroller()
{
    if (!m_overlayScroller)
        return;
    m_overlayScroller->setGeometry(0, height() - kOverlayScrollerHeightPoints, width(), kOverlayScrollerHeightPoints);
    m_overlayScroller->raise();
}
