// Formulas in answers: typesetting one inline formula from a cold cache and from the formula
// cache, a 20 KB answer with 40 formulas rendered whole (cold and warm), and the same answer
// streamed in 1,000 events (incremental, and rendered whole at every event for comparison).
#include <QGuiApplication>
#include <QTextDocument>

#include <benchmark/benchmark.h>

#include "answer-rendering/ConversationAnswerStream.h"
#include "answer-rendering/ConversationAnswerText.h"
#include "answer-rendering/FormulaCache.h"
#include "answer-rendering/MathImageRenderer.h"

namespace {

// With an answer of a little over 20,000 characters, each event adds about 20.
constexpr int kStreamEvents = 1'000;
// A lower bound: the section that crosses it is still finished, so the answer ends somewhat above
// it.
constexpr qsizetype kAnswerCharacters = 20'000;
constexpr int kAnswerFormulas = 40;

// Picked by the benchmark argument, so the DenseRange(0, 2) of both inline benchmarks must match
// the number of entries.
const char* const kInlineFormulas[] = {"\\frac{a+b}{c}", "x_i^2", "\\sum_{k=1}^n k^2"};

// Mixes inline and display formulas and both `$` and `\(` delimiters. Entries without a "2" stay
// the same each time they are used in the answer.
const char* const kAnswerFormulaKinds[] = {
    "$x_i^2$",
    "$\\frac{a+b}{c}$",
    "$\\sum_{k=1}^n k^2$",
    "$$\\int_0^\\infty e^{-x^2}\\,dx = \\frac{\\sqrt{\\pi}}{2}$$",
    "$\\alpha + \\beta = \\gamma$",
    "$$A = \\begin{pmatrix} 1 & 2 \\\\ 3 & 4 \\end{pmatrix}$$",
    "\\(f(x) = \\left(\\frac{1}{1+x}\\right)^2\\)",
    "$$|x| = \\begin{cases} x & x \\ge 0 \\\\ -x & x < 0 \\end{cases}$$",
};

// About 20 KB of answer with 40 formulas, the first near its start.
QString answerWithFormulas()
{
    QString text;
    int formulas = 0;
    for (int section = 0; text.size() < kAnswerCharacters; ++section) {
        text += QStringLiteral("## Step %1\n\n").arg(section);
        if (formulas < kAnswerFormulas) {
            // Putting the running number in place of each "2" keeps most repeats of a kind
            // distinct, so they cannot share a cache entry: with formulas = 8, `x_i^2` becomes
            // `x_i^10`.
            const QString formula = QString::fromUtf8(kAnswerFormulaKinds[formulas % std::size(kAnswerFormulaKinds)])
                                        .replace(QStringLiteral("2"), QString::number(formulas + 2));
            // The formula is filled in first and the section second, so a formula must not contain
            // a marker such as %1, or it would receive the section number.
            text += QStringLiteral("We substitute %1 into the **second** equation and keep `x_%2` fixed, so the "
                                   "*remaining* terms cancel out. ")
                        .arg(formula)
                        .arg(section);
            ++formulas;
        }
        text += QStringLiteral("The result holds for every n, as the table shows.\n\n");
        text += QStringLiteral("| n | value | note |\n|:-:|--:|---|\n");
        for (int row = 0; row < 3; ++row)
            text += QStringLiteral("| %1 | %2.5 | ~~old~~ *new* |\n").arg(row).arg(row * section);
        text += QStringLiteral("\n1. check the bounds\n2. apply the rule\n   - keep the sign\n\n");
        // Even sections take a second formula, which makes three in every two sections: 39 after
        // sections 0 to 25, and the 40th in section 26. The later sections are plain text and
        // tables.
        if (formulas < kAnswerFormulas && section % 2 == 0) {
            text += QStringLiteral("And then $y_{%1} = \\sqrt{x_{%1}}$ follows.\n\n").arg(section);
            ++formulas;
        }
    }
    return text;
}

QString prefixAt(const QString& answer, int event)
{
    // Multiplies before dividing, so the steps stay even: of 20,100 characters event 0 shows 20
    // and event 999 all of them. A cut may fall inside a formula or a table row, as it does in a
    // real stream.
    return answer.left(answer.size() * (event + 1) / kStreamEvents);
}

void BM_TypesetInlineCold(benchmark::State& state)
{
    const QString latex = QString::fromUtf8(kInlineFormulas[state.range(0)]);
    const QString source = QLatin1Char('$') + latex + QLatin1Char('$');
    for (auto _ : state) {
        // Inside the loop, because the first rendering would fill the cache for the following
        // ones; the clearing is therefore part of the measured time.
        FormulaCache::shared().clear();
        if (!MathImageRenderer::renderMathImage(latex, source, false))
            state.SkipWithError("not rendered");
    }
    state.SetLabel(latex.toStdString());
}
BENCHMARK(BM_TypesetInlineCold)
    ->DenseRange(0, 2)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

void BM_TypesetInlineCacheHit(benchmark::State& state)
{
    const QString latex = QString::fromUtf8(kInlineFormulas[state.range(0)]);
    const QString source = QLatin1Char('$') + latex + QLatin1Char('$');
    FormulaCache::shared().clear();
    // Fills the cache before the timing starts, so the loop measures lookups only.
    MathImageRenderer::renderMathImage(latex, source, false);
    for (auto _ : state)
        benchmark::DoNotOptimize(MathImageRenderer::renderMathImage(latex, source, false));
    state.SetLabel(latex.toStdString());
}
BENCHMARK(BM_TypesetInlineCacheHit)
    ->DenseRange(0, 2)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

void BM_AnswerTextCold(benchmark::State& state)
{
    const QString answer = answerWithFormulas();
    for (auto _ : state) {
        // Cold at the start of each pass only: a formula that occurs twice in the answer can still
        // be found the second time.
        FormulaCache::shared().clear();
        benchmark::DoNotOptimize(ConversationAnswerText::makeAnswerText(answer));
    }
    state.counters["bytes"] = answer.toUtf8().size();
    // U+FFFC is the character Qt's text documents use for an embedded object such as an image, so
    // a formula left as source text would show as a lower count. Counted after the loop, outside
    // the timing.
    state.counters["images"] = ConversationAnswerText::makeAnswerText(answer).string().count(QChar(0xFFFC));
}
BENCHMARK(BM_AnswerTextCold)->Unit(benchmark::kMillisecond);

void BM_AnswerTextWarm(benchmark::State& state)
{
    const QString answer = answerWithFormulas();
    FormulaCache::shared().clear();
    // An untimed first rendering puts the answer's formulas into the cache.
    ConversationAnswerText::makeAnswerText(answer);
    for (auto _ : state)
        benchmark::DoNotOptimize(ConversationAnswerText::makeAnswerText(answer));
}
BENCHMARK(BM_AnswerTextWarm)->Unit(benchmark::kMillisecond);

// The counter is the mean cost of one event.
void BM_AnswerStreamIncremental(benchmark::State& state)
{
    const QString answer = answerWithFormulas();
    for (auto _ : state) {
        // A new stream for each pass, since the text starts again from its first characters. The
        // formula cache is not cleared, so what it still holds from earlier passes is not typeset
        // again.
        ConversationAnswerStream stream;
        for (int event = 0; event < kStreamEvents; ++event) {
            stream.update(prefixAt(answer, event));
            // Read at every event, as a view would, so that work left to the reading is timed too.
            benchmark::DoNotOptimize(stream.attributedText().length());
        }
    }
    // The inverted rate is time divided by events over all iterations: a pass of 50 ms gives 50 µs
    // per event.
    state.counters["per_event"] = benchmark::Counter(
        kStreamEvents, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AnswerStreamIncremental)->Unit(benchmark::kMillisecond);

// The same, keeping the text view's document up to date at every event.
void BM_AnswerStreamIncrementalDocument(benchmark::State& state)
{
    const QString answer = answerWithFormulas();
    for (auto _ : state) {
        ConversationAnswerStream stream;
        for (int event = 0; event < kStreamEvents; ++event) {
            stream.update(prefixAt(answer, event));
            // Asks for the document instead of the attributed text; the difference to the
            // benchmark above is the cost of the document.
            benchmark::DoNotOptimize(stream.document().characterCount());
        }
    }
    state.counters["per_event"] = benchmark::Counter(
        kStreamEvents, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AnswerStreamIncrementalDocument)->Unit(benchmark::kMillisecond);

void BM_AnswerStreamWholeEachEvent(benchmark::State& state)
{
    const QString answer = answerWithFormulas();
    for (auto _ : state) {
        for (int event = 0; event < kStreamEvents; ++event)
            benchmark::DoNotOptimize(ConversationAnswerText::makeAnswerText(prefixAt(answer, event)).length());
    }
    state.counters["per_event"] = benchmark::Counter(
        kStreamEvents, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
// Each event renders on average half the answer again, about 10 million characters in a pass, so
// one pass is enough.
BENCHMARK(BM_AnswerStreamWholeEachEvent)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv)
{
    // Must be set before the application is made; it lets the benchmark run without a display and
    // replaces a platform set in the environment.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
