/*
 * Stands in for a text recognition engine that lives in a shared library. Calls that need
 * recognition go through engine(), which loads the module and makes the real engine on first use,
 * then reuses it. Failure is reported by throwing a PlatformError, and the next call tries again.
 * A mutex guards the engine pointer, not the recognition work itself.
 */
#include "platform/TesseractModuleEngine.h"

#include <utility>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

TesseractModuleEngine::TesseractModuleEngine(TextLookup lookup, QString modulePath)
    : m_lookup(std::move(lookup))
    , m_modulePath(modulePath.isEmpty() ? installedModule() : std::move(modulePath))
{ }

// The module's engine is deleted through its own vtable; the module itself is never unloaded.
TesseractModuleEngine::~TesseractModuleEngine() = default;

QString TesseractModuleEngine::installedModule()
{
    const QString programFolder = QCoreApplication::applicationDirPath();
    const QString moduleName = QLatin1StringView(kModuleFileName);
    // The program's own folder wins. For a program in /opt/app/bin the second candidate is
    // /opt/app/libexec/vantorel, once cleanPath() has resolved the "..".
    for (const QString& folder : {programFolder, programFolder + QStringLiteral("/../libexec/vantorel")}) {
        const QString path = QDir::cleanPath(folder + u'/' + moduleName);
        if (QFileInfo(path).isFile())
            return path;
    }
    // With no module found, a plausible path is still returned, so that the later load error can
    // name it.
    return QDir::cleanPath(programFolder + u'/' + moduleName);
}

QStringList TesseractModuleEngine::supportedRecognitionLanguages()
{
    return engine().supportedRecognitionLanguages();
}

std::vector<RecognizedTextObservation> TesseractModuleEngine::recognize(
    const QImage& image, const TextRecognitionRequest& request)
{
    return engine().recognize(image, request);
}

void TesseractModuleEngine::prepare(const TextRecognitionRequest& request)
{
    engine().prepare(request);
}

void TesseractModuleEngine::releaseSpareMemory()
{
    // Does not go through engine(), which would load the module just to free memory. The pointer
    // is copied under the lock and used outside it, so other callers don't wait; m_engine is not
    // replaced once set.
    TextRecognitionEngine* loaded = nullptr;
    {
        std::lock_guard lock(m_mutex);
        loaded = m_engine.get();
    }
    if (loaded)
        loaded->releaseSpareMemory();
}

bool TesseractModuleEngine::isLoaded() const
{
    std::lock_guard lock(m_mutex);
    return m_engine != nullptr;
}

TextRecognitionEngine& TesseractModuleEngine::engine()
{
    // Held during the whole load: threads arriving together wait and get the same engine instead
    // of making two.
    std::lock_guard lock(m_mutex);
    if (m_engine)
        return *m_engine;
    // Loaded on the calling thread (the recognition queue), a few tens of milliseconds.
    QLibrary module(m_modulePath);
    if (!module.load())
        throw unavailable(module.errorString());
    // The local QLibrary does not unload the module when it goes out of scope, so the engine's
    // code stays in memory.
    const auto factory = reinterpret_cast<Factory>(module.resolve(kFactorySymbol));
    if (!factory)
        throw unavailable(module.errorString());
    // The factory gets the address of the member, which lasts as long as this object, or null when
    // no lookup was given.
    std::unique_ptr<TextRecognitionEngine> made(factory(m_lookup ? &m_lookup : nullptr));
    if (!made)
        throw unavailable(QStringLiteral("its factory made no engine"));
    m_engine = std::move(made);
    return *m_engine;
}

// Builds the error and leaves the throwing to engine(). The outer message is for the user,
// translated if there is a lookup; the path and reason sit in the nested error.
PlatformError TesseractModuleEngine::unavailable(const QString& reason) const
{
    const QString text = QString::fromUtf8(kEngineUnavailableText);
    // Both values are filled in by one call, so a "%2" inside the path is not taken for a
    // placeholder.
    const QString detail = QStringLiteral("The text recognition module %1 cannot be loaded: %2").arg(m_modulePath, reason);
    return PlatformError(kDomain, kEngineUnavailableError, m_lookup ? m_lookup(text) : text,
        std::make_shared<const PlatformError>(kDomain, kEngineUnavailableError, detail));
}
