/*
 * Checks what the toolbar asks of its session and what the session passes back. A recording class
 * implements the session interface and logs requests as short strings, so clicks, pointer entries
 * and Tab steps on a real CaptureToolbar can be compared with the exact calls they cause. The log
 * is cleared between steps so that a comparison sees only its own calls. The last test uses a real
 * CaptureSession instead, to see new shortcut bindings arrive in the tooltips.
 */
#include <map>

#include <QEnterEvent>
#include <QTest>

#include <gtest/gtest.h>

#include "capture/session/CaptureSession.h"
#include "capture/session-interface/CaptureSessionControls.h"
#include "capture/toolbar/AnnotationControlButton.h"
#include "capture/toolbar/AnnotationOptionsView.h"
#include "capture/toolbar/CaptureToolbar.h"
#include "platform/CaptureImageBridge.h"
#include "shell/LocalizedText.h"

using CaptureCore::Point;
using CaptureCore::Rect;

namespace {

// A stand-in for the session that records what the views ask of it.
class RecordingControls : public CaptureSessionControls {
public:
    // The history is set up once here and does not move afterwards, because undo() and redo()
    // below only log. Both buttons therefore stay usable in a test that clicks one after the
    // other.
    RecordingControls()
    {
        CaptureAnnotation first;
        first.bounds = Rect(10, 10, 20, 20);
        CaptureAnnotation second = first;
        // second starts as a copy of first, id included, so it needs an id of its own to count as
        // another annotation.
        second.id = QUuid::createUuid();
        m_document.add(first);
        m_document.add(second);
        // Something to undo and something to redo.
        m_document.undo();
    }

    // Most of these getters return references, so the values are members that live as long as this
    // object and not temporaries.
    const std::vector<CaptureCore::DisplaySnapshot>& snapshots() const override { return m_snapshots; }
    const CaptureCore::Selection& selection() const override { return m_selection; }
    const std::optional<CaptureTourInteraction>& tourInteraction() const override { return m_tour; }
    std::optional<Rect> practiceSelectionBounds() const override { return std::nullopt; }
    QList<CaptureAnnotation> displayedAnnotations() const override { return m_document.annotations(); }
    const AnnotationDocument& annotationDocument() const override { return m_document; }
    // Derived from the document, so it agrees with the history built in the constructor.
    bool canUndo() const override { return !m_document.undoStates().isEmpty(); }
    std::optional<AnnotationTool> annotationTool() const override { return m_tool; }
    const AnnotationStyle& annotationStyle() const override { return m_style; }
    AnnotationPreferences& annotationPreferences() const override { return m_preferences; }
    const std::optional<QUuid>& selectedAnnotationID() const override { return m_none; }
    const std::optional<QUuid>& editingTextID() const override { return m_none; }
    const ShortcutConfiguration& shortcuts() const override { return m_shortcuts; }
    // No picture is composed: the image is null and so is its rectangle. The actions that would
    // use one are only logged here.
    std::pair<QImage, Rect> composedSource() override { return {QImage(), Rect::null()}; }

    void selectionMouseDown(Point) override { calls << "selectionMouseDown"; }
    void selectionMouseDragged(Point) override { calls << "selectionMouseDragged"; }
    void selectionMouseUp() override { calls << "selectionMouseUp"; }
    void rightMouseDown() override { calls << "rightMouseDown"; }
    void beginAnnotationDrag(const std::optional<CaptureAnnotation>&, Point) override { calls << "beginDrag"; }
    void continueAnnotationDrag(Point, bool) override { calls << "continueDrag"; }
    void endAnnotationDrag() override { calls << "endDrag"; }
    void beginTextEditing(const CaptureAnnotation&) override { calls << "beginTextEditing"; }
    void finishTextEditing(const std::optional<CaptureAnnotation>&, const QUuid&) override
    {
        calls << "finishTextEditing";
    }
    // Reports success and leaves no entry, so a call to it does not show in the compared lists.
    bool endAllTextEditing() override { return true; }
    void selectTool(std::optional<AnnotationTool> tool) override
    {
        // Tools are logged by their enum value, and -1 stands for closing the tool. Expected
        // strings are built with the same cast, so reordering the enum does not break them.
        calls << QStringLiteral("selectTool %1").arg(tool ? int(*tool) : -1);
    }
    void selectVariant(AnnotationTool tool) override { calls << QStringLiteral("selectVariant %1").arg(int(tool)); }
    void setAnnotationColor(AnnotationColor) override { calls << "setAnnotationColor"; }
    // The value is logged as well as the name. QString::arg() writes a whole double without
    // decimals, so 5.0 becomes "setAnnotationWidth 5".
    void setAnnotationWidth(double width) override { calls << QStringLiteral("setAnnotationWidth %1").arg(width); }
    void setAnnotationFontSize(double) override { calls << "setAnnotationFontSize"; }
    void undo() override { calls << "undo"; }
    void redo() override { calls << "redo"; }
    void copyImage() override { calls << "copyImage"; }
    void saveImage() override { calls << "saveImage"; }
    void pinImage() override { calls << "pinImage"; }
    void process(ProcessMode mode) override { calls << QStringLiteral("process %1").arg(int(mode)); }
    void textActionReached(ProcessMode mode) override { calls << QStringLiteral("reached %1").arg(int(mode)); }
    void saveActionReached() override { calls << QStringLiteral("reached save"); }

    // Holds the requests in the order they came. Tests clear it themselves before the step they
    // want to observe.
    QStringList calls;

private:
    std::vector<CaptureCore::DisplaySnapshot> m_snapshots;
    CaptureCore::Selection m_selection;
    std::optional<CaptureTourInteraction> m_tour;
    AnnotationDocument m_document;
    std::optional<AnnotationTool> m_tool;
    AnnotationStyle m_style;
    // Mutable because the const getter annotationPreferences() hands out a non-const reference to
    // it.
    mutable AnnotationPreferences m_preferences;
    // Shared by two getters: no annotation is selected and no text is being edited.
    std::optional<QUuid> m_none;
    ShortcutConfiguration m_shortcuts = ShortcutConfiguration::standard();
};

}  // namespace

// The toolbar is built on the recording class alone, so it compiles and works only while it needs
// nothing beyond CaptureSessionControls.
TEST(CaptureToolbarControls, TheToolbarNeedsOnlyTheNarrowInterface)
{
    RecordingControls controls;
    CaptureToolbar toolbar(&controls);
    toolbar.refresh();
    struct Case {
        const char* button;
        QString call;
    };
    // m_tool stays empty, since selectTool() above does not store its argument, and the
    // preferences are untouched. The shapes button therefore asks for the rectangle itself and not
    // for closing or for a remembered ellipse.
    const Case cases[] = {
        {"annotation.undo", "undo"},
        {"annotation.redo", "redo"},
        {"capture.pin", "pinImage"},
        {"capture.save", "saveImage"},
        {"capture.copy", "copyImage"},
        {"capture.ocr", QStringLiteral("process %1").arg(int(ProcessMode::ocr))},
        {"capture.translate", QStringLiteral("process %1").arg(int(ProcessMode::translate))},
        {"capture.explain", QStringLiteral("process %1").arg(int(ProcessMode::explain))},
        {"annotation.tool.rectangle", QStringLiteral("selectTool %1").arg(int(AnnotationTool::rectangle))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        controls.calls.clear();
        AnnotationControlButton* button = toolbar.mainButton(QString::fromUtf8(c.button));
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        // The whole log is compared, so a click that caused a second request would fail as well.
        EXPECT_EQ(controls.calls, QStringList {c.call});
    }

    controls.calls.clear();
    // The closures are called directly, with no tool open: the toolbar has filled them in already.
    // A tool chosen in the options row must arrive as selectVariant, not as the selectTool that a
    // main-row button sends.
    toolbar.options()->onSelectTool(AnnotationTool::ellipse);
    toolbar.options()->onColor(AnnotationColor::blue);
    toolbar.options()->onWidth(5);
    EXPECT_EQ(controls.calls,
        (QStringList {QStringLiteral("selectVariant %1").arg(int(AnnotationTool::ellipse)), "setAnnotationColor",
            "setAnnotationWidth 5"}));
}

// Pointing at a text action, or reaching it with Tab, tells the session that a reading may
// follow (it warms the text recogniser up); reaching Save, that a save dialog may follow; the
// other buttons tell nothing.
TEST(CaptureToolbarControls, ReachingATextActionOrSaveTellsTheSession)
{
    RecordingControls controls;
    CaptureToolbar toolbar(&controls);
    toolbar.refresh();
    // Buttons that are missing from this map are expected to log nothing when the pointer enters
    // them.
    const std::map<QString, QString> reaching = {
        {QStringLiteral("capture.ocr"), QStringLiteral("reached %1").arg(int(ProcessMode::ocr))},
        {QStringLiteral("capture.translate"), QStringLiteral("reached %1").arg(int(ProcessMode::translate))},
        {QStringLiteral("capture.explain"), QStringLiteral("reached %1").arg(int(ProcessMode::explain))},
        {QStringLiteral("capture.save"), QStringLiteral("reached save")},
    };
    for (AnnotationControlButton* button : toolbar.allMainButtons()) {
        SCOPED_TRACE(button->objectName().toStdString());
        controls.calls.clear();
        // Sent straight to the button, so the test depends neither on the real pointer nor on the
        // toolbar being on screen.
        QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
        QCoreApplication::sendEvent(button, &enter);
        const auto expected = reaching.find(button->objectName());
        EXPECT_EQ(controls.calls, expected == reaching.end() ? QStringList() : QStringList {expected->second});
    }

    // Tab passes Save and Extract Text on its way to Translate.
    controls.calls.clear();
    // The body is empty because the condition does the work: focusNextControl(true) moves on by
    // one and returns false when it runs out. Pin and Copy are passed on the way too but log
    // nothing, so exactly three entries remain, in walking order.
    while (toolbar.focusNextControl(true) && toolbar.keyboardFocusID() != QStringLiteral("capture.translate")) { }
    EXPECT_EQ(controls.calls,
        (QStringList {reaching.at(QStringLiteral("capture.save")), reaching.at(QStringLiteral("capture.ocr")),
            reaching.at(QStringLiteral("capture.translate"))}));
}

// Starts from the standard bindings, changes two of them on a running session and expects the
// existing toolbar to follow without being rebuilt by the test.
TEST(CaptureToolbarControls, NewShortcutsGiveTheToolbarNewTooltips)
{
    QImage image(400, 300, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::gray);
    std::vector<CaptureCore::DisplaySnapshot> snapshots;
    // The frame has the image's own size, 400 by 300, so one pixel covers one unit.
    snapshots.emplace_back(CaptureImageBridge::toCaptureImage(image), Rect(0, 0, 400, 300), 1);
    AnnotationPreferences preferences;
    CaptureSession session(
        std::move(snapshots), preferences, CaptureIntent::capture, ShortcutConfiguration::standard());
    session.start();

    ShortcutConfiguration shortcuts = ShortcutConfiguration::standard();
    // Shift-Command-P and Option-Command-E.
    shortcuts.pin = ShortcutBinding {35, ShortcutBinding::kShiftBit | ShortcutBinding::kCommandBit};
    shortcuts.explain = ShortcutBinding {14, ShortcutBinding::kOptionBit | ShortcutBinding::kCommandBit};
    session.setShortcuts(shortcuts);

    // The %@ is filled from the same binding that was handed to the session. The check is that the
    // tooltip follows the new binding, not how the keys are spelled.
    const QString pinTip = localizedText(QStringLiteral("固定到屏幕 · %@"), {shortcuts.pin.displayText()});
    const QString explainTip = localizedText(QStringLiteral("AI 解释 · %@"), {shortcuts.explain.displayText()});
    EXPECT_EQ(session.toolbar()->mainButton(QStringLiteral("capture.pin"))->toolTip(), pinTip);
    EXPECT_EQ(session.toolbar()->mainButton(QStringLiteral("capture.explain"))->toolTip(), explainTip);
    EXPECT_EQ(session.shortcuts(), shortcuts);
    // Ends the started session explicitly before it goes out of scope.
    session.finish(false);
}
