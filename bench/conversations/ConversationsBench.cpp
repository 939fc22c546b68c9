#include <chrono>
#include <ctime>
#include <memory>
#include <random>

#include <QApplication>
#include <QImage>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "conversation-store/ConversationStore.h"
#include "conversations/coordinator/ConversationCoordinator.h"
#include "conversations/coordinator/ConversationDesk.h"
#include "conversations/panel/AIConversationPanel.h"
#include "platform/UserDefaults.h"

namespace {

constexpr int kStreamEvents = 1'000;
constexpr qsizetype kAnswerCharacters = 20'000;
constexpr int kSavesPerRun = 20;

// About 20 KB of answer: headings, prose with formulas, tables, code and lists.
QString longAnswer()
{
    QString text;
    for (int section = 0; text.size() < kAnswerCharacters; ++section) {
        text += QStringLiteral("## Step %1\n\n").arg(section);
        text += QStringLiteral("We substitute $x_%1 = \\frac{a}{b}$ into the **second** equation and keep `x_%1` "
                               "fixed, so the *remaining* terms cancel out neatly. ")
                    .arg(section);
        text += QStringLiteral("The result holds for every n:\n\n$$\\sum_{i=0}^{n} i = \\frac{n(n+1)}{2}$$\n\n");
        text += QStringLiteral("| n | value | note |\n|:-:|--:|---|\n");
        for (int row = 0; row < 4; ++row)
            text += QStringLiteral("| %1 | %2.5 | ~~old~~ *new* |\n").arg(row).arg(row * section);
        text += QStringLiteral("\n```python\ndef step_%1(x):\n    return x * %1\n```\n\n").arg(section);
        text += QStringLiteral("1. check the bounds\n2. apply the rule\n   - keep the sign\n\n");
    }
    return text;
}

double threadSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// 1,000 progress events, each carrying the whole answer so far, rendered into a shown panel.
// Every event is rendered (as when events come more than 40 ms apart, the client's pace), so
// the coalescing does not hide any cost. Counters: the mean main-thread time of an event and
// the time of the last one, in milliseconds.
void BM_PanelStreamsALongAnswer(benchmark::State& state)
{
    const QString answer = longAnswer();
    double lastEventMs = 0;
    double totalMs = 0;
    qint64 events = 0;
    for (auto _ : state) {
        AIConversationPanel panel;
        AIConversation conversation = AIConversation::make(QUuid::createUuid(), QStringLiteral("Capture"), 100);
        ConversationMessage question;
        question.role = ConversationMessageRole::user;
        question.text = QStringLiteral("Explain the derivation.");
        ConversationMessage earlier;
        earlier.role = ConversationMessageRole::assistant;
        earlier.text = QStringLiteral("An earlier answer with a table:\n\n| a | b |\n|---|---|\n| 1 | 2 |\n");
        ConversationMessage streaming;
        streaming.role = ConversationMessageRole::assistant;
        streaming.status = ConversationMessageStatus::generating;
        conversation.messages = {earlier, question, streaming};
        panel.apply({conversation, true, QStringLiteral("Generating")});
        panel.show(CaptureCore::Rect(100, 100, 300, 200));
        for (int event = 0; event < kStreamEvents; ++event) {
            const auto started = std::chrono::steady_clock::now();
            conversation.messages.last().text = answer.left(answer.size() * (event + 1) / kStreamEvents);
            panel.apply({conversation, true, QStringLiteral("Generating")});
            panel.flushRender();
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
            totalMs += ms;
            lastEventMs = ms;
            ++events;
        }
        QApplication::processEvents();
    }
    state.counters["event_ms"] = totalMs / double(events);
    state.counters["last_event_ms"] = lastEventMs;
}
BENCHMARK(BM_PanelStreamsALongAnswer)->Unit(benchmark::kMillisecond)->Iterations(3);

// A conversation with a 4K screenshot saved while it streams: each save copies the
// conversation and queues it; the store thread writes it. The counter is the main thread's
// CPU time per save, including the completions it resumes, in milliseconds.
void BM_SavingWithA4KScreenshot(benchmark::State& state)
{
    QTemporaryDir folder;
    UserDefaults defaults {QString()};
    std::shared_ptr<ConversationStore> store = std::make_shared<ConversationStore>(folder.path());
    AIConversationPanel panel;
    ConversationServices services;
    services.settings = []() -> QCoro::Task<std::pair<AIConfiguration, QString>> {
        AIConfiguration configuration = AIConfiguration::defaultProfile(AIProvider::custom);
        configuration.includeImage = true;
        co_return std::pair<AIConfiguration, QString>(configuration, QString());
    };
    // An answer that never ends: the conversation stays generating.
    services.generate = [](AIConfiguration, QString, QString, std::optional<QByteArray>, QList<AIChatMessage>,
                            ConversationServices::ProgressHandler, CancellationToken token) -> QCoro::Task<AIResponse> {
        auto waiting = sleepFor(3600, token);
        co_await waiting;
        co_return AIResponse();
    };
    services.recognize = [](QImage) -> QCoro::Task<QString> { co_return QStringLiteral("text"); };
    services.save = ConversationServices::defaultSave();
    ConversationDesk desk(store, &panel, std::nullopt, defaults, false, services);
    ConversationCoordinator& coordinator = desk.coordinator();

    QImage screenshot(3840, 2160, QImage::Format_RGB32);
    std::mt19937 random(7);
    for (int y = 0; y < screenshot.height(); ++y) {
        auto* line = reinterpret_cast<quint32*>(screenshot.scanLine(y));
        for (int x = 0; x < screenshot.width(); ++x)
            line[x] = (x / 8 + y / 8) % 2 ? 0xffffffff : 0xff000000 | (random() & 0xffffff);
    }
    coordinator.explain(screenshot, std::nullopt, false, std::nullopt);
    while (!desk.storeQueue().isIdle())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);

    double mainThreadSeconds = 0;
    qint64 saves = 0;
    for (auto _ : state) {
        const double started = threadSeconds();
        for (int i = 0; i < kSavesPerRun; ++i)
            coordinator.run()->scheduleSave();
        // Blocks in the event loop (no CPU) until the store thread reports.
        while (!desk.storeQueue().isIdle())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        mainThreadSeconds += threadSeconds() - started;
        saves += kSavesPerRun;
    }
    coordinator.run()->stopGenerating();
    state.counters["save_ms"] = mainThreadSeconds * 1000 / double(saves);
    state.counters["png_bytes"] = double(coordinator.conversation()->imagePNG->size());
}
BENCHMARK(BM_SavingWithA4KScreenshot)->Unit(benchmark::kMillisecond)->Iterations(3);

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
