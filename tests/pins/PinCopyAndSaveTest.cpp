// A pin's copy and save: the copy reports success only when the clipboard holds a PNG to paste,
// the PNG of a large pin is made off the main thread, and the save dialog's replace question is
// about the file really written. Offscreen platform, one 1000 × 800 screen.
#include <atomic>
#include <memory>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "capture/display/PngEncoder.h"
#include "pins/PinToolbar.h"
#include "pins/PinWindow.h"
#include "platform/UserDefaults.h"
#include "shell/ImageSaveLocation.h"

using CaptureCore::Rect;

namespace {

// One flat colour is enough here: the tests look at the size of an image and at whether it can be
// decoded, not at its pixels.
QImage filledImage(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(40, 160, 90));
    return image;
}

// The alert sheet the pin shows, if any.
QMessageBox* alertOn(QWidget* pin)
{
    // The search covers every descendant of the pin. Hidden boxes are skipped, so an alert that
    // was dismissed but not yet deleted does not count as shown.
    for (QMessageBox* box : pin->findChildren<QMessageBox*>()) {
        if (box->isVisible())
            return box;
    }
    return nullptr;
}

bool clipboardHasPng()
{
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    // The format alone proves nothing, since it can be offered with no bytes behind it. The data
    // must be non-empty too.
    return data && data->hasFormat(QStringLiteral("image/png")) && !data->data(QStringLiteral("image/png")).isEmpty();
}

}  // namespace

TEST(PinCopyAndSaveTest, TheCopiedMarkFollowsWhatTheClipboardReallyHolds)
{
    struct Case {
        const char* name;
        QSize size;
        bool encoderFails;
    };
    // 300 × 200 is encoded within the call; 2000 × 1500 (3 million pixels) on a worker.
    const Case cases[] = {
        {"small", QSize(300, 200), false},
        {"small, failing encoder", QSize(300, 200), true},
        {"large", QSize(2000, 1500), false},
        {"large, failing encoder", QSize(2000, 1500), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The clipboard outlives each pin. Without this, the PNG copied by "small" would still be
        // there when "small, failing encoder" expects none.
        QGuiApplication::clipboard()->clear();
        auto pin = std::make_unique<PinWindow>(filledImage(c.size.width(), c.size.height()), Rect(100, 300, 300, 200));
        pin->orderFront();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(pin.get(), TestSupport::kPatientWaitMs));
        // Atomic, because a large pin runs the encoder on a worker while this thread polls the
        // count.
        std::atomic<int> encodings {0};
        pin->setPngEncoder([&encodings, &c](const QImage& image) {
            ++encodings;
            // An empty byte array is how an encoder reports failure.
            return c.encoderFails ? QByteArray() : PngEncoder::standard(image);
        });
        pin->toggleToolbar();
        PinToolbar* toolbar = pin->pinToolbar();
        ASSERT_NE(toolbar, nullptr);

        pin->copyToGeneralPasteboard();
        // The count rises as the encoder starts, so reaching 1 does not mean that the PNG is
        // ready. Both branches below therefore wait again for their own outcome.
        ASSERT_TRUE(QTest::qWaitFor([&] { return encodings.load() == 1; }, TestSupport::kPatientWaitMs));
        if (c.encoderFails) {
            // This waits for the worker only. What the worker hands back to the main thread still
            // needs the event loop, which the next wait runs.
            QThreadPool::globalInstance()->waitForDone();
            ASSERT_TRUE(QTest::qWaitFor([&] { return alertOn(pin.get()) != nullptr; }, TestSupport::kPatientWaitMs))
                << "the failure is shown on the pin";
            EXPECT_FALSE(toolbar->showsCopiedFeedback());
            EXPECT_FALSE(clipboardHasPng());
            alertOn(pin.get())->buttons().first()->click();
        } else {
            ASSERT_TRUE(QTest::qWaitFor([&] { return toolbar->showsCopiedFeedback(); }, TestSupport::kPatientWaitMs));
            // Checked at once, without a further wait: a mark shown ahead of the clipboard data
            // would fail here.
            ASSERT_TRUE(clipboardHasPng()) << "the mark shows only once there is something to paste";
            const QImage pasted = QImage::fromData(
                QGuiApplication::clipboard()->mimeData()->data(QStringLiteral("image/png")), "PNG");
            // The pin is shown at 300 × 200 in every case, so the large cases also prove that the
            // copy keeps the image's own 2000 × 1500 pixels.
            EXPECT_EQ(pasted.size(), c.size);
            EXPECT_EQ(alertOn(pin.get()), nullptr);
        }
        pin->close();
    }
}

TEST(PinCopyAndSaveTest, ALargePinIsEncodedOffTheMainThreadBeforeItsSaveDialogOpens)
{
    QTemporaryDir folder;
    // The save dialog starts in the last used directory, so a bare file name typed below lands in
    // the temporary folder.
    ImageSaveLocation::shared().defaults().setString(ImageSaveLocation::kLastDirectoryKey, folder.path());
    auto pin = std::make_unique<PinWindow>(filledImage(2000, 1500), Rect(100, 300, 300, 200));
    pin->orderFront();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pin.get(), TestSupport::kPatientWaitMs));
    pin->presentSavePanel();
    EXPECT_EQ(pin->savePanel(), nullptr) << "the call does not wait for the encoding";
    ASSERT_TRUE(QTest::qWaitFor([&] { return pin->savePanel() != nullptr; }, TestSupport::kPatientWaitMs));
    TestSupport::typeFileName(pin->savePanel(), QStringLiteral("pin.png"));
    // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so the file
    // dialog's own version still runs.
    static_cast<QDialog*>(pin->savePanel())->accept();
    // Written on a worker too.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !QImage(folder.filePath(QStringLiteral("pin.png")), "PNG").isNull(); },
        TestSupport::kPatientWaitMs));
    EXPECT_EQ(QImage(folder.filePath(QStringLiteral("pin.png")), "PNG").size(), QSize(2000, 1500));
}

TEST(PinCopyAndSaveTest, TheReplaceQuestionNamesTheFileThatWillBeWritten)
{
    QTemporaryDir folder;
    ImageSaveLocation::shared().defaults().setString(ImageSaveLocation::kLastDirectoryKey, folder.path());
    const QString existing = folder.filePath(QStringLiteral("x.jpg.png"));
    {
        // The inner block closes the file before the dialog opens, so "earlier" is on disk when
        // the dialog looks for an existing file.
        QFile file(existing);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("earlier");
    }
    auto pin = std::make_unique<PinWindow>(filledImage(300, 200), Rect(100, 300, 300, 200));
    pin->orderFront();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pin.get(), TestSupport::kPatientWaitMs));
    pin->presentSavePanel();
    QFileDialog* panel = pin->savePanel();
    ASSERT_TRUE(panel);
    QString question;
    // accept() does not return while the replace question is open, so the answer has to be queued
    // beforehand and runs in the question's own event loop. If no question appears, the text stays
    // empty and the check below fails.
    QTimer::singleShot(0, [&question] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        question = box->text();
        box->button(QMessageBox::No)->click();
    });
    TestSupport::typeFileName(panel, QStringLiteral("x.jpg"));
    static_cast<QDialog*>(panel)->accept();
    EXPECT_TRUE(question.contains(QStringLiteral("x.jpg.png"))) << question.toStdString();
    QFile kept(existing);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("earlier"));
    // One entry means that the refused save wrote nothing, neither x.jpg nor a second PNG.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList {QStringLiteral("x.jpg.png")});
    // Answering No leaves the save dialog open, so it is dismissed here.
    panel->reject();
}
