// The tour asks the user to point an arrow at an opening time and to frame one row of the
// practice card, then runs text recognition on the marked capture. The card leaves room around
// its rows for those marks, so what recognition reads is the card's text.
#include <memory>

#include <QApplication>
#include <QLabel>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include "TaskResult.h"
#include "capture/annotations/AnnotationRenderer.h"
#include "capture/text-recognition/TextRecognition.h"
#include "onboarding/FirstLaunchGuideWindow.h"
#include "platform/CaptureImageBridge.h"
#include "platform/tesseract/TesseractTextRecognitionEngine.h"
#include "shell/ShortcutConfiguration.h"

using CaptureCore::Point;
using CaptureCore::Rect;

namespace {

const QString kSaturdayHours = QStringLiteral("09:00 – 18:00");
const QString kSundayHours = QStringLiteral("10:00 – 16:00");

// One row of the card, in the card's own coordinates (y down): the band it lies on and where
// the text of its hours begins.
struct Row {
    QRect band;
    double hoursTextLeft = 0;
    double centreY = 0;
};

Row row(const QWidget* card, const QString& hours)
{
    for (const QLabel* label : card->findChildren<QLabel*>()) {
        if (label->text() != hours)
            continue;
        Row found;
        for (const QWidget* band : card->findChildren<QWidget*>(QStringLiteral("guide-practice-row"))) {
            if (band->geometry().contains(label->geometry().center()))
                found.band = band->geometry();
        }
        EXPECT_FALSE(found.band.isNull()) << "no band under " << hours.toStdString();
        found.hoursTextLeft = label->geometry().right() + 1 - label->fontMetrics().horizontalAdvance(hours);
        found.centreY = label->geometry().center().y();
        return found;
    }
    ADD_FAILURE() << "no row with " << hours.toStdString();
    return {};
}

// The marks as the tour asks for them, in the capture's points (y up) over a card `height`
// high: an arrow whose tip points at the hours of `pointed` from its left, and a frame around
// the row `framed` (its band, with a little room).
AnnotationRenderer::Annotations tourMarks(const Row& pointed, const Row& framed, int height)
{
    const auto up = [height](double x, double y) { return Point {x, height - y}; };
    CaptureAnnotation arrow;
    arrow.tool = AnnotationTool::arrow;
    const Point tip = up(pointed.hoursTextLeft - 6, pointed.centreY);
    const Point tail = up(pointed.hoursTextLeft - 90, pointed.centreY + 4);
    arrow.points = {tail, tip};
    arrow.bounds = Rect(tail.x, tip.y, tip.x - tail.x, tail.y - tip.y).standardized();
    CaptureAnnotation frame;
    frame.tool = AnnotationTool::rectangle;
    const QRect around = framed.band.adjusted(-4, -4, 4, 4);
    frame.bounds = Rect(around.x(), height - (around.y() + around.height()), around.width(), around.height());
    return {arrow, frame};
}

// The recognised text with its spaces dropped and every dash read as a hyphen.
QString comparable(QString text)
{
    text.remove(QRegularExpression(QStringLiteral("[ \\t]")));
    text.replace(QRegularExpression(QStringLiteral("[–—−]")), QStringLiteral("-"));
    return text;
}

TEST(PracticeCardRecognitionTest, TheMarkedPracticeCardReadsAsWritten)
{
    FirstLaunchGuideWindow::Options options;
    options.captureBinding = ShortcutConfiguration::standard().capture;
    options.shortcutAvailable = true;
    options.language = AppLanguage::english;
    options.permissionGranted = [] { return true; };
    FirstLaunchGuideWindow guide(options);
    guide.show();
    ASSERT_TRUE(guide.sample()->isVisible());
    const QWidget* card = guide.sample();
    const QImage picture = guide.grab(card->geometry()).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const Row saturday = row(card, kSaturdayHours);
    const Row sunday = row(card, kSundayHours);
    const Rect whole(0, 0, picture.width(), picture.height());

    struct Case {
        const char* name;
        AnnotationRenderer::Annotations marks;
    };
    const Case cases[] = {
        {"no marks", {}},
        {"an arrow at Saturday's hours, Sunday framed", tourMarks(saturday, sunday, picture.height())},
        {"an arrow at Sunday's hours, Saturday framed", tourMarks(sunday, saturday, picture.height())},
    };
    const auto engine = std::make_shared<TesseractTextRecognitionEngine>();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage marked = CaptureImageBridge::toQImage(
            AnnotationRenderer::render(CaptureImageBridge::toCaptureImage(picture), c.marks, whole));
        // Every line as written: no row lost, no mark read as a character.
        EXPECT_EQ(comparable(taskResult(recognizeTextAsync(marked, engine))).toStdString(),
            "Weekendlibraryhours\nSaturday09:00-18:00\nSunday10:00-16:00");
    }
}

}  // namespace
