#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <QString>

namespace tesseract {
class TessBaseAPI;
}

// Started Tesseract engines, kept per language string ("chi_sim+eng", "eng", …) so that each
// start (0.1 to 0.3 s and tens of megabytes) is paid once. An engine reads one image at a
// time: a thread leases one, reads with it and gives it back, and a thread that finds every
// engine of its language string busy starts another. Lines read side by side on three threads
// end up with three engines of the languages they used. The first engine of the process starts
// alone: it sets a process-wide parameter of Tesseract that the others read.
class TesseractEnginePool {
public:
    explicit TesseractEnginePool(QString dataPath);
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
        Lease(TesseractEnginePool* pool, QString languages, tesseract::TessBaseAPI* api);
        void giveBack();

        TesseractEnginePool* m_pool = nullptr;
        QString m_languages;
        tesseract::TessBaseAPI* m_api = nullptr;
    };

    // An idle engine of `languages`, or a newly started one; an empty lease when Tesseract
    // cannot start them (missing or broken trained data).
    Lease lease(const QString& languages);

    // How many engines of `languages` are started.
    int startedEngines(const QString& languages) const;

    // Ends idle engines until one engine of each language string is left (leased ones stay).
    void releaseSpares();

private:
    struct Engines {
        std::vector<std::unique_ptr<tesseract::TessBaseAPI>> all;
        std::vector<tesseract::TessBaseAPI*> idle;
    };

    void giveBack(const QString& languages, tesseract::TessBaseAPI* api);

    QString m_dataPath;
    mutable std::mutex m_mutex;
    std::map<QString, Engines> m_engines;
};
