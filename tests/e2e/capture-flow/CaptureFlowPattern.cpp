// A known picture on the screen, and the check of an image cut out of it.
//   capture_flow_pattern show X Y W H          shows the pattern over that area of the root window
//   capture_flow_pattern check FILE X Y W H    exits 0 when FILE is exactly the pattern of that area
// The pattern's colour changes with every pixel, so a cut-out one pixel off does not match.
#include <cstdio>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <QWidget>

namespace {

QRgb patternColor(int x, int y)
{
    return qRgb((x * 3) & 0xFF, (y * 3) & 0xFF, ((x / 64) * 40 + (y / 64) * 90) & 0xFF);
}

class PatternWindow : public QWidget {
public:
    explicit PatternWindow(const QRect& area)
        : QWidget(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint)
        , m_image(area.size(), QImage::Format_RGB32)
    {
        for (int y = 0; y < area.height(); ++y) {
            for (int x = 0; x < area.width(); ++x)
                m_image.setPixel(x, y, patternColor(area.x() + x, area.y() + y));
        }
        setWindowTitle(QStringLiteral("capture flow pattern"));
        setGeometry(area);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.drawImage(0, 0, m_image);
    }

private:
    QImage m_image;
};

int check(const QString& file, const QRect& area)
{
    const QImage image = QImage(file).convertToFormat(QImage::Format_RGB32);
    if (image.size() != area.size()) {
        std::fprintf(
            stderr, "size %dx%d, expected %dx%d\n", image.width(), image.height(), area.width(), area.height());
        return 1;
    }
    int mismatches = 0;
    for (int y = 0; y < area.height(); ++y) {
        for (int x = 0; x < area.width(); ++x) {
            const QRgb expected = patternColor(area.x() + x, area.y() + y);
            if (image.pixel(x, y) != expected && mismatches++ < 5) {
                std::fprintf(stderr, "pixel (%d, %d) is %08x, expected %08x\n", x, y, unsigned(image.pixel(x, y)),
                    unsigned(expected));
            }
        }
    }
    if (mismatches > 0)
        std::fprintf(stderr, "%d pixels differ\n", mismatches);
    return mismatches == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() == 6 && arguments[1] == QLatin1String("show")) {
        const QRect area(arguments[2].toInt(), arguments[3].toInt(), arguments[4].toInt(), arguments[5].toInt());
        PatternWindow window(area);
        window.show();
        QTimer::singleShot(200, [] {
            std::printf("shown\n");
            std::fflush(stdout);
        });
        return application.exec();
    }
    if (arguments.size() == 7 && arguments[1] == QLatin1String("check")) {
        const QRect area(arguments[3].toInt(), arguments[4].toInt(), arguments[5].toInt(), arguments[6].toInt());
        return check(arguments[2], area);
    }
    std::fprintf(stderr, "usage: capture_flow_pattern show X Y W H | check FILE X Y W H\n");
    return 2;
}
