#include <memory>
#include <random>

#include <QApplication>
#include <QTemporaryDir>
#include <QTextDocument>

#include <benchmark/benchmark.h>

#include "conversation-store/ConversationMarkdownRenderer.h"
#include "conversation-store/ConversationMarkdownStreamRenderer.h"
#include "conversation-store/ConversationStore.h"

namespace {

constexpr int kStreamEvents = 1'000;
constexpr qsizetype kAnswerCharacters = 20'000;

// About 20 KB of answer: headings, prose with formula tokens, tables, code and lists.
QString longAnswer()
{
    QString text;
    for (int section = 0; text.size() < kAnswerCharacters; ++section) {
        text += QStringLiteral("## Step %1\n\n").arg(section);
        text += QStringLiteral(
            "We substitute VANTORELMATHA1B2C3D4E5F60718293A4B5C6D7E8F9TOKEN%1END into the **second** "
            "equation and keep `x_%1` fixed, so the *remaining* terms cancel out neatly. ")
                    .arg(section);
        text += QStringLiteral("The result holds for every n, as the table shows.\n\n");
        text += QStringLiteral("| n | value | note |\n|:-:|--:|---|\n");
        for (int row = 0; row < 4; ++row)
            text += QStringLiteral("| %1 | %2.5 | ~~old~~ *new* |\n").arg(row).arg(row * section);
        text += QStringLiteral("\n```python\ndef step_%1(x):\n    total = 0\n    for i in range(x):\n"
                               "        total += i * %1\n    return total\n```\n\n")
                    .arg(section);
        text += QStringLiteral("1. check the bounds\n2. apply the rule\n   - keep the sign\n   - round at the end\n\n"
                               "> Note: the series converges for |r| < 1.\n\n");
    }
    return text;
}

QString prefixAt(const QString& answer, int event)
{
    return answer.left(answer.size() * (event + 1) / kStreamEvents);
}

// Streams the whole answer in 1,000 events; the counter is the mean cost of one event.
void BM_StreamIncrementalDocument(benchmark::State& state)
{
    const QString answer = longAnswer();
    for (auto _ : state) {
        ConversationMarkdownStreamRenderer stream;
        for (int event = 0; event < kStreamEvents; ++event) {
            stream.update(prefixAt(answer, event));
            benchmark::DoNotOptimize(stream.document().characterCount());
        }
    }
    state.counters["per_event"] = benchmark::Counter(
        kStreamEvents, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StreamIncrementalDocument)->Unit(benchmark::kMillisecond);

void BM_StreamIncrementalText(benchmark::State& state)
{
    const QString answer = longAnswer();
    for (auto _ : state) {
        ConversationMarkdownStreamRenderer stream;
        for (int event = 0; event < kStreamEvents; ++event) {
            stream.update(prefixAt(answer, event));
            benchmark::DoNotOptimize(stream.attributedText().length());
        }
    }
    state.counters["per_event"] = benchmark::Counter(
        kStreamEvents, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StreamIncrementalText)->Unit(benchmark::kMillisecond);

void BM_StreamFullRender(benchmark::State& state)
{
    const QString answer = longAnswer();
    for (auto _ : state) {
        for (int event = 0; event < kStreamEvents; ++event) {
            const auto document =
                ConversationMarkdownRenderer::attributedMarkdown(prefixAt(answer, event)).toDocument();
            benchmark::DoNotOptimize(document->characterCount());
        }
    }
    state.counters["per_event"] = benchmark::Counter(
        kStreamEvents, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StreamFullRender)->Unit(benchmark::kMillisecond)->Iterations(2);

// One event at the end of the answer: the last two prefixes in turn.
void BM_LastEventIncremental(benchmark::State& state)
{
    const QString answer = longAnswer();
    const QString before = prefixAt(answer, kStreamEvents - 2);
    ConversationMarkdownStreamRenderer stream;
    stream.update(before);
    stream.document();
    bool whole = true;
    for (auto _ : state) {
        stream.update(whole ? answer : before);
        benchmark::DoNotOptimize(stream.document().characterCount());
        whole = !whole;
    }
}
BENCHMARK(BM_LastEventIncremental)->Unit(benchmark::kMicrosecond);

void BM_LastEventFull(benchmark::State& state)
{
    const QString answer = longAnswer();
    for (auto _ : state) {
        const auto document = ConversationMarkdownRenderer::attributedMarkdown(answer).toDocument();
        benchmark::DoNotOptimize(document->characterCount());
    }
}
BENCHMARK(BM_LastEventFull)->Unit(benchmark::kMicrosecond);

// A history of 10,000 conversations, one in ten with a 200 KB screenshot, made once.
constexpr int kConversations = 10'000;
constexpr qsizetype kImageBytes = 200 * 1024;
const QString kRareWord = QStringLiteral("quokkaborealis");

QTemporaryDir& historyFolder()
{
    static QTemporaryDir folder;
    static const bool filled = [] {
        ConversationStore store(folder.path());
        std::mt19937 random(3);
        QByteArray image(kImageBytes, '\0');
        for (char& byte : image)
            byte = char(random());
        const double now = 1.7e9;
        for (int i = 0; i < kConversations; ++i) {
            AIConversation c = AIConversation::make(
                QUuid::createUuid(), QStringLiteral("Question %1 about the chart").arg(i), now - i * 600.0);
            c.sourceText =
                QStringLiteral("Quarterly revenue by region, figure %1: north 12.5, south 9.1, east 7.7").arg(i);
            if (i % 10 == 0) {
                c.imagePNG = image;
                c.imagePointSize = QSizeF(640, 480);
            }
            for (int m = 0; m < 4; ++m) {
                ConversationMessage message;
                message.role = m % 2 == 0 ? ConversationMessageRole::user : ConversationMessageRole::assistant;
                message.text = m % 2 == 0 ? QStringLiteral("Why did the south region drop in quarter %1?").arg(m)
                                          : QStringLiteral("The **south** region fell because of seasonal demand; "
                                                           "the table below compares the quarters.\n\n| q | value |\n"
                                                           "|---|---|\n| 1 | 9.1 |\n| 2 | 8.4 |\n\nIn short, the drop "
                                                           "is within the usual range of VANTORELMATH0END.");
                if (m == 3 && i % 100 == 0)
                    message.text += QStringLiteral(" See also ") + kRareWord + QStringLiteral(".");
                message.createdAt = now - i * 600.0 + m;
                c.messages.append(message);
            }
            store.save(c);
        }
        return true;
    }();
    (void)filled;
    return folder;
}

void BM_StoreOpenAndRepair(benchmark::State& state)
{
    const QString path = historyFolder().path();
    for (auto _ : state) {
        ConversationStore store(path);
        benchmark::DoNotOptimize(&store);
    }
}
BENCHMARK(BM_StoreOpenAndRepair)->Unit(benchmark::kMillisecond);

void BM_StoreFirstHistoryPage(benchmark::State& state)
{
    ConversationStore store(historyFolder().path());
    for (auto _ : state) {
        const auto page = store.summaries(QString(), 50, 0);
        if (page.size() != 50)
            state.SkipWithError("short page");
    }
}
BENCHMARK(BM_StoreFirstHistoryPage)->Unit(benchmark::kMillisecond);

void BM_StoreSearchOnePercent(benchmark::State& state)
{
    ConversationStore store(historyFolder().path());
    for (auto _ : state) {
        const auto found = store.summaries(kRareWord, std::nullopt, 0);
        if (found.size() != kConversations / 100)
            state.SkipWithError("wrong number of matches");
    }
}
BENCHMARK(BM_StoreSearchOnePercent)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
