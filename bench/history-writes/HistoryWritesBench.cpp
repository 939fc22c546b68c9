#include <map>
#include <mutex>
#include <random>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <benchmark/benchmark.h>

#include "conversation-store/ConversationStore.h"

// One answer of 900 words streams into a conversation with a screenshot: the history saves the
// conversation about once a second while it streams (here every 30 words), then once finished,
// and the file is closed. Every byte SQLite writes to any file on the way is counted, from the
// store's opening to its closing (the log's pages copied into the file included), and set
// against the screenshot's size. Goal: no more than twice the screenshot plus the text each
// save writes.

namespace {

constexpr int kWords = 900;
constexpr int kWordsPerSave = 30;

// Counts the bytes written through SQLite's default file system while it is installed.
class WriteCounter {
public:
    WriteCounter()
    {
        s_real = sqlite3_vfs_find(nullptr);
        s_vfs = *s_real;
        s_vfs.zName = "vantorel-write-counter";
        s_vfs.xOpen = &WriteCounter::open;
        s_written = 0;
        sqlite3_vfs_register(&s_vfs, 1);
    }
    ~WriteCounter()
    {
        sqlite3_vfs_register(s_real, 1);
        sqlite3_vfs_unregister(&s_vfs);
    }
    WriteCounter(const WriteCounter&) = delete;
    WriteCounter& operator=(const WriteCounter&) = delete;

    static qint64 written()
    {
        const std::lock_guard lock(s_mutex);
        return s_written;
    }

private:
    static int open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags)
    {
        const int result = s_real->xOpen(s_real, name, file, flags, outFlags);
        if (result != SQLITE_OK || !file->pMethods)
            return result;
        const std::lock_guard lock(s_mutex);
        auto [found, added] = s_methods.try_emplace(file->pMethods, *file->pMethods);
        if (added) {
            s_originalWrite[&found->second] = file->pMethods->xWrite;
            found->second.xWrite = &WriteCounter::write;
        }
        file->pMethods = &found->second;
        return result;
    }

    static int write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset)
    {
        decltype(sqlite3_io_methods::xWrite) original = nullptr;
        {
            const std::lock_guard lock(s_mutex);
            original = s_originalWrite.at(file->pMethods);
            s_written += amount;
        }
        return original(file, data, amount, offset);
    }

    static inline sqlite3_vfs* s_real = nullptr;
    static inline sqlite3_vfs s_vfs {};
    static inline std::mutex s_mutex;
    static inline qint64 s_written = 0;
    static inline std::map<const sqlite3_io_methods*, sqlite3_io_methods> s_methods;
    static inline std::map<const sqlite3_io_methods*, decltype(sqlite3_io_methods::xWrite)> s_originalWrite;
};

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
    for (auto _ : state) {
        QTemporaryDir folder;
        const WriteCounter counter;
        textSaved = 0;
        saves = 0;
        {
            ConversationStore store(folder.path());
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
            for (int w = 0; w < kWords; ++w) {
                conversation.messages.last().text += word(w);
                if ((w + 1) % kWordsPerSave == 0 || w + 1 == kWords) {
                    if (w + 1 == kWords)
                        conversation.messages.last().status = ConversationMessageStatus::complete;
                    conversation.updatedAt += 1;
                    store.save(conversation);
                    textSaved += conversation.messages.last().text.toUtf8().size();
                    ++saves;
                }
            }
            answerBytes = conversation.messages.last().text.toUtf8().size();
        }
        written = WriteCounter::written();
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
