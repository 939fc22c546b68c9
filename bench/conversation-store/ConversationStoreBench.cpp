#include <memory>
#include <optional>
#include <random>

#include <QApplication>
#include <QTemporaryDir>
#include <QTextDocument>

#include <benchmark/benchmark.h>

#include "answer-rendering/ConversationMarkdownRenderer.h"
#include "answer-rendering/ConversationMarkdownStreamRenderer.h"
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

// The worst inputs a streamed answer can hold: deep quote nesting with a run of open brackets.
// Rendering runs on the main thread as answers stream in, so this should stay well under a second.
void BM_AdversarialMarkdown(benchmark::State& state)
{
    const QString input = QString(3000, '>') + "x" + QString(400, '[');
    for (auto _ : state) {
        const auto document = ConversationMarkdownRenderer::attributedMarkdown(input).toDocument();
        benchmark::DoNotOptimize(document->characterCount());
    }
}
BENCHMARK(BM_AdversarialMarkdown)->Unit(benchmark::kMillisecond);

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

// Opening alone: the schema check and the start of the sweep; the sweep reads on its own thread.
void BM_StoreOpen(benchmark::State& state)
{
    const QString path = historyFolder().path();
    std::optional<ConversationStore> store;
    for (auto _ : state) {
        store.emplace(path);
        benchmark::DoNotOptimize(&*store);
        // Closing (which stops the sweep) is not part of opening.
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StoreOpen)->Unit(benchmark::kMillisecond);

// Opening and waiting for the sweep: the start-up repair and the search index, off the
// caller's thread.
void BM_StoreOpenAndSweep(benchmark::State& state)
{
    const QString path = historyFolder().path();
    for (auto _ : state) {
        ConversationStore store(path);
        benchmark::DoNotOptimize(store.unreadableRecordCount());
    }
}
BENCHMARK(BM_StoreOpenAndSweep)->Unit(benchmark::kMillisecond);

// A store whose sweep is settled, shared by the list and search benchmarks.
ConversationStore& sweptStore()
{
    static ConversationStore store(historyFolder().path());
    static const int settled = store.unreadableRecordCount();
    (void)settled;
    return store;
}

constexpr int kPageFetch = 51;

// Each list benchmark runs through the store (the index when it can answer) and through the
// plain search query, in the same run; both must give the same page.
enum class Path { store, query };

QList<ConversationSummary> listed(Path path, const QString& query, std::optional<int> limit)
{
    ConversationStore& store = sweptStore();
    return path == Path::store ? store.summaries(query, limit, 0) : store.summariesByQuery(query, limit, 0);
}

void runList(benchmark::State& state, Path path, const QString& query, std::optional<int> limit, qsizetype expected)
{
    if (listed(Path::store, query, limit) != listed(Path::query, query, limit)) {
        state.SkipWithError("the index and the query differ");
        return;
    }
    for (auto _ : state) {
        const auto page = listed(path, query, limit);
        if (page.size() != expected)
            state.SkipWithError("wrong number of rows");
    }
}

void BM_FirstHistoryPage(benchmark::State& state, Path path)
{
    runList(state, path, QString(), kPageFetch, kPageFetch);
}
BENCHMARK_CAPTURE(BM_FirstHistoryPage, store, Path::store)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FirstHistoryPage, query, Path::query)->Unit(benchmark::kMillisecond);

// A word in 1 % of the answers: the browser's first page, and every match.
void BM_SearchOnePercentFirstPage(benchmark::State& state, Path path)
{
    runList(state, path, kRareWord, kPageFetch, kPageFetch);
}
BENCHMARK_CAPTURE(BM_SearchOnePercentFirstPage, store, Path::store)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchOnePercentFirstPage, query, Path::query)->Unit(benchmark::kMillisecond);

void BM_SearchOnePercentAll(benchmark::State& state, Path path)
{
    runList(state, path, kRareWord, std::nullopt, kConversations / 100);
}
BENCHMARK_CAPTURE(BM_SearchOnePercentAll, store, Path::store)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchOnePercentAll, query, Path::query)->Unit(benchmark::kMillisecond);

// A word found nowhere: every row is compared.
void BM_SearchNoMatch(benchmark::State& state, Path path)
{
    runList(state, path, QStringLiteral("zebrafinch"), kPageFetch, 0);
}
BENCHMARK_CAPTURE(BM_SearchNoMatch, store, Path::store)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchNoMatch, query, Path::query)->Unit(benchmark::kMillisecond);

// A word in every answer fills the first page at once.
void BM_SearchCommonWord(benchmark::State& state, Path path)
{
    runList(state, path, QStringLiteral("South"), kPageFetch, kPageFetch);
}
BENCHMARK_CAPTURE(BM_SearchCommonWord, store, Path::store)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchCommonWord, query, Path::query)->Unit(benchmark::kMillisecond);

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
