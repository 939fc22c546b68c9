#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <QString>

namespace tesseract {
class TessBaseAPI;
}

// Started Tesseract engines, kept per language string ("chi_sim+eng", "eng", …) so that each
// start (0.1 to 0.3 s) is paid once. An engine reads one image at a time: a thread leases one,
// reads with it and gives it back, and a thread that finds every engine of its language string
// busy starts another while it fits the budget. Lines read side by side on three threads end up
// with up to three engines of the languages they used.
//
// The engines together keep within a memory budget, by estimate (engineBytes()). A thread that
// wants an engine of a string some other thread is using (or starting), and finds no room for
// another, waits for that one to be given back: a line read meanwhile takes some 50 ms, a start
// 0.1 to 0.3 s, and the engines a start would end are those the other readers of the page come
// back for (the mixed page's three readers otherwise restarted four engines on every reading).
// Only engines idle since before the present reading began (beginReading()) are ended to make
// room for such a second engine: a Chinese page read after a mixed one still gets its readers'
// engines. A string without any engine ends idle engines for room, the longest unused first;
// an engine in use is never ended, and with none idle the new one starts over the budget,
// since its reader has to read. A thread that holds a lease never waits (it could wait on
// itself); readers hold one engine at a time. An engine given back drops the image and the
// results of its last reading.
//
// What Tesseract lets engines share, they share: the dictionaries of a language (its word,
// punctuation and number lists) are loaded once in the process for every engine that uses that
// language, from the same data folder (Tesseract's dawg cache). The network, the character set
// and the working memory are each engine's own: one started from a folder cannot lend them to
// another. Tesseract keeps a dictionary no engine uses until it is told to let it go, which
// releaseIdle() and the budget's endings do.
//
// The first engine of the process starts alone: it sets a process-wide parameter of Tesseract
// that the others read.
class TesseractEnginePool {
public:
    // An engine owned; deleted where Tesseract's declarations are known, so that code starting
    // engines through the pool need not include them.
    struct EngineDeleter {
        void operator()(tesseract::TessBaseAPI* api) const;
    };
    using EnginePointer = std::unique_ptr<tesseract::TessBaseAPI, EngineDeleter>;

    // Starts one engine of `languages` from the trained data in `dataPath`; null when it
    // cannot (missing or broken trained data). Called on the leasing thread, without the pool's
    // lock: several may run at once.
    using Starter = std::function<EnginePointer(const QString& dataPath, const QString& languages)>;
    // Tesseract's LSTM engine reading one block of text, its progress notes kept off stderr.
    static EnginePointer startEngine(const QString& dataPath, const QString& languages);

    // The estimate of one engine's memory once it has read a line, per language of its string:
    // a little working memory of its own and some times the model's bytes in the trained data.
    // The dictionaries are left out: engines share them. Measured (resident memory of a second
    // engine of a string, started and reading 20 px lines, Tesseract 5.3 with the fast models):
    // eng (0.39 MiB of model) 13.6 MiB, chi_sim (1.79 MiB) 49.7 MiB, chi_sim+eng 63.3 MiB,
    // chi_tra+eng 67.5 MiB, eng+deu+fra+spa+por 64.3 MiB, jpn 36.9 MiB; the loaded model,
    // not the working memory, is most of it: some 26 bytes resident per byte of model in the
    // file. kor (1.02 MiB of model, 19.4 MiB) is overestimated by a third.
    static constexpr std::int64_t kEngineWorkingBytes = std::int64_t(4) * 1024 * 1024;
    static constexpr int kLoadedBytesPerModelByte = 26;
    static std::int64_t estimatedEngineBytes(const QString& dataPath, const QString& languages);

    // `starter` starts the engines; empty: startEngine.
    explicit TesseractEnginePool(QString dataPath, Starter starter = {});
    // Every lease must have been given back.
    ~TesseractEnginePool();

    TesseractEnginePool(const TesseractEnginePool&) = delete;
    TesseractEnginePool& operator=(const TesseractEnginePool&) = delete;

    // One engine, the caller's until the lease goes.
    class Lease {
    public:
        Lease() = default;
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&& other) noexcept;
        ~Lease();

        explicit operator bool() const { return m_api != nullptr; }
        tesseract::TessBaseAPI& operator*() const { return *m_api; }
        tesseract::TessBaseAPI* operator->() const { return m_api; }

    private:
        friend class TesseractEnginePool;
        Lease(TesseractEnginePool* pool, tesseract::TessBaseAPI* api);
        void giveBack();

        TesseractEnginePool* m_pool = nullptr;
        tesseract::TessBaseAPI* m_api = nullptr;
    };

    // An idle engine of `languages`, one another thread gives back (when another would not fit
    // the budget), or a newly started one; an empty lease when Tesseract cannot start them
    // (missing or broken trained data).
    Lease lease(const QString& languages);
    // An idle engine of `languages`, or an empty lease: it neither starts one nor waits. For
    // work worth doing only with an engine at hand.
    Lease leaseIdle(const QString& languages);

    // How many engines of `languages`, and of all strings, are started.
    int startedEngines(const QString& languages) const;
    int startedEngines() const;
    // How many threads wait in lease() for an engine another thread uses. For the tests.
    int waitingLeases() const;
    // The estimated memory of one engine of `languages` (estimatedEngineBytes over the pool's
    // folder), and of every started engine, in bytes.
    std::int64_t engineBytes(const QString& languages) const;
    std::int64_t startedBytes() const;

    // The memory the engines may keep, by their estimates; no limit until one is set. Engines
    // over a lowered budget end as they are idle when an engine of a new string starts.
    void setMemoryBudget(std::int64_t bytes);

    // A reading of an image begins: the engines idle until now are the ones ended first to make
    // room for a second engine of a string in use. Until it is first called, none are.
    void beginReading();

    // At most this many engines of one string are started (or starting) for the present
    // reading; no limit until one is set. A thread that finds that many, all busy, waits for one
    // given back, as when another would not fit the budget; engines started before (idle ones
    // of earlier readings) are still leased. A start costs a line's reading several times over
    // and an engine's memory: a short page is read sooner by one engine than by waiting for
    // another to start.
    void setStartLimit(int enginesPerString);

    // Ends every idle engine (leased ones stay) and lets go of the dictionaries no engine uses.
    void releaseIdle();

private:
    struct Engine {
        EnginePointer api;
        QString languages;
        std::int64_t bytes = 0;
        bool leased = false;
        // When it was last given back, on the pool's own count of give-backs.
        std::uint64_t lastUsed = 0;
        // The thread that leased it, while it is leased.
        std::thread::id holder;
    };

    void giveBack(tesseract::TessBaseAPI* api);
    std::int64_t engineBytesLocked(const QString& languages) const;
    // Whether an engine of `languages` taking `bytes` may start now: false when it fits or is
    // its string's first (idle engines of any string end for it), true when it fits once the
    // stale idle engines end, nothing when it should wait for one another thread gives back
    // (no room, or the string's start limit reached). Under the lock.
    std::optional<bool> roomForStartLocked(const QString& languages, std::int64_t bytes) const;
    // leaseIdle() with m_mutex held.
    Lease leaseIdleLocked(const QString& languages);
    // Idle and unused since the present reading began.
    bool isStale(const Engine& engine) const;
    // Takes idle engines out (only stale ones when `staleOnly`), the longest unused first, until
    // `more` bytes fit the budget or none is left. Under the lock.
    std::vector<EnginePointer> takeIdleForRoom(std::int64_t more, bool staleOnly);
    // Ends engines taken out, outside the lock: readers lease theirs meanwhile.
    static void end(std::vector<EnginePointer> engines);

    const QString m_dataPath;
    const Starter m_starter;
    mutable std::mutex m_mutex;
    // Signalled when an engine is given back, a start failed or the budget changed.
    std::condition_variable m_changed;
    std::vector<Engine> m_engines;
    // Engines being started, counted against the budget before they exist, and per string.
    std::int64_t m_startingBytes = 0;
    std::map<QString, int> m_starting;
    int m_waiting = 0;
    std::int64_t m_budgetBytes = std::numeric_limits<std::int64_t>::max();
    int m_startLimit = std::numeric_limits<int>::max();
    std::uint64_t m_giveBacks = 0;
    // m_giveBacks when the present reading began.
    std::uint64_t m_readingStart = 0;
    mutable std::map<QString, std::int64_t> m_engineBytes;
};
