#include "platform/TesseractEnginePool.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include <QFile>

#include <tesseract/baseapi.h>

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

// Null when Tesseract cannot load `languages` from `dataPath`.
std::unique_ptr<tesseract::TessBaseAPI> start(const QString& dataPath, const QString& languages)
{
    static bool quietened = false;
    std::unique_lock lock(startMutex());
    const bool first = !quietened;
    if (!first)
        lock.unlock();
    auto api = std::make_unique<tesseract::TessBaseAPI>();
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

}  // namespace

TesseractEnginePool::TesseractEnginePool(QString dataPath)
    : m_dataPath(std::move(dataPath))
{ }

TesseractEnginePool::~TesseractEnginePool()
{
    for (auto& [languages, engines] : m_engines) {
        for (const auto& api : engines.all)
            api->End();
    }
}

TesseractEnginePool::Lease TesseractEnginePool::lease(const QString& languages)
{
    {
        std::lock_guard lock(m_mutex);
        Engines& engines = m_engines[languages];
        if (!engines.idle.empty()) {
            tesseract::TessBaseAPI* api = engines.idle.back();
            engines.idle.pop_back();
            return Lease(this, languages, api);
        }
    }
    // Started outside the lock: other threads lease their engines meanwhile.
    std::unique_ptr<tesseract::TessBaseAPI> started = start(m_dataPath, languages);
    if (!started)
        return {};
    std::lock_guard lock(m_mutex);
    tesseract::TessBaseAPI* api = started.get();
    m_engines[languages].all.push_back(std::move(started));
    return Lease(this, languages, api);
}

int TesseractEnginePool::startedEngines(const QString& languages) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_engines.find(languages);
    return found == m_engines.end() ? 0 : int(found->second.all.size());
}

void TesseractEnginePool::releaseSpares()
{
    std::vector<std::unique_ptr<tesseract::TessBaseAPI>> ending;
    {
        std::lock_guard lock(m_mutex);
        for (auto& [languages, engines] : m_engines) {
            while (engines.all.size() > 1 && !engines.idle.empty()) {
                tesseract::TessBaseAPI* api = engines.idle.back();
                engines.idle.pop_back();
                const auto owned = std::find_if(
                    engines.all.begin(), engines.all.end(), [api](const auto& engine) { return engine.get() == api; });
                ending.push_back(std::move(*owned));
                engines.all.erase(owned);
            }
        }
    }
    // Ended outside the lock: readers lease their engines meanwhile.
    for (const auto& api : ending)
        api->End();
}

void TesseractEnginePool::giveBack(const QString& languages, tesseract::TessBaseAPI* api)
{
    std::lock_guard lock(m_mutex);
    m_engines[languages].idle.push_back(api);
}

TesseractEnginePool::Lease::Lease(TesseractEnginePool* pool, QString languages, tesseract::TessBaseAPI* api)
    : m_pool(pool)
    , m_languages(std::move(languages))
    , m_api(api)
{ }

TesseractEnginePool::Lease::Lease(Lease&& other) noexcept
    : m_pool(std::exchange(other.m_pool, nullptr))
    , m_languages(std::move(other.m_languages))
    , m_api(std::exchange(other.m_api, nullptr))
{ }

TesseractEnginePool::Lease& TesseractEnginePool::Lease::operator=(Lease&& other) noexcept
{
    if (this != &other) {
        giveBack();
        m_pool = std::exchange(other.m_pool, nullptr);
        m_languages = std::move(other.m_languages);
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
        m_pool->giveBack(m_languages, m_api);
    m_pool = nullptr;
    m_api = nullptr;
}
