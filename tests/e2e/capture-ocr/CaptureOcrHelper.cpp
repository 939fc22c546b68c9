// Helper of the capture OCR end-to-end test.
//   capture_ocr_helper show X Y W H TEXT   shows TEXT in large black letters on white over that
//                                          area of the root window, until terminated
//   capture_ocr_helper store-token TOKEN   signs the application in to the hosted AI service with
//                                          TOKEN (kept in the keychain PlatformServices chooses,
//                                          as in the program), as the e-mail sign-in does
#include <cstdio>
#include <exception>

#include <QApplication>
#include <QFont>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include "ai/AISettingsStore.h"
#include "platform/PlatformServices.h"
#include "platform/UserDefaults.h"
#include "shell/KeychainVault.h"
#include "shell/LocalizedText.h"

namespace {

constexpr int kTextPixelSize = 44;

class TextWindow : public QWidget {
public:
    TextWindow(const QRect& area, QString text)
        : QWidget(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint)
        , m_text(std::move(text))
    {
        setWindowTitle(QStringLiteral("capture ocr text"));
        setGeometry(area);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::white);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(kTextPixelSize);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(rect(), Qt::AlignCenter, m_text);
    }

private:
    QString m_text;
};

int usage()
{
    std::fprintf(stderr, "usage: capture_ocr_helper show X Y W H TEXT | store-token TOKEN\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() == 7 && arguments[1] == QLatin1String("show")) {
        const QRect area(arguments[2].toInt(), arguments[3].toInt(), arguments[4].toInt(), arguments[5].toInt());
        TextWindow window(area, arguments[6]);
        window.show();
        QTimer::singleShot(300, [] {
            std::printf("shown\n");
            std::fflush(stdout);
        });
        return application.exec();
    }
    if (arguments.size() == 3 && arguments[1] == QLatin1String("store-token")) {
        try {
            const PlatformServices platform = PlatformServices::create(
                [](const QString& source) { return localizedText(source); });
            KeychainVault vault(platform.keychain);
            AISettingsStore(UserDefaults::standard(), vault).connectHosted(arguments[2]);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "store-token: %s\n", error.what());
            return 1;
        }
        std::printf("stored\n");
        return 0;
    }
    return usage();
}
