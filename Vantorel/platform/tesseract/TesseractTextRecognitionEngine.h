#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QString>
#include <QStringList>

#include "platform/PlatformError.h"
#include "platform/TextRecognitionEngine.h"
#include "platform/tesseract/TesseractEnginePool.h"

// The text recogniser on Linux: Tesseract's LSTM engine over the trained data installed in the
// "tessdata" folder (TESSDATA_PREFIX, else Debian's folder).
//
// Each image is turned grey, inverted where it shows light text on a dark ground, and enlarged
// when its text is small; its lines are then read in bands of one line each (only the words
// the layout found, so that borders and panel edges are not read as letters), side by side by
// as many readers as TextReaderPlan chooses for the image, the cores and the memory. The
// languages are tried in groups, one Tesseract language string per script with the CJK
// language first ("chi_sim+eng", "jpn+eng", …; Latin scripts share one string): the request's
// languages come first and, with automatic detection, the other installed ones follow.
//
// First a quick probe: the sample's lines (the widest) are read by the Latin group's first
// language, and the widest by the first group's first language (the two widest, when there
// are readers for both), side by side; a language that reads one of them unsurely reads no
// more of them. When one of them reads surely and in its own script, the other lines are read in that language as soon as it
// is known (a line it reads unsurely or in another script is read in the other probe's
// language, when the first group is made of the two, and by the first group when that too
// reads it unsurely or in another script).
// Otherwise the first group reads a sample, the image's widest lines; when it reads them
// confidently, only the other groups of the script it read compete with it (simplified against
// traditional Chinese, English against the other Latin-script languages), otherwise all of
// them do, and the group with the highest mean confidence reads the other lines. When nearly
// all the sample's letters are of one script, the other lines are read with that script's
// language alone (the group reads any line that leaves out).
//
// The layout is found by Tesseract's page analysis, which loads no language, while the Latin
// probe's engine starts on a thread of its own. The first group's first language ("chi_sim")
// starts beside it when the layout shows a CJK-like line (TextScriptGuess); otherwise the
// Latin probes read first, alone, and it starts only when they read unsurely or a line the
// Latin language reads unsurely needs it.
//
// Started engines stay in a pool, one per language string and reader that used it (some 10 to
// 60 MB each, 0.1 to 0.3 s to start), within the memory the plan allows the reading's engines
// and the engines of one string it allows a page of so many lines (a reader that finds no room
// or the limit reached waits for an engine of its string another reader uses), until
// releaseSpareMemory() ends them all; prepare() starts the engines a reading needs first.
// OpenMP is held to one thread. A reading's work is bounded in proportion to its pixels
// (ReadingWorkBudget): the lines it has not read when the allowance is spent are left out.
class TesseractTextRecognitionEngine : public TextRecognitionEngine {
public:
    // Debian's folder of trained data, used when TESSDATA_PREFIX is not set.
    static constexpr const char* kDebianTessdataPath = "/usr/share/tesseract-ocr/5/tessdata";

    // The ground of the image is judged per block of this many pixels square, each block
    // following the majority of the blocks up to this many blocks around it.
    static constexpr int kGroundBlockPixels = 8;
    static constexpr int kGroundBlockReach = 2;
    // Lines of text at least this many pixels high (13 px CJK text, 14 px Latin text) are
    // read as they are: enlarging 16 px text cost a third more time and gained nothing. Smaller text is enlarged
    // towards lines kTargetLineHeightPixels high: read as they are, 13 px simplified Chinese
    // was read as traditional Chinese and lost lines. Lines lower than
    // kSurelyReadLineHeightPixels that were not enlarged and read with a mean word confidence
    // below kEnlargedRereadBelow (Latin words in 14 px CJK text) are read again enlarged to
    // that height; the line is kept as read when that is no surer. Below 85 left 13 px Korean
    // with 8 % errors; below 90 cost a mixed page 100 ms more for nothing.
    static constexpr double kUnenlargedLineHeightPixels = 14;
    static constexpr double kTargetLineHeightPixels = 20;
    static constexpr double kSurelyReadLineHeightPixels = 20;
    static constexpr int kEnlargedRereadBelow = 88;
    static constexpr double kMaxUpscale = 2;
    // Enlarging stops before the image passes this many pixels.
    static constexpr double kMaxScaledPixels = 36e6;
    // How many of the widest lines make the sample on which the language groups compete. An
    // image with no more lines is its own sample.
    static constexpr int kSampleLineCount = 3;
    // With at least this many readers, the first group's first language probes the sample's
    // two widest bands, beside the Latin language's probes of the first two; with fewer, it
    // probes the widest alone, so that the Latin probes of the sample are not kept waiting.
    static constexpr int kSecondFirstLanguageProbeReaders = 4;
    // A reading at least this confident (Tesseract's mean word confidence, 0 to 100) settles
    // the script: only the groups of that script compete with it.
    static constexpr int kConfidentReading = 80;
    // A reading at least this confident is kept without trying any rival group on it: a
    // rival re-read of a sample that scored 95 cost 110 to 180 ms and changed nothing.
    static constexpr int kSureReading = 90;
    // After a confident reading whose letters are nearly all of one script (at most this
    // share in others), the other lines are read with that script's own language alone, when
    // the sample holds at least kSingleLanguageSampleShare of the text (a 1200 × 800 page of a
    // Chinese and an English paragraph, sampled by its three widest lines, all Chinese, lost
    // its English).
    static constexpr double kMixedScriptLetterShare = 0.05;
    static constexpr double kSingleLanguageSampleShare = 0.5;
    // A later group must beat the reading so far by this much: the request's order is the
    // order of preference, so a near tie keeps the earlier language.
    static constexpr int kRivalConfidenceMargin = 3;
    // Screen text is about 96 pixels per inch before enlarging.
    static constexpr int kScreenPixelsPerInch = 96;

    enum class Script { han, japanese, korean, latin };
    // One language the engine knows: the application's code, Tesseract's trained-data name
    // and the script it is written in.
    struct Language {
        const char* code;
        const char* trainedData;
        Script script;
    };
    // The languages of the nine result languages' scripts, in the order automatic detection
    // tries them.
    static const std::vector<Language>& knownLanguages();

    // The processor time a reading of an image of so many pixels may spend.
    using WorkAllowance = std::function<std::chrono::nanoseconds(double pixels)>;

    // `lookup` turns the error texts into the interface language; `tessdataPath` overrides
    // the folder of trained data; `starter` overrides how the pool starts an engine;
    // `workAllowance` overrides ReadingWorkBudget::allowanceFor.
    explicit TesseractTextRecognitionEngine(TextLookup lookup = {}, QString tessdataPath = {},
        TesseractEnginePool::Starter starter = {}, WorkAllowance workAllowance = {});
    ~TesseractTextRecognitionEngine() override;

    // The folder this engine reads trained data from.
    QString tessdataPath() const { return m_tessdataPath; }
    static QString defaultTessdataPath();

    // The known languages whose trained data is installed, as codes in knownLanguages() order.
    // Throws kDataUnavailableError when the folder cannot be read.
    QStringList supportedRecognitionLanguages() override;
    std::vector<RecognizedTextObservation> recognize(
        const QImage& image, const TextRecognitionRequest& request) override;
    // Starts the engines a recognition of `request` leases first, unless one of each is idle,
    // side by side: that of the first language of the first of its language strings that loads
    // (its probe's) and that of the Latin probe (the Latin group's first language).
    void prepare(const TextRecognitionRequest& request) override;
    // Ends every idle engine, lets go of the dictionaries no engine uses and gives the freed
    // heap back to the system.
    void releaseSpareMemory() override;

    // The Tesseract language strings for a request, most preferred first, given the installed
    // language codes: the request's supported codes in their order and, with automatic
    // detection (or when none of them is installed), the other installed ones in
    // knownLanguages() order; one string per CJK language, with the first Latin-script
    // language after it, and one string of all Latin-script languages, placed where its first
    // language stands.
    static QStringList languageStrings(const QStringList& installedCodes, const TextRecognitionRequest& request);

    // The one language that reads a whole image after the group `languages` read its sample
    // confidently as `observations`: the group's own language for text in its script, its
    // Latin-script language for Latin text. Nothing for the Latin group or a one-language
    // string, and when more than kMixedScriptLetterShare of the letters are in another script
    // than most of them (mixed text needs both languages).
    static std::optional<QString> singleLanguage(
        const QString& languages, const std::vector<RecognizedTextObservation>& observations);

    // How many readers the last recognition read its lines with (0 before one has); the
    // engines started now and their estimated memory. For the benchmarks.
    int lastReaderCount() const { return m_lastReaders; }
    // The reading work (ReadingWorkBudget) the last recognition that read lines did. For the
    // tests and benchmarks.
    std::chrono::nanoseconds lastReadingWork() const { return std::chrono::nanoseconds(m_lastReadingWork.load()); }
    int startedEngines() const;
    std::int64_t startedEngineBytes() const;

private:
    PlatformError error(int code, const char* sourceText, const QString& detail) const;
    // The estimated memory of the engine one reader of the group `languages` holds: that of
    // its costliest single language (the group's own engine is leased within the budget).
    std::int64_t readerBytes(const QString& languages) const;

    TextLookup m_lookup;
    QString m_tessdataPath;
    std::unique_ptr<TesseractEnginePool> m_engines;
    WorkAllowance m_workAllowance;
    std::atomic<int> m_lastReaders = 0;
    std::atomic<std::int64_t> m_lastReadingWork = 0;
};
