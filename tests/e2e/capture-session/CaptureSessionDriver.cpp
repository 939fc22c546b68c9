// Runs one capture session over test patterns of the real screens, as the application would
// after a capture, and prints the session's state as one JSON object per line on stdout
// whenever it changes, and a last one when the session ends:
//   {"ended":false,"selection":{"valid":true,"x":…,"y":…,"w":…,"h":…},"tool":"rectangle",
//    "editing":false,"annotations":[{"tool":"arrow","bounds":[x,y,w,h],"points":[[x,y],…],"text":""}]}
// Coordinates are the model's global points (y up). After the session has ended the program
// stays a few seconds, so that a test can see that the session closed its windows itself.
#include <cmath>
#include <cstdio>
#include <vector>

#include <QApplication>
#include <QFont>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include "capture/annotations/AnnotationPreferences.h"
#include "capture/session/CaptureSession.h"
#include "platform/CaptureImageBridge.h"
#include "platform/ScreenCoordinates.h"
#include "shell/ShortcutConfiguration.h"

namespace {

// Builds a synthetic snapshot for each screen, hands them all to one CaptureSession and then
// watches that session from a repeating timer. Each poll flattens the session into a JSON object
// and compares it with the last one printed, so unchanged state produces no output. The same
// reporting lambda serves the timer, the finish handler and the direct calls around the event
// loop. The finish handler is installed before the session starts, and it is what schedules the
// program's exit.
constexpr int kPollIntervalMs = 20;
constexpr int kLingerAfterEndMs = 10000;
// In points, not pixels: testPattern multiplies it by the display's scale, so a cell is 40 pixels
// wide at scale 1 and 60 at scale 1.5.
constexpr int kCheckerPoints = 40;

// A recognisable picture for display `index`: a gradient under a light checkerboard, with the
// display's number in the middle.
QImage testPattern(const QSize& pixels, double scale, int index)
{
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, pixels.width(), pixels.height());
    // Neighbouring indexes get different colours, blue for even and green to yellow for odd, so
    // two displays side by side can be told apart.
    const QColor from = index % 2 == 0 ? QColor(32, 86, 160) : QColor(40, 130, 90);
    const QColor to = index % 2 == 0 ? QColor(120, 190, 240) : QColor(220, 200, 90);
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    painter.fillRect(image.rect(), gradient);
    // Must come out above zero, since both loops advance by it and the row number is a division by
    // it.
    const int cell = int(std::lround(kCheckerPoints * scale));
    for (int y = 0; y < pixels.height(); y += cell) {
        // Odd rows start one cell in, and each row skips every second cell: with a cell of 40, row
        // 0 fills x = 0, 80, 160 and the row at y = 40 fills x = 40, 120, 200.
        for (int x = (y / cell) % 2 == 0 ? 0 : cell; x < pixels.width(); x += 2 * cell)
            painter.fillRect(x, y, cell, cell, QColor(255, 255, 255, 40));
    }
    QFont font;
    font.setPixelSize(int(std::lround(72 * scale)));
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(QColor(255, 255, 255, 200));
    painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("Display %1").arg(index + 1));
    return image;
}

QJsonArray rectArray(const CaptureCore::Rect& rect)
{
    const CaptureCore::Rect r = rect.standardized();
    return {r.minX(), r.minY(), r.width(), r.height()};
}

QJsonObject state(const CaptureSession& session)
{
    QJsonObject selection;
    const CaptureCore::Rect rect = session.selection().rect().standardized();
    // The four numbers below are written even when this is false, so a reader has to check it
    // first.
    selection[QStringLiteral("valid")] = session.selection().isValid();
    selection[QStringLiteral("x")] = rect.minX();
    selection[QStringLiteral("y")] = rect.minY();
    selection[QStringLiteral("w")] = rect.width();
    selection[QStringLiteral("h")] = rect.height();

    QJsonArray annotations;
    for (const CaptureAnnotation& annotation : session.annotationDocument().annotations()) {
        QJsonObject entry;
        entry[QStringLiteral("tool")] = AnnotationTools::caseName(annotation.tool);
        entry[QStringLiteral("bounds")] = rectArray(annotation.bounds);
        QJsonArray points;
        for (const CaptureCore::Point& p : annotation.points)
            points.append(QJsonArray {p.x, p.y});
        entry[QStringLiteral("points")] = points;
        entry[QStringLiteral("text")] = annotation.text;
        annotations.append(entry);
    }

    QJsonObject object;
    object[QStringLiteral("ended")] = session.ended();
    object[QStringLiteral("selection")] = selection;
    // Without a tool the key stays in the object with a JSON null, so the set of keys is the same
    // on every state line.
    object[QStringLiteral("tool")] = session.annotationTool()
        ? QJsonValue(AnnotationTools::caseName(*session.annotationTool()))
        : QJsonValue();
    object[QStringLiteral("editing")] = session.editingTextID().has_value();
    object[QStringLiteral("annotations")] = annotations;
    return object;
}

void print(const QJsonObject& object)
{
    std::printf("%s\n", QJsonDocument(object).toJson(QJsonDocument::Compact).constData());
    // Output to a pipe is block-buffered, so without the flush a waiting test would not see the
    // line in time.
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Otherwise Qt could quit as soon as the session's last window closes, cutting the linger
    // short.
    QApplication::setQuitOnLastWindowClosed(false);

    const ScreenCoordinates coordinates = ScreenCoordinates::current();
    std::vector<CaptureCore::DisplaySnapshot> snapshots;
    const QList<QScreen*> screens = ScreenCoordinates::screens();
    for (int i = 0; i < screens.size(); ++i) {
        const CaptureCore::Rect frame = coordinates.frame(screens[i]);
        const double scale = screens[i]->devicePixelRatio();
        // Frames are in points and images in pixels: a 1280 by 800 frame at scale 1.5 needs a 1920
        // by 1200 image. Rounding keeps a fractional scale from losing a pixel to truncation.
        const QSize pixels(int(std::lround(frame.width() * scale)), int(std::lround(frame.height() * scale)));
        // The id is i + 1, the same number testPattern draws on the picture.
        snapshots.emplace_back(
            CaptureImageBridge::toCaptureImage(testPattern(pixels, scale, i)), frame, std::uint32_t(i + 1));
    }

    AnnotationPreferences preferences;
    CaptureSession session(
        std::move(snapshots), preferences, CaptureIntent::capture, ShortcutConfiguration::standard());

    // Starts empty, which never equals a real state, so the first report is certain to print.
    QJsonObject last;
    const auto report = [&] {
        const QJsonObject now = state(session);
        if (now != last) {
            print(now);
            last = now;
        }
    };
    // Polling sees only what holds at a tick: a change undone again between two ticks is not
    // printed.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, report);
    session.onFinish = [&] {
        // Prints the final state at once, before the poll that would otherwise have picked it up
        // is stopped.
        report();
        poll.stop();
        QTimer::singleShot(kLingerAfterEndMs, &app, &QApplication::quit);
    };

    QJsonArray frames;
    // Read back from the session because the local vector was moved into it above.
    for (const CaptureCore::DisplaySnapshot& snapshot : session.snapshots())
        frames.append(rectArray(snapshot.frame()));
    // Comes before start(), so the first line of output is this one, with a "displays" key alone
    // and none of the state keys.
    print(QJsonObject {{QStringLiteral("displays"), frames}});

    session.start();
    poll.start(kPollIntervalMs);
    report();
    const int status = app.exec();
    // Catches a change made after the last report; prints nothing if there was none.
    report();
    return status;
}
