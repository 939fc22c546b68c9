// Shows the capture toolbar with a tool chosen over a sample desktop picture, then writes
// the screen area around it to a PNG: toolbar_screenshot OUT.png [tool case name].
#include <cstdio>
#include <memory>

#include <QApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include "capture/annotations/AnnotationPreferences.h"
#include "capture/session/CaptureSession.h"
#include "capture/toolbar/CaptureToolbar.h"
#include "platform/CaptureImageBridge.h"
#include "shell/ShortcutConfiguration.h"

namespace {

// Puts a real CaptureToolbar over a painted backdrop window and copies that part of the primary
// screen into a PNG. A CaptureSession built on a plain gray image supplies the state the toolbar
// shows; it is never started here. The tool, colour and width are set on the session first, then
// the toolbar is refreshed, sized and raised, and the picture is taken later from inside the event
// loop. The exit status is 0 only if the image was saved.
constexpr int kMarginPixels = 16;
constexpr QPoint kToolbarOrigin(48, 64);

// Something like a desktop for the panel to sit on.
class Backdrop : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QLinearGradient gradient(0, 0, width(), height());
        gradient.setColorAt(0, QColor(58, 96, 140));
        gradient.setColorAt(1, QColor(150, 110, 160));
        painter.fillRect(rect(), gradient);
        painter.setPen(QColor(255, 255, 255, 170));
        QFont font = painter.font();
        font.setPixelSize(15);
        painter.setFont(font);
        for (int y = 170; y < height(); y += 26)
            painter.drawText(40, y, QStringLiteral("The quick brown fox jumps over the lazy dog 0123456789"));
    }
};

// An unknown name gives nullopt, and main then carries on with no tool selected instead of
// stopping.
std::optional<AnnotationTool> toolNamed(const QString& name)
{
    for (AnnotationTool tool : AnnotationTools::allCases) {
        if (AnnotationTools::caseName(tool) == name)
            return tool;
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUT.png [tool]\n", argv[0]);
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[1]);
    const std::optional<AnnotationTool> tool = toolNamed(
        argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("pen"));

    Backdrop backdrop;
    backdrop.setGeometry(QGuiApplication::primaryScreen()->geometry());
    // Shown before the toolbar is raised, so that the panel ends up on top of it.
    backdrop.show();

    QImage frozen(400, 300, QImage::Format_ARGB32_Premultiplied);
    frozen.fill(Qt::gray);
    std::vector<CaptureCore::DisplaySnapshot> snapshots;
    // The frame has the image's own size, so one point is one pixel.
    snapshots.emplace_back(CaptureImageBridge::toCaptureImage(frozen), CaptureCore::Rect(0, 0, 400, 300), 1);
    AnnotationPreferences preferences;
    CaptureSession session(
        std::move(snapshots), preferences, CaptureIntent::capture, ShortcutConfiguration::standard());
    // The toolbar alone, without the session's overlays: the picture is about the panel.
    CaptureToolbar toolbar(&session);
    if (tool) {
        session.selectTool(tool);
        session.setAnnotationColor(AnnotationColor::blue);
        session.setAnnotationWidth(5);
    }
    // Has to precede naturalSize(), so that the size is asked for once the toolbar reflects the
    // chosen tool.
    toolbar.refresh();
    toolbar.setGeometry(QRect(kToolbarOrigin, toolbar.naturalSize()));
    toolbar.orderFront();

    // Stays a failure unless the timer below runs and the save succeeds.
    int status = 1;
    // The delay gives the event loop time to show and paint both windows. Capturing locals by
    // reference works because exec() runs within their scope.
    QTimer::singleShot(800, [&] {
        // With the toolbar at 48, 64 the area starts at 32, 48 and is 32 pixels wider and taller
        // than the panel.
        const QRect area = toolbar.geometry().adjusted(-kMarginPixels, -kMarginPixels, kMarginPixels, kMarginPixels);
        // Window 0 means the whole screen, so the backdrop around the panel is in the picture too.
        const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(
            0, area.x(), area.y(), area.width(), area.height());
        status = shot.save(output, "PNG") ? 0 : 1;
        std::printf("toolbar %dx%d at %d,%d\n", toolbar.width(), toolbar.height(), toolbar.x(), toolbar.y());
        app.quit();
    });
    app.exec();
    return status;
}
