#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <QString>
#include <QStringList>

#include "platform/PlatformError.h"
#include "platform/TextRecognitionEngine.h"

namespace tesseract {
class TessBaseAPI;
}

// The text recogniser on Linux: Tesseract's LSTM engine over the trained data installed in the
// "tessdata" folder (TESSDATA_PREFIX, else Debian's folder).
//
// Each image is read line by line in one block of text, after it is turned grey, inverted when
// it shows light text on a dark ground, and enlarged when its text is small. The languages are
// tried in groups, one Tesseract language string per script with the CJK language first
// ("chi_sim+eng", "jpn+eng", …; Latin scripts share one string): the request's languages come
// first and, with automatic detection, the other installed ones follow. The first group reads
// a sample of the image's longest lines; when it reads them confidently, only the other groups
// of the script it read compete with it (simplified against traditional Chinese, English
// against the other Latin-script languages), otherwise all of them do, and the group with the
// highest mean confidence reads the whole image. A reading of the sample that is sure meets
// no rival at all, and when nearly all its letters are of one script, the whole image is read
// with that script's language alone (falling back to the group when that leaves lines out).
//
// Every thread that calls recognize() gets its own Tesseract engines, made once per language
// string on first use and kept for the engine's lifetime; OpenMP is held to one thread on it.
// A worker pool of one or two long-lived threads keeps the memory (some 50 MB per language
// string) and the start-up time (0.2 to 1.5 s per string) to one set.
class TesseractTextRecognitionEngine : public TextRecognitionEngine {
public:
    // Debian's folder of trained data, used when TESSDATA_PREFIX is not set.
    static constexpr const char* kDebianTessdataPath = "/usr/share/tesseract-ocr/5/tessdata";

    // The ground of the image is judged per block of this many pixels square, each block
    // following the majority of the blocks up to this many blocks around it.
    static constexpr int kGroundBlockPixels = 8;
    static constexpr int kGroundBlockReach = 2;
    // Lines of text at least this many pixels high (24 px text) are read as they are:
    // enlarging them costs time and gains nothing. Smaller text is enlarged towards lines
    // kTargetLineHeightPixels high: read as they are, 14 px Chinese was read as traditional
    // Chinese and 16 px Chinese in two columns lost 5 % of its characters.
    static constexpr double kUnenlargedLineHeightPixels = 20;
    static constexpr double kTargetLineHeightPixels = 30;
    static constexpr double kMaxUpscale = 2;
    // Enlarging stops before the image passes this many pixels.
    static constexpr double kMaxScaledPixels = 36e6;
    // How many of the longest lines make the sample on which the language groups compete,
    // and how wide (in enlarged pixels) each sample line may be. An image with no more lines,
    // none of them wider, is its own sample.
    static constexpr int kSampleLineCount = 3;
    static constexpr int kSampleLineWidthPixels = 1400;
    // A reading at least this confident (Tesseract's mean word confidence, 0 to 100) settles
    // the script: only the groups of that script compete with it.
    static constexpr int kConfidentReading = 80;
    // A reading at least this confident is kept without trying any rival group on it: a
    // rival re-read of a sample that scored 95 cost 110 to 180 ms and changed nothing.
    static constexpr int kSureReading = 90;
    // A confident reading whose letters are nearly all of one script (at most this share in
    // others) is read again with that script's own language alone, when the sample holds at
    // least kSingleLanguageSampleShare of the text (a 1200 × 800 page of a Chinese and an
    // English paragraph, sampled by its three widest lines, all Chinese, lost its English).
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

    // `lookup` turns the error texts into the interface language; `tessdataPath` overrides
    // the folder of trained data.
    explicit TesseractTextRecognitionEngine(TextLookup lookup = {}, QString tessdataPath = {});
    ~TesseractTextRecognitionEngine() override;

    // The folder this engine reads trained data from.
    QString tessdataPath() const { return m_tessdataPath; }
    static QString defaultTessdataPath();

    // The known languages whose trained data is installed, as codes in knownLanguages() order.
    // Throws kDataUnavailableError when the folder cannot be read.
    QStringList supportedRecognitionLanguages() override;
    std::vector<RecognizedTextObservation> recognize(
        const QImage& image, const TextRecognitionRequest& request) override;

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

private:
    class WorkerEngines;

    WorkerEngines& enginesForThisThread();
    PlatformError error(int code, const char* sourceText, const QString& detail) const;

    TextLookup m_lookup;
    QString m_tessdataPath;
    std::mutex m_workersMutex;
    std::map<std::thread::id, std::unique_ptr<WorkerEngines>> m_workers;
};
