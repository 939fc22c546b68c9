// Reads text rendered like a desktop interface with the real Tesseract engine and its installed
// trained data, through the application's recognition entry, and measures the character error
// rate of what comes back against what was drawn.
#include "capture/text-recognition/TextRecognition.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QThread>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include "TaskResult.h"
#include "platform/SystemMemory.h"
#include "platform/tesseract/ReadingWorkBudget.h"
#include "platform/tesseract/TesseractTextRecognitionEngine.h"
#include "platform/tesseract/TextReaderPlan.h"

namespace {

// Highest character error rates accepted on clean interface text.
constexpr double kMaxLatinErrorRate = 0.03;
constexpr double kMaxCjkErrorRate = 0.10;

const QColor kLightGround(250, 250, 250);
const QColor kDarkText(32, 33, 36);
const QColor kDarkGround(32, 33, 36);
const QColor kLightText(232, 234, 237);

// One engine for the whole program, so that Tesseract starts each language group once. It is
// released when the tests are done, before Tesseract's own caches go with the process's
// static objects: they free only the dictionaries that no engine holds any more.
std::shared_ptr<TextRecognitionEngine>& sharedEngine()
{
    static std::shared_ptr<TextRecognitionEngine> shared;
    return shared;
}

class SharedEngineRelease : public ::testing::Environment {
public:
    void TearDown() override { sharedEngine().reset(); }
};

[[maybe_unused]] ::testing::Environment* const kSharedEngineRelease = ::testing::AddGlobalTestEnvironment(
    new SharedEngineRelease);

std::shared_ptr<TextRecognitionEngine> engine()
{
    std::shared_ptr<TextRecognitionEngine>& shared = sharedEngine();
    // These tests are about what is read, not about the work bound: a sanitised build on a busy
    // machine spends several times the processor time the program does, so the reading gets ten
    // times the program's allowance and never stops short for want of it. The bound has its own
    // test below.
    if (!shared)
        shared = std::shared_ptr<TextRecognitionEngine>(new TesseractTextRecognitionEngine(
            {}, {}, {}, [](double pixels) { return 10 * ReadingWorkBudget::allowanceFor(pixels); }));
    return shared;
}

QFont font(const char* family, int pixelSize)
{
    QFont font(QString::fromLatin1(family));
    font.setPixelSize(pixelSize);
    font.setStyleStrategy(QFont::NoFontMerging);
    return font;
}

// Lines of text as an interface draws them: left-aligned, 1.5 lines apart, with a margin.
QImage renderLines(const QStringList& lines, const QFont& font, bool dark)
{
    const QFontMetrics metrics(font);
    int width = 0;
    for (const QString& line : lines)
        width = std::max(width, metrics.horizontalAdvance(line));
    const int lineHeight = qRound(metrics.height() * 1.5);
    QImage image(width + 48, lineHeight * int(lines.size()) + 32, QImage::Format_ARGB32_Premultiplied);
    image.fill(dark ? kDarkGround : kLightGround);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(dark ? kLightText : kDarkText);
    int baseline = 16 + metrics.ascent();
    for (const QString& line : lines) {
        painter.drawText(24, baseline, line);
        baseline += lineHeight;
    }
    return image;
}

// The text compared line by line: runs of spaces count as one, and CJK text ignores spaces
// (Tesseract may set one between a Chinese word and a Latin one).
QList<uint> comparable(const QString& text, bool ignoreSpaces)
{
    QStringList lines;
    for (QString line : text.split(QLatin1Char('\n'))) {
        line = line.simplified();
        if (ignoreSpaces)
            line.remove(QLatin1Char(' '));
        lines << line;
    }
    return lines.join(QLatin1Char('\n')).toUcs4();
}

// Edit distance over the expected length; the line breaks count as characters, so lines in
// the wrong order or run together cost dearly.
double characterErrorRate(const QString& expected, const QString& actual, bool ignoreSpaces)
{
    const QList<uint> a = comparable(expected, ignoreSpaces);
    const QList<uint> b = comparable(actual, ignoreSpaces);
    std::vector<qsizetype> previous(b.size() + 1);
    std::vector<qsizetype> current(b.size() + 1);
    for (qsizetype j = 0; j <= b.size(); ++j)
        previous[j] = j;
    for (qsizetype i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (qsizetype j = 1; j <= b.size(); ++j)
            current[j] = std::min(
                {previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (a[i - 1] != b[j - 1] ? 1 : 0)});
        std::swap(previous, current);
    }
    return a.isEmpty() ? 0 : double(previous[b.size()]) / double(a.size());
}

QString recognize(const QImage& image)
{
    return taskResult(recognizeTextAsync(image, engine()));
}

struct Sample {
    const char* language;
    const char* family;
    QStringList lines;
    bool cjk;
};

const Sample kEnglish = {"English", "DejaVu Sans",
    {"Screenshots are saved to your Pictures folder.", "Press Ctrl+C to copy the recognised text.",
        "Version 5.3.0 was released on 12 March 2024."},
    false};
const Sample kGerman = {"German", "DejaVu Sans",
    {"Größe und Schriftart ändern", "Über uns: Bitte wählen Sie einen Bereich",
        "Die Übersetzung wird übermorgen fertig."},
    false};
const Sample kSimplified = {"simplified Chinese", "Noto Sans CJK SC",
    {"识别截图中的文字并复制到剪贴板", "没有识别到文字。可以调整选区后重试。", "设置快捷键以后就可以随时截图"}, true};
const Sample kTraditional = {"traditional Chinese", "Noto Sans CJK TC",
    {"識別截圖中的文字並複製到剪貼簿", "沒有識別到文字。可以調整選區後重試。", "設定快速鍵以後就可以隨時截圖"}, true};
const Sample kJapanese = {"Japanese", "Noto Sans CJK JP",
    {"スクリーンショットの文字を認識します", "選択範囲を調整してもう一度お試しください",
        "設定を開いてショートカットを変更する"},
    true};
const Sample kKorean = {"Korean", "Noto Sans CJK KR",
    {"스크린샷의 텍스트를 인식합니다", "선택 영역을 조정한 후 다시 시도하세요", "설정에서 단축키를 변경할 수 있습니다"},
    true};

}  // namespace

TEST(TesseractRecognitionTest, ReadsInterfaceTextOfEachScriptInItsLineOrder)
{
    struct Case {
        const Sample& sample;
        int pixelSize;
        bool dark;
    };
    // Each script at 13 and 16 pixels, dark on light and light on dark, spread over the
    // scripts rather than multiplied out.
    const Case cases[] = {
        {kEnglish, 13, false},
        {kEnglish, 16, true},
        {kGerman, 13, true},
        {kGerman, 16, false},
        {kSimplified, 13, false},
        {kSimplified, 16, true},
        {kTraditional, 13, true},
        {kTraditional, 16, false},
        {kJapanese, 13, false},
        {kJapanese, 16, true},
        {kKorean, 13, true},
        {kKorean, 16, false},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(QFontInfo(font(c.sample.family, c.pixelSize)).family(), QString::fromLatin1(c.sample.family))
            << "the font is not installed";
        const QString expected = c.sample.lines.join(QLatin1Char('\n'));
        const QString actual = recognize(renderLines(c.sample.lines, font(c.sample.family, c.pixelSize), c.dark));
        const double rate = characterErrorRate(expected, actual, c.sample.cjk);
        const double limit = c.sample.cjk ? kMaxCjkErrorRate : kMaxLatinErrorRate;
        EXPECT_LE(rate, limit) << c.sample.language << ", " << c.pixelSize << " px, "
                               << (c.dark ? "light on dark" : "dark on light") << ": read\n"
                               << actual.toStdString();
        std::printf("[ rate     ] %-19s %2d px %-13s %5.1f %%\n", c.sample.language, c.pixelSize,
            c.dark ? "light on dark" : "dark on light", rate * 100);
    }
}

TEST(TesseractRecognitionTest, ReadsTwoColumnsRowByRowLeftColumnFirst)
{
    struct Case {
        const char* name;
        const char* family;
        QStringList left;
        QStringList right;
        int pixelSize;
        bool cjk;
        // The right column on a dark panel, as a dark sidebar beside a light page.
        bool darkRight;
    };
    const Case cases[] = {
        {"English", "DejaVu Sans",
            {"Screenshots are saved to the", "Pictures folder by default and", "can be pinned to the desktop."},
            {"Recognised text is copied to", "the clipboard when you press"}, 13, false, false},
        {"simplified Chinese", "Noto Sans CJK SC",
            {"截图默认保存到图片文件夹", "也可以钉在桌面上随时查看", "按下快捷键即可开始截图"},
            {"识别出的文字会复制到剪贴板", "按下面板中的复制按钮即可"}, 16, true, false},
        {"a light page beside a dark panel", "Noto Sans CJK SC",
            {"识别结果已经复制到剪贴板", "Recognised 3 lines of text", "可以直接粘贴到其他程序"},
            {"截图快捷键 Meta+Shift+S", "解释快捷键 Meta+Shift+A"}, 13, true, true},
    };
    for (const Case& c : cases) {
        const QFont textFont = font(c.family, c.pixelSize);
        const int lineHeight = qRound(QFontMetrics(textFont).height() * 1.8);
        QImage image(760, lineHeight * 3 + 40, QImage::Format_ARGB32_Premultiplied);
        image.fill(kLightGround);
        QPainter painter(&image);
        if (c.darkRight)
            painter.fillRect(QRect(380, 0, 380, image.height()), kDarkGround);
        painter.setFont(textFont);
        QStringList expected;
        for (int row = 0; row < c.left.size(); ++row) {
            const int baseline = 20 + QFontMetrics(textFont).ascent() + row * lineHeight;
            painter.setPen(kDarkText);
            painter.drawText(20, baseline, c.left[row]);
            QString line = c.left[row];
            if (row < c.right.size()) {
                painter.setPen(c.darkRight ? kLightText : kDarkText);
                painter.drawText(400, baseline, c.right[row]);
                line += QStringLiteral("  ") + c.right[row];
            }
            expected << line;
        }
        painter.end();

        const QString actual = recognize(image);
        EXPECT_EQ(actual.count(QLatin1Char('\n')), 2) << c.name << ": read\n" << actual.toStdString();
        // Within a row the two columns are separate pieces, so two spaces stand between them.
        EXPECT_TRUE(actual.section(QLatin1Char('\n'), 0, 0).contains(QStringLiteral("  "))) << c.name;
        const double rate = characterErrorRate(expected.join(QLatin1Char('\n')), actual, c.cjk);
        EXPECT_LE(rate, c.cjk ? kMaxCjkErrorRate : kMaxLatinErrorRate) << c.name << ": read\n" << actual.toStdString();
        std::printf("[ rate     ] two columns, %-32s %5.1f %%\n", c.name, rate * 100);
    }
}

TEST(TesseractRecognitionTest, ReadsAnImageWithoutTextAsEmptyText)
{
    for (const QColor& ground : {kLightGround, kDarkGround, QColor(Qt::transparent)}) {
        QImage image(320, 120, QImage::Format_ARGB32_Premultiplied);
        image.fill(ground);
        EXPECT_EQ(recognize(image), QString()) << ground.name(QColor::HexArgb).toStdString();
    }
}

namespace {

// Screenshots as a user selects them: a window with its border and close button and an empty
// margin; text cut off by the selection's bottom edge; a dialog with its frame and a button
// outline. Each once gave a line of junk after the real text.
QImage windowWithCloseButton()
{
    QImage image(420, 200, QImage::Format_ARGB32_Premultiplied);
    image.fill(kLightGround);
    QPainter painter(&image);
    painter.setPen(QColor(180, 180, 180));
    painter.drawRect(0, 0, 419, 199);
    painter.fillRect(1, 1, 418, 28, QColor(235, 235, 235));
    painter.setPen(QColor(120, 120, 120));
    painter.drawLine(395, 10, 405, 20);
    painter.drawLine(405, 10, 395, 20);
    painter.setFont(font("Noto Sans CJK SC", 14));
    painter.setPen(kDarkText);
    painter.drawText(16, 60, QStringLiteral("设置：快捷键 Meta+Shift+S"));
    painter.drawText(16, 88, QStringLiteral("识别结果会复制到剪贴板"));
    return image;
}

QImage textCutAtTheBottom()
{
    QImage image(420, 80, QImage::Format_ARGB32_Premultiplied);
    image.fill(kLightGround);
    QPainter painter(&image);
    painter.setFont(font("Noto Sans CJK SC", 14));
    painter.setPen(kDarkText);
    painter.drawText(12, 24, QStringLiteral("没有识别到文字。可以调整选区后重试。"));
    painter.drawText(12, 52, QStringLiteral("名称: Vantorel 版本: 1.0"));
    // Only the top of the next line is inside the selection.
    painter.drawText(12, 86, QStringLiteral("他的截图保存到图片文件夹"));
    return image;
}

QImage dialogWithAButton()
{
    QImage image(460, 160, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(246, 246, 246));
    QPainter painter(&image);
    painter.setPen(QColor(200, 200, 200));
    painter.drawRect(4, 4, 451, 151);
    painter.setFont(font("DejaVu Sans", 13));
    painter.setPen(kDarkText);
    painter.drawText(20, 40, QStringLiteral("Screenshots are saved to your Pictures folder."));
    painter.drawText(20, 64, QStringLiteral("Press Ctrl+C to copy the recognised text."));
    painter.setPen(QColor(150, 150, 150));
    painter.drawRoundedRect(QRect(360, 116, 80, 26), 4, 4);
    return image;
}

}  // namespace

TEST(TesseractRecognitionTest, ReadsScreenshotsWithoutJunkFromBordersIconsAndCutLines)
{
    struct Case {
        const char* name;
        QImage image;
        int lines;
        // Text every reading must hold, and a line it must hold exactly, if any.
        QStringList contains;
        QString exactLine;
    };
    const Case cases[] = {
        {"a window with a close button and an empty margin", windowWithCloseButton(), 2,
            {QStringLiteral("Meta+Shift+S")}, QString()},
        {"text cut by the selection", textCutAtTheBottom(), 2, {QStringLiteral("没有识别到文字")},
            QStringLiteral("名称: Vantorel 版本: 1.0")},
        {"a dialog with its frame and a button outline", dialogWithAButton(), 2,
            {QStringLiteral("Screenshots are saved to your Pictures folder."),
                QStringLiteral("Press Ctrl+C to copy the recognised text.")},
            QString()},
    };
    for (const Case& c : cases) {
        const QString actual = recognize(c.image);
        const QStringList lines = actual.split(QLatin1Char('\n'));
        EXPECT_EQ(lines.size(), c.lines) << c.name << ": read\n" << actual.toStdString();
        for (const QString& part : c.contains) {
            EXPECT_TRUE(actual.contains(part)) << c.name << ": " << part.toStdString() << " in\n"
                                               << actual.toStdString();
        }
        if (!c.exactLine.isEmpty()) {
            EXPECT_TRUE(lines.contains(c.exactLine)) << c.name << ": read\n" << actual.toStdString();
        }
        // A colon next to Chinese text is not set apart.
        EXPECT_FALSE(actual.contains(QStringLiteral(" :"))) << c.name << ": read\n" << actual.toStdString();
    }
}

// A page whose widest lines are all in one script still has its other paragraph read: the
// few lines that decide the languages do not speak for the whole page, in either order.
TEST(TesseractRecognitionTest, ReadsBothParagraphsOfAPageWhoseWidestLinesAreInOneScript)
{
    const QStringList longChinese = {QStringLiteral("截图完成后，可以在选区旁边的工具栏中选择复制、保存或钉在桌面上"),
        QStringLiteral("提取文字时，程序会在本机识别图片中的文字，并把结果显示在面板里"),
        QStringLiteral("拖动面板时，它会贴在选区的边上，松开后留在原处，不会上传内容")};
    const QStringList shortEnglish = {
        QStringLiteral("Copy the image."), QStringLiteral("Save it as a file."), QStringLiteral("Pin it.")};
    const QStringList longEnglish = {
        QStringLiteral("After a capture, the toolbar next to the selection lets you copy the image,"),
        QStringLiteral("save it as a PNG file, pin it to the desktop or extract its text. Text"),
        QStringLiteral("recognition runs on this computer, and nothing is uploaded anywhere.")};
    const QStringList shortChinese = {
        QStringLiteral("复制图片"), QStringLiteral("保存为文件"), QStringLiteral("钉在桌面上")};
    struct Case {
        const char* name;
        QStringList top;
        const char* topFamily;
        QStringList bottom;
        const char* bottomFamily;
    };
    const Case cases[] = {
        {"long Chinese lines over short English ones", longChinese, "Noto Sans CJK SC", shortEnglish, "DejaVu Sans"},
        {"long English lines over short Chinese ones", longEnglish, "DejaVu Sans", shortChinese, "Noto Sans CJK SC"},
    };
    for (const Case& c : cases) {
        const QImage top = renderLines(c.top, font(c.topFamily, 16), false);
        const QImage bottom = renderLines(c.bottom, font(c.bottomFamily, 16), false);
        QImage page(
            std::max(top.width(), bottom.width()), top.height() + bottom.height(), QImage::Format_ARGB32_Premultiplied);
        page.fill(kLightGround);
        QPainter painter(&page);
        painter.drawImage(0, 0, top);
        painter.drawImage(0, top.height(), bottom);
        painter.end();
        const QString expected = (c.top + c.bottom).join(QLatin1Char('\n'));
        const QString actual = recognize(page);
        const double rate = characterErrorRate(expected, actual, true);
        EXPECT_LE(rate, kMaxLatinErrorRate) << c.name << ": read\n" << actual.toStdString();
        std::printf("[ rate     ] %-45s %5.1f %%\n", c.name, rate * 100);
    }
}

// A 1200 × 800 selection of a document, a Chinese paragraph over an English one, read by as
// many readers as the machine allows. Each line is in one script and is read with that
// script's language alone: no engine of the pair (chi_sim+eng) starts, and the readers' engines
// fit the budget together. Reading the page again ends none of them to start another (readers
// that found no room used to end the idle engines the others came back for, and restarted four
// on every reading).
TEST(TesseractRecognitionTest, ReadsAMixedPageAgainWithTheEnginesItKept)
{
    const QStringList chinese = {QStringLiteral("截图完成后，可以在选区旁边的工具栏中选择复制、保存、"),
        QStringLiteral("钉在桌面上，或者提取其中的文字。提取文字时，程序会在"),
        QStringLiteral("本机识别图片中的文字，并把结果显示在选区旁边的面板里，"),
        QStringLiteral("不会上传任何内容。拖动面板时，它会贴在选区的边上，松开"),
        QStringLiteral("后留在原处。翻译会先识别文字，再把文字发送给所选的服务。")};
    const QStringList english = {
        QStringLiteral("After a capture, the toolbar next to the selection lets you copy the image,"),
        QStringLiteral("save it as a PNG file, pin it to the desktop or extract its text. Text"),
        QStringLiteral("recognition runs on this computer, and the recognised text appears in a"),
        QStringLiteral("panel beside the selection; nothing is uploaded. The panel can be moved,"),
        QStringLiteral("and it stays next to the selection while you drag it.")};
    QImage page(1200, 800, QImage::Format_ARGB32_Premultiplied);
    page.fill(kLightGround);
    QPainter painter(&page);
    const QImage top = renderLines(chinese, font("Noto Sans CJK SC", 15), false);
    painter.drawImage(0, 0, top);
    painter.drawImage(0, top.height(), renderLines(english, font("DejaVu Sans", 15), false));
    painter.end();

    auto starts = std::make_shared<std::atomic<int>>(0);
    auto pairs = std::make_shared<std::atomic<int>>(0);
    const auto counted = std::make_shared<TesseractTextRecognitionEngine>(TesseractTextRecognitionEngine::TextLookup {},
        QString {}, [starts, pairs](const QString& dataPath, const QString& languages) {
            ++*starts;
            if (languages.contains(QLatin1Char('+')))
                ++*pairs;
            return TesseractEnginePool::startEngine(dataPath, languages);
        });
    const QString expected = (chinese + english).join(QLatin1Char('\n'));
    std::vector<int> started;
    std::vector<int> added;
    for (const char* reading : {"first reading", "second reading"}) {
        const int before = *starts;
        const int kept = counted->startedEngines();
        const QString actual = taskResult(recognizeTextAsync(page, counted));
        EXPECT_LE(characterErrorRate(expected, actual, true), kMaxLatinErrorRate) << reading << ": read\n"
                                                                                  << actual.toStdString();
        EXPECT_LE(counted->startedEngineBytes(), TextReaderPlan::kMaxEngineBytes) << reading;
        std::printf("[ engines  ] %s: %d readers, %d engines started, %d kept\n", reading, counted->lastReaderCount(),
            *starts - before, counted->startedEngines());
        started.push_back(*starts - before);
        added.push_back(counted->startedEngines() - kept);
    }
    // Four readers may first meet with three engines of English, and the second reading start
    // a fourth that fits beside the others; it ends none to start one.
    EXPECT_EQ(started.back(), added.back()) << "the second reading ended and restarted engines";
    EXPECT_EQ(*pairs, 0) << "lines in one script were read with an engine of two languages";
    counted->releaseSpareMemory();
}

// The engines a first reading starts, each language string once: an English page starts the
// English engine alone (Chinese, 50 MB, was started for the layout and a probe of every image,
// more than the `tesseract` command's whole reading of the page), a Chinese page the Chinese
// one too, and neither page starts a second engine of a string for its few lines.
TEST(TesseractRecognitionTest, AFirstReadingStartsOneEngineOfEachLanguageItNeeds)
{
    struct Case {
        const Sample& sample;
        std::vector<QString> started;
    };
    const Case cases[] = {
        {kEnglish, {QStringLiteral("eng")}},
        {kSimplified, {QStringLiteral("chi_sim"), QStringLiteral("eng")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sample.language);
        auto started = std::make_shared<std::vector<QString>>();
        auto mutex = std::make_shared<std::mutex>();
        const auto counted = std::make_shared<TesseractTextRecognitionEngine>(TesseractTextRecognitionEngine::TextLookup {},
            QString {}, [started, mutex](const QString& dataPath, const QString& languages) {
                {
                    std::lock_guard lock(*mutex);
                    started->push_back(languages);
                }
                return TesseractEnginePool::startEngine(dataPath, languages);
            },
            [](double pixels) { return 10 * ReadingWorkBudget::allowanceFor(pixels); });
        const QString actual = taskResult(
            recognizeTextAsync(renderLines(c.sample.lines, font(c.sample.family, 16), false), counted));
        EXPECT_LE(characterErrorRate(c.sample.lines.join(QLatin1Char('\n')), actual, c.sample.cjk),
            c.sample.cjk ? kMaxCjkErrorRate : kMaxLatinErrorRate)
            << actual.toStdString();
        std::sort(started->begin(), started->end());
        EXPECT_EQ(*started, c.started);
        counted->releaseSpareMemory();
    }
}

// A Chinese page of five 16 px lines is read by as many readers as its lines and the cores
// allow, memory permitting: each reader holds an engine of Chinese alone (the pair's engine,
// counted for every reader, left it three, and the page took three rounds of lines where two
// do), and four of them fit the budget. The text is read as well as with fewer.
TEST(TesseractRecognitionTest, ReadsAChinesePageWithAReaderPerLineTheCoresAllow)
{
    const QStringList chinese = {QStringLiteral("截图完成后，可以在选区旁边的工具栏中选择复制、保存、"),
        QStringLiteral("钉在桌面上，或者提取其中的文字。提取文字时，程序会在"),
        QStringLiteral("本机识别图片中的文字，并把结果显示在选区旁边的面板里，"),
        QStringLiteral("不会上传任何内容。拖动面板时，它会贴在选区的边上，松开"),
        QStringLiteral("后留在原处。翻译会先识别文字，再把文字发送给所选的服务。")};
    const std::optional<std::int64_t> available = SystemMemory::availableBytes();
    if (available && *available / TextReaderPlan::kAvailableMemoryDivisor < TextReaderPlan::kMaxEngineBytes)
        GTEST_SKIP() << "too little memory available for the whole budget";
    const auto engine = std::make_shared<TesseractTextRecognitionEngine>();
    const QString actual = taskResult(
        recognizeTextAsync(renderLines(chinese, font("Noto Sans CJK SC", 16), false), engine));
    EXPECT_LE(characterErrorRate(chinese.join(QLatin1Char('\n')), actual, true), kMaxCjkErrorRate)
        << actual.toStdString();
    const int expected = std::clamp(
        std::min<int>(chinese.size(), QThread::idealThreadCount() - 1), 1, TextReaderPlan::kMaxReaders);
    EXPECT_EQ(engine->lastReaderCount(), expected);
    EXPECT_LE(engine->startedEngineBytes(), TextReaderPlan::kMaxEngineBytes);
    engine->releaseSpareMemory();
}

// A 300 × 300 picture of 16-bit noise, in which the layout finds a "line" every few pixels and
// every language group is tried on them (5.6 s of reading work without a bound), stops reading
// once its allowance is spent: the work past it is at most the word each reader was reading.
// The allowance is made small so that the bound shows plainly.
TEST(TesseractRecognitionTest, ReadingNoiseStopsOnceItsWorkAllowanceIsSpent)
{
    QImage noise(300, 300, QImage::Format_RGBA64);
    std::mt19937 random(52);
    std::uniform_int_distribution<int> channel(0, 65535);
    for (int y = 0; y < noise.height(); ++y) {
        auto* pixels = reinterpret_cast<QRgba64*>(noise.scanLine(y));
        for (int x = 0; x < noise.width(); ++x)
            pixels[x] = QRgba64::fromRgba64(
                quint16(channel(random)), quint16(channel(random)), quint16(channel(random)), 65535);
    }
    const std::chrono::milliseconds allowance(500);
    TesseractTextRecognitionEngine engine({}, {}, {}, [&](double) { return allowance; });
    EXPECT_NO_THROW(engine.recognize(noise, preferredRecognitionRequest(engine)));
    const auto work = std::chrono::duration_cast<std::chrono::milliseconds>(engine.lastReadingWork());
    EXPECT_GE(work.count(), allowance.count());
    EXPECT_LE(work.count(), 2500) << "the words under way may pass the allowance, no more";
}

// A selection of three lines in three scripts, a German sentence, a formula and a Japanese
// sentence, each line in its own font: every line is read, each in its own language (the German
// line with its "ä", which English reads as "a", and the Japanese one by Japanese). The page's
// language once read the German line alone and left the other two out as unsure.
TEST(TesseractRecognitionTest, ReadsEveryLineOfAMixedScriptSelectionInItsOwnLanguage)
{
    const QString german = QStringLiteral("Der Zug fährt um 8 Uhr ab.");
    const QString formula = QStringLiteral("f(x) = 3x² + 2x − 1");
    const QString japanese = QStringLiteral("東京駅で友達と待ち合わせをします。");
    struct Case {
        int pixelSize;
        bool dark;
    };
    for (const auto [pixelSize, dark] : {Case {16, false}, Case {20, true}}) {
        const QImage top = renderLines({german, formula}, font("DejaVu Sans", pixelSize), dark);
        const QImage bottom = renderLines({japanese}, font("Noto Sans CJK JP", pixelSize), dark);
        QImage page(std::max(top.width(), bottom.width()), top.height() + bottom.height() - 16,
            QImage::Format_ARGB32_Premultiplied);
        page.fill(dark ? kDarkGround : kLightGround);
        QPainter painter(&page);
        painter.drawImage(0, 0, top);
        painter.drawImage(0, top.height() - 16, bottom);
        painter.end();

        const QString actual = recognize(page);
        const QStringList lines = actual.split(QLatin1Char('\n'));
        const std::string context = std::to_string(pixelSize) + " px " + (dark ? "light on dark" : "dark on light")
            + ": read\n" + actual.toStdString();
        ASSERT_EQ(lines.size(), 3) << context;
        EXPECT_LE(characterErrorRate(german, lines[0], false), kMaxLatinErrorRate) << context;
        EXPECT_TRUE(lines[0].contains(QStringLiteral("fährt"))) << context;
        // Tesseract knows no superscripts: the formula's symbols and letters are what counts.
        EXPECT_TRUE(lines[1].contains(QStringLiteral("f(x)")) && lines[1].contains(QLatin1Char('=')))
            << context;
        EXPECT_LE(characterErrorRate(japanese, lines[2], true), kMaxCjkErrorRate) << context;
    }
}
