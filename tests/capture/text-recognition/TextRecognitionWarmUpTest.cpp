// The warm-up a capture asks for when the user reaches for text, with an in-memory engine
// standing for Tesseract: one warm-up at a time, ahead of the recognitions asked for after it,
// dropped when its capture ends first, and the engine's spare memory kept while the capture is
// open, let go at once when it ends without reading and a while after it when it read.
#include "capture/text-recognition/TextRecognitionWarmUp.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include <QTest>

#include <gtest/gtest.h>

#include "capture/text-recognition/TextRecognition.h"
#include "platform/memory/InMemoryTextRecognitionEngine.h"

namespace {

constexpr int kWaitMs = 10000;

// Holds the worker in the engine until opened.
class Gate {
public:
    void wait()
    {
        std::unique_lock lock(m_mutex);
        m_entered = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
    }
    bool entered()
    {
        std::lock_guard lock(m_mutex);
        return m_entered;
    }
    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_entered = false;
    bool m_open = false;
};

QImage smallImage()
{
    QImage image(40, 20, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    return image;
}

class TextRecognitionWarmUpTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        gate.open();
        setSpareMemoryReleaseDelay(kDefaultSpareMemoryReleaseDelay);
    }

    // One recognition, waited for on the main thread's loop.
    TextRecognitionResult recognizeAndWait()
    {
        std::optional<TextRecognitionResult> outcome;
        recognizeText(
            smallImage(), [&](TextRecognitionResult result) { outcome = std::move(result); }, engine);
        EXPECT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, kWaitMs));
        return outcome.value_or(TextRecognitionResult(QString()));
    }

    // Runs the event loop until the recognition queue has run everything queued before now.
    void drainQueue()
    {
        std::atomic<bool> reached = false;
        runOnRecognitionQueue([&] { reached = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return reached.load(); }, kWaitMs));
    }

    std::shared_ptr<InMemoryTextRecognitionEngine> engine = std::make_shared<InMemoryTextRecognitionEngine>();
    Gate gate;
};

}  // namespace

TEST_F(TextRecognitionWarmUpTest, ReachingForTextPreparesTheEngineOnceForTheRecognitionsRequest)
{
    engine->supportedLanguages = {QStringLiteral("en-US"), QStringLiteral("ja-JP"), QStringLiteral("zh-Hans")};
    TextRecognitionWarmUp warmUp(engine);
    warmUp.textWanted();
    drainQueue();
    EXPECT_FALSE(warmUp.isPending());
    const auto calls = engine->prepareCalls();
    ASSERT_EQ(calls.size(), 1u);
    // What every recognition asks for: the preferred languages supported, detection on.
    EXPECT_EQ(calls[0].recognitionLanguages, QStringList({"zh-Hans", "en-US"}));
    EXPECT_TRUE(calls[0].automaticallyDetectsLanguage);
    EXPECT_TRUE(engine->recognizeCalls().empty());
}

TEST_F(TextRecognitionWarmUpTest, RepeatedReachesForTextDoNotPileWarmUpsUp)
{
    engine->onPrepare = [this](const TextRecognitionRequest&) { gate.wait(); };
    TextRecognitionWarmUp warmUp(engine);
    warmUp.textWanted();
    ASSERT_TRUE(QTest::qWaitFor([this] { return gate.entered(); }, kWaitMs));
    // Reaches for text of captures opened and closed while the warm-up runs ask for none more.
    for (int i = 0; i < 5; ++i) {
        warmUp.captureEnded();
        warmUp.textWanted();
    }
    gate.open();
    drainQueue();
    EXPECT_EQ(engine->prepareCalls().size(), 1u);
    EXPECT_FALSE(warmUp.isPending());

    // Once it has run, the next capture asks again (the engine starts nothing that is ready).
    warmUp.captureEnded();
    warmUp.textWanted();
    drainQueue();
    EXPECT_EQ(engine->prepareCalls().size(), 2u);
}

TEST_F(TextRecognitionWarmUpTest, AWarmUpStillQueuedWhenItsCaptureEndsIsDropped)
{
    // A pin's recognition holds the queue.
    engine->onRecognize = [this](const QImage&, const TextRecognitionRequest&) { gate.wait(); };
    std::optional<TextRecognitionResult> outcome;
    recognizeText(
        smallImage(), [&](TextRecognitionResult result) { outcome = std::move(result); }, engine);
    ASSERT_TRUE(QTest::qWaitFor([this] { return gate.entered(); }, kWaitMs));

    TextRecognitionWarmUp warmUp(engine);
    warmUp.textWanted();
    warmUp.captureEnded();
    gate.open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, kWaitMs));
    drainQueue();
    EXPECT_TRUE(engine->prepareCalls().empty()) << "a capture that had ended was warmed for";
    EXPECT_FALSE(warmUp.isPending());
}

TEST_F(TextRecognitionWarmUpTest, ARecognitionAskedForDuringTheWarmUpWaitsForItsEngine)
{
    std::atomic<bool> prepared = false;
    std::atomic<bool> recognizedAfterPreparing = false;
    engine->onPrepare = [&](const TextRecognitionRequest&) {
        gate.wait();
        prepared = true;
    };
    engine->onRecognize = [&](const QImage&, const TextRecognitionRequest&) {
        recognizedAfterPreparing = prepared.load();
    };
    TextRecognitionWarmUp warmUp(engine);
    warmUp.textWanted();
    ASSERT_TRUE(QTest::qWaitFor([this] { return gate.entered(); }, kWaitMs));

    std::optional<TextRecognitionResult> outcome;
    recognizeText(
        smallImage(), [&](TextRecognitionResult result) { outcome = std::move(result); }, engine);
    QTest::qWait(100);
    EXPECT_TRUE(engine->recognizeCalls().empty()) << "the recognition ran beside the warm-up";
    gate.open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, kWaitMs));
    EXPECT_TRUE(recognizedAfterPreparing);
    EXPECT_EQ(engine->prepareCalls().size(), 1u);
}

// The program's helper process is the engine's spare memory: a capture that wanted text but
// read none leaves nothing behind, while one that read keeps it for a while, for the next one.
TEST_F(TextRecognitionWarmUpTest, ACaptureThatReadKeepsTheEngineAWhileOneThatDidNotLetsItGoAtOnce)
{
    setSpareMemoryReleaseDelay(std::chrono::milliseconds(2000));
    // An earlier recognition's wait would run out while the capture is open.
    ASSERT_TRUE(std::holds_alternative<QString>(recognizeAndWait()));
    TextRecognitionWarmUp warmUp(engine);
    warmUp.textWanted();
    drainQueue();
    QTest::qWait(2500);
    EXPECT_EQ(engine->spareMemoryReleaseCount(), 0) << "the spare memory went while the capture was open";

    // This capture read its text: the engine stays until the delay has passed.
    ASSERT_TRUE(std::holds_alternative<QString>(recognizeAndWait()));
    warmUp.captureEnded();
    drainQueue();
    EXPECT_EQ(engine->spareMemoryReleaseCount(), 0) << "a capture that read let its engine go at once";
    EXPECT_TRUE(QTest::qWaitFor([&] { return engine->spareMemoryReleaseCount() == 1; }, kWaitMs));

    // The next one only pointed at Extract Text and was closed: the engine goes at once.
    warmUp.textWanted();
    drainQueue();
    warmUp.captureEnded();
    drainQueue();
    EXPECT_EQ(engine->spareMemoryReleaseCount(), 2) << "a capture that read nothing left its engine behind";

    // A capture that never reached for text starts and ends nothing.
    warmUp.captureEnded();
    drainQueue();
    EXPECT_EQ(engine->prepareCalls().size(), 2u);
    EXPECT_EQ(engine->spareMemoryReleaseCount(), 2);
}
