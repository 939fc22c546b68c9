/*
 * Times text recognition on two drawn pages, one English and one Chinese, with Google Benchmark.
 * Each benchmark takes an argument that picks the page, draws it before the timed loop and reads
 * it through recognizeAndWait, which blocks until the result arrives. The three cases differ in
 * what the loop pays for: starting an engine, reading with a started one, or reading through a
 * helper process. The last text read goes into the label, so a failed reading shows up as 0
 * characters.
 */
#include <memory>
#include <optional>

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include "BlockingRecognition.h"
#include "capture/text-recognition/TextRecognition.h"
#include "platform/TextRecognitionHelperEngine.h"
#include "platform/tesseract/TesseractTextRecognitionEngine.h"

namespace {

constexpr int kRegionWidth = 1200;
constexpr int kRegionHeight = 800;
constexpr int kMarginPixels = 40;
constexpr int kParagraphGapPixels = 28;
constexpr int kTextPixels = 15;

struct Region {
    const char* family;
    QStringList paragraphs;
};

// Adjacent literals join into one paragraph and only a comma starts the next, so a lost comma
// would merge two paragraphs and change the layout being timed.
const Region kEnglish = {"DejaVu Sans",
    {
        "After a capture, the toolbar next to the selection lets you copy the image, save it as a PNG file, pin it "
        "to the desktop or extract its text. Text recognition runs on this computer, and the recognised text appears "
        "in a panel beside the selection; nothing is uploaded. The panel can be moved, and it stays next to the "
        "selection while you drag it.",
        "Translation first recognises the text, then sends it to the chosen AI service and shows the translation in "
        "the result panel as it arrives. When the text is already in the target language, the program asks which "
        "language to translate it into instead, and remembers nothing of the text once the panel is closed.",
        "Explain opens a conversation panel, sends the capture together with its recognised text to the model, and "
        "shows the answer as Markdown while it streams in. You can ask follow-up questions, stop an answer, retry it "
        "or continue it later from the history, which keeps every conversation on this computer.",
    }};
const Region kChinese = {"Noto Sans CJK SC",
    {
        "截图完成后，可以在选区旁边的工具栏中选择复制、保存、钉在桌面上，或者提取其中的文字。提取文字时，程序会在本机识"
        "别图片中的文字，"
        "并把结果显示在选区旁边的面板里，不会上传任何内容。拖动面板时，它会贴在选区的边上，松开后留在原处。",
        "翻译会先识别文字，再把文字发送给所选的 AI "
        "服务，并在结果面板中逐步显示译文。如果文字本身已经是目标语言，程序会询问要翻译成哪种语言，"
        "关闭面板后不会保留任何文字。",
        "AI 解释会打开一个对话面板，把截图和识别出的文字一起发送给模型，回答会以 Markdown "
        "格式逐步显示。可以继续追问、停止回答、重试，"
        "或者稍后从历史记录中继续，所有对话都保存在这台电脑上。",
    }};

// Needs a living QGuiApplication, because it draws with fonts.
QImage renderRegion(const Region& region)
{
    QImage image(kRegionWidth, kRegionHeight, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(250, 250, 250));
    QPainter painter(&image);
    QFont font(QString::fromLatin1(region.family));
    font.setPixelSize(kTextPixels);
    painter.setFont(font);
    painter.setPen(QColor(32, 33, 36));
    int top = kMarginPixels;
    for (const QString& paragraph : region.paragraphs) {
        // The width is 1200 - 2 * 40 = 1120 pixels. The height is not reduced by top, so text that
        // runs past the bottom of the image is cut off by the painter.
        const QRect available(kMarginPixels, top, kRegionWidth - 2 * kMarginPixels, kRegionHeight);
        const QRect used = painter.boundingRect(available, Qt::TextWordWrap, paragraph);
        painter.drawText(used, Qt::TextWordWrap, paragraph);
        // bottom() is the last row inside the rectangle: a paragraph at 40 that is 54 high ends at
        // row 93, and the next starts at 121.
        top = used.bottom() + kParagraphGapPixels;
    }
    return image;
}

const Region& regionOf(const benchmark::State& state)
{
    return state.range(0) == 0 ? kEnglish : kChinese;
}

// `readers`: how many lines the engine read side by side.
void setLabel(benchmark::State& state, const QString& text, int readers)
{
    // size() counts UTF-16 units, spaces and line breaks included.
    state.SetLabel(std::string(state.range(0) == 0 ? "English" : "Chinese") + ", " + std::to_string(text.size())
        + " characters read by " + std::to_string(readers) + " readers");
}

// A new engine per iteration: the time includes starting Tesseract's language groups.
void BM_FirstRecognition(benchmark::State& state)
{
    const QImage image = renderRegion(regionOf(state));
    QString text;
    int readers = 0;
    for (auto _ : state) {
        // Declared inside the loop so that no started engine carries over; the reader count must
        // therefore be copied out before the engine goes out of scope.
        const auto engine = std::make_shared<TesseractTextRecognitionEngine>();
        text = recognizeAndWait(image, engine);
        readers = engine->lastReaderCount();
        benchmark::DoNotOptimize(text);
    }
    setLabel(state, text, readers);
}
// Wall time is used because the main thread may sit in its event loop while the work is done
// elsewhere, which its own processor time would miss.
BENCHMARK(BM_FirstRecognition)->Arg(0)->Arg(1)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// One engine, started before the timing: the time of every later recognition.
void BM_WarmRecognition(benchmark::State& state)
{
    const QImage image = renderRegion(regionOf(state));
    const auto engine = std::make_shared<TesseractTextRecognitionEngine>();
    QString text = recognizeAndWait(image, engine);
    for (auto _ : state) {
        text = recognizeAndWait(image, engine);
        benchmark::DoNotOptimize(text);
    }
    setLabel(state, text, engine->lastReaderCount());
}
BENCHMARK(BM_WarmRecognition)->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same warm recognitions as the program makes them, through its helper process: the
// difference to BM_WarmRecognition is the image's and the reply's way over the socket.
void BM_WarmRecognitionThroughHelper(benchmark::State& state)
{
    const QImage image = renderRegion(regionOf(state));
    const auto engine = std::make_shared<TextRecognitionHelperEngine>(nullptr, QStringLiteral(VANTOREL_OCR_HELPER));
    // This untimed reading gets the helper and its engines started, so the loop measures only
    // later ones.
    QString text = recognizeAndWait(image, engine);
    for (auto _ : state) {
        text = recognizeAndWait(image, engine);
        benchmark::DoNotOptimize(text);
    }
    state.SetLabel(std::string(state.range(0) == 0 ? "English" : "Chinese") + ", " + std::to_string(text.size())
        + " characters, through the helper");
}
BENCHMARK(BM_WarmRecognitionThroughHelper)->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    // Must come before the application object, which picks its platform plugin on construction. A
    // value already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt removes its own options from argc and argv first, then Initialize removes the benchmark
    // ones; whatever is left counts as unrecognized and ends the run with 1.
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
