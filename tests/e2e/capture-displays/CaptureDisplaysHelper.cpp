// Drives the display capture and the clipboard writer on a real X server for the end-to-end
// test. Modes:
//   capture    covers each screen with a window of known colours, captures every display and
//              checks the snapshots (order, frames, pixel sizes, colours, opaque, no pointer);
//              then recolours the screens and captures again while holding the first
//              snapshots, which must keep their pixels; then captures the bare desktop, whose
//              pixels the server drew itself, and checks that they are opaque
//   refused    expects the capture to be refused as not permitted
//   clipboard  writes a 3840 × 2160 test image to the clipboard, saves the same image as
//              PNG to the path given, prints "ready" and keeps the clipboard until killed
//   compare    exits 0 when the two image files given hold the same pixels
// The display capture is the one PlatformServices chooses, as in the program.
#include <cstdio>
#include <memory>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "capture/display/DisplayCapture.h"
#include "platform/CaptureImageBridge.h"
#include "platform/PlatformServices.h"
#include "platform/ScreenCoordinates.h"
#include "shell/LocalizedText.h"

namespace {

constexpr int kMarkerPoints = 20;

struct ScreenColors {
    QColor background;
    QColor topLeft;
    QColor bottomRight;
};

ScreenColors colorsFor(int index)
{
    static const ScreenColors colors[] = {
        {QColor(200, 40, 40), QColor(10, 220, 30), QColor(30, 40, 230)},
        {QColor(250, 200, 20), QColor(140, 0, 160), QColor(0, 160, 160)},
        {QColor(90, 90, 90), QColor(255, 255, 255), QColor(255, 128, 0)},
    };
    return colors[index % 3];
}

// A window over one whole screen: its colour, with a marker in the top-left and bottom-right.
class ScreenCover : public QWidget {
public:
    explicit ScreenCover(ScreenColors colors)
        : QWidget(nullptr, Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
        , m_colors(colors)
    { }

    void setColors(ScreenColors colors)
    {
        m_colors = colors;
        painted = false;
        update();
    }

    bool painted = false;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), m_colors.background);
        painter.fillRect(0, 0, kMarkerPoints, kMarkerPoints, m_colors.topLeft);
        painter.fillRect(
            width() - kMarkerPoints, height() - kMarkerPoints, kMarkerPoints, kMarkerPoints, m_colors.bottomRight);
        painted = true;
    }

private:
    ScreenColors m_colors;
};

int failures = 0;

void check(bool ok, const QString& what)
{
    std::printf("%s %s\n", ok ? "ok" : "FAILED", qPrintable(what));
    if (!ok)
        ++failures;
}

QString describe(const CaptureCore::Rect& rect)
{
    return QStringLiteral("(%1, %2, %3, %4)").arg(rect.minX()).arg(rect.minY()).arg(rect.width()).arg(rect.height());
}

QRgb pixelAt(const CaptureCore::Image& image, int x, int y)
{
    return image.pixel(x, y) | 0xff000000u;
}

// Waits until every cover has painted and the server has drawn it.
void waitForCovers(const std::vector<std::unique_ptr<ScreenCover>>& covers)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        bool all = true;
        for (const auto& cover : covers)
            all = all && cover->painted;
        if (all)
            break;
    }
    QTimer pause;
    pause.setSingleShot(true);
    pause.start(300);
    while (pause.isActive())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

bool isOpaque(const CaptureCore::Image& image)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) != 255)
                return false;
        }
    }
    return true;
}

// Checks each screen's snapshot against the colours `colorsFor(i + round)` its cover showed.
void checkSnapshots(const std::vector<CaptureCore::DisplaySnapshot>& snapshots, int round, bool describeThem)
{
    const QList<QScreen*> screens = ScreenCoordinates::screens();
    const ScreenCoordinates coordinates = ScreenCoordinates::current();
    check(int(snapshots.size()) == screens.size(),
        QStringLiteral("%1 snapshots for %2 screens").arg(snapshots.size()).arg(screens.size()));
    for (int i = 0; i < int(snapshots.size()) && i < screens.size(); ++i) {
        const CaptureCore::DisplaySnapshot& snapshot = snapshots[i];
        const QScreen* screen = screens[i];
        const CaptureCore::Image& image = snapshot.image();
        const double scale = screen->devicePixelRatio();
        const QString name = QStringLiteral("round %1 ").arg(round) + screen->name();
        if (describeThem) {
            std::printf("screen %d %s id %u frame %s image %dx%d scale %g\n", i, qPrintable(screen->name()),
                snapshot.id(), qPrintable(describe(snapshot.frame())), image.width(), image.height(),
                snapshot.scale());
        }
        check(snapshot.frame() == coordinates.frame(screen), name + QStringLiteral(" frame in model points"));
        check(image.width() == int(screen->geometry().width() * scale)
                && image.height() == int(screen->geometry().height() * scale),
            name + QStringLiteral(" image at device pixels"));
        check(snapshot.scale() == scale, name + QStringLiteral(" scale"));
        check(snapshot.id() != 0, name + QStringLiteral(" display id"));

        const ScreenColors colors = colorsFor(i + round);
        const int inset = int(5 * scale);
        check(pixelAt(image, inset, inset) == colors.topLeft.rgb(), name + QStringLiteral(" top-left marker"));
        check(pixelAt(image, image.width() - 1 - inset, image.height() - 1 - inset) == colors.bottomRight.rgb(),
            name + QStringLiteral(" bottom-right marker"));
        check(pixelAt(image, image.width() / 3, image.height() / 2) == colors.background.rgb(),
            name + QStringLiteral(" background"));
        check(isOpaque(image), name + QStringLiteral(" opaque"));
        // The script puts the pointer at the first screen's centre: no pixel around the centre
        // differs from the background.
        bool pointerFree = true;
        const int cx = image.width() / 2;
        const int cy = image.height() / 2;
        for (int y = cy - 40; y < cy + 40; ++y) {
            for (int x = cx - 40; x < cx + 40; ++x)
                pointerFree = pointerFree && pixelAt(image, x, y) == colors.background.rgb();
        }
        check(pointerFree, name + QStringLiteral(" without the pointer"));
    }
}

QCoro::Task<int> runCapture(std::shared_ptr<DisplayCaptureBackend> backend)
{
    const QList<QScreen*> screens = ScreenCoordinates::screens();
    std::vector<std::unique_ptr<ScreenCover>> covers;
    for (int i = 0; i < screens.size(); ++i) {
        auto cover = std::make_unique<ScreenCover>(colorsFor(i));
        cover->setGeometry(screens[i]->geometry());
        cover->show();
        covers.push_back(std::move(cover));
    }
    waitForCovers(covers);

    std::vector<CaptureCore::DisplaySnapshot> first;
    std::vector<CaptureCore::DisplaySnapshot> second;
    std::vector<CaptureCore::DisplaySnapshot> bare;
    try {
        // Awaited through a local: GCC 12 may destroy temporaries of a co_await expression twice.
        QCoro::Task<std::vector<CaptureCore::DisplaySnapshot>> capture = captureDisplays(backend);
        first = co_await capture;
        // The next capture, the first one's pictures still held (a capture still open, a
        // picture still being composed), reads the screens anew and leaves those as they were.
        for (int i = 0; i < int(covers.size()); ++i)
            covers[i]->setColors(colorsFor(i + 1));
        waitForCovers(covers);
        QCoro::Task<std::vector<CaptureCore::DisplaySnapshot>> again = captureDisplays(backend);
        second = co_await again;
        // The desktop the server drew leaves the top byte of its pixels unset, unlike a Qt
        // window's: the pictures are read as premultiplied, so they must be opaque.
        for (const auto& cover : covers)
            cover->hide();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 300);
        QCoro::Task<std::vector<CaptureCore::DisplaySnapshot>> desktop = captureDisplays(backend);
        bare = co_await desktop;
    } catch (const std::exception& error) {
        const CaptureFailureDescription failure = captureFailureMessage(error);
        std::printf("FAILED capture: %s\n", qPrintable(failure.message));
        co_return 1;
    }
    checkSnapshots(first, 0, true);
    checkSnapshots(second, 1, false);
    for (const CaptureCore::DisplaySnapshot& snapshot : bare)
        check(isOpaque(snapshot.image()), QStringLiteral("the bare desktop opaque"));
    co_return failures == 0 ? 0 : 1;
}

QCoro::Task<int> runRefused(std::shared_ptr<DisplayCaptureBackend> backend)
{
    try {
        QCoro::Task<std::vector<CaptureCore::DisplaySnapshot>> capture = captureDisplays(backend);
        co_await capture;
    } catch (const std::exception& error) {
        const CaptureFailureDescription failure = captureFailureMessage(error);
        check(failure.isPermission, QStringLiteral("refused as not permitted: ") + failure.title);
        co_return failures == 0 ? 0 : 1;
    }
    std::printf("FAILED the capture was not refused\n");
    co_return 1;
}

// A 3840 × 2160 picture like a desktop: flat areas, gradients and fine detail.
QImage testPattern()
{
    QImage image(3840, 2160, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(236, 236, 240));
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 3840, 0);
    gradient.setColorAt(0, QColor(20, 60, 140));
    gradient.setColorAt(1, QColor(200, 90, 30));
    painter.fillRect(0, 0, 3840, 300, gradient);
    for (int i = 0; i < 40; ++i)
        painter.fillRect(100 + i * 90, 400 + (i % 7) * 150, 80, 120, QColor::fromHsv((i * 37) % 360, 200, 220));
    painter.setPen(Qt::black);
    QFont font;
    font.setPixelSize(28);
    painter.setFont(font);
    for (int row = 0; row < 30; ++row)
        painter.drawText(200, 1500 + row * 20, QStringLiteral("Line %1 of text on the capture test pattern").arg(row));
    painter.end();
    return image;
}

int runClipboard(const QString& referencePath)
{
    const QImage picture = testPattern();
    if (!picture.save(referencePath, "PNG")) {
        std::printf("FAILED saving %s\n", qPrintable(referencePath));
        return 1;
    }
    try {
        writeImage(CaptureImageBridge::toCaptureImage(picture), QGuiApplication::clipboard());
    } catch (const std::exception& error) {
        std::printf("FAILED writing the clipboard: %s\n", error.what());
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}

int runCompare(const QString& first, const QString& second)
{
    const QImage a = QImage(first).convertToFormat(QImage::Format_ARGB32);
    const QImage b = QImage(second).convertToFormat(QImage::Format_ARGB32);
    const bool same = !a.isNull() && a == b;
    std::printf("%s %s = %s\n", same ? "same" : "DIFFERENT", qPrintable(first), qPrintable(second));
    return same ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const QString mode = arguments.value(1);
    if (mode == QLatin1String("clipboard"))
        return runClipboard(arguments.value(2));
    if (mode == QLatin1String("compare"))
        return runCompare(arguments.value(2), arguments.value(3));
    const PlatformServices platform = PlatformServices::create(
        [](const QString& source) { return localizedText(source); });
    if (mode == QLatin1String("capture"))
        return QCoro::waitFor(runCapture(platform.displayCapture));
    if (mode == QLatin1String("refused"))
        return QCoro::waitFor(runRefused(platform.displayCapture));
    std::fprintf(stderr, "usage: %s capture|refused|clipboard FILE|compare FILE FILE\n", argv[0]);
    return 2;
}
