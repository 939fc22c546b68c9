/*
 * Drives a capture session over one synthetic 800×600 display and checks how a selection leaves
 * it: copied, saved, pinned, explained or read as text. The fixture starts a session and selects a
 * known 100×30 area, and the tests then call the output methods and look at the windows, the
 * callbacks and the resulting pixels. Copying and saving finish later, so those tests run the
 * event loop until the session reports the new state. The clipboard, the remembered save folder,
 * the window system backend and the save dialog belong to the whole program, so tests that depend
 * on one of them put it into a known state first.
 */
#include <memory>
#include <optional>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QMimeData>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "capture/annotations/AnnotationPreferences.h"
#include "capture/overlay/OverlayWindow.h"
#include "capture/result-panel/ResultPanel.h"
#include "capture/session/CaptureSession.h"
#include "capture/toolbar/CaptureToolbar.h"
#include "platform/CaptureImageBridge.h"
#include "platform/UserDefaults.h"
#include "platform/WindowLevel.h"
#include "platform/WindowSystemBackend.h"
#include "platform/memory/InMemoryWindowSystem.h"
#include "shell/ImageSaveLocation.h"
#include "shell/LocalizedText.h"
#include "widgets/PngSaveDialog.h"

using CaptureCore::DisplaySnapshot;
using CaptureCore::Point;
using CaptureCore::Rect;

namespace {

// The screen as a test pattern: blue, with a red block at (100, 100)–(150, 130) in points
// measured from the top left (y down), which is (100, 470)–(150, 500) in the model.
DisplaySnapshot patternSnapshot()
{
    // The vertical flip runs against the height of 600: the block's image rows 100 to 130 become
    // 600 − 130 = 470 up to 600 − 100 = 500.
    QImage image(800, 600, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(20, 60, 200));
    for (int y = 100; y < 130; ++y) {
        for (int x = 100; x < 150; ++x)
            image.setPixelColor(x, y, QColor(230, 20, 20));
    }
    // At scale 1 a point is a pixel, which is why a selection of 100 × 30 points is expected to
    // give an image of exactly 100 × 30 pixels.
    return DisplaySnapshot(CaptureImageBridge::toCaptureImage(image), Rect(0, 0, 800, 600), 1);
}

// Gives each test a started session and records what it reports. Tests may replace the session's
// callbacks; replacing onTourEvent stops tourEvents from filling.
class CaptureSessionResultsTest : public ::testing::Test {
protected:
    // Some tests also call this in mid-body to get a fresh session, because one that has ended
    // cannot be used for the next case. It replaces only the session: finishes and tourEvents keep
    // what they gathered before.
    void SetUp() override
    {
        session = std::make_unique<CaptureSession>(std::vector<DisplaySnapshot> {patternSnapshot()}, preferences,
            CaptureIntent::capture, ShortcutConfiguration::standard());
        // The callbacks are in place before start(), so events sent while starting are recorded
        // too.
        session->onFinish = [this] { ++finishes; };
        session->onTourEvent = [this](const CaptureTourEvent& event) { tourEvents.append(event.kind); };
        session->start();
    }

    // The selection over the red block and 50 points of blue to its right.
    void selectBlock()
    {
        // Corner to corner this is Rect(100, 470, 100, 30). In the cropped image, columns 0 to 49
        // are red and 50 to 99 blue, which the pixel checks rely on. A failed ASSERT here leaves
        // only this helper; the calling test runs on.
        session->selectionMouseDown(Point {100, 470});
        session->selectionMouseDragged(Point {200, 500});
        session->selectionMouseUp();
        ASSERT_TRUE(session->selection().isValid());
    }

    void drawRectangle()
    {
        // Needs a selection around the drawn area. The corners (160, 475) and (190, 495) fall at x
        // 60 to 90 and y 5 to 25 of the cropped image. The final count of 1 means this can be used
        // once per session.
        session->selectTool(AnnotationTool::rectangle);
        // Over the blue part, so that its red stroke shows.
        session->beginAnnotationDrag(std::nullopt, Point {160, 475});
        session->continueAnnotationDrag(Point {190, 495}, false);
        session->endAnnotationDrag();
        session->selectTool(std::nullopt);
        ASSERT_EQ(session->annotationDocument().annotations().size(), 1);
    }

    bool overlaysVisible() const
    {
        // An overlay already destroyed counts as not visible, and so does a session without
        // overlays, so this can be asked after the capture has ended. False means that at least
        // one overlay is not showing.
        for (const QPointer<OverlayWindow>& overlay : session->overlays()) {
            if (!overlay || !overlay->isVisible())
                return false;
        }
        return !session->overlays().isEmpty();
    }

    void useSaveFolder(const QString& folder)
    {
        // The defaults are shared by the program, so the folder stays set after the test. Each
        // test that opens the save dialog therefore sets its own.
        ImageSaveLocation::shared().defaults().setString(ImageSaveLocation::kLastDirectoryKey, folder);
    }

    // Declared before the session so that it is destroyed after it. Sessions made by a repeated
    // SetUp() get this same object.
    AnnotationPreferences preferences;
    std::unique_ptr<CaptureSession> session;
    int finishes = 0;
    // Only the kinds, in the order they arrived; a test that needs an event's details installs its
    // own recorder.
    QList<CaptureTourEvent::Kind> tourEvents;
};

}  // namespace

TEST_F(CaptureSessionResultsTest, CopyPutsTheSelectionOnTheClipboardAndEndsTheCapture)
{
    // A picture left by an earlier test must not pass for this one's.
    QGuiApplication::clipboard()->clear();
    selectBlock();
    session->copyImage();
    // The windows go at once; the capture ends when the clipboard holds the picture.
    EXPECT_FALSE(overlaysVisible());
    EXPECT_FALSE(session->toolbar()->isVisible());
    EXPECT_TRUE(session->isCopying());
    EXPECT_FALSE(session->ended());
    // Waiting runs the event loop, which the copy needs in order to finish; a plain sleep would
    // not let it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return session->ended(); }, TestSupport::kPatientWaitMs));
    EXPECT_EQ(finishes, 1);
    EXPECT_FALSE(session->isCopying());
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(data && data->hasFormat("image/png"));
    const QImage copied = QImage::fromData(data->data("image/png"), "PNG");
    ASSERT_EQ(copied.size(), QSize(100, 30));
    // Exactly the selected pixels of the screen.
    const QImage screen = CaptureImageBridge::toQImage(patternSnapshot().image());
    // The decoder picks its own pixel format, and QImage equality fails for differing formats,
    // hence the conversion. The crop starts at row 100 because the selection's top edge is 500 in
    // the model, and 600 − 500 = 100.
    EXPECT_EQ(copied.convertToFormat(QImage::Format_ARGB32_Premultiplied), screen.copy(100, 100, 100, 30));
    // Pixel (10, 10) of the copy is (110, 110) on the screen, inside the block; (90, 10) is (190,
    // 110), past the block's right edge at 150.
    EXPECT_EQ(copied.pixelColor(10, 10), QColor(230, 20, 20));
    EXPECT_EQ(copied.pixelColor(90, 10), QColor(20, 60, 200));
}

// Where the desktop takes the clipboard only from an active window (KWin's XWayland), the
// capture stays on screen until the clipboard holds the picture; elsewhere it is gone before.
TEST_F(CaptureSessionResultsTest, TheCopyKeepsTheCaptureOnScreenUntilTheClipboardHoldsItWhereTheDesktopNeedsThat)
{
    for (const bool needsActiveWindow : {false, true}) {
        SCOPED_TRACE(needsActiveWindow ? "the clipboard needs an active window" : "it does not");
        // The copy ends the session, so each pass needs a new one. It starts before the backend is
        // installed, so the setting under test has to take effect on a session that is already
        // running.
        SetUp();
        // Only one capability differs between the passes, so a different outcome can come only
        // from that one.
        WindowSystemBackend::Capabilities capabilities = InMemoryWindowSystem::offscreenCapabilities();
        capabilities.clipboardNeedsActiveWindow = needsActiveWindow;
        WindowSystemBackend::install(std::make_shared<InMemoryWindowSystem>(capabilities));
        QGuiApplication::clipboard()->clear();
        selectBlock();
        // Stays empty if no PNG ever reaches the clipboard, which keeps that failure apart from a
        // picture that arrived with the overlays hidden.
        std::optional<bool> shownWhenFilled;
        // Connected after the clear, so that change is not observed. The lambda refers to locals
        // of this pass and has no context object to end the connection, so it must be disconnected
        // before the pass is over.
        const QMetaObject::Connection watching = QObject::connect(
            QGuiApplication::clipboard(), &QClipboard::dataChanged, [&] {
                const QMimeData* data = QGuiApplication::clipboard()->mimeData();
                if (data && data->hasFormat("image/png"))
                    shownWhenFilled = overlaysVisible();
            });
        session->copyImage();
        // A small picture may be on the clipboard before copyImage returns; until then the
        // capture takes no input, shown only where the desktop needs it.
        if (!session->ended()) {
            EXPECT_EQ(overlaysVisible(), needsActiveWindow);
            EXPECT_TRUE(session->isCopying());
        }
        // The outcome is kept and asserted only after the cleanup: a failing ASSERT returns from
        // the test at once and would leave the watcher connected and the test backend installed.
        const bool ended = QTest::qWaitFor([&] { return session->ended(); }, TestSupport::kPatientWaitMs);
        QObject::disconnect(watching);
        WindowSystemBackend::install(nullptr);
        ASSERT_TRUE(ended);
        ASSERT_TRUE(shownWhenFilled.has_value());
        EXPECT_EQ(*shownWhenFilled, needsActiveWindow);
        EXPECT_FALSE(overlaysVisible());
        EXPECT_FALSE(session->isCopying());
    }
}

TEST_F(CaptureSessionResultsTest, OutputsNeedAValidSelectionAndTheTourStepThatAllowsThem)
{
    // A refused output must leave no trace: no end, no save or copy under way, and no call to
    // onPin.
    int pins = 0;
    session->onPin = [&pins](const QImage&, const Rect&, const QImage&) { ++pins; };
    session->copyImage();
    session->saveImage();
    session->pinImage();
    EXPECT_FALSE(session->ended());
    EXPECT_FALSE(session->isSaving());

    selectBlock();
    // The selection is valid from here on, so only the tour step can be what refuses the three
    // outputs.
    session->setTourInteraction(CaptureTourInteraction::annotation());
    session->copyImage();
    session->saveImage();
    session->pinImage();
    EXPECT_FALSE(session->ended());
    EXPECT_FALSE(session->isSaving());
    EXPECT_EQ(pins, 0);

    // The pin step lets through pinning alone. Copy is tried first, because a successful pin ends
    // the session and would hide whether copy had been refused.
    session->setTourInteraction(CaptureTourInteraction::pin());
    session->copyImage();
    EXPECT_FALSE(session->ended());
    EXPECT_FALSE(session->isCopying());
    session->pinImage();
    EXPECT_TRUE(session->ended());
    EXPECT_EQ(pins, 1);
}

TEST_F(CaptureSessionResultsTest, PinningEndsTheCaptureThenHandsOnTheImage)
{
    selectBlock();
    drawRectangle();
    // Taken inside the callback, since after pinImage() returns the order of ending and handing
    // over can no longer be seen.
    bool endedWhenPinned = false;
    QImage pinned;
    Rect frame;
    session->onPin = [&](const QImage& image, const Rect& rect, const QImage&) {
        endedWhenPinned = session->ended();
        pinned = image;
        frame = rect;
    };
    session->pinImage();
    EXPECT_TRUE(endedWhenPinned);
    EXPECT_EQ(pinned.size(), QSize(100, 30));
    EXPECT_EQ(frame, Rect(100, 470, 100, 30));
    // The annotation is drawn into the pinned image.
    EXPECT_NE(pinned.pixelColor(60, 15), QColor(20, 60, 200));
    EXPECT_EQ(pinned.pixelColor(75, 15), QColor(20, 60, 200));
    EXPECT_EQ(tourEvents.last(), CaptureTourEvent::Kind::pinned);
    EXPECT_FALSE(tourEvents.contains(CaptureTourEvent::Kind::ended)) << "a pinned capture does not report its end";
}

TEST_F(CaptureSessionResultsTest, TheSamePictureIsNotExplainedTwice)
{
    selectBlock();
    int explanations = 0;
    int reopens = 0;
    Rect reopenedAt;
    // Two callbacks tell the cases apart: onExplain receives a new picture to explain,
    // onExplainReopen only the place of the one already explained.
    session->onExplain = [&](const QImage& image, const Rect&) {
        ++explanations;
        EXPECT_EQ(image.size(), QSize(100, 30));
    };
    session->onExplainReopen = [&](const Rect& rect) {
        ++reopens;
        reopenedAt = rect;
    };
    session->process(ProcessMode::explain);
    EXPECT_EQ(explanations, 1);
    EXPECT_TRUE(session->hasExplanation());
    EXPECT_EQ(session->mode(), ProcessMode::explain);
    EXPECT_EQ(tourEvents.count(CaptureTourEvent::Kind::explainStarted), 1);

    // Nothing has changed since the first request, so the session asks for the existing
    // explanation to be reopened at the selection's frame.
    session->process(ProcessMode::explain);
    EXPECT_EQ(explanations, 1);
    EXPECT_EQ(reopens, 1);
    EXPECT_EQ(reopenedAt, Rect(100, 470, 100, 30));

    // An annotation changes the composed picture although the selection is the same, so this
    // counts as a new one: explanations goes to 2 and reopens stays at 1.
    drawRectangle();
    session->process(ProcessMode::explain);
    EXPECT_EQ(explanations, 2);
    EXPECT_EQ(reopens, 1);
}

TEST_F(CaptureSessionResultsTest, AnExplanationThatCannotBeRenderedIsNotReportedAsStarted)
{
    int explanations = 0;
    session->onExplain = [&](const QImage&, const Rect&) { ++explanations; };
    // A selection that covers no display cannot be composed.
    session->selection().begin(Point {900, 700});
    session->selection().update(Point {1000, 800}, Rect(0, 0, 2000, 2000));
    session->selection().end();
    // A valid selection shows that the explanation fails in rendering and is not refused for want
    // of a selection.
    ASSERT_TRUE(session->selection().isValid());
    session->process(ProcessMode::explain);
    EXPECT_EQ(explanations, 0);
    EXPECT_FALSE(tourEvents.contains(CaptureTourEvent::Kind::explainStarted));
    EXPECT_EQ(session->mode(), ProcessMode::ocr) << "the error is shown as a text result";
    ASSERT_TRUE(session->result());
    EXPECT_EQ(session->result()->windowTitle(), localizedText(QStringLiteral("提取文字")));
    EXPECT_FALSE(session->ended());
}

TEST_F(CaptureSessionResultsTest, AnExplanationWhoseImageCannotBeMadeTellsTheTourNoneIsComing)
{
    // Whole events are kept here, because the check below depends on the mode and the success flag
    // and not just the kind.
    QList<CaptureTourEvent> events;
    session->onTourEvent = [&events](const CaptureTourEvent& event) { events.append(event); };
    session->onExplain = [](const QImage&, const Rect&) {};
    session->selection().begin(Point {900, 700});
    session->selection().update(Point {1000, 800}, Rect(0, 0, 2000, 2000));
    session->selection().end();
    session->process(ProcessMode::explain);
    // Otherwise the tour would wait at its explain step for ever.
    EXPECT_TRUE(events.contains(CaptureTourEvent::processingFinished(ProcessMode::explain, false)));
}

TEST_F(CaptureSessionResultsTest, TheExplainRequestDuringACapture)
{
    // Without a selection the next selection is explained.
    EXPECT_TRUE(session->requestExplanation());
    EXPECT_TRUE(session->automaticExplanationPending());

    int explanations = 0;
    session->onExplain = [&](const QImage&, const Rect&) { ++explanations; };
    selectBlock();
    EXPECT_EQ(explanations, 1) << "the pending explanation ran when the selection was made";
    // The request is used up by one selection.
    EXPECT_FALSE(session->automaticExplanationPending());

    QTemporaryDir folder;
    useSaveFolder(folder.path());
    session->saveImage();
    ASSERT_TRUE(session->isSaving());
    // While a save is under way the request is refused outright, not held for later.
    EXPECT_FALSE(session->requestExplanation());
    EXPECT_FALSE(session->beginConfiguring()) << "nothing else suspends a capture that saves";
    EXPECT_FALSE(session->isConfiguring());
    // The dialog is kept by the program and used again, so it is not left open for the next test.
    session->savePanel()->reject();
}

TEST_F(CaptureSessionResultsTest, CancellingTheSaveDialogBringsTheCaptureBack)
{
    QTemporaryDir folder;
    useSaveFolder(folder.path());
    selectBlock();
    ASSERT_TRUE(overlaysVisible());
    session->saveImage();
    ASSERT_TRUE(session->isSaving());
    QFileDialog* panel = session->savePanel();
    ASSERT_TRUE(panel);
    EXPECT_FALSE(overlaysVisible());
    EXPECT_FALSE(session->toolbar()->isVisible());
    EXPECT_EQ(panel->windowTitle(), localizedText(QStringLiteral("保存截图")));
    // Compared as canonical paths, since the temporary folder may be reached through a symbolic
    // link and the two spellings could differ.
    EXPECT_EQ(QDir(panel->directory()).canonicalPath(), QDir(folder.path()).canonicalPath());
    // The proposed name carries the date and time with ASCII digits.
    const QString name = panel->selectedFiles().value(0).section(QLatin1Char('/'), -1);
    // The localized name is built around the placeholder DATE and escaped, so its dot matches only
    // a dot. The digit pattern goes in afterwards, as escaping would have made its backslashes
    // literal. Without the Unicode properties option \d matches ASCII digits only, so a date in
    // another script's digits fails.
    const QString pattern = QRegularExpression::escape(
        localizedText(QStringLiteral("截图 %@.png"), {QStringLiteral("DATE")}))
                                .replace(QStringLiteral("DATE"),
                                    QStringLiteral("\\d{4}-\\d\\d-\\d\\d \\d\\d\\.\\d\\d\\.\\d\\d"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^") + pattern + QStringLiteral("$")).match(name).hasMatch())
        << name.toStdString();

    panel->reject();
    EXPECT_FALSE(session->isSaving());
    // The session lets go of the dialog when it is cancelled, even though the program keeps the
    // object for the next save.
    EXPECT_FALSE(session->savePanel());
    EXPECT_FALSE(session->ended());
    EXPECT_TRUE(overlaysVisible());
    EXPECT_TRUE(session->toolbar()->isVisible());
}

// The program's save dialogs, kept, open or hidden.
static QList<PngSaveDialog*> saveDialogs()
{
    QList<PngSaveDialog*> dialogs;
    // allWidgets() also lists hidden widgets and those without a parent, so a dialog built ahead
    // but not yet shown is found.
    for (QWidget* widget : QApplication::allWidgets()) {
        if (auto* dialog = qobject_cast<PngSaveDialog*>(widget))
            dialogs.append(dialog);
    }
    return dialogs;
}

// The first save dialog is built while the pointer rests on Save (a selection there to save),
// not after the click; the save then shows that dialog.
TEST_F(CaptureSessionResultsTest, ReachingSaveBuildsTheFirstSaveDialogAheadForTheSave)
{
    QTemporaryDir folder;
    useSaveFolder(folder.path());
    // From no dialog at all: one kept by an earlier test of this program goes.
    delete PngSaveDialog::make(QStringLiteral("Earlier"), QStringLiteral("earlier.png"));
    ASSERT_TRUE(saveDialogs().isEmpty());

    session->saveActionReached();
    // Building happens later, from the event loop, so an unwanted dialog would only show up after
    // some time has been allowed for it.
    QTest::qWait(50);
    EXPECT_TRUE(saveDialogs().isEmpty()) << "nothing to save yet";

    selectBlock();
    session->saveActionReached();
    ASSERT_TRUE(QTest::qWaitFor([] { return !saveDialogs().isEmpty(); }, 5000));
    PngSaveDialog* built = saveDialogs().constFirst();
    EXPECT_FALSE(built->isVisible());

    session->saveImage();
    ASSERT_TRUE(session->savePanel());
    // The same object, and still the only one: the save took the prepared dialog and built no
    // second.
    EXPECT_EQ(session->savePanel(), built);
    EXPECT_EQ(saveDialogs().size(), 1);
    session->savePanel()->reject();
}

TEST_F(CaptureSessionResultsTest, ASuccessfulSaveWritesThePngRemembersTheFolderAndEnds)
{
    QTemporaryDir folder;
    useSaveFolder(folder.path());
    // The target folder differs from the starting one, so the remembered folder can only be right
    // if it was taken from the chosen file.
    QDir(folder.path()).mkdir(QStringLiteral("shots"));
    selectBlock();
    session->saveImage();
    QFileDialog* panel = session->savePanel();
    ASSERT_TRUE(panel);
    const QString target = folder.filePath(QStringLiteral("shots/capture.png"));
    panel->selectFile(target);
    // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so the file
    // dialog's own version still runs.
    static_cast<QDialog*>(panel)->accept();
    // The file is written on a worker, with the capture out of sight until it is there.
    EXPECT_TRUE(session->isSaving());
    EXPECT_FALSE(overlaysVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return session->ended(); }, TestSupport::kPatientWaitMs));
    const QImage saved(target, "PNG");
    ASSERT_EQ(saved.size(), QSize(100, 30));
    EXPECT_EQ(saved.pixelColor(10, 10), QColor(230, 20, 20));
    EXPECT_EQ(ImageSaveLocation::shared().defaults().string(ImageSaveLocation::kLastDirectoryKey),
        folder.filePath(QStringLiteral("shots")));
}

TEST_F(CaptureSessionResultsTest, ASavedNameAlwaysEndsInPngBecauseTheBytesArePng)
{
    struct Case {
        const char* typed;
        const char* written;
    };
    // The ending is added to a foreign one, not put in its place, so x.jpg becomes x.jpg.png. An
    // existing png ending counts in either letter case and keeps its spelling.
    const Case cases[] = {
        {"x.jpg", "x.jpg.png"},
        {"notes", "notes.png"},
        {"shot.PNG", "shot.PNG"},
        {"shot.png", "shot.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // A new folder for each case, so the listing below must hold exactly the one file just
        // written.
        QTemporaryDir folder;
        useSaveFolder(folder.path());
        selectBlock();
        session->saveImage();
        QFileDialog* panel = session->savePanel();
        ASSERT_TRUE(panel);
        // Typed: the dialog comes back for each save, its name field taking the focus as it
        // shows, and selectFile() leaves a focused name field alone.
        TestSupport::typeFileName(panel, folder.filePath(QString::fromUtf8(c.typed)));
        static_cast<QDialog*>(panel)->accept();
        ASSERT_TRUE(QTest::qWaitFor([&] { return session->ended(); }, TestSupport::kPatientWaitMs));
        const QStringList files = QDir(folder.path()).entryList(QDir::Files);
        EXPECT_EQ(files, QStringList {QString::fromUtf8(c.written)});
        // The format is named explicitly, so the bytes must decode as PNG whatever the file is
        // called.
        EXPECT_FALSE(QImage(folder.filePath(QString::fromUtf8(c.written)), "PNG").isNull());
        session->finish(false);
        // The save has ended this session, so the next case gets a new one.
        SetUp();
    }
}

TEST_F(CaptureSessionResultsTest, AFailedWriteShowsTheErrorAndKeepsTheCapture)
{
    QTemporaryDir folder;
    useSaveFolder(folder.path());
    selectBlock();
    session->saveImage();
    QFileDialog* panel = session->savePanel();
    ASSERT_TRUE(panel);
    // The folder "missing" is never created, so the write fails after the dialog has been
    // accepted.
    panel->selectFile(folder.filePath(QStringLiteral("missing/capture.png")));
    static_cast<QDialog*>(panel)->accept();
    // Waits for the save to stop, not for the session to end, because a failed save leaves the
    // session running.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !session->isSaving(); }, TestSupport::kPatientWaitMs));
    EXPECT_FALSE(session->ended());
    EXPECT_TRUE(overlaysVisible());
    EXPECT_EQ(session->mode(), ProcessMode::ocr);
    ASSERT_TRUE(session->result());
    EXPECT_TRUE(session->result()->isVisible());
    EXPECT_EQ(session->result()->statusLabel()->text(), localizedText(QStringLiteral("操作未完成")));
    // Only a successful save changes the remembered folder; here it is still the one set at the
    // start.
    EXPECT_EQ(ImageSaveLocation::shared().defaults().string(ImageSaveLocation::kLastDirectoryKey), folder.path());
}

TEST_F(CaptureSessionResultsTest, TextProcessingPutsAShownExplanationAway)
{
    selectBlock();
    QWidget panel;
    // The panel is attached from within the callback, so the session already has it when process()
    // returns.
    session->onExplain = [&](const QImage&, const Rect&) { session->attachExplanationPanel(&panel); };
    int textProcessing = 0;
    session->onTextProcessing = [&] { ++textProcessing; };
    session->process(ProcessMode::explain);
    panel.show();
    EXPECT_EQ(WindowLevel::level(&panel), WindowLevel::kCapturePanel);

    session->process(ProcessMode::ocr);
    // The panel is hidden and not merely lowered, since the text result takes its place.
    EXPECT_FALSE(panel.isVisible());
    EXPECT_EQ(textProcessing, 1);
    EXPECT_EQ(session->mode(), ProcessMode::ocr);
    EXPECT_TRUE(tourEvents.contains(CaptureTourEvent::Kind::processingStarted));
    ASSERT_TRUE(session->result());
    EXPECT_EQ(session->result()->windowTitle(), localizedText(QStringLiteral("提取文字")));
}

TEST_F(CaptureSessionResultsTest, AttachingAnotherPanelOrEndingDropsThePanelToTheFloatingLevel)
{
    selectBlock();
    QWidget first;
    QWidget second;
    session->attachExplanationPanel(&first);
    EXPECT_EQ(WindowLevel::level(&first), WindowLevel::kCapturePanel);
    // One panel at a time holds the capture level; attaching the second releases the first.
    session->attachExplanationPanel(&second);
    EXPECT_EQ(WindowLevel::level(&first), WindowLevel::kFloating);
    EXPECT_EQ(WindowLevel::level(&second), WindowLevel::kCapturePanel);
    session->finish(false);
    EXPECT_EQ(WindowLevel::level(&second), WindowLevel::kFloating);
    // A panel attached after the end goes straight to the floating level, as there is no longer a
    // capture for it to stand above.
    QWidget late;
    session->attachExplanationPanel(&late);
    EXPECT_EQ(WindowLevel::level(&late), WindowLevel::kFloating);
}

TEST_F(CaptureSessionResultsTest, ConfiguringKeepsTheExplanationVisibleAtTheFloatingLevel)
{
    selectBlock();
    QWidget panel;
    session->attachExplanationPanel(&panel);
    panel.show();
    ASSERT_TRUE(session->beginConfiguring());
    EXPECT_FALSE(overlaysVisible());
    EXPECT_TRUE(panel.isVisible());
    EXPECT_EQ(WindowLevel::level(&panel), WindowLevel::kFloating);
    // Coming back takes two steps: the configuring state is cleared first, then the resume shows
    // the overlays and raises the panel to the capture level again.
    session->setConfiguring(false);
    session->resumeFromSuspension();
    EXPECT_TRUE(overlaysVisible());
    EXPECT_EQ(WindowLevel::level(&panel), WindowLevel::kCapturePanel);
}
