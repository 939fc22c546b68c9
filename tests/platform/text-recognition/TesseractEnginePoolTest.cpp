// The pool over the installed trained data: engines are started on demand, one per thread that
// needs one at the same time, reused once given back, kept within a memory budget (a thread
// with no room waits for a busy engine of its string) and ended when idle; and the estimate of
// an engine's memory the budget counts with.
#include "platform/tesseract/TesseractEnginePool.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include "platform/tesseract/TesseractTextRecognitionEngine.h"

namespace {

// The language strings the pool tests start engines of.
const QString kEnglish = QStringLiteral("eng");
const QString kFrench = QStringLiteral("fra");
const QString kGerman = QStringLiteral("deu");

// Tesseract's own start, counted.
struct CountingStarter {
    std::shared_ptr<std::atomic<int>> starts = std::make_shared<std::atomic<int>>(0);

    TesseractEnginePool::Starter starter() const
    {
        return [starts = starts](const QString& dataPath, const QString& languages) {
            ++*starts;
            return TesseractEnginePool::startEngine(dataPath, languages);
        };
    }
};

// Polls `done` until it holds or a deadline passes; whether it held.
template <typename Condition>
bool eventually(Condition done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A trained-data file whose table lists parts of the given sizes (-1: the part is absent).
QByteArray trainedData(const std::vector<qint64>& partSizes)
{
    QByteArray table(4 + 8 * int(partSizes.size()), '\0');
    qToLittleEndian<quint32>(quint32(partSizes.size()), table.data());
    qint64 offset = table.size();
    QByteArray parts;
    for (std::size_t i = 0; i < partSizes.size(); ++i) {
        qToLittleEndian<qint64>(partSizes[i] < 0 ? -1 : offset, table.data() + 4 + 8 * i);
        if (partSizes[i] > 0) {
            parts.append(QByteArray(partSizes[i], 'x'));
            offset += partSizes[i];
        }
    }
    return table + parts;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

}  // namespace

TEST(TesseractEnginePoolTest, StartsAnEngineOnlyWhenEveryStartedOneIsLeased)
{
    CountingStarter counting;
    TesseractEnginePool pool(TesseractTextRecognitionEngine::defaultTessdataPath(), counting.starter());
    {
        TesseractEnginePool::Lease first = pool.lease(kEnglish);
        TesseractEnginePool::Lease second = pool.lease(kEnglish);
        ASSERT_TRUE(first);
        ASSERT_TRUE(second);
        EXPECT_NE(&*first, &*second) << "one engine leased twice at once";
        EXPECT_EQ(pool.startedEngines(kEnglish), 2);
    }
    {
        // Both were given back: leasing again reuses them, whichever order.
        TesseractEnginePool::Lease again = pool.lease(kEnglish);
        TesseractEnginePool::Lease moved = std::move(again);
        EXPECT_FALSE(again);
        ASSERT_TRUE(moved);
        TesseractEnginePool::Lease other = pool.lease(kEnglish);
        EXPECT_TRUE(other);
        EXPECT_EQ(pool.startedEngines(kEnglish), 2);
    }
    EXPECT_EQ(*counting.starts, 2);
    EXPECT_EQ(pool.startedBytes(), 2 * pool.engineBytes(kEnglish));
}

// leaseIdle() takes an engine given back and never starts one: not for a string without
// engines, nor when every engine of the string is leased.
TEST(TesseractEnginePoolTest, LeasesOnlyIdleEnginesWhenAskedForOneAtHand)
{
    CountingStarter counting;
    TesseractEnginePool pool(TesseractTextRecognitionEngine::defaultTessdataPath(), counting.starter());
    EXPECT_FALSE(pool.leaseIdle(kEnglish)) << "no engine of the string";
    TesseractEnginePool::Lease first = pool.lease(kEnglish);
    ASSERT_TRUE(first);
    EXPECT_FALSE(pool.leaseIdle(kEnglish)) << "its only engine is leased";
    tesseract::TessBaseAPI* const api = &*first;
    first = {};
    TesseractEnginePool::Lease idle = pool.leaseIdle(kEnglish);
    ASSERT_TRUE(idle);
    EXPECT_EQ(&*idle, api);
    EXPECT_FALSE(pool.leaseIdle(kEnglish)) << "the engine leased twice at once";
    EXPECT_EQ(*counting.starts, 1);
    EXPECT_EQ(pool.startedEngines(), 1);
}

TEST(TesseractEnginePoolTest, GivesAnEmptyLeaseForDataTesseractCannotLoad)
{
    TesseractEnginePool pool(TesseractTextRecognitionEngine::defaultTessdataPath());
    EXPECT_FALSE(pool.lease(QStringLiteral("no_such_language")));
    EXPECT_EQ(pool.startedEngines(QStringLiteral("no_such_language")), 0);
    EXPECT_EQ(pool.startedBytes(), 0) << "a failed start still counts against the budget";
    EXPECT_TRUE(pool.lease(QStringLiteral("eng"))) << "a failed start leaves the pool usable";
}

TEST(TesseractEnginePoolTest, ReleasesEveryIdleEngineAndKeepsLeasedOnes)
{
    TesseractEnginePool pool(TesseractTextRecognitionEngine::defaultTessdataPath());
    {
        TesseractEnginePool::Lease a = pool.lease(kEnglish);
        TesseractEnginePool::Lease b = pool.lease(kEnglish);
        TesseractEnginePool::Lease c = pool.lease(kFrench);
    }
    ASSERT_EQ(pool.startedEngines(), 3);
    pool.releaseIdle();
    EXPECT_EQ(pool.startedEngines(), 0);
    EXPECT_EQ(pool.startedBytes(), 0);

    TesseractEnginePool::Lease kept = pool.lease(kEnglish);
    {
        TesseractEnginePool::Lease idle = pool.lease(kEnglish);
    }
    ASSERT_TRUE(kept);
    pool.releaseIdle();
    EXPECT_EQ(pool.startedEngines(kEnglish), 1) << "an engine in use was ended, or an idle one kept";
    tesseract::TessBaseAPI* const inUse = &*kept;
    kept = {};
    EXPECT_EQ(&*pool.lease(kEnglish), inUse) << "the engine in use was not kept";
}

TEST(TesseractEnginePoolTest, EndsTheLongestIdleEnginesToStayWithinItsBudget)
{
    CountingStarter counting;
    TesseractEnginePool pool(TesseractTextRecognitionEngine::defaultTessdataPath(), counting.starter());
    // Room for the French engine and either of the others, not for all three.
    const std::int64_t budget = pool.engineBytes(kFrench)
        + std::max(pool.engineBytes(kEnglish), pool.engineBytes(kGerman));
    pool.setMemoryBudget(budget);
    {
        TesseractEnginePool::Lease a = pool.lease(kEnglish);
    }
    {
        TesseractEnginePool::Lease b = pool.lease(kFrench);
    }
    EXPECT_EQ(pool.startedEngines(), 2);
    // English was given back first: it ends for German.
    {
        TesseractEnginePool::Lease c = pool.lease(kGerman);
        ASSERT_TRUE(c);
    }
    EXPECT_EQ(pool.startedEngines(kEnglish), 0);
    EXPECT_EQ(pool.startedEngines(kFrench), 1);
    EXPECT_EQ(pool.startedEngines(kGerman), 1);
    EXPECT_LE(pool.startedBytes(), budget);

    // Engines in use are never ended: with none idle, the next one starts over the budget.
    pool.setMemoryBudget(0);
    TesseractEnginePool::Lease french1 = pool.lease(kFrench);
    TesseractEnginePool::Lease german1 = pool.lease(kGerman);
    TesseractEnginePool::Lease english1 = pool.lease(kEnglish);
    ASSERT_TRUE(french1);
    ASSERT_TRUE(german1);
    ASSERT_TRUE(english1);
    EXPECT_EQ(pool.startedEngines(), 3);
    EXPECT_EQ(*counting.starts, 4) << "an idle engine of the string was not reused";
}

TEST(TesseractEnginePoolTest, EstimatesAnEnginesMemoryFromTheModelPartsOfItsTrainedData)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::int64_t working = TesseractEnginePool::kEngineWorkingBytes;
    const std::int64_t perByte = TesseractEnginePool::kLoadedBytesPerModelByte;
    // 24 parts: the legacy ones (0 to 16), the LSTM network (17), its dictionaries (18 to 20),
    // character set (21) and recoder (22), and the version (23).
    std::vector<qint64> lstm(24, -1);
    lstm[0] = 50;
    lstm[1] = 4000;
    lstm[17] = 1000;
    lstm[18] = 700;
    lstm[19] = 9000;
    lstm[21] = 300;
    lstm[22] = 20;
    lstm[23] = 5;
    writeFile(folder.filePath("lstm.traineddata"), trainedData(lstm));
    // A part followed by absent ones ends where the next present one starts.
    std::vector<qint64> gaps(24, -1);
    gaps[17] = 100;
    gaps[23] = 5;
    writeFile(folder.filePath("gaps.traineddata"), trainedData(gaps));
    // The model's part is the file's last.
    std::vector<qint64> last(18, -1);
    last[17] = 64;
    writeFile(folder.filePath("last.traineddata"), trainedData(last));
    // Only legacy parts: nothing of a model to count.
    writeFile(folder.filePath("legacy.traineddata"), trainedData({10, 20, 30}));
    writeFile(folder.filePath("garbage.traineddata"), QByteArray(3000, '\xff'));
    const qint64 truncatedSize = 4 + 8 * 5;
    QByteArray truncated = trainedData(lstm).left(int(truncatedSize));
    writeFile(folder.filePath("truncated.traineddata"), truncated);

    struct Case {
        const char* languages;
        std::int64_t expected;
    };
    const Case cases[] = {
        {"lstm", working + perByte * (1000 + 300 + 20)},
        {"gaps", working + perByte * 100},
        {"last", working + perByte * 64},
        // A table that cannot be read (or names no model part): the whole file counts.
        {"legacy", working + perByte * (4 + 8 * 3 + 60)},
        {"garbage", working + perByte * 3000},
        {"truncated", working + perByte * truncatedSize},
        {"missing", working},
        // Each language of a string is an engine of its own inside Tesseract's.
        {"lstm+gaps", 2 * working + perByte * (1320 + 100)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            TesseractEnginePool::estimatedEngineBytes(folder.path(), QString::fromLatin1(c.languages)), c.expected)
            << c.languages;
    }

    // Most of the installed English data is its dictionaries, which engines share: they are
    // not counted.
    const QString installed = TesseractTextRecognitionEngine::defaultTessdataPath();
    const qint64 englishFile = QFile(QDir(installed).filePath("eng.traineddata")).size();
    ASSERT_GT(englishFile, 0);
    const std::int64_t english = TesseractEnginePool::estimatedEngineBytes(installed, "eng");
    EXPECT_GT(english, working);
    EXPECT_LT(english, working + perByte * englishFile);
}

// Three readers of a page, a budget with room for one engine of each string: a reader that
// finds the engine of its string busy waits for it instead of ending the idle engines the
// other readers come back for (they restarted four engines on every reading of a mixed page).
TEST(TesseractEnginePoolTest, WaitsForABusyEngineOfItsStringWhenAnotherWouldNotFit)
{
    CountingStarter counting;
    TesseractEnginePool pool(TesseractTextRecognitionEngine::defaultTessdataPath(), counting.starter());
    pool.setMemoryBudget(pool.engineBytes(kEnglish) + pool.engineBytes(kFrench));
    pool.beginReading();
    {
        // Used by this reading: not ended for a second engine of English.
        TesseractEnginePool::Lease idle = pool.lease(kFrench);
    }
    TesseractEnginePool::Lease busy = pool.lease(kEnglish);
    ASSERT_TRUE(busy);
    tesseract::TessBaseAPI* const busyEngine = &*busy;
    auto reader = std::async(std::launch::async, [&] {
        TesseractEnginePool::Lease lease = pool.lease(kEnglish);
        return lease ? &*lease : nullptr;
    });
    ASSERT_TRUE(eventually([&] { return pool.waitingLeases() == 1; }))
        << "the reader did not wait: it started " << *counting.starts - 2 << " engines";
    EXPECT_EQ(pool.startedEngines(kFrench), 1) << "the idle engine of another string ended";
    busy = {};
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(reader.get(), busyEngine) << "the reader did not take the engine given back";
    EXPECT_EQ(*counting.starts, 2);
    EXPECT_EQ(pool.waitingLeases(), 0);

    // With room, or holding a lease of its own (it would wait on itself), a thread starts one.
    {
        TesseractEnginePool::Lease first = pool.lease(kEnglish);
        TesseractEnginePool::Lease second = pool.lease(kEnglish);
        EXPECT_TRUE(second);
        EXPECT_EQ(*counting.starts, 3);
    }
    pool.setMemoryBudget(std::numeric_limits<std::int64_t>::max());
    TesseractEnginePool::Lease a = pool.lease(kEnglish);
    TesseractEnginePool::Lease b = pool.lease(kEnglish);
    auto third = std::async(std::launch::async, [&] { return bool(pool.lease(kEnglish)); });
    ASSERT_EQ(third.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "waited with room";
    EXPECT_TRUE(third.get());
    EXPECT_EQ(*counting.starts, 4);
}

// With a start limit of one engine per string (a short page's reading), a reader that finds the
// string's engine busy waits for it, however much room the budget has, while a string without
// an engine still starts one; engines started before the limit are all leased, and a thread
// holding a lease of its own never waits.
TEST(TesseractEnginePoolTest, WaitsForABusyEngineOfItsStringAtTheStartLimit)
{
    CountingStarter counting;
    TesseractEnginePool pool(TesseractTextRecognitionEngine::defaultTessdataPath(), counting.starter());
    pool.setStartLimit(1);
    TesseractEnginePool::Lease busy = pool.lease(kEnglish);
    ASSERT_TRUE(busy);
    tesseract::TessBaseAPI* const busyEngine = &*busy;
    auto reader = std::async(std::launch::async, [&] {
        TesseractEnginePool::Lease lease = pool.lease(kEnglish);
        return lease ? &*lease : nullptr;
    });
    ASSERT_TRUE(eventually([&] { return pool.waitingLeases() == 1; }))
        << "the reader did not wait: it started " << *counting.starts - 1 << " engines";
    auto other = std::async(std::launch::async, [&] { return bool(pool.lease(kFrench)); });
    ASSERT_EQ(other.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "another string waited";
    EXPECT_TRUE(other.get());
    busy = {};
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(reader.get(), busyEngine) << "the reader did not take the engine given back";
    EXPECT_EQ(pool.startedEngines(kEnglish), 1);

    pool.setStartLimit(2);
    {
        TesseractEnginePool::Lease first = pool.lease(kEnglish);
        TesseractEnginePool::Lease second = pool.lease(kEnglish);
        EXPECT_EQ(pool.startedEngines(kEnglish), 2);
    }
    pool.setStartLimit(1);
    {
        TesseractEnginePool::Lease first = pool.lease(kEnglish);
        auto second = std::async(std::launch::async, [&] { return bool(pool.lease(kEnglish)); });
        ASSERT_EQ(second.wait_for(std::chrono::seconds(30)), std::future_status::ready)
            << "waited although an engine of the string was idle";
        EXPECT_TRUE(second.get());
        // Both busy now that `first` is held here: this thread starts a third rather than wait
        // on itself.
        TesseractEnginePool::Lease held = pool.lease(kEnglish);
        TesseractEnginePool::Lease third = pool.lease(kEnglish);
        EXPECT_TRUE(third);
    }
    EXPECT_EQ(*counting.starts, 4);
}

// An engine another thread is still starting counts as busy: the reader waits for it, and when
// its start fails, starts its own rather than wait for nothing.
TEST(TesseractEnginePoolTest, WaitsForAnEngineBeingStartedAndStartsItsOwnWhenThatFails)
{
    for (const bool startFails : {false, true}) {
        SCOPED_TRACE(startFails ? "the start fails" : "the start succeeds");
        std::promise<void> gate;
        std::shared_future<void> opened = gate.get_future().share();
        auto starts = std::make_shared<std::atomic<int>>(0);
        TesseractEnginePool pool(TesseractTextRecognitionEngine::defaultTessdataPath(),
            [=](const QString& dataPath, const QString& languages) {
                if (++*starts == 1) {
                    opened.wait();
                    if (startFails)
                        return TesseractEnginePool::EnginePointer();
                }
                return TesseractEnginePool::startEngine(dataPath, languages);
            });
        pool.setMemoryBudget(pool.engineBytes(kEnglish));
        auto starter = std::async(std::launch::async, [&] {
            TesseractEnginePool::Lease lease = pool.lease(kEnglish);
            return lease ? &*lease : nullptr;
        });
        // Expectations only until the gate opens: a return would leave the starter blocked.
        EXPECT_TRUE(eventually([&] { return *starts == 1; }));
        auto waiter = std::async(std::launch::async, [&] {
            TesseractEnginePool::Lease lease = pool.lease(kEnglish);
            return lease ? &*lease : nullptr;
        });
        EXPECT_TRUE(eventually([&] { return pool.waitingLeases() == 1; })) << "started a second engine meanwhile";
        gate.set_value();
        tesseract::TessBaseAPI* const first = starter.get();
        if (waiter.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "the waiting reader never woke";
            pool.setMemoryBudget(std::numeric_limits<std::int64_t>::max());
        }
        tesseract::TessBaseAPI* const second = waiter.get();
        EXPECT_EQ(first == nullptr, startFails);
        EXPECT_NE(second, nullptr);
        if (!startFails) {
            EXPECT_EQ(second, first) << "the waiter did not take the started engine";
        }
        EXPECT_EQ(*starts, startFails ? 2 : 1);
    }
}

// An engine idle since before the reading began (the last page's) makes room for a second
// engine of a string in use, so that a Chinese page read after a mixed one is still read side
// by side; one the reading used does not (above).
TEST(TesseractEnginePoolTest, EndsEnginesIdleSinceBeforeTheReadingForASecondEngineOfAString)
{
    CountingStarter counting;
    TesseractEnginePool pool(TesseractTextRecognitionEngine::defaultTessdataPath(), counting.starter());
    {
        TesseractEnginePool::Lease a = pool.lease(kFrench);
        TesseractEnginePool::Lease b = pool.lease(kGerman);
    }
    // Room for a second English engine once the French one ends.
    pool.setMemoryBudget(2 * pool.engineBytes(kEnglish) + pool.engineBytes(kGerman));
    pool.beginReading();
    {
        // Used by this reading: kept.
        TesseractEnginePool::Lease used = pool.lease(kGerman);
    }
    TesseractEnginePool::Lease busy = pool.lease(kEnglish);
    auto second = std::async(std::launch::async, [&] { return bool(pool.lease(kEnglish)); });
    if (second.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "waited although a stale engine could make room";
        busy = {};
    }
    EXPECT_TRUE(second.get());
    EXPECT_EQ(pool.startedEngines(kEnglish), 2);
    EXPECT_EQ(pool.startedEngines(kFrench), 0) << "the stale engine was kept";
    EXPECT_EQ(pool.startedEngines(kGerman), 1) << "the engine this reading used was ended";
    EXPECT_EQ(*counting.starts, 4);
}
