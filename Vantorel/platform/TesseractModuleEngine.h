#pragma once

#include <memory>
#include <mutex>

#include <QString>

#include "platform/PlatformError.h"
#include "platform/TextRecognitionEngine.h"

// The Tesseract engine as the program holds it: its code lives in a module of its own
// (vantorel-ocr.so, built from platform/tesseract/), loaded on the first call that needs it —
// the first recognition or a capture's warm-up, both on the recognition queue, never on the GUI
// thread. Until then neither Tesseract nor the thirty-odd libraries it pulls in are mapped.
//
// Every call forwards to the engine the module makes; releaseSpareMemory() before the module is
// loaded has nothing to release and loads nothing. A module that cannot be loaded (missing,
// not a library, without the factory) makes every call throw kEngineUnavailableError, its
// detail naming the file and the loader's reason; the load is tried again on the next call, so
// that a module installed meanwhile is found. The module stays loaded until the process ends:
// Tesseract keeps caches in statics of its own.
class TesseractModuleEngine : public TextRecognitionEngine {
public:
    // The module's file name and the one function it exports: it makes the engine (owned by
    // the caller) with the given text lookup, which may be empty.
    static constexpr const char* kModuleFileName = "vantorel-ocr.so";
    static constexpr const char* kFactorySymbol = "vantorel_create_text_recognition_engine";
    using Factory = TextRecognitionEngine* (*)(const TextLookup* lookup);

    // `modulePath` overrides where the module is loaded from; empty: installedModule().
    explicit TesseractModuleEngine(TextLookup lookup = {}, QString modulePath = {});
    ~TesseractModuleEngine() override;

    // Beside the program in a build tree, in libexec/vantorel/ of an installed one (where the
    // verification helper is); the path beside the program when neither holds it.
    static QString installedModule();

    QStringList supportedRecognitionLanguages() override;
    std::vector<RecognizedTextObservation> recognize(
        const QImage& image, const TextRecognitionRequest& request) override;
    void prepare(const TextRecognitionRequest& request) override;
    void releaseSpareMemory() override;

    // Whether the module is loaded and its engine made. For the tests.
    bool isLoaded() const;

private:
    // The module's engine, loading it first; throws when it cannot be loaded.
    TextRecognitionEngine& engine();
    PlatformError unavailable(const QString& reason) const;

    const TextLookup m_lookup;
    const QString m_modulePath;
    mutable std::mutex m_mutex;
    std::unique_ptr<TextRecognitionEngine> m_engine;
};
