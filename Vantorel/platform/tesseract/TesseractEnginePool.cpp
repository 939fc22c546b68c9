#include "platform/tesseract/TesseractEnginePool.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <tesseract/baseapi.h>

#include "platform/MemoryTuning.h"

namespace {

// Tesseract keeps some parameters in process-wide variables, which starting an engine writes
// when it is given them, while other engines may be reading them. The one set here (the debug
// file) is given only until an engine has started with it, and until then engines start one
// at a time; afterwards they start side by side.
std::mutex& startMutex()
{
    static std::mutex mutex;
    return mutex;
}

// A trained-data file starts with the number of its parts (32 bits) and each part's offset in
// the file (64 bits, -1 for a part it lacks), little-endian; a part ends where the next present
// one starts. The parts an LSTM engine loads for itself: the network, its character set and
// the recoder of its outputs (Tesseract's TESSDATA_LSTM, TESSDATA_LSTM_UNICHARSET,
// TESSDATA_LSTM_RECODER). The LSTM dictionaries (18 to 20) are shared, and the parts of the
// legacy engine are never loaded.
constexpr int kLstmPart = 17;
constexpr int kLstmUnicharsetPart = 21;
constexpr int kLstmRecoderPart = 22;
// Tesseract reads at most this many parts; a larger count is a file of the other byte order,
// which is left to the file size.
constexpr quint32 kMaxParts = 1000;

// The bytes of the model parts of a trained-data file; nothing when its table cannot be read.
std::optional<std::int64_t> modelBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const qint64 size = file.size();
    const QByteArray countBytes = file.read(4);
    if (countBytes.size() != 4)
        return std::nullopt;
    const quint32 count = qFromLittleEndian<quint32>(countBytes.constData());
    if (count > kMaxParts)
        return std::nullopt;
    const QByteArray table = file.read(qint64(count) * 8);
    if (table.size() != qsizetype(count) * 8)
        return std::nullopt;
    std::vector<qint64> offsets(count);
    for (quint32 i = 0; i < count; ++i)
        offsets[i] = qFromLittleEndian<qint64>(table.constData() + i * 8);
    std::int64_t total = 0;
    bool found = false;
    for (const int part : {kLstmPart, kLstmUnicharsetPart, kLstmRecoderPart}) {
        if (quint32(part) >= count || offsets[part] < 0)
            continue;
        qint64 end = size;
        for (quint32 next = quint32(part) + 1; next < count; ++next) {
            if (offsets[next] >= 0) {
                end = offsets[next];
                break;
            }
        }
        if (end < offsets[part] || end > size)
            return std::nullopt;
        total += end - offsets[part];
        found = true;
    }
    return found ? std::optional(total) : std::nullopt;
}

}  // namespace

void TesseractEnginePool::EngineDeleter::operator()(tesseract::TessBaseAPI* api) const
{
    delete api;
}

TesseractEnginePool::EnginePointer TesseractEnginePool::startEngine(const QString& dataPath, const QString& languages)
{
    static bool quietened = false;
    std::unique_lock lock(startMutex());
    const bool first = !quietened;
    if (!first)
        lock.unlock();
    EnginePointer api(new tesseract::TessBaseAPI);
    // Tesseract writes progress notes to stderr unless told otherwise.
    std::vector<std::string> names;
    std::vector<std::string> values;
    if (first) {
        names.emplace_back("debug_file");
        values.emplace_back("/dev/null");
    }
    const QByteArray path = QFile::encodeName(dataPath);
    const QByteArray language = languages.toUtf8();
    if (api->Init(path.constData(), language.constData(), tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false)
        != 0)
        return nullptr;
    if (first)
        quietened = true;
    // Screen captures are read as one block of lines: Tesseract's page layout mistakes dense
    // CJK text for pictures or vertical text, and the lines are cut apart at wide gaps
    // afterwards, so columns still come out as separate pieces.
    api->SetPageSegMode(tesseract::PSM_SINGLE_BLOCK);
    return api;
}

std::int64_t TesseractEnginePool::estimatedEngineBytes(const QString& dataPath, const QString& languages)
{
    const QDir folder(dataPath);
    std::int64_t total = 0;
    for (const QString& language : languages.split(QLatin1Char('+'), Qt::SkipEmptyParts)) {
        const QString path = folder.filePath(language + QStringLiteral(".traineddata"));
        // A file whose table cannot be read counts whole.
        const std::int64_t model = modelBytes(path).value_or(std::max<qint64>(0, QFile(path).size()));
        total += kEngineWorkingBytes + kLoadedBytesPerModelByte * model;
    }
    return total;
}

TesseractEnginePool::TesseractEnginePool(QString dataPath, Starter starter)
    : m_dataPath(std::move(dataPath))
    , m_starter(starter ? std::move(starter) : Starter(&TesseractEnginePool::startEngine))
{ }

TesseractEnginePool::~TesseractEnginePool()
{
    std::vector<EnginePointer> ending;
    for (Engine& engine : m_engines)
        ending.push_back(std::move(engine.api));
    m_engines.clear();
    end(std::move(ending));
}

TesseractEnginePool::Lease TesseractEnginePool::lease(const QString& languages)
{
    std::int64_t bytes = 0;
    std::optional<bool> staleOnly;
    std::vector<EnginePointer> ending;
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (Lease idle = leaseIdleLocked(languages))
                return idle;
            bytes = engineBytesLocked(languages);
            staleOnly = roomForStartLocked(languages, bytes);
            if (staleOnly)
                break;
            ++m_waiting;
            m_changed.wait(lock);
            --m_waiting;
        }
        ending = takeIdleForRoom(bytes, *staleOnly);
        m_startingBytes += bytes;
        ++m_starting[languages];
    }
    end(std::move(ending));
    // Started outside the lock: other threads lease their engines meanwhile.
    EnginePointer started = m_starter(m_dataPath, languages);
    std::lock_guard lock(m_mutex);
    m_startingBytes -= bytes;
    if (--m_starting[languages] == 0)
        m_starting.erase(languages);
    if (!started) {
        // Threads waiting for this engine start their own, or fail as this one did.
        m_changed.notify_all();
        return {};
    }
    tesseract::TessBaseAPI* api = started.get();
    m_engines.push_back({std::move(started), languages, bytes, true, 0, std::this_thread::get_id()});
    return Lease(this, api);
}

TesseractEnginePool::Lease TesseractEnginePool::leaseIdle(const QString& languages)
{
    std::lock_guard lock(m_mutex);
    return leaseIdleLocked(languages);
}

TesseractEnginePool::Lease TesseractEnginePool::leaseIdleLocked(const QString& languages)
{
    // The most recently given back: the one whose memory is most likely still in the caches.
    Engine* idle = nullptr;
    for (Engine& engine : m_engines) {
        if (!engine.leased && engine.languages == languages && (!idle || engine.lastUsed > idle->lastUsed))
            idle = &engine;
    }
    if (!idle)
        return {};
    idle->leased = true;
    idle->holder = std::this_thread::get_id();
    return Lease(this, idle->api.get());
}

std::optional<bool> TesseractEnginePool::roomForStartLocked(const QString& languages, std::int64_t bytes) const
{
    std::int64_t used = m_startingBytes;
    std::int64_t stale = 0;
    const auto starting = m_starting.find(languages);
    int ofString = starting == m_starting.end() ? 0 : starting->second;
    for (const Engine& engine : m_engines) {
        used += engine.bytes;
        // A thread holding an engine would wait on itself, or on a thread waiting for its engine.
        if (engine.leased && engine.holder == std::this_thread::get_id())
            return false;
        if (engine.languages == languages)
            ++ofString;
        if (isStale(engine))
            stale += engine.bytes;
    }
    if (ofString == 0)
        return false;
    if (ofString >= m_startLimit)
        return std::nullopt;
    if (used + bytes <= m_budgetBytes)
        return false;
    if (used - stale + bytes <= m_budgetBytes)
        return true;
    return std::nullopt;
}

bool TesseractEnginePool::isStale(const Engine& engine) const
{
    return !engine.leased && engine.lastUsed <= m_readingStart;
}

int TesseractEnginePool::startedEngines(const QString& languages) const
{
    std::lock_guard lock(m_mutex);
    return int(std::count_if(
        m_engines.begin(), m_engines.end(), [&](const Engine& engine) { return engine.languages == languages; }));
}

int TesseractEnginePool::startedEngines() const
{
    std::lock_guard lock(m_mutex);
    return int(m_engines.size());
}

int TesseractEnginePool::waitingLeases() const
{
    std::lock_guard lock(m_mutex);
    return m_waiting;
}

std::int64_t TesseractEnginePool::engineBytes(const QString& languages) const
{
    std::lock_guard lock(m_mutex);
    return engineBytesLocked(languages);
}

std::int64_t TesseractEnginePool::startedBytes() const
{
    std::lock_guard lock(m_mutex);
    std::int64_t total = 0;
    for (const Engine& engine : m_engines)
        total += engine.bytes;
    return total;
}

void TesseractEnginePool::setMemoryBudget(std::int64_t bytes)
{
    {
        std::lock_guard lock(m_mutex);
        m_budgetBytes = std::max<std::int64_t>(0, bytes);
    }
    // A larger budget may have room for the engines threads wait for.
    m_changed.notify_all();
}

void TesseractEnginePool::setStartLimit(int enginesPerString)
{
    {
        std::lock_guard lock(m_mutex);
        m_startLimit = std::max(1, enginesPerString);
    }
    m_changed.notify_all();
}

void TesseractEnginePool::beginReading()
{
    std::lock_guard lock(m_mutex);
    m_readingStart = m_giveBacks;
}

void TesseractEnginePool::releaseIdle()
{
    std::vector<EnginePointer> ending;
    {
        std::lock_guard lock(m_mutex);
        for (Engine& engine : m_engines) {
            if (!engine.leased)
                ending.push_back(std::move(engine.api));
        }
        std::erase_if(m_engines, [](const Engine& engine) { return !engine.api; });
    }
    end(std::move(ending));
}

void TesseractEnginePool::giveBack(tesseract::TessBaseAPI* api)
{
    // Still the caller's: the image and results of its reading go before it idles.
    api->Clear();
    std::lock_guard lock(m_mutex);
    const auto engine = std::find_if(
        m_engines.begin(), m_engines.end(), [api](const Engine& engine) { return engine.api.get() == api; });
    if (engine == m_engines.end())
        return;
    engine->leased = false;
    engine->holder = {};
    engine->lastUsed = ++m_giveBacks;
    m_changed.notify_all();
}

std::int64_t TesseractEnginePool::engineBytesLocked(const QString& languages) const
{
    const auto known = m_engineBytes.find(languages);
    if (known != m_engineBytes.end())
        return known->second;
    // Read once per language string: the trained data does not change while the program runs.
    const std::int64_t bytes = estimatedEngineBytes(m_dataPath, languages);
    m_engineBytes.emplace(languages, bytes);
    return bytes;
}

std::vector<TesseractEnginePool::EnginePointer> TesseractEnginePool::takeIdleForRoom(std::int64_t more, bool staleOnly)
{
    std::int64_t used = m_startingBytes;
    for (const Engine& engine : m_engines)
        used += engine.bytes;
    std::vector<EnginePointer> taken;
    while (used + more > m_budgetBytes) {
        const auto oldest = std::min_element(m_engines.begin(), m_engines.end(), [](const Engine& a, const Engine& b) {
            // Idle engines first, the longest unused of them first (the stale ones, if any).
            if (a.leased != b.leased)
                return !a.leased;
            return a.lastUsed < b.lastUsed;
        });
        if (oldest == m_engines.end() || oldest->leased || (staleOnly && !isStale(*oldest)))
            break;
        used -= oldest->bytes;
        taken.push_back(std::move(oldest->api));
        m_engines.erase(oldest);
    }
    return taken;
}

void TesseractEnginePool::end(std::vector<EnginePointer> engines)
{
    if (engines.empty())
        return;
    for (const auto& api : engines)
        api->End();
    engines.clear();
    // Only dictionaries no engine holds go; another thread's engine loading one meanwhile
    // either holds it already or loads it again (the cache takes its own lock).
    tesseract::TessBaseAPI::ClearPersistentCache();
    // The ended engines' memory lies in the heaps of the threads that started them, where an
    // engine started on another thread would not reuse it: it goes back to the system.
    MemoryTuning::releaseFreeMemory();
}

TesseractEnginePool::Lease::Lease(TesseractEnginePool* pool, tesseract::TessBaseAPI* api)
    : m_pool(pool)
    , m_api(api)
{ }

TesseractEnginePool::Lease::Lease(Lease&& other) noexcept
    : m_pool(std::exchange(other.m_pool, nullptr))
    , m_api(std::exchange(other.m_api, nullptr))
{ }

TesseractEnginePool::Lease& TesseractEnginePool::Lease::operator=(Lease&& other) noexcept
{
    if (this != &other) {
        giveBack();
        m_pool = std::exchange(other.m_pool, nullptr);
        m_api = std::exchange(other.m_api, nullptr);
    }
    return *this;
}

TesseractEnginePool::Lease::~Lease()
{
    giveBack();
}

void TesseractEnginePool::Lease::giveBack()
{
    if (m_pool && m_api)
        m_pool->giveBack(m_api);
    m_pool = nullptr;
    m_api = nullptr;
}
