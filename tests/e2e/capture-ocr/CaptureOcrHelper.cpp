// Helper of the capture OCR end-to-end test.
//   capture_ocr_helper show X Y W H TEXT   shows TEXT in large black letters on white over that
//                                          area of the root window, until terminated
//   capture_ocr_helper show-mixed X Y W H  shows three lines over that area: a German sentence and a
//                                          formula in DejaVu Sans, a Japanese sentence in Noto Sans CJK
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

// Three lines in three scripts, each in its own font, black on white.
class MixedScriptWindow : public QWidget {
public:
    static constexpr int kPixelSize = 22;

    explicit MixedScriptWindow(const QRect& area)
        : QWidget(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint)
    {
        setWindowTitle(QStringLiteral("capture ocr mixed text"));
        setGeometry(area);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        struct Line {
            const char* family;
            QString text;
        };
        const Line lines[] = {
            {"DejaVu Sans", QStringLiteral("Der Zug fährt um 8 Uhr ab.")},
            {"DejaVu Sans", QStringLiteral("f(x) = 3x² + 2x − 1")},
            {"Noto Sans CJK JP", QStringLiteral("東京駅で友達と待ち合わせをします。")},
        };
        QPainter painter(this);
        painter.fillRect(rect(), Qt::white);
        painter.setPen(Qt::black);
        int baseline = 20 + kPixelSize;
        for (const Line& line : lines) {
            QFont font(QString::fromLatin1(line.family));
            font.setPixelSize(kPixelSize);
            font.setStyleStrategy(QFont::NoFontMerging);
            painter.setFont(font);
            painter.drawText(20, baseline, line.text);
            baseline += kPixelSize * 2;
        }
    }
};

int usage()
{
    std::fprintf(stderr, "usage: capture_ocr_helper show X Y W H TEXT | show-mixed X Y W H | store-token TOKEN\n");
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
    if (arguments.size() == 6 && arguments[1] == QLatin1String("show-mixed")) {
        MixedScriptWindow window(QRect(arguments[2].toInt(), arguments[3].toInt(), arguments[4].toInt(),
            arguments[5].toInt()));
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
