#include "capture/text-recognition/TextRecognition.h"

#include <atomic>
#include <coroutine>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include "capture-core/TextRows.h"
#include "platform/CancellationToken.h"
#include "platform/CaptureImageBridge.h"
#include "platform/TextRecognitionEngine.h"
#include "shell/LocalizedText.h"

namespace {

// One recognition at a time, on a thread of its own: the engine reads the lines of one image
// on several threads already, and a second image read meanwhile would only slow the first.
constexpr int kRecognitionThreads = 1;
constexpr int kIdleThreadExpiryMs = 2000;

QThreadPool& recognitionQueue();

struct RecognitionQueue {
    RecognitionQueue()
    {
        pool.setObjectName(QStringLiteral("TextRecognitionQueue"));
        pool.setMaxThreadCount(kRecognitionThreads);
        // Its thread ends soon after the last recognition, as the other workers' do.
        pool.setExpiryTimeout(kIdleThreadExpiryMs);
        // A recognition still running when the application object goes must end before the
        // process's static objects are destroyed: Tesseract keeps caches in statics of its own
        // that the worker would otherwise still use while they are freed. Its engine is shut
        // down first, so that the program's end never waits for a reading.
        qAddPostRoutine(shutDownTextRecognition);
    }
    QThreadPool pool;
    // The engines handed to the queue, for shutDownTextRecognition().
    std::mutex enginesMutex;
    std::vector<std::weak_ptr<TextRecognitionEngine>> engines;
};

RecognitionQueue& recognitionQueueState()
{
    static RecognitionQueue queue;
    return queue;
}

QThreadPool& recognitionQueue()
{
    return recognitionQueueState().pool;
}

// Remembers `engine` for shutDownTextRecognition().
void noteEngine(const std::shared_ptr<TextRecognitionEngine>& engine)
{
    if (!engine)
        return;
    RecognitionQueue& queue = recognitionQueueState();
    std::lock_guard lock(queue.enginesMutex);
    std::erase_if(queue.engines, [](const std::weak_ptr<TextRecognitionEngine>& known) { return known.expired(); });
    for (const std::weak_ptr<TextRecognitionEngine>& known : queue.engines) {
        if (known.lock() == engine)
            return;
    }
    queue.engines.push_back(engine);
}

std::atomic<std::uint64_t>& recognitionCount()
{
    static std::atomic<std::uint64_t> count = 0;
    return count;
}

std::chrono::milliseconds& spareMemoryReleaseDelay()
{
    static std::chrono::milliseconds delay = kDefaultSpareMemoryReleaseDelay;
    return delay;
}

// The holds taken by open captures; main thread only.
int& spareMemoryHolds()
{
    static int holds = 0;
    return holds;
}

// On the main thread, after each recognition: once none has ended for a while, the last
// engine used gives back its spare memory, on the recognition queue (after any reading still
// queued), unless a hold is taken: its end starts the wait again.
void scheduleSpareMemoryRelease(const std::weak_ptr<TextRecognitionEngine>& engine)
{
    static QPointer<QTimer> timer;
    static std::weak_ptr<TextRecognitionEngine> lastUsed;
    // Without an application there is no event loop to wait on: the process is ending.
    if (!QCoreApplication::instance())
        return;
    lastUsed = engine;
    if (!timer) {
        timer = new QTimer(QCoreApplication::instance());
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, [] {
            if (spareMemoryHolds() > 0)
                return;
            if (std::shared_ptr<TextRecognitionEngine> idle = lastUsed.lock())
                recognitionQueue().start([idle] { idle->releaseSpareMemory(); });
        });
    }
    timer->start(spareMemoryReleaseDelay());
}

void deliver(TextRecognitionCompletion completion, TextRecognitionResult result)
{
    QCoreApplication* application = QCoreApplication::instance();
    // Without an application there is no main thread to deliver to: the process is ending.
    if (!application)
        return;
    QMetaObject::invokeMethod(
        application,
        [completion = std::move(completion), result = std::move(result)]() mutable {
            if (completion)
                completion(std::move(result));
        },
        Qt::QueuedConnection);
}

PlatformError unexpectedFailure(const char* detail)
{
    const QString text = QString::fromUtf8(TextRecognitionEngine::kRecognitionFailedText);
    return PlatformError(TextRecognitionEngine::kDomain, TextRecognitionEngine::kRecognitionFailedError,
        localizedText(text),
        std::make_shared<const PlatformError>(
            TextRecognitionEngine::kDomain, TextRecognitionEngine::kRecognitionFailedError, QString::fromUtf8(detail)));
}

// The rows of text the engine finds in `image`, or its error.
TextRecognitionResult recognizedRows(const QImage& image, TextRecognitionEngine& engine)
{
    try {
        const TextRecognitionRequest request = preferredRecognitionRequest(engine);
        const std::vector<RecognizedTextObservation> observations = engine.recognize(image, request);

        std::vector<CaptureCore::TextRows::Piece> pieces;
        pieces.reserve(observations.size());
        for (const RecognizedTextObservation& observation : observations) {
            if (observation.topCandidate)
                pieces.push_back({observation.boundingBox, observation.topCandidate->toStdString()});
        }
        QStringList lines;
        for (const std::string& row : CaptureCore::TextRows::rows(pieces))
            lines << QString::fromStdString(row);
        return lines.join(QLatin1Char('\n'));
    } catch (const PlatformError& error) {
        return error;
    } catch (const std::exception& error) {
        // Not an error of the platform's kind (memory, a library fault): still a failed
        // recognition, and the caller must hear of it.
        return unexpectedFailure(error.what());
    } catch (...) {
        return unexpectedFailure("Unknown failure");
    }
}

// Resumes the awaiting coroutine with the outcome, on the main thread.
class TextRecognitionAwaiter {
public:
    TextRecognitionAwaiter(QImage image, std::shared_ptr<TextRecognitionEngine> engine)
        : m_image(std::move(image))
        , m_engine(std::move(engine))
    { }

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> handle)
    {
        auto resumption = std::make_shared<Resumption>(this, handle);
        recognizeText(
            m_image, [resumption](TextRecognitionResult result) { resumption->resume(std::move(result)); }, m_engine);
    }

    QString await_resume()
    {
        if (!m_result)
            throw TaskCancelled();
        if (const auto* error = std::get_if<PlatformError>(&*m_result))
            throw *error;
        return std::get<QString>(std::move(*m_result));
    }

private:
    // The awaiting coroutine's way back. The delivery may be dropped without running: the
    // application ends with it still queued, and its pending events are deleted. The last
    // copy then resumes the coroutine as cancelled, on the thread it waits on, so that its
    // frame (and the frames awaiting it) end instead of staying suspended for ever.
    class Resumption {
    public:
        Resumption(TextRecognitionAwaiter* awaiter, std::coroutine_handle<> handle)
            : m_awaiter(awaiter)
            , m_handle(handle)
            , m_thread(QThread::currentThread())
        { }
        Resumption(const Resumption&) = delete;
        Resumption& operator=(const Resumption&) = delete;
        ~Resumption()
        {
            // Off its thread (no application left to deliver to) it cannot be resumed.
            if (!m_resumed && QThread::currentThread() == m_thread) {
                m_resumed = true;
                m_handle.resume();
            }
        }

        void resume(TextRecognitionResult result)
        {
            m_resumed = true;
            m_awaiter->m_result = std::move(result);
            m_handle.resume();
        }

    private:
        TextRecognitionAwaiter* m_awaiter;
        std::coroutine_handle<> m_handle;
        QThread* m_thread;
        bool m_resumed = false;
    };

private:
    QImage m_image;
    std::shared_ptr<TextRecognitionEngine> m_engine;
    std::optional<TextRecognitionResult> m_result;
};

}  // namespace

void recognizeText(const CaptureCore::Image& image, TextRecognitionCompletion completion,
    std::shared_ptr<TextRecognitionEngine> engine)
{
    recognizeText(CaptureImageBridge::toQImage(image), std::move(completion), std::move(engine));
}

void recognizeText(
    const QImage& image, TextRecognitionCompletion completion, std::shared_ptr<TextRecognitionEngine> engine)
{
    ++recognitionCount();
    if (!engine) {
        // Nobody handed an engine down: the caller hears of it like of any failed recognition.
        deliver(std::move(completion), unexpectedFailure("No text recognition engine"));
        return;
    }
    TextRecognitionCompletion releasing = [completion = std::move(completion),
                                              used = std::weak_ptr<TextRecognitionEngine>(engine)](
                                              TextRecognitionResult result) {
        scheduleSpareMemoryRelease(used);
        completion(std::move(result));
    };
    noteEngine(engine);
    recognitionQueue().start([image, completion = std::move(releasing), engine = std::move(engine)]() mutable {
        performTextRecognition(image, std::move(completion), *engine);
    });
}

std::uint64_t recognitionsStarted()
{
    return recognitionCount();
}

void setSpareMemoryReleaseDelay(std::chrono::milliseconds delay)
{
    spareMemoryReleaseDelay() = delay;
}

void holdSpareMemory()
{
    ++spareMemoryHolds();
}

void endSpareMemoryHold(const std::weak_ptr<TextRecognitionEngine>& engine)
{
    if (spareMemoryHolds() > 0)
        --spareMemoryHolds();
    scheduleSpareMemoryRelease(engine);
}

void runOnRecognitionQueue(std::function<void()> work, std::shared_ptr<TextRecognitionEngine> engine)
{
    noteEngine(engine);
    recognitionQueue().start(std::move(work));
}

void shutDownTextRecognition()
{
    RecognitionQueue& queue = recognitionQueueState();
    std::vector<std::shared_ptr<TextRecognitionEngine>> engines;
    {
        std::lock_guard lock(queue.enginesMutex);
        for (const std::weak_ptr<TextRecognitionEngine>& known : queue.engines) {
            if (std::shared_ptr<TextRecognitionEngine> engine = known.lock())
                engines.push_back(std::move(engine));
        }
    }
    for (const std::shared_ptr<TextRecognitionEngine>& engine : engines)
        engine->shutDown();
    queue.pool.waitForDone();
}

TextRecognitionRequest preferredRecognitionRequest(TextRecognitionEngine& engine)
{
    TextRecognitionRequest request;
    request.automaticallyDetectsLanguage = true;
    const QStringList supported = engine.supportedRecognitionLanguages();
    for (const QString& code : kPreferredRecognitionLanguages) {
        if (supported.contains(code))
            request.recognitionLanguages << code;
    }
    return request;
}

void performTextRecognition(const QImage& image, TextRecognitionCompletion completion, TextRecognitionEngine& engine)
{
    deliver(std::move(completion), recognizedRows(image, engine));
}

QCoro::Task<QString> recognizeTextAsync(CaptureCore::Image image, std::shared_ptr<TextRecognitionEngine> engine)
{
    co_return co_await TextRecognitionAwaiter(CaptureImageBridge::toQImage(image), std::move(engine));
}

QCoro::Task<QString> recognizeTextAsync(QImage image, std::shared_ptr<TextRecognitionEngine> engine)
{
    co_return co_await TextRecognitionAwaiter(std::move(image), std::move(engine));
}
