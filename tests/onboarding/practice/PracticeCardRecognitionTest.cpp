// The tour asks the user to point an arrow at an opening time and to frame one row of the
// practice card, then runs text recognition on the marked capture. The card leaves room around
// its rows for those marks and writes its hours in a face whose zero stays a zero beside a
// mark, so what recognition reads is the card's text.
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

#include <QApplication>
#include <QLabel>
#include <QPointF>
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

// An arrow as a user draws it when asked to point at an opening time: its tip `gap` short of
// where the hours of `pointed` begin, its tail `tail` away from the tip (card points, y down).
struct Arrow {
    const Row* pointed = nullptr;
    double gap = 0;
    QPointF tail;
};

// The marks as the tour asks for them, in the capture's points (y up) over a card `height`
// high: the arrow, and a frame around the row `framed` (its band, with a little room).
AnnotationRenderer::Annotations tourMarks(const Arrow& pointing, const Row& framed, int height)
{
    const auto up = [height](double x, double y) { return Point {x, height - y}; };
    CaptureAnnotation arrow;
    arrow.tool = AnnotationTool::arrow;
    const QPointF tipAt(pointing.pointed->hoursTextLeft - pointing.gap, pointing.pointed->centreY);
    const Point tip = up(tipAt.x(), tipAt.y());
    const Point tail = up(tipAt.x() + pointing.tail.x(), tipAt.y() + pointing.tail.y());
    arrow.points = {tail, tip};
    arrow.bounds = Rect(std::min(tail.x, tip.x), std::min(tail.y, tip.y), std::abs(tip.x - tail.x),
        std::abs(tip.y - tail.y));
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

    // The arrows a user draws at an opening time: from its left, level or almost level, its
    // tip a little or well short of the digits (16 points short, a little slanted, is how a
    // user drew it when the zero of a fixed-width font was read as a 9), or slanting in from
    // below or above; each with a frame around the other row.
    const QPointF almostLevel(-90, 4);
    struct Case {
        const char* name;
        std::optional<Arrow> arrow;
        const Row* framed = nullptr;
        // An arrowhead this close to the digits is part of the line it points at, and the
        // marked picture may be read with a stray mark for it: every letter and digit must still
        // be right and no line lost.
        bool headAtTheDigits = false;
    };
    const Case cases[] = {
        {"no marks", std::nullopt},
        {"Saturday: almost level, 6 short", Arrow {&saturday, 6, almostLevel}, &sunday},
        {"Saturday: almost level, 16 short", Arrow {&saturday, 16, almostLevel}, &sunday},
        {"Saturday: level, 4 short", Arrow {&saturday, 4, {-90, 0}}, &sunday},
        {"Saturday: level, 24 short", Arrow {&saturday, 24, {-90, 0}}, &sunday},
        {"Saturday: rising, 10 short", Arrow {&saturday, 10, {-90, -4}}, &sunday},
        {"Saturday: from below left", Arrow {&saturday, 10, {-60, 20}}, &sunday},
        // Longer arrows, whose tail reaches back to the day name.
        {"Saturday: 100 long, almost level, 3 short", Arrow {&saturday, 3, {-100, 4}}, &sunday, true},
        {"Saturday: 100 long, almost level, 20 short", Arrow {&saturday, 20, {-100, 4}}, &sunday},
        {"Saturday: 120 long, almost level, 26 short", Arrow {&saturday, 26, {-120, 4}}, &sunday},
        {"Saturday: 110 long, level, 22 short", Arrow {&saturday, 22, {-110, 0}}, &sunday},
        {"Saturday: level, 32 short", Arrow {&saturday, 32, {-90, 0}}, &sunday},
        {"Saturday: 100 long, almost level, 30 short", Arrow {&saturday, 30, {-100, 4}}, &sunday},
        {"Sunday: almost level, 6 short", Arrow {&sunday, 6, almostLevel}, &saturday},
        {"Sunday: almost level, 16 short", Arrow {&sunday, 16, almostLevel}, &saturday},
        {"Sunday: from above left", Arrow {&sunday, 10, {-60, -20}}, &saturday},
    };
    const auto engine = std::make_shared<TesseractTextRecognitionEngine>();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AnnotationRenderer::Annotations marks
            = c.arrow ? tourMarks(*c.arrow, *c.framed, picture.height()) : AnnotationRenderer::Annotations {};
        const QImage marked = CaptureImageBridge::toQImage(
            AnnotationRenderer::render(CaptureImageBridge::toCaptureImage(picture), marks, whole));
        // Every line as written: no row lost, no mark read as a character.
        QString read = comparable(taskResult(recognizeTextAsync(marked, engine)));
        if (c.headAtTheDigits)
            read.remove(QRegularExpression(QStringLiteral("[^A-Za-z0-9:\\-\\n]")));
        EXPECT_EQ(read.toStdString(), "Weekendlibraryhours\nSaturday\n09:00-18:00\nSunday\n10:00-16:00");
    }
}

}  // namespace
