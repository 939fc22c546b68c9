#include "platform/TesseractTextRecognitionEngine.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRect>

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#if defined(_OPENMP)
#include <omp.h>
#endif

#include "platform/PlatformError.h"
#include "platform/TextLinePieces.h"

namespace {

const char* const kTrainedDataSuffix = ".traineddata";

// The median of a block's pixels: its ground, as text covers less of a block than the ground.
int blockMedian(const QImage& grey, int left, int top, int width, int height, std::vector<uchar>& values)
{
    values.clear();
    for (int y = top; y < top + height; ++y) {
        const uchar* row = grey.constScanLine(y) + left;
        values.insert(values.end(), row, row + width);
    }
    const auto middle = values.begin() + values.size() / 2;
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// Tesseract reads dark text on a light ground best (and twice as fast as light on dark), and
// screenshots mix both: a dark sidebar beside a light page, a coloured button. The ground is
// judged per small block, each block takes the majority of the blocks around it (so that a
// block filled by a thick stroke follows its neighbours), and the blocks on a dark ground
// are inverted.
void invertDarkGround(QImage& grey)
{
    constexpr int block = TesseractTextRecognitionEngine::kGroundBlockPixels;
    constexpr int reach = TesseractTextRecognitionEngine::kGroundBlockReach;
    const int columns = (grey.width() + block - 1) / block;
    const int rows = (grey.height() + block - 1) / block;
    std::vector<uchar> dark(std::size_t(columns) * rows);
    std::vector<uchar> values;
    values.reserve(block * block);
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            const int left = column * block;
            const int top = row * block;
            const int median = blockMedian(
                grey, left, top, std::min(block, grey.width() - left), std::min(block, grey.height() - top), values);
            dark[std::size_t(row) * columns + column] = median < 128;
        }
    }
    // Sums over the blocks, for the majority around each block.
    std::vector<int> sums(std::size_t(columns + 1) * (rows + 1), 0);
    auto sum = [&](int row, int column) -> int& { return sums[std::size_t(row) * (columns + 1) + column]; };
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column)
            sum(row + 1, column + 1) = dark[std::size_t(row) * columns + column] + sum(row, column + 1)
                + sum(row + 1, column) - sum(row, column);
    }
    for (int row = 0; row < rows; ++row) {
        const int top = std::max(0, row - reach);
        const int bottom = std::min(rows, row + reach + 1);
        for (int column = 0; column < columns; ++column) {
            const int left = std::max(0, column - reach);
            const int right = std::min(columns, column + reach + 1);
            const int count = (bottom - top) * (right - left);
            const int darkCount = sum(bottom, right) - sum(top, right) - sum(bottom, left) + sum(top, left);
            if (2 * darkCount <= count)
                continue;
            const int x0 = column * block;
            const int x1 = std::min(grey.width(), x0 + block);
            for (int y = row * block; y < std::min(grey.height(), (row + 1) * block); ++y) {
                uchar* line = grey.scanLine(y);
                for (int x = x0; x < x1; ++x)
                    line[x] = uchar(255 - line[x]);
            }
        }
    }
}

// The image flattened onto white, grey, with every dark ground inverted.
QImage prepare(const QImage& image)
{
    const QImage source = image.format() == QImage::Format_ARGB32_Premultiplied
        ? image
        : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage grey(source.width(), source.height(), QImage::Format_Grayscale8);
    if (grey.isNull())
        return grey;
    for (int y = 0; y < source.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        uchar* out = grey.scanLine(y);
        for (int x = 0; x < source.width(); ++x) {
            const QRgb pixel = in[x];
            // Premultiplied over white: the colour plus the white that shows through.
            out[x] = uchar(std::min(255, qGray(pixel) + (255 - qAlpha(pixel))));
        }
    }
    invertDarkGround(grey);
    return grey;
}

void setImage(tesseract::TessBaseAPI& api, const QImage& grey, double scale)
{
    api.SetImage(grey.constBits(), grey.width(), grey.height(), 1, int(grey.bytesPerLine()));
    api.SetSourceResolution(int(std::lround(TesseractTextRecognitionEngine::kScreenPixelsPerInch * scale)));
}

QRect boxAt(const tesseract::PageIterator& iterator, tesseract::PageIteratorLevel level)
{
    int left = 0, top = 0, right = 0, bottom = 0;
    if (!iterator.BoundingBox(level, &left, &top, &right, &bottom))
        return {};
    return QRect(left, top, right - left, bottom - top);
}

// The text lines Tesseract's layout analysis finds, without reading them.
std::vector<QRect> layoutLines(tesseract::TessBaseAPI& api, const QImage& grey)
{
    setImage(api, grey, 1);
    std::unique_ptr<tesseract::PageIterator> iterator(api.AnalyseLayout());
    std::vector<QRect> lines;
    if (!iterator)
        return lines;
    do {
        if (iterator->Empty(tesseract::RIL_TEXTLINE))
            continue;
        const QRect box = boxAt(*iterator, tesseract::RIL_TEXTLINE);
        if (box.isValid())
            lines.push_back(box);
    } while (iterator->Next(tesseract::RIL_TEXTLINE));
    return lines;
}

// Small text is enlarged until its lines are about kTargetLineHeightPixels high; text whose
// lines are kUnenlargedLineHeightPixels high or more is read as it is.
double chooseScale(const std::vector<QRect>& lines, QSize size)
{
    std::vector<int> heights;
    for (const QRect& line : lines)
        heights.push_back(line.height());
    std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
    const int median = std::max(1, heights[heights.size() / 2]);
    if (median >= TesseractTextRecognitionEngine::kUnenlargedLineHeightPixels)
        return 1;
    double scale = std::clamp(TesseractTextRecognitionEngine::kTargetLineHeightPixels / median, 1.0,
        TesseractTextRecognitionEngine::kMaxUpscale);
    const double pixels = double(size.width()) * size.height();
    if (pixels * scale * scale > TesseractTextRecognitionEngine::kMaxScaledPixels)
        scale = std::max(1.0, std::sqrt(TesseractTextRecognitionEngine::kMaxScaledPixels / pixels));
    return scale;
}

QImage scaledGrey(const QImage& grey, double scale)
{
    if (scale == 1)
        return grey;
    const QSize size(int(std::lround(grey.width() * scale)), int(std::lround(grey.height() * scale)));
    return grey.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_Grayscale8);
}

QRect scaledRect(const QRect& rect, double scale)
{
    return QRect(int(std::floor(rect.left() * scale)), int(std::floor(rect.top() * scale)),
        int(std::ceil(rect.width() * scale)), int(std::ceil(rect.height() * scale)));
}

// The longest lines, one under the other in reading order, on a white ground: a small image
// on which every language group can be tried quickly.
QImage sampleImage(const QImage& scaled, const std::vector<QRect>& lines, double scale)
{
    std::vector<QRect> chosen = lines;
    std::stable_sort(
        chosen.begin(), chosen.end(), [](const QRect& a, const QRect& b) { return a.width() > b.width(); });
    chosen.resize(std::min<std::size_t>(chosen.size(), TesseractTextRecognitionEngine::kSampleLineCount));
    std::stable_sort(chosen.begin(), chosen.end(), [](const QRect& a, const QRect& b) { return a.top() < b.top(); });

    std::vector<QRect> crops;
    int width = 0;
    int height = 0;
    int padding = 0;
    for (const QRect& line : chosen) {
        const QRect area = scaledRect(line, scale);
        padding = std::max(padding, area.height() / 3 + 2);
    }
    for (const QRect& line : chosen) {
        QRect area = scaledRect(line, scale).adjusted(-padding, -padding, padding, padding) & scaled.rect();
        area.setWidth(std::min(area.width(), TesseractTextRecognitionEngine::kSampleLineWidthPixels));
        if (area.isEmpty())
            continue;
        crops.push_back(area);
        width = std::max(width, area.width());
        height += area.height();
    }
    QImage sample(width + 2 * padding, height + 2 * padding, QImage::Format_Grayscale8);
    if (sample.isNull())
        return sample;
    sample.fill(255);
    int y = padding;
    for (const QRect& area : crops) {
        for (int row = 0; row < area.height(); ++row) {
            std::copy_n(
                scaled.constScanLine(area.top() + row) + area.left(), area.width(), sample.scanLine(y + row) + padding);
        }
        y += area.height();
    }
    return sample;
}

// The share of the lines' area that the sample's lines make up.
double sampleShare(const std::vector<QRect>& lines)
{
    double total = 0;
    for (const QRect& line : lines)
        total += double(line.width()) * line.height();
    // The sample takes the widest lines; their area stands in for theirs closely enough.
    std::vector<QRect> widest = lines;
    std::stable_sort(
        widest.begin(), widest.end(), [](const QRect& a, const QRect& b) { return a.width() > b.width(); });
    widest.resize(std::min<std::size_t>(widest.size(), TesseractTextRecognitionEngine::kSampleLineCount));
    double sampled = 0;
    for (const QRect& line : widest)
        sampled += double(line.width()) * line.height();
    return total > 0 ? sampled / total : 1;
}

// What one language group read: its pieces of text, with boxes in normalised y-up
// coordinates, Tesseract's mean word confidence (0 to 100) and how many lines it read but was
// unsure of (left out of the observations).
struct Reading {
    std::vector<RecognizedTextObservation> observations;
    int confidence = 0;
    int unsureLines = 0;
};

CaptureCore::Rect normalisedBox(const QRect& box, QSize size)
{
    const double width = size.width();
    const double height = size.height();
    const double left = std::clamp(box.left() / width, 0.0, 1.0);
    const double right = std::clamp((box.left() + box.width()) / width, 0.0, 1.0);
    const double top = std::clamp(box.top() / height, 0.0, 1.0);
    const double bottom = std::clamp((box.top() + box.height()) / height, 0.0, 1.0);
    return CaptureCore::Rect(left, 1 - bottom, right - left, bottom - top);
}

// Appends the pieces of the lines the recogniser is sure of; returns how many lines it was
// unsure of.
int appendLines(const std::vector<std::vector<TextLinePieces::Word>>& lines, QSize size,
    std::vector<RecognizedTextObservation>& out)
{
    const std::vector<std::vector<TextLinePieces::Word>> sure = TextLinePieces::withoutUnsureLines(lines);
    for (const std::vector<TextLinePieces::Word>& line : sure) {
        for (const TextLinePieces::Piece& piece : TextLinePieces::pieces(line))
            out.push_back({normalisedBox(piece.box, size), piece.text});
    }
    const auto read = std::count_if(lines.begin(), lines.end(), [](const auto& line) { return !line.empty(); });
    return std::max(0, int(read) - int(sure.size()));
}

using Script = TesseractTextRecognitionEngine::Script;

// The script a Tesseract language string is for: that of its first language.
Script scriptOf(const QString& languages)
{
    const QString first = languages.section(QLatin1Char('+'), 0, 0);
    for (const auto& language : TesseractTextRecognitionEngine::knownLanguages()) {
        if (first == QLatin1String(language.trainedData))
            return language.script;
    }
    return Script::latin;
}

// How many letters of each script a reading holds.
std::map<Script, int> scriptLetters(const std::vector<RecognizedTextObservation>& observations)
{
    std::map<Script, int> letters;
    for (const RecognizedTextObservation& observation : observations) {
        if (!observation.topCandidate)
            continue;
        for (const uint character : observation.topCandidate->toUcs4()) {
            switch (QChar::script(character)) {
            case QChar::Script_Han:
                ++letters[Script::han];
                break;
            case QChar::Script_Hiragana:
            case QChar::Script_Katakana:
                ++letters[Script::japanese];
                break;
            case QChar::Script_Hangul:
                ++letters[Script::korean];
                break;
            case QChar::Script_Latin:
                ++letters[Script::latin];
                break;
            default:
                break;
            }
        }
    }
    return letters;
}

// The script most of the letters of a reading are in; nothing for a reading without letters.
std::optional<Script> dominantScript(const std::vector<RecognizedTextObservation>& observations)
{
    const std::map<Script, int> letters = scriptLetters(observations);
    if (letters.empty())
        return std::nullopt;
    return std::max_element(letters.begin(), letters.end(), [](const auto& a, const auto& b) {
        return a.second < b.second;
    })->first;
}

// One Tesseract language string and its engine on this thread, once started.
struct Group {
    QString languages;
    Script script;
    tesseract::TessBaseAPI* api;
};

}  // namespace

class TesseractTextRecognitionEngine::WorkerEngines {
public:
    explicit WorkerEngines(QString dataPath)
        : m_dataPath(std::move(dataPath))
    {
#if defined(_OPENMP)
        // Tesseract's LSTM spreads each line over several OpenMP threads, which costs more
        // than it gains for screen text and would compete with the interface for the cores.
        omp_set_max_active_levels(0);
#endif
    }

    ~WorkerEngines()
    {
        for (auto& [languages, api] : m_apis)
            api->End();
    }

    // The engine for `languages`, started on first use; null when Tesseract cannot start it.
    tesseract::TessBaseAPI* api(const QString& languages)
    {
        auto found = m_apis.find(languages);
        if (found != m_apis.end())
            return found->second.get();
        auto api = std::make_unique<tesseract::TessBaseAPI>();
        // Tesseract writes progress notes to stderr unless told otherwise.
        const std::vector<std::string> names = {"debug_file"};
        const std::vector<std::string> values = {"/dev/null"};
        const QByteArray path = QFile::encodeName(m_dataPath);
        const QByteArray language = languages.toUtf8();
        if (api->Init(
                path.constData(), language.constData(), tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false)
            != 0)
            return nullptr;
        // Screen captures are read as one block of lines: Tesseract's page layout mistakes
        // dense CJK text for pictures or vertical text, and the lines are cut apart at wide
        // gaps afterwards, so columns still come out as separate pieces.
        api->SetPageSegMode(tesseract::PSM_SINGLE_BLOCK);
        return m_apis.emplace(languages, std::move(api)).first->second.get();
    }

private:
    QString m_dataPath;
    std::map<QString, std::unique_ptr<tesseract::TessBaseAPI>> m_apis;
};

namespace {

// Nothing when Tesseract fails to read the image.
std::optional<Reading> read(tesseract::TessBaseAPI& api, const QImage& grey, double scale)
{
    Reading reading;
    setImage(api, grey, scale);
    if (api.Recognize(nullptr) != 0)
        return std::nullopt;
    reading.confidence = api.MeanTextConf();
    std::unique_ptr<tesseract::ResultIterator> iterator(api.GetIterator());
    if (!iterator)
        return reading;
    std::vector<std::vector<TextLinePieces::Word>> lines(1);
    do {
        if (iterator->Empty(tesseract::RIL_WORD))
            continue;
        if (iterator->IsAtBeginningOf(tesseract::RIL_TEXTLINE) && !lines.back().empty())
            lines.emplace_back();
        std::unique_ptr<char[]> text(iterator->GetUTF8Text(tesseract::RIL_WORD));
        if (text) {
            lines.back().push_back({boxAt(*iterator, tesseract::RIL_WORD), QString::fromUtf8(text.get()),
                double(iterator->Confidence(tesseract::RIL_WORD))});
        }
    } while (iterator->Next(tesseract::RIL_WORD));
    reading.unsureLines = appendLines(lines, grey.size(), reading.observations);
    return reading;
}

}  // namespace

const std::vector<TesseractTextRecognitionEngine::Language>& TesseractTextRecognitionEngine::knownLanguages()
{
    static const std::vector<Language> languages = {
        {"zh-Hans", "chi_sim", Script::han},
        {"zh-Hant", "chi_tra", Script::han},
        {"en-US", "eng", Script::latin},
        {"ja-JP", "jpn", Script::japanese},
        {"ko-KR", "kor", Script::korean},
        {"de-DE", "deu", Script::latin},
        {"fr-FR", "fra", Script::latin},
        {"es-ES", "spa", Script::latin},
        {"pt-BR", "por", Script::latin},
    };
    return languages;
}

TesseractTextRecognitionEngine::TesseractTextRecognitionEngine(TextLookup lookup, QString tessdataPath)
    : m_lookup(std::move(lookup))
    , m_tessdataPath(tessdataPath.isEmpty() ? defaultTessdataPath() : std::move(tessdataPath))
{ }

TesseractTextRecognitionEngine::~TesseractTextRecognitionEngine() = default;

QString TesseractTextRecognitionEngine::defaultTessdataPath()
{
    const QString prefix = qEnvironmentVariable("TESSDATA_PREFIX");
    return prefix.isEmpty() ? QString::fromLatin1(kDebianTessdataPath) : prefix;
}

PlatformError TesseractTextRecognitionEngine::error(int code, const char* sourceText, const QString& detail) const
{
    const QString text = QString::fromUtf8(sourceText);
    auto underlying = detail.isEmpty() ? nullptr : std::make_shared<const PlatformError>(kDomain, code, detail);
    return PlatformError(kDomain, code, m_lookup ? m_lookup(text) : text, std::move(underlying));
}

QStringList TesseractTextRecognitionEngine::supportedRecognitionLanguages()
{
    const QDir folder(m_tessdataPath);
    if (!folder.exists() || !QFileInfo(m_tessdataPath).isReadable()) {
        throw error(kDataUnavailableError, kDataUnavailableText,
            QStringLiteral("The trained-data folder %1 cannot be read.").arg(m_tessdataPath));
    }
    QStringList codes;
    for (const Language& language : knownLanguages()) {
        const QFileInfo file(
            folder.filePath(QString::fromLatin1(language.trainedData) + QLatin1String(kTrainedDataSuffix)));
        if (file.isFile() && file.isReadable())
            codes << QString::fromLatin1(language.code);
    }
    return codes;
}

QStringList TesseractTextRecognitionEngine::languageStrings(
    const QStringList& installedCodes, const TextRecognitionRequest& request)
{
    auto find = [](const QString& code) -> const Language* {
        for (const Language& language : knownLanguages()) {
            if (code == QLatin1String(language.code))
                return &language;
        }
        return nullptr;
    };
    std::vector<const Language*> ordered;
    auto add = [&](const QString& code) {
        const Language* language = find(code);
        if (language && installedCodes.contains(code)
            && std::find(ordered.begin(), ordered.end(), language) == ordered.end())
            ordered.push_back(language);
    };
    for (const QString& code : request.recognitionLanguages)
        add(code);
    if (request.automaticallyDetectsLanguage || ordered.empty()) {
        for (const Language& language : knownLanguages())
            add(QString::fromLatin1(language.code));
    }

    QStringList latin;
    for (const Language* language : ordered) {
        if (language->script == Script::latin)
            latin << QString::fromLatin1(language->trainedData);
    }
    QStringList strings;
    bool latinPlaced = false;
    for (const Language* language : ordered) {
        if (language->script != Script::latin) {
            QString string = QString::fromLatin1(language->trainedData);
            if (!latin.isEmpty())
                string += QLatin1Char('+') + latin.first();
            strings << string;
        } else if (!latinPlaced) {
            strings << latin.join(QLatin1Char('+'));
            latinPlaced = true;
        }
    }
    return strings;
}

std::optional<QString> TesseractTextRecognitionEngine::singleLanguage(
    const QString& languages, const std::vector<RecognizedTextObservation>& observations)
{
    const QStringList parts = languages.split(QLatin1Char('+'));
    const Script script = scriptOf(languages);
    if (script == Script::latin || parts.size() != 2)
        return std::nullopt;
    const std::map<Script, int> letters = scriptLetters(observations);
    int total = 0;
    for (const auto& [letterScript, count] : letters)
        total += count;
    if (total == 0)
        return std::nullopt;
    const auto dominant = std::max_element(
        letters.begin(), letters.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    if (dominant->second < total * (1 - kMixedScriptLetterShare))
        return std::nullopt;
    if (dominant->first == script)
        return parts.first();
    if (dominant->first == Script::latin)
        return parts.last();
    return std::nullopt;
}

TesseractTextRecognitionEngine::WorkerEngines& TesseractTextRecognitionEngine::enginesForThisThread()
{
    std::lock_guard lock(m_workersMutex);
    std::unique_ptr<WorkerEngines>& engines = m_workers[std::this_thread::get_id()];
    if (!engines)
        engines = std::make_unique<WorkerEngines>(m_tessdataPath);
    return *engines;
}

std::vector<RecognizedTextObservation> TesseractTextRecognitionEngine::recognize(
    const QImage& image, const TextRecognitionRequest& request)
{
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        throw error(kInvalidImageError, kInvalidImageText, QStringLiteral("The image has no pixels."));
    const QStringList strings = languageStrings(supportedRecognitionLanguages(), request);
    if (strings.isEmpty()) {
        throw error(kDataUnavailableError, kDataUnavailableText,
            QStringLiteral("%1 holds no trained data of a supported language.").arg(m_tessdataPath));
    }

    WorkerEngines& engines = enginesForThisThread();
    std::vector<Group> groups;
    for (const QString& languages : strings)
        groups.push_back({languages, scriptOf(languages), nullptr});
    // The first group that starts finds the lines; the others start only when they compete.
    // A language whose data cannot be loaded leaves the others usable.
    auto primary = groups.begin();
    for (; primary != groups.end(); ++primary) {
        primary->api = engines.api(primary->languages);
        if (primary->api)
            break;
    }
    if (primary == groups.end()) {
        throw error(kEngineUnavailableError, kEngineUnavailableText,
            QStringLiteral("Tesseract could not load %1 from %2.")
                .arg(strings.join(QLatin1String(", ")), m_tessdataPath));
    }

    const QImage grey = prepare(image);
    if (grey.isNull())
        throw error(kRecognitionFailedError, kRecognitionFailedText, QStringLiteral("The image is too large to read."));
    const std::vector<QRect> lines = layoutLines(*primary->api, grey);
    if (lines.empty())
        return {};
    const double scale = chooseScale(lines, grey.size());
    const QImage scaled = scaledGrey(grey, scale);
    if (scaled.isNull())
        throw error(kRecognitionFailedError, kRecognitionFailedText, QStringLiteral("The image is too large to read."));

    const bool wholeImageIsSample = lines.size() <= std::size_t(kSampleLineCount)
        && std::all_of(lines.begin(), lines.end(),
            [scale](const QRect& line) { return line.width() * scale <= kSampleLineWidthPixels; });
    const QImage sample = wholeImageIsSample ? scaled : sampleImage(scaled, lines, scale);
    // Whether the sample's script speaks for the whole image: a sample of a few long lines
    // of a larger page may miss a paragraph in another script.
    const bool sampleIsMostOfImage = sampleShare(lines) >= kSingleLanguageSampleShare;
    std::optional<Reading> best = read(*primary->api, sample, scale);
    Group* chosen = &*primary;
    // Tesseract reads Latin-script text confidently with the English in every group, so when
    // the first group is unsure, the text is most likely in another CJK script: those groups
    // go first, and the slow Latin group (five languages tried on every doubtful word) last.
    std::vector<Group*> rivals;
    for (auto rival = std::next(primary); rival != groups.end(); ++rival)
        rivals.push_back(&*rival);
    if (!best || best->confidence < kConfidentReading) {
        std::stable_partition(
            rivals.begin(), rivals.end(), [](const Group* group) { return group->script != Script::latin; });
    }
    for (Group* rival : rivals) {
        if (best && best->confidence >= kSureReading)
            break;
        // A confident reading tells the script; only the groups of that script can do better.
        if (best && best->confidence >= kConfidentReading && rival->script != dominantScript(best->observations))
            continue;
        rival->api = engines.api(rival->languages);
        if (!rival->api)
            continue;
        std::optional<Reading> reading = read(*rival->api, sample, scale);
        if (reading && (!best || reading->confidence >= best->confidence + kRivalConfidenceMargin)) {
            best = std::move(reading);
            chosen = rival;
        }
    }
    if (!wholeImageIsSample) {
        // A confident reading of one script is read again with that script's language alone,
        // two to four times faster than with the group's two. Lines of another script that
        // the sample missed are read unsurely that way (and left out): then the group reads
        // the image after all.
        std::optional<Reading> single;
        if (sampleIsMostOfImage && best && best->confidence >= kConfidentReading) {
            if (const std::optional<QString> language = singleLanguage(chosen->languages, best->observations)) {
                if (tesseract::TessBaseAPI* api = engines.api(*language))
                    single = read(*api, scaled, scale);
            }
        }
        if (single && single->confidence >= kConfidentReading && single->unsureLines == 0)
            best = std::move(single);
        else
            best = read(*chosen->api, scaled, scale);
    }
    if (!best)
        throw error(
            kRecognitionFailedError, kRecognitionFailedText, QStringLiteral("Tesseract could not read the image."));
    return std::move(best->observations);
}
