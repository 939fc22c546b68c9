#include <random>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "SqliteTestDisk.h"
#include "conversation-store/ConversationStore.h"

// One answer of 900 words streams into a conversation with a screenshot: the history saves the
// conversation about once a second while it streams (here every 30 words; as the program does,
// without changing its update time), then once finished, and the file is closed. Every byte
// SQLite writes to the history's files on the way is counted (the tests' SQLite disk, without a
// quota), from the opening of an existing history file to its closing (the log's pages copied
// into the file included), and set against the screenshot's size. Goal: no more than twice the
// screenshot plus the text each save writes.

namespace {

constexpr int kWords = 900;
constexpr int kWordsPerSave = 30;

// Random bytes: a screenshot's PNG does not compress further either.
QByteArray screenshot(qint64 bytes)
{
    QByteArray image(bytes, '\0');
    std::mt19937 random(7);
    for (char& byte : image)
        byte = char(random());
    return image;
}

QString word(int index)
{
    static const char* const words[] = {"the", "region", "fell", "because", "of", "seasonal", "demand", "and", "a",
        "weaker", "quarter", "compared", "with", "last", "year", "figure", "shows", "**north**", "`x_1`", "table"};
    return QString::fromLatin1(words[index % 20]) + (index % 17 == 16 ? QStringLiteral(".\n\n") : QStringLiteral(" "));
}

void BM_StreamedAnswerWrites(benchmark::State& state)
{
    const QByteArray image = screenshot(state.range(0));
    qint64 written = 0;
    qint64 textSaved = 0;
    qint64 answerBytes = 0;
    int saves = 0;
    qint64 opening = 0, firstSave = 0, streamedSaves = 0, finalSaveAndClose = 0;
    int streamed = 0;
    for (auto _ : state) {
        QTemporaryDir folder;
        // The history file exists already: making a new one is no part of an answer's cost.
        { ConversationStore created(folder.path()); }
        const SqliteTestDisk disk({folder.path(), std::nullopt, false});
        textSaved = 0;
        saves = 0;
        streamed = 0;
        {
            ConversationStore store(folder.path());
            opening = SqliteTestDisk::written();
            AIConversation conversation = AIConversation::make(QUuid::createUuid(), QStringLiteral("Explain"), 1e9);
            conversation.imagePNG = image;
            conversation.imagePointSize = QSizeF(1920, 1080);
            conversation.sourceText = QStringLiteral("Quarterly revenue by region");
            ConversationMessage question;
            question.role = ConversationMessageRole::user;
            question.text = QStringLiteral("What does this chart say?");
            ConversationMessage answer;
            answer.role = ConversationMessageRole::assistant;
            answer.status = ConversationMessageStatus::generating;
            conversation.messages = {question, answer};
            store.save(conversation);
            firstSave = SqliteTestDisk::written() - opening;
            for (int w = 0; w < kWords; ++w) {
                conversation.messages.last().text += word(w);
                const bool last = w + 1 == kWords;
                if ((w + 1) % kWordsPerSave == 0 || last) {
                    if (last) {
                        streamedSaves = SqliteTestDisk::written() - opening - firstSave;
                        conversation.messages.last().status = ConversationMessageStatus::complete;
                        conversation.updatedAt += 30;
                    } else {
                        ++streamed;
                    }
                    store.save(conversation);
                    textSaved += conversation.messages.last().text.toUtf8().size();
                    ++saves;
                }
            }
            answerBytes = conversation.messages.last().text.toUtf8().size();
        }
        written = SqliteTestDisk::written();
        finalSaveAndClose = written - opening - firstSave - streamedSaves;
    }
    const double goal = 2.0 * double(image.size()) + double(textSaved);
    state.counters["screenshot_MB"] = double(image.size()) / 1e6;
    state.counters["answer_KB"] = double(answerBytes) / 1e3;
    state.counters["text_saved_KB"] = double(textSaved) / 1e3;
    state.counters["written_MB"] = double(written) / 1e6;
    state.counters["written_per_screenshot"] = double(written) / double(image.size());
    state.counters["goal_met"] = double(written) <= goal ? 1 : 0;
    // What each save of the text writes beyond the screenshot's two copies (the log's and the
    // file's): the row's pages, its index entry and the log's frame headers.
    state.counters["beyond_2x_per_save_KB"] = (double(written) - 2.0 * double(image.size())) / saves / 1e3;
    // Where the bytes go: opening the file, the first save (the screenshot into the log),
    // each save while the answer streams, and the last save with the closing (the log copied
    // into the file).
    state.counters["opening_KB"] = double(opening) / 1e3;
    state.counters["first_save_MB"] = double(firstSave) / 1e6;
    state.counters["streamed_save_KB"] = double(streamedSaves) / streamed / 1e3;
    state.counters["final_and_close_MB"] = double(finalSaveAndClose) / 1e6;
}
// The screenshots of the report: 6.5 MB and 23.5 MB, and a small one.
BENCHMARK(BM_StreamedAnswerWrites)
    ->Arg(1'000'000)
    ->Arg(6'500'000)
    ->Arg(23'500'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
