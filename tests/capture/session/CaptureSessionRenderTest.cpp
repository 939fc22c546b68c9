// The one render pipeline of a capture's results (copy, save, pin, explanation), on both sides
// of the size above which the selection is composed and encoded on workers: what a run that
// is kept, cancelled, superseded or failed does, and what it tells the tour.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "capture/annotations/AnnotationPreferences.h"
#include "capture/display/PinPlacement.h"
#include "capture/display/PngEncoder.h"
#include "capture/overlay/OverlayWindow.h"
#include "capture/result-panel/ResultPanel.h"
#include "capture/session/CaptureSession.h"
#include "platform/CaptureImageBridge.h"
#include "platform/UserDefaults.h"
#include "shell/ImageSaveLocation.h"
#include "shell/LocalizedText.h"

using CaptureCore::DisplaySnapshot;
using CaptureCore::Point;
using CaptureCore::Rect;

namespace {

// The 800 × 600 point screen frozen at three pixels per point (2400 × 1800 pixels), blue.
DisplaySnapshot denseSnapshot()
{
    // The format matters to the copy test below, which converts the pasted picture to it before
    // comparing pixels.
    QImage image(2400, 1800, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(20, 60, 200));
    return DisplaySnapshot(CaptureImageBridge::toCaptureImage(image), Rect(0, 0, 800, 600), 1);
}

// A selection and the size of its picture in pixels.
struct Side {
    // The pixel size is the point size times three: from (100, 470) to (200, 500) is 100 × 30
    // points, hence 300 × 90.
    const char* name;
    Point from;
    Point to;
    QSize pixels;
};
// 300 × 90 pixels: composed and encoded at once.
const Side kSmall {"small", Point {100, 470}, Point {200, 500}, QSize(300, 90)};
// The whole display, 4.3 million pixels: composed and encoded on workers.
const Side kLarge {"large", Point {0, 0}, Point {800, 600}, QSize(2400, 1800)};

// An encoder that holds its worker until released, to cancel a run while it encodes.
struct HeldEncoder {
    // Guards open, which the test sets on the main thread and the worker reads. started is atomic
    // instead, because the test polls it without taking the lock.
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
    std::atomic<bool> started {false};

    PngEncoder::Function function()
    {
        // The function holds a pointer to this object, so the object has to outlive any encoding
        // that uses it.
        return [this](const QImage& image) {
            // Set before waiting, so that the test can tell that the run has reached its encoding
            // and is now held there.
            started = true;
            std::unique_lock lock(mutex);
            // Checking open as well as waiting means that a release which came first is not missed
            // and that a spurious wakeup does not let the worker go early.
            released.wait(lock, [this] { return open; });
            return PngEncoder::standard(image);
        };
    }
    void release()
    {
        {
            // The flag changes under the lock, so a worker cannot check it, find it closed and
            // then fall asleep just after the notification. Notifying needs no lock.
            std::lock_guard lock(mutex);
            open = true;
        }
        released.notify_all();
    }
};

// Holds a session on the dense display and records what its callbacks deliver. Tests that run
// through several cases call SetUp() themselves for a new session in each round. SetUp() does not
// reset the counters and lists, so those tests clear what they check between rounds.
class CaptureSessionRenderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Assigning here destroys the session of an earlier round, if there was one.
        session = std::make_unique<CaptureSession>(std::vector<DisplaySnapshot> {denseSnapshot()}, preferences,
            CaptureIntent::capture, ShortcutConfiguration::standard());
        session->onFinish = [this] { ++finishes; };
        session->onTourEvent = [this](const CaptureTourEvent& event) { tourEvents.append(event); };
        session->onPin = [this](const QImage& image, const Rect& rect, const QImage& firstPicture) {
            pinned.append(image);
            pinnedFrames.append(rect);
            firstPictures.append(firstPicture);
        };
        session->onExplain = [this](const QImage& image, const Rect&) { explained.append(image); };
        session->start();
        // The clipboard is shared by the whole process, so a picture copied by an earlier round
        // would otherwise pass for this one's.
        QGuiApplication::clipboard()->clear();
        // The save dialog opens in the last directory used. Pointing that at the temporary folder
        // lets the tests type bare file names and find the files there.
        ImageSaveLocation::shared().defaults().setString(ImageSaveLocation::kLastDirectoryKey, folder.path());
    }

    void TearDown() override
    {
        // Settling comes first because a result that is still on its way may open the save dialog,
        // which is then closed below.
        settle();
        if (session && session->savePanel())
            session->savePanel()->reject();
    }

    // A new selection: the right button first drops the one there is.
    void select(const Side& side)
    {
        // Dropping the old selection is necessary: after the large one, which covers the whole
        // display, any press would land inside it and could not start a new one.
        if (session->selection().isValid())
            session->rightMouseDown();
        session->selectionMouseDown(side.from);
        session->selectionMouseDragged(side.to);
        session->selectionMouseUp();
        ASSERT_TRUE(session->selection().isValid());
    }

    // Lets every worker end and the main thread take what they sent back.
    static void settle()
    {
        // Waits without a time limit, so an encoder that is being held must be released before
        // this is called.
        QThreadPool::globalInstance()->waitForDone();
        // Handling one event can post another, so a single pass might stop short of the last one.
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }

    bool clipboardHasImage() const
    {
        // Looks for PNG data in particular, the form in which the copy tests read the picture
        // back.
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        return data && data->hasFormat(QStringLiteral("image/png"));
    }

    bool overlaysVisible() const
    {
        for (const QPointer<OverlayWindow>& overlay : session->overlays()) {
            if (!overlay || !overlay->isVisible())
                return false;
        }
        // No overlays counts as not visible, so this is false for a capture that has ended as well
        // as for one that is hidden.
        return !session->overlays().isEmpty();
    }

    bool showsError() const
    {
        // The expected text goes through the same localization as the panel's, so the check does
        // not depend on the language in use.
        return session->result() && session->result()->isVisible()
            && session->result()->statusLabel()->text() == localizedText(QStringLiteral("操作未完成"));
    }

    int count(CaptureTourEvent::Kind kind) const
    {
        int n = 0;
        for (const CaptureTourEvent& event : tourEvents)
            n += event.kind == kind ? 1 : 0;
        return n;
    }

    // Declared before the session, which is constructed with it, so that it is destroyed after the
    // session.
    AnnotationPreferences preferences;
    std::unique_ptr<CaptureSession> session;
    QTemporaryDir folder;
    int finishes = 0;
    QList<CaptureTourEvent> tourEvents;
    QList<QImage> pinned;
    QList<Rect> pinnedFrames;
    QList<QImage> firstPictures;
    QList<QImage> explained;
};

// The four results that go through the render pipeline. The tests loop over them and leave out
// those to which a case does not apply.
enum class Output { copy, save, pin, explain };
const Output kOutputs[] = {Output::copy, Output::save, Output::pin, Output::explain};
const char* name(Output output)
{
    switch (output) {
    case Output::copy:
        return "copy";
    case Output::save:
        return "save";
    case Output::pin:
        return "pin";
    case Output::explain:
        return "explain";
    }
    return "";
}

void request(CaptureSession& session, Output output)
{
    switch (output) {
    case Output::copy:
        session.copyImage();
        return;
    case Output::save:
        session.saveImage();
        return;
    case Output::pin:
        session.pinImage();
        return;
    case Output::explain:
        // An explanation is asked for as a processing mode, while the other three have calls of
        // their own.
        session.process(ProcessMode::explain);
        return;
    }
}

}  // namespace

TEST_F(CaptureSessionRenderTest, AKeptRunDeliversAtOnceWhenSmallAndWithoutHoldingTheCallerWhenLarge)
{
    for (const Side& side : {kSmall, kLarge}) {
        for (Output output : kOutputs) {
            SCOPED_TRACE(std::string(side.name) + " " + name(output));
            SetUp();
            select(side);
            request(*session, output);
            // What the output leaves behind once delivered.
            const auto delivered = [&] {
                switch (output) {
                case Output::copy:
                    // Both conditions are needed: a capture can also end without a copy, and the
                    // picture has to be on the clipboard by the time the end is seen.
                    return session->ended() && clipboardHasImage();
                case Output::save:
                    return session->savePanel() != nullptr;
                case Output::pin:
                    return pinned.size() == 1;
                case Output::explain:
                    return explained.size() == 1;
                }
                return false;
            };
            if (output == Output::copy) {
                // Ctrl+C: the overlay is gone within the call and the picture is made on
                // workers at every size.
                EXPECT_FALSE(overlaysVisible());
                EXPECT_FALSE(delivered()) << "a copy's picture is made off the main thread";
            } else if (std::string(side.name) == kSmall.name) {
                // No events have been processed since the request, so a result that is already
                // there can only have been made inside the call.
                EXPECT_TRUE(delivered()) << "a small selection is done within the call";
            } else {
                EXPECT_FALSE(delivered()) << "a large selection is worked on off the main thread";
            }
            // The wait runs the event loop, which is how results made on a worker get back to the
            // main thread.
            ASSERT_TRUE(QTest::qWaitFor(delivered, TestSupport::kPatientWaitMs));

            switch (output) {
            case Output::copy: {
                // Decoding the clipboard's bytes checks that they are a complete PNG of the right
                // size, not only that the format is on offer.
                const QImage copied = QImage::fromData(
                    QGuiApplication::clipboard()->mimeData()->data(QStringLiteral("image/png")), "PNG");
                EXPECT_EQ(copied.size(), side.pixels);
                EXPECT_EQ(finishes, 1);
                break;
            }
            case Output::save: {
                EXPECT_TRUE(session->isSaving());
                TestSupport::typeFileName(session->savePanel(), QStringLiteral("shot.png"));
                // QFileDialog makes accept() protected, so the call goes through the base class;
                // being virtual, it still runs the dialog's own version.
                static_cast<QDialog*>(session->savePanel())->accept();
                ASSERT_TRUE(QTest::qWaitFor([&] { return session->ended(); }, TestSupport::kPatientWaitMs));
                EXPECT_EQ(QImage(folder.filePath(QStringLiteral("shot.png")), "PNG").size(), side.pixels);
                // The folder is kept from round to round. A file left here would make the next
                // save under this name ask whether to replace it.
                QFile::remove(folder.filePath(QStringLiteral("shot.png")));
                break;
            }
            case Output::pin:
                // The owner gets the picture at full resolution at both sizes; only the first
                // picture below is scaled down.
                EXPECT_EQ(pinned.first().size(), side.pixels);
                if (std::string(side.name) == kLarge.name) {
                    // The pin's first frame is drawn from a copy of its size, smoothly scaled.
                    const QSize first = PinPlacement::firstPicturePixels(pinnedFrames.first());
                    ASSERT_TRUE(first.isValid());
                    EXPECT_EQ(firstPictures.first(), PinPlacement::scaledPicture(pinned.first(), first));
                } else {
                    EXPECT_TRUE(firstPictures.first().isNull()) << "a small pin is drawn from its picture";
                }
                EXPECT_TRUE(session->ended());
                ASSERT_FALSE(tourEvents.isEmpty());
                EXPECT_EQ(tourEvents.last().kind, CaptureTourEvent::Kind::pinned);
                break;
            case Output::explain:
                EXPECT_EQ(explained.first().size(), side.pixels);
                EXPECT_EQ(count(CaptureTourEvent::Kind::explainStarted), 1);
                break;
            }
            // The round's session is settled and its dialog closed before the records are cleared,
            // so nothing late can slip into the next round's lists.
            TearDown();
            finishes = 0;
            tourEvents.clear();
            pinned.clear();
            pinnedFrames.clear();
            firstPictures.clear();
            explained.clear();
        }
    }
}

TEST_F(CaptureSessionRenderTest, TheFirstSavesDialogIsBuiltWhileItsPictureIsEncoded)
{
    HeldEncoder encoder;
    // Let go however the test ends, so that the settling after it does not wait for ever.
    const struct Release {
        // A failed assertion returns from the test early, so the release is tied to a destructor
        // and not to the last line.
        HeldEncoder& encoder;
        ~Release() { encoder.release(); }
    } releaseAtEnd {encoder};
    session->setPngEncoder(encoder.function());
    select(kLarge);
    session->saveImage();
    ASSERT_TRUE(QTest::qWaitFor([&] { return encoder.started.load(); }, TestSupport::kPatientWaitMs));
    // The session does not hand out the dialog until it is shown, so one built ahead has to be
    // found among the application's top-level widgets.
    const auto builtDialog = [] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<QFileDialog*>(widget))
                return dialog;
        }
        return static_cast<QFileDialog*>(nullptr);
    };
    // Still encoding: the worker is held.
    ASSERT_TRUE(QTest::qWaitFor([&] { return builtDialog() != nullptr; }, TestSupport::kPatientWaitMs));
    const QPointer<QFileDialog> built = builtDialog();
    // The dialog exists but is neither shown nor offered as the save panel, because the picture it
    // is to save is not ready.
    EXPECT_FALSE(built->isVisible());
    EXPECT_EQ(session->savePanel(), nullptr);

    encoder.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return session->savePanel() != nullptr; }, TestSupport::kPatientWaitMs));
    // Comparing pointers shows that no second dialog was made once the encoding was done.
    EXPECT_EQ(session->savePanel(), built.data()) << "the save shows the dialog built meanwhile";
    EXPECT_TRUE(built->isVisible());
}

TEST_F(CaptureSessionRenderTest, ACancelledRunDoesNothingWhenItComesBack)
{
    // Cancelled at once (before the composition returns) and while the PNG is encoded.
    for (bool whileEncoding : {false, true}) {
        for (Output output : kOutputs) {
            if (whileEncoding && output == Output::pin)
                continue;  // a pin needs no PNG
            SCOPED_TRACE(std::string(name(output)) + (whileEncoding ? " while encoding" : " at once"));
            SetUp();
            // Lives for one round only. Releasing and settling before the round ends lets go of
            // the worker that may be waiting in it.
            HeldEncoder encoder;
            session->setPngEncoder(encoder.function());
            select(kLarge);
            request(*session, output);
            if (whileEncoding)
                ASSERT_TRUE(QTest::qWaitFor([&] { return encoder.started.load(); }, TestSupport::kPatientWaitMs));
            // Esc: the capture ends.
            session->finish(false);
            // Has to come before settle(), which would otherwise wait for the held worker for
            // ever. It does no harm when the run never got as far as encoding.
            encoder.release();
            settle();
            EXPECT_FALSE(clipboardHasImage());
            EXPECT_EQ(session->savePanel(), nullptr);
            EXPECT_TRUE(pinned.isEmpty());
            EXPECT_TRUE(explained.isEmpty());
            // The one finish is the call above. A copy or a pin that carried on regardless would
            // have tried to end the capture as well.
            EXPECT_EQ(finishes, 1);
            EXPECT_EQ(count(CaptureTourEvent::Kind::pinned), 0);
            EXPECT_EQ(count(CaptureTourEvent::Kind::explainStarted), 0);
            finishes = 0;
            tourEvents.clear();
        }
    }
}

TEST_F(CaptureSessionRenderTest, ASupersededRunDoesNothingAndTheNewerOneIsDelivered)
{
    // A copy takes the capture out of sight until it is done: nothing can supersede it
    // (WhileACopyIsUnderWay... below).
    for (Output output : {Output::save, Output::pin, Output::explain}) {
        SCOPED_TRACE(name(output));
        // A new selection drops the run of the old one.
        SetUp();
        select(kLarge);
        request(*session, output);
        // No events ran in between, so the old run's result is still outstanding when its
        // selection is dropped.
        select(kSmall);
        settle();
        EXPECT_FALSE(clipboardHasImage());
        EXPECT_EQ(session->savePanel(), nullptr);
        EXPECT_TRUE(pinned.isEmpty());
        EXPECT_TRUE(explained.isEmpty());
        // A pin that was delivered after all would have ended the capture.
        EXPECT_FALSE(session->ended());

        // A later result of the same kind (or a pin after any) replaces the earlier one.
        if (output != Output::explain) {
            select(kLarge);
            request(*session, output);
            // Asked for while the earlier output is still being worked on. When that was a pin
            // too, two requests have to lead to a single picture.
            session->pinImage();
            ASSERT_TRUE(QTest::qWaitFor([&] { return !pinned.isEmpty(); }, TestSupport::kPatientWaitMs));
            // The newer pin may arrive first, so whatever is left of the older run gets its chance
            // to show up before the counting.
            settle();
            EXPECT_EQ(pinned.size(), 1);
            EXPECT_FALSE(clipboardHasImage()) << "the copy was superseded by the pin";
            EXPECT_EQ(session->savePanel(), nullptr);
        }
        TearDown();
        pinned.clear();
        explained.clear();
    }
}

TEST_F(CaptureSessionRenderTest, WhileACopyIsUnderWayTheCaptureIsOutOfSightAndTakesNothingElse)
{
    HeldEncoder encoder;
    session->setPngEncoder(encoder.function());
    int pins = 0;
    // Takes the place of the fixture's callback; a count is enough here, since no pin may arrive
    // at all.
    session->onPin = [&pins](const QImage&, const Rect&, const QImage&) { ++pins; };
    select(kLarge);
    session->copyImage();
    EXPECT_FALSE(overlaysVisible());
    EXPECT_TRUE(session->isSaving()) << "the owner sees a capture that takes no other request";
    ASSERT_TRUE(QTest::qWaitFor([&] { return encoder.started.load(); }, TestSupport::kPatientWaitMs));

    // Nothing else reaches it meanwhile: no other output, no new selection.
    session->saveImage();
    session->pinImage();
    session->process(ProcessMode::ocr);
    session->selectionMouseDown(kSmall.from);
    session->selectionMouseDragged(kSmall.to);
    session->selectionMouseUp();
    EXPECT_EQ(session->savePanel(), nullptr);
    EXPECT_EQ(pins, 0);
    // No mode was set, so the request for recognition was turned away and not merely put off until
    // the copy is done.
    EXPECT_FALSE(session->mode().has_value());
    EXPECT_FALSE(session->ended());
    EXPECT_FALSE(clipboardHasImage());

    encoder.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return session->ended(); }, TestSupport::kPatientWaitMs));
    EXPECT_EQ(finishes, 1);
    ASSERT_TRUE(clipboardHasImage());
    const QImage copied = QImage::fromData(
        QGuiApplication::clipboard()->mimeData()->data(QStringLiteral("image/png")), "PNG");
    // Both sides are brought to one format, so the comparison is about pixels. The picture is
    // opaque, so the conversion loses nothing.
    EXPECT_EQ(copied.convertToFormat(QImage::Format_ARGB32_Premultiplied),
        CaptureImageBridge::toQImage(denseSnapshot().image()))
        << "the whole display's pixels, the selection made before the copy";
}

TEST_F(CaptureSessionRenderTest, AFailedEncodingShowsTheErrorKeepsTheCaptureAndTellsTheTourTheSameAtEverySize)
{
    for (const Side& side : {kSmall, kLarge}) {
        // A pin is left out: it has no encoding that could fail.
        for (Output output : {Output::copy, Output::save, Output::explain}) {
            SCOPED_TRACE(std::string(side.name) + " " + name(output));
            SetUp();
            // Atomic because the encoder runs on a worker while this thread polls the count.
            std::atomic<int> encodings {0};
            session->setPngEncoder([&encodings](const QImage&) {
                ++encodings;
                // An empty array is how an encoder reports failure.
                return QByteArray();
            });
            select(side);
            // Making the selection told the tour about it. Without this, the check for no events
            // at all could not hold for a failed copy or save.
            tourEvents.clear();
            request(*session, output);
            ASSERT_TRUE(QTest::qWaitFor([&] { return encodings.load() == 1; }, TestSupport::kPatientWaitMs));
            settle();
            EXPECT_FALSE(session->ended());
            EXPECT_EQ(finishes, 0);
            EXPECT_TRUE(showsError());
            EXPECT_TRUE(overlaysVisible()) << "the capture comes back to show why";
            EXPECT_FALSE(session->isSaving());
            EXPECT_FALSE(clipboardHasImage()) << "nothing to paste, so no copy";
            EXPECT_EQ(session->savePanel(), nullptr);
            EXPECT_TRUE(explained.isEmpty());
            // Only an explanation has the tour waiting for an outcome. It gets a processing event
            // marked as failed, and no start is announced first.
            if (output == Output::explain) {
                EXPECT_EQ(count(CaptureTourEvent::Kind::explainStarted), 0);
                EXPECT_TRUE(tourEvents.contains(CaptureTourEvent::processingFinished(ProcessMode::explain, false)))
                    << "the tour waiting for the explanation hears that none is coming";
            } else {
                EXPECT_TRUE(tourEvents.isEmpty());
            }
            TearDown();
            tourEvents.clear();
        }
    }
}

TEST_F(CaptureSessionRenderTest, TheReplaceQuestionNamesTheFileThatWillBeWritten)
{
    select(kSmall);
    // Typing "x.jpg" leads to this file, because ".png" is added to a name that does not end in
    // it.
    const QString existing = folder.filePath(QStringLiteral("x.jpg.png"));
    {
        QFile file(existing);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("earlier");
    }
    session->saveImage();
    // The selection is small, so the dialog is there as soon as the call returns and nothing needs
    // waiting for.
    QFileDialog* panel = session->savePanel();
    ASSERT_TRUE(panel);

    // Answers the question the dialog asks, remembering its text.
    QString question;
    // Has to be armed before accept(), which does not return while the question is open. The timer
    // fires in the message box's own event loop and clicks the button from there.
    const auto answer = [&question](QMessageBox::StandardButton button) {
        QTimer::singleShot(0, [&question, button] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // Without a question the text stays empty, and the check of the file name after
            // accept() fails.
            if (!box)
                return;
            question = box->text();
            box->button(button)->click();
        });
    };

    TestSupport::typeFileName(panel, QStringLiteral("x.jpg"));
    answer(QMessageBox::No);
    static_cast<QDialog*>(panel)->accept();
    EXPECT_TRUE(question.contains(QStringLiteral("x.jpg.png"))) << question.toStdString();
    EXPECT_TRUE(session->isSaving()) << "declining keeps the dialog open";
    QFile kept(existing);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // The contents are compared because declining must leave the earlier file as it was, not only
    // present.
    EXPECT_EQ(kept.readAll(), QByteArray("earlier"));
    kept.close();

    // Emptied so that the text of the first question cannot satisfy the second check.
    question.clear();
    TestSupport::typeFileName(panel, QStringLiteral("x.jpg"));
    answer(QMessageBox::Yes);
    static_cast<QDialog*>(panel)->accept();
    EXPECT_TRUE(question.contains(QStringLiteral("x.jpg.png"))) << question.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return session->ended(); }, TestSupport::kPatientWaitMs));
    EXPECT_EQ(QImage(existing, "PNG").size(), kSmall.pixels);
    // The earlier file was replaced, and nothing was written under the name as typed.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList {QStringLiteral("x.jpg.png")});
}

TEST_F(CaptureSessionRenderTest, AFreeNameIsWrittenWithoutAQuestion)
{
    select(kSmall);
    session->saveImage();
    QFileDialog* panel = session->savePanel();
    ASSERT_TRUE(panel);
    // "x.jpg" exists, but it is not the file written.
    QFile other(folder.filePath(QStringLiteral("x.jpg")));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("a jpeg");
    other.close();
    bool asked = false;
    // Should a question appear after all, this declines it, so that accept() returns and the test
    // fails on the flag instead of hanging.
    QTimer::singleShot(0, [&asked] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            asked = true;
            box->button(QMessageBox::No)->click();
        }
    });
    TestSupport::typeFileName(panel, QStringLiteral("x.jpg"));
    static_cast<QDialog*>(panel)->accept();
    // Read right after accept(): a question would have been asked and answered inside that call.
    EXPECT_FALSE(asked);
    ASSERT_TRUE(QTest::qWaitFor([&] { return session->ended(); }, TestSupport::kPatientWaitMs));
    EXPECT_EQ(QImage(folder.filePath(QStringLiteral("x.jpg.png")), "PNG").size(), kSmall.pixels);
}
