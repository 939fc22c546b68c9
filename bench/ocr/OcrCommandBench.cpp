// The program's text recognition beside the `tesseract` command on the same images, in the
// same run: for each image the median warm time of a few readings and the character error
// rate (edit distance over the expected characters, whitespace ignored) of each.
//   build/<dir>/bench/ocr/ocr_command_bench [repetitions [image name part]]
// Beside each image it prints how many readers (threads, each with engines of its own) the
// program chose for it, and the peak resident memory while the program read it (with the
// engines the images read before it left; give an image's name to read it alone). It prints the
// process's resident memory once every image was read (the started engines, with the pool's
// estimate of them) and once the idle engines were released, then times the first reading
// after the release with and without a warm-up (what a capture does while the user selects).
// Those figures are the engine in this process; the program reads through its helper process
// (TextRecognitionHelperEngine), so the same first readings follow through a helper started
// afresh: without a warm-up (the helper and its engines start within the reading) and after one
// (the warm-up starts them, then the reading), beside the command's whole run on that image;
// and the table's "helper" column is each image's warm time through a helper that has read
// every image once, as the program reads while its helper lives.
// Last, a table of first readings image by image: each read by a helper started afresh without
// a warm-up (as a capture whose user did not point at Extract Text first), its time and the
// helper's peak resident memory, beside the command's whole run and its peak (GNU time's).
// The command reads with the image's own language (eng, chi_sim, chi_sim+eng for the mixed
// page) in one block of text (--psm 6), with OpenMP held to one thread like the program.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include <QElapsedTimer>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "BlockingRecognition.h"
#include "capture/text-recognition/TextRecognition.h"
#include "platform/MemoryTuning.h"
#include "platform/TextRecognitionHelperEngine.h"
#include "platform/tesseract/TesseractTextRecognitionEngine.h"

namespace {

const QColor kLightGround(250, 250, 250);
const QColor kDarkText(32, 33, 36);
const QColor kDarkGround(32, 33, 36);
const QColor kLightText(232, 234, 237);
constexpr int kMarginPixels = 24;
// The mixed page: a selection of a document window.
constexpr int kPageWidth = 1200;
constexpr int kPageHeight = 800;

const QStringList kEnglishLines = {
    "After a capture, the toolbar next to the selection lets you copy the image,",
    "save it as a PNG file, pin it to the desktop or extract its text. Text",
    "recognition runs on this computer, and the recognised text appears in a",
    "panel beside the selection; nothing is uploaded. The panel can be moved,",
    "and it stays next to the selection while you drag it.",
};
const QStringList kChineseLines = {
    "截图完成后，可以在选区旁边的工具栏中选择复制、保存、",
    "钉在桌面上，或者提取其中的文字。提取文字时，程序会在",
    "本机识别图片中的文字，并把结果显示在选区旁边的面板里，",
    "不会上传任何内容。拖动面板时，它会贴在选区的边上，松开",
    "后留在原处。翻译会先识别文字，再把文字发送给所选的服务。",
};

struct Sample {
    QString name;
    QImage image;
    QString expected;
    QString commandLanguages;
};

QImage render(const QStringList& lines, const char* family, int pixelSize, bool dark, QSize size = {})
{
    QFont font(QString::fromLatin1(family));
    font.setPixelSize(pixelSize);
    const QFontMetrics metrics(font);
    const int lineHeight = metrics.lineSpacing() + pixelSize / 3;
    int width = 0;
    for (const QString& line : lines)
        width = std::max(width, metrics.horizontalAdvance(line));
    if (size.isEmpty())
        size = QSize(width + 2 * kMarginPixels, int(lines.size()) * lineHeight + 2 * kMarginPixels);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(dark ? kDarkGround : kLightGround);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(dark ? kLightText : kDarkText);
    for (int i = 0; i < lines.size(); ++i)
        painter.drawText(kMarginPixels, kMarginPixels + i * lineHeight + metrics.ascent(), lines[i]);
    return image;
}

// The mixed page: a Chinese paragraph and an English one, 15 px, on a 1200 × 800 selection.
Sample mixedPage(bool dark)
{
    QImage page(kPageWidth, kPageHeight, QImage::Format_ARGB32_Premultiplied);
    page.fill(dark ? kDarkGround : kLightGround);
    QPainter painter(&page);
    const QImage chinese = render(kChineseLines, "Noto Sans CJK SC", 15, dark);
    const QImage english = render(kEnglishLines, "DejaVu Sans", 15, dark);
    painter.drawImage(0, 0, chinese);
    painter.drawImage(0, chinese.height(), english);
    painter.end();
    return {QStringLiteral("mixed page 15 px %1").arg(dark ? "dark" : "light"), page,
        (kChineseLines + kEnglishLines).join(QLatin1Char('\n')), QStringLiteral("chi_sim+eng")};
}

std::vector<Sample> samples()
{
    std::vector<Sample> all;
    for (const int pixels : {13, 16, 24}) {
        for (const bool dark : {false, true}) {
            const QString ground = dark ? QStringLiteral("dark") : QStringLiteral("light");
            all.push_back({QStringLiteral("English %1 px %2").arg(pixels).arg(ground),
                render(kEnglishLines, "DejaVu Sans", pixels, dark), kEnglishLines.join(QLatin1Char('\n')),
                QStringLiteral("eng")});
            all.push_back({QStringLiteral("Chinese %1 px %2").arg(pixels).arg(ground),
                render(kChineseLines, "Noto Sans CJK SC", pixels, dark), kChineseLines.join(QLatin1Char('\n')),
                QStringLiteral("chi_sim")});
        }
    }
    all.push_back(mixedPage(false));
    all.push_back(mixedPage(true));
    return all;
}

QString withoutSpaces(const QString& text)
{
    QString out;
    for (const QChar c : text) {
        if (!c.isSpace())
            out += c;
    }
    return out;
}

double characterErrorRate(const QString& expected, const QString& actual)
{
    const QList<uint> a = withoutSpaces(expected).toUcs4();
    const QList<uint> b = withoutSpaces(actual).toUcs4();
    std::vector<int> previous(b.size() + 1);
    std::vector<int> current(b.size() + 1);
    for (int j = 0; j <= b.size(); ++j)
        previous[j] = j;
    for (int i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (int j = 1; j <= b.size(); ++j) {
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (a[i - 1] != b[j - 1])});
        }
        std::swap(previous, current);
    }
    return a.isEmpty() ? 0 : double(previous[b.size()]) / a.size();
}

QString runCommand(const QString& tesseract, const QString& path, const QString& languages)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
    process.setProcessEnvironment(environment);
    process.start(tesseract,
        {path, QStringLiteral("stdout"), QStringLiteral("-l"), languages, QStringLiteral("--psm"),
            QStringLiteral("6")});
    process.waitForFinished(-1);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// One whole run of the command: its time in milliseconds, its text and its peak resident
// memory in megabytes. The peak comes from GNU time, which starts the command from its own small
// process: a child of this one would count this process's memory (the kernel keeps the peak
// across exec).
struct CommandRun {
    double milliseconds = 0;
    QString text;
    double peakMegabytes = 0;
};

CommandRun runCommandMeasured(const QString& tesseract, const QString& path, const QString& languages)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
    process.setProcessEnvironment(environment);
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral("/usr/bin/time"),
        {QStringLiteral("-f"), QStringLiteral("peak %M"), tesseract, path, QStringLiteral("stdout"), QStringLiteral("-l"),
            languages, QStringLiteral("--psm"), QStringLiteral("6")});
    process.waitForFinished(-1);
    CommandRun run;
    run.milliseconds = double(timer.nsecsElapsed()) / 1e6;
    run.text = QString::fromUtf8(process.readAllStandardOutput());
    for (const QByteArray& line : process.readAllStandardError().split('\n')) {
        if (line.startsWith("peak "))
            run.peakMegabytes = line.mid(5).trimmed().toDouble() / 1024;
    }
    return run;
}

// A figure of /proc/PID/status in megabytes: "VmRSS:" (resident now) or "VmHWM:" (the peak).
double statusMegabytes(const char* field, const QString& process = QStringLiteral("self"))
{
    QFile status(QStringLiteral("/proc/%1/status").arg(process));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray name(field);
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(name))
            return line.mid(name.size()).trimmed().split(' ').first().toDouble() / 1024;
    }
    return 0;
}

double residentMegabytes()
{
    return statusMegabytes("VmRSS:");
}

// Starts the peak resident memory again from the present figure.
void resetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

template <typename Read>
std::pair<double, QString> medianTime(int repetitions, Read read)
{
    std::vector<double> times;
    QString text;
    for (int i = 0; i < repetitions; ++i) {
        QElapsedTimer timer;
        timer.start();
        text = read();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], text};
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    // As the program sets its allocator up.
    MemoryTuning::keepLargeBuffersReturnable();
    const int repetitions = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    const QString only = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    const QString tesseract = QStandardPaths::findExecutable(QStringLiteral("tesseract"));
    if (tesseract.isEmpty()) {
        std::fprintf(stderr, "ocr_command_bench needs the tesseract command\n");
        return 1;
    }
    QTemporaryDir folder;
    // The images are drawn (and their fonts loaded) before the first figure: it is the
    // process's memory before anything was read.
    std::vector<Sample> chosen;
    for (Sample& sample : samples()) {
        if (sample.name.contains(only))
            chosen.push_back(std::move(sample));
    }
    MemoryTuning::releaseFreeMemory();
    const double before = residentMegabytes();
    const auto engine = std::make_shared<TesseractTextRecognitionEngine>();
    // Warm: every language group the chosen images read with has started once, so that the
    // peak of one image read alone is its own.
    for (const Sample& sample : chosen)
        recognizeAndWait(sample.image, engine);
    std::printf("resident memory: %.0f MB before reading, %.0f MB once every image was read (%d engines, "
                "estimated %.0f MB)\n",
        before, residentMegabytes(), engine->startedEngines(), double(engine->startedEngineBytes()) / (1024 * 1024));
    const auto warmHelper = std::make_shared<TextRecognitionHelperEngine>(nullptr, QStringLiteral(VANTOREL_OCR_HELPER));
    for (const Sample& sample : chosen)
        recognizeAndWait(sample.image, warmHelper);

    std::printf(
        "%-26s %10s %9s %8s %9s %12s %9s %10s\n", "image", "program", "errors", "readers", "peak", "tesseract", "errors",
        "helper");
    for (const Sample& sample : chosen) {
        const QString path = folder.filePath(QString(sample.name).replace(QLatin1Char(' '), QLatin1Char('_')) + ".png");
        sample.image.save(path);
        runCommand(tesseract, path, sample.commandLanguages);  // the page cache and the data files
        resetPeakMemory();
        const auto [ours, ourText] = medianTime(repetitions, [&] { return recognizeAndWait(sample.image, engine); });
        const double peak = statusMegabytes("VmHWM:");
        const int readers = engine->lastReaderCount();
        const auto [theirs, theirText] = medianTime(
            repetitions, [&] { return runCommand(tesseract, path, sample.commandLanguages); });
        const double throughHelper
            = medianTime(repetitions, [&] { return recognizeAndWait(sample.image, warmHelper); }).first;
        std::printf("%-26s %7.0f ms %7.1f %% %8d %6.0f MB %9.0f ms %7.1f %% %7.0f ms\n", qPrintable(sample.name), ours,
            100 * characterErrorRate(sample.expected, ourText), readers, peak, theirs,
            100 * characterErrorRate(sample.expected, theirText), throughHelper);
        std::fflush(stdout);
    }
    warmHelper->releaseSpareMemory();
    engine->releaseSpareMemory();
    std::printf("resident memory once the idle engines were released: %.0f MB (%d engines)\n", residentMegabytes(),
        engine->startedEngines());
    // The next reading starts every engine it reads with again; after a warm-up, all but the
    // one the warm-up started.
    if (!chosen.empty()) {
        const Sample& sample = chosen.front();
        const auto [cold, coldText] = medianTime(1, [&] { return recognizeAndWait(sample.image, engine); });
        std::printf("%s, first reading after the release: %.0f ms (%d readers)\n", qPrintable(sample.name), cold,
            engine->lastReaderCount());
        engine->releaseSpareMemory();
        engine->prepare(preferredRecognitionRequest(*engine));
        const auto [warm, warmText] = medianTime(1, [&] { return recognizeAndWait(sample.image, engine); });
        std::printf("%s, first reading after the release and a warm-up: %.0f ms\n", qPrintable(sample.name), warm);

        // The program's path: the helper process, started by the first call that needs it.
        const QString path = folder.filePath(QStringLiteral("first.png"));
        sample.image.save(path);
        const auto [command, commandText] = medianTime(
            1, [&] { return runCommand(tesseract, path, sample.commandLanguages); });
        const auto helper = std::make_shared<TextRecognitionHelperEngine>(nullptr, QStringLiteral(VANTOREL_OCR_HELPER));
        const auto [helperCold, helperColdText] = medianTime(1, [&] { return recognizeAndWait(sample.image, helper); });
        const double helperPeak = statusMegabytes("VmHWM:", QString::number(helper->helperPid()));
        helper->releaseSpareMemory();
        QElapsedTimer preparing;
        preparing.start();
        helper->prepare(preferredRecognitionRequest(*helper));
        const double prepared = double(preparing.nsecsElapsed()) / 1e6;
        const auto [helperWarm, helperWarmText] = medianTime(1, [&] { return recognizeAndWait(sample.image, helper); });
        std::printf("%s, through the helper process: first reading %.0f ms (%.1f %% errors, helper's peak %.0f MB); "
                    "warm-up %.0f ms, then first reading %.0f ms (%.1f %% errors); the tesseract command's whole "
                    "run %.0f ms\n",
            qPrintable(sample.name), helperCold, 100 * characterErrorRate(sample.expected, helperColdText), helperPeak,
            prepared, helperWarm, 100 * characterErrorRate(sample.expected, helperWarmText), command);
        helper->releaseSpareMemory();
    }

    std::printf("\nfirst readings without a warm-up, a helper started afresh for each, beside the command's whole run\n");
    std::printf("%-26s %10s %9s %10s %12s %9s %10s %8s %8s\n", "image", "helper", "errors", "peak", "tesseract", "errors",
        "peak", "time ×", "peak ×");
    for (const Sample& sample : chosen) {
        const QString path = folder.filePath(QString(sample.name).replace(QLatin1Char(' '), QLatin1Char('_')) + ".png");
        sample.image.save(path);
        runCommandMeasured(tesseract, path, sample.commandLanguages);  // the page cache
        const CommandRun command = runCommandMeasured(tesseract, path, sample.commandLanguages);
        const auto helper = std::make_shared<TextRecognitionHelperEngine>(nullptr, QStringLiteral(VANTOREL_OCR_HELPER));
        const auto [cold, coldText] = medianTime(1, [&] { return recognizeAndWait(sample.image, helper); });
        const double peak = statusMegabytes("VmHWM:", QString::number(helper->helperPid()));
        helper->releaseSpareMemory();
        std::printf("%-26s %7.0f ms %7.1f %% %7.0f MB %9.0f ms %7.1f %% %7.0f MB %8.2f %8.2f\n", qPrintable(sample.name),
            cold, 100 * characterErrorRate(sample.expected, coldText), peak, command.milliseconds,
            100 * characterErrorRate(sample.expected, command.text), command.peakMegabytes,
            command.milliseconds > 0 ? cold / command.milliseconds : 0,
            command.peakMegabytes > 0 ? peak / command.peakMegabytes : 0);
        std::fflush(stdout);
    }
    return 0;
}
