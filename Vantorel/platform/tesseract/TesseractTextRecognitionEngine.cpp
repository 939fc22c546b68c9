#include "platform/tesseract/TesseractTextRecognitionEngine.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRect>
#include <QThread>

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#if defined(_OPENMP)
#include <omp.h>
#endif

#include "platform/LanguageRecognizer.h"
#include "platform/MemoryTuning.h"
#include "platform/PlatformError.h"
#include "platform/SystemMemory.h"
#include "platform/WorkQueue.h"
#include "platform/tesseract/ReadingWorkBudget.h"
#include "platform/tesseract/TesseractEnginePool.h"
#include "platform/tesseract/TextLineBands.h"
#include "platform/tesseract/TextLinePieces.h"
#include "platform/tesseract/TextReaderPlan.h"
#include "platform/tesseract/TextScriptGuess.h"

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
QImage greyForReading(const QImage& image)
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

// The text lines and words Tesseract's layout analysis finds, without reading them.
struct Layout {
    std::vector<QRect> lines;
    std::vector<QRect> words;
};

// Found by Tesseract's page analysis alone, which needs no language: no model is loaded, and
// the engines the reading starts meanwhile on other threads find the same lines as it would.
Layout analyseLayout(const QImage& grey)
{
    tesseract::TessBaseAPI api;
    api.InitForAnalysePage();
    api.SetPageSegMode(tesseract::PSM_SINGLE_BLOCK);
    setImage(api, grey, 1);
    std::unique_ptr<tesseract::PageIterator> iterator(api.AnalyseLayout());
    Layout layout;
    if (!iterator)
        return layout;
    do {
        if (iterator->Empty(tesseract::RIL_WORD))
            continue;
        if (iterator->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
            const QRect line = boxAt(*iterator, tesseract::RIL_TEXTLINE);
            if (line.isValid())
                layout.lines.push_back(line);
        }
        const QRect word = boxAt(*iterator, tesseract::RIL_WORD);
        if (word.isValid())
            layout.words.push_back(word);
    } while (iterator->Next(tesseract::RIL_WORD));
    return layout;
}

// Small text is enlarged until its lines are about kTargetLineHeightPixels high; text whose
// lines are kUnenlargedLineHeightPixels high or more is read as it is.
int medianHeight(const std::vector<QRect>& lines)
{
    std::vector<int> heights;
    for (const QRect& line : lines)
        heights.push_back(line.height());
    std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
    return std::max(1, heights[heights.size() / 2]);
}

double chooseScale(const std::vector<QRect>& lines, QSize size)
{
    const int median = medianHeight(lines);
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

using Band = TextLineBands::Band;
using Line = std::vector<TextLinePieces::Word>;

// The widest bands, widest first: the sample on which the languages compete.
std::vector<std::size_t> sampleBands(const std::vector<Band>& bands)
{
    std::vector<std::size_t> order(bands.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
        [&](std::size_t a, std::size_t b) { return bands[a].lines.width() > bands[b].lines.width(); });
    order.resize(std::min<std::size_t>(order.size(), TesseractTextRecognitionEngine::kSampleLineCount));
    return order;
}

// The share of the text's area that the sample's bands hold.
double sampleShare(const std::vector<Band>& bands, const std::vector<std::size_t>& sample)
{
    auto area = [](const Band& band) { return double(band.lines.width()) * band.lines.height(); };
    double total = 0;
    for (const Band& band : bands)
        total += area(band);
    double sampled = 0;
    for (const std::size_t index : sample)
        sampled += area(bands[index]);
    return total > 0 ? sampled / total : 1;
}

// What one language string read in one band: its lines of words, in the enlarged image's
// pixels, and the sum and count of its word confidences (0 to 100).
struct BandReading {
    std::vector<Line> lines;
    double confidenceSum = 0;
    int words = 0;
    // Tesseract could not read the band.
    bool failed = false;
    // The language string that read it.
    QString languages;

    // The mean word confidence; 0 without words.
    double confidence() const { return words > 0 ? confidenceSum / words : 0; }
};

// What one language string read in several bands, for comparing language strings.
struct Reading {
    std::vector<BandReading> bands;

    bool failed() const
    {
        return std::any_of(bands.begin(), bands.end(), [](const BandReading& band) { return band.failed; });
    }
    // Tesseract's mean word confidence over the lines it is sure of in all the bands (lines
    // read from a border or an icon say nothing of the language); 0 without words.
    int confidence() const
    {
        std::vector<Line> lines;
        for (const BandReading& band : bands)
            lines.insert(lines.end(), band.lines.begin(), band.lines.end());
        double sum = 0;
        int words = 0;
        for (const Line& line : TextLinePieces::withoutUnsureLines(lines)) {
            for (const TextLinePieces::Word& word : line) {
                sum += word.confidence;
                ++words;
            }
        }
        return words > 0 ? int(sum / words) : 0;
    }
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

// The pieces of the lines the recogniser is sure of, with boxes in normalised y-up
// coordinates of an image of `size`.
std::vector<RecognizedTextObservation> observations(const std::vector<Line>& lines, QSize size)
{
    std::vector<RecognizedTextObservation> out;
    for (const Line& line : TextLinePieces::withoutUnsureLines(lines)) {
        for (const TextLinePieces::Piece& piece : TextLinePieces::pieces(line))
            out.push_back({normalisedBox(piece.box, size), piece.text});
    }
    return out;
}

std::vector<RecognizedTextObservation> observations(const Reading& reading, QSize size)
{
    std::vector<Line> lines;
    for (const BandReading& band : reading.bands)
        lines.insert(lines.end(), band.lines.begin(), band.lines.end());
    return observations(lines, size);
}

// Every word a band reading holds, sure or not, as observations without boxes: for telling the
// scripts and the language of what was read.
std::vector<RecognizedTextObservation> allWords(const BandReading& reading)
{
    std::vector<RecognizedTextObservation> words;
    for (const Line& line : reading.lines) {
        for (const TextLinePieces::Word& word : line)
            words.push_back({{}, word.text});
    }
    return words;
}

// Whether the recogniser was unsure of any line it read in the band.
bool hasUnsureLines(const BandReading& band)
{
    const auto read = std::count_if(
        band.lines.begin(), band.lines.end(), [](const Line& line) { return !line.empty(); });
    return std::size_t(read) > TextLinePieces::withoutUnsureLines(band.lines).size();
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

// Whether at most kMixedScriptLetterShare of a reading's letters are in other scripts than
// `script`; a reading without letters is. Japanese is written in kanji as well as kana.
bool isInScript(const std::vector<RecognizedTextObservation>& observations, Script script)
{
    const std::map<Script, int> letters = scriptLetters(observations);
    int total = 0;
    int inScript = 0;
    for (const auto& [letterScript, count] : letters) {
        total += count;
        if (letterScript == script || (script == Script::japanese && letterScript == Script::han))
            inScript += count;
    }
    return total - inScript <= total * TesseractTextRecognitionEngine::kMixedScriptLetterShare;
}

// One Tesseract language string of the request, and its script.
struct Group {
    QString languages;
    Script script;
};

// The first language of a Tesseract language string.
QString headOf(const QString& languages)
{
    return languages.section(QLatin1Char('+'), 0, 0);
}

// The language that probes the image beside the first group's first language: the first
// language of the Latin group, unless that is the same.
std::optional<QString> latinProbeLanguage(const std::vector<Group>& groups)
{
    const QString head = headOf(groups.front().languages);
    std::optional<QString> latin;
    for (const Group& group : groups) {
        if (group.script == Script::latin && headOf(group.languages) != head)
            latin = headOf(group.languages);
    }
    return latin;
}

// Runs work(0) … work(count - 1), on up to `threads` threads at once, the caller's among
// them; returns when all are done.
void inParallel(std::size_t count, int threads, const std::function<void(std::size_t)>& work)
{
    WorkQueue queue;
    for (std::size_t index = 0; index < count; ++index)
        queue.post([&work, index] { work(index); });
    queue.run(int(std::min<std::size_t>(count, std::size_t(std::max(1, threads)))));
}

// Tesseract's LSTM spreads each line over several OpenMP threads, which costs more than it
// gains for screen text and would compete with the interface for the cores; the lines are
// read side by side instead. The setting is each thread's own: a thread that reads without it
// starts a team of OpenMP threads whose spinning stalled the other readers for 0.4 s.
void holdOpenMpToOneThread()
{
#if defined(_OPENMP)
    omp_set_max_active_levels(0);
#endif
}

// Reads one band of the enlarged image `scaled`: its rows `top` to `bottom`, of which only the
// words the layout found are kept (`words`, in the enlarged image's pixels), on white, so
// that borders, icons and the edges of panels beside the words are not read as letters.
// `enlarge` enlarges the band further before it is read. Once `budget` is spent the band is
// left out (read as holding no text), and a reading under way is cut short the same way.
BandReading readBand(tesseract::TessBaseAPI& api, const QImage& scaled, int top, int bottom,
    const std::vector<QRect>& words, double scale, double enlarge, ReadingWorkBudget& budget)
{
    holdOpenMpToOneThread();
    BandReading reading;
    if (budget.spent())
        return reading;
    const int height = bottom - top;
    const int padding = std::max(4, height / 4);
    QImage band(scaled.width() + 2 * padding, height + 2 * padding, QImage::Format_Grayscale8);
    if (band.isNull() || height <= 0) {
        reading.failed = band.isNull();
        return reading;
    }
    band.fill(255);
    const QRect rows(0, top, scaled.width(), height);
    for (const QRect& word : words) {
        // The layout leaves a word's trailing full stop or comma out of its box at times.
        const int across = std::max(3, word.height() * 3 / 5);
        const int down = std::max(2, word.height() / 4);
        const QRect area = word.adjusted(-across, -down, across, down) & rows;
        for (int row = area.top(); row <= area.bottom(); ++row) {
            std::copy_n(scaled.constScanLine(row) + area.left(), area.width(),
                band.scanLine(padding + row - top) + padding + area.left());
        }
    }
    if (enlarge != 1)
        band = scaledGrey(band, enlarge);
    if (band.isNull()) {
        reading.failed = true;
        return reading;
    }
    setImage(api, band, scale * enlarge);
    ReadingWorkBudget::Work work(budget);
    tesseract::ETEXT_DESC monitor;
    monitor.cancel = [](void* work, int) { return static_cast<const ReadingWorkBudget::Work*>(work)->spent(); };
    monitor.cancel_this = &work;
    if (api.Recognize(&monitor) != 0) {
        if (work.spent())
            return BandReading();
        reading.failed = true;
        return reading;
    }
    std::unique_ptr<tesseract::ResultIterator> iterator(api.GetIterator());
    if (!iterator)
        return reading;
    reading.lines.emplace_back();
    do {
        if (iterator->Empty(tesseract::RIL_WORD))
            continue;
        if (iterator->IsAtBeginningOf(tesseract::RIL_TEXTLINE) && !reading.lines.back().empty())
            reading.lines.emplace_back();
        std::unique_ptr<char[]> text(iterator->GetUTF8Text(tesseract::RIL_WORD));
        if (!text)
            continue;
        const double confidence = iterator->Confidence(tesseract::RIL_WORD);
        QRect box = boxAt(*iterator, tesseract::RIL_WORD);
        if (enlarge != 1)
            box = QRect(QPoint(int(std::floor(box.left() / enlarge)), int(std::floor(box.top() / enlarge))),
                QPoint(int(std::ceil(box.right() / enlarge)), int(std::ceil(box.bottom() / enlarge))));
        box.translate(-padding, top - padding);
        reading.lines.back().push_back({box, QString::fromUtf8(text.get()), confidence});
        reading.confidenceSum += confidence;
        ++reading.words;
    } while (iterator->Next(tesseract::RIL_WORD));
    return reading;
}

using Engine = TesseractTextRecognitionEngine;

// An image read in bands side by side: which language reads it, and each band's reading.
class BandedImage {
public:
    // `scaled` is the image enlarged `scale` times, `bands` and `words` (from its layout) are
    // in the image's own pixels, and `groups` are the language strings in order of preference.
    BandedImage(QImage scaled, double scale, std::vector<Band> bands, const std::vector<QRect>& words,
        TesseractEnginePool& engines, std::vector<Group> groups, int threads, ReadingWorkBudget& budget)
        : m_scaled(std::move(scaled))
        , m_scale(scale)
        , m_bands(std::move(bands))
        , m_bandWords(m_bands.size())
        , m_engines(engines)
        , m_groups(std::move(groups))
        , m_chosen(&m_groups.front())
        , m_threads(threads)
        , m_sample(sampleBands(m_bands))
        , m_final(m_bands.size())
        , m_budget(budget)
    {
        for (const QRect& word : words) {
            const int middle = word.center().y();
            const auto band = std::find_if(m_bands.begin(), m_bands.end(),
                [middle](const Band& band) { return middle >= band.top && middle < band.bottom; });
            if (band != m_bands.end())
                m_bandWords[std::size_t(band - m_bands.begin())].push_back(scaledRect(word, scale));
        }
        std::vector<QRect> lines;
        for (const Band& band : m_bands)
            lines.push_back(band.lines);
        m_mayEnlarge = scale == 1 && medianHeight(lines) < Engine::kSurelyReadLineHeightPixels;
        for (const Group& group : m_groups) {
            for (const QString& language : group.languages.split(QLatin1Char('+'), Qt::SkipEmptyParts)) {
                if (scriptOf(language) == Script::latin && !m_latinLanguages.contains(language))
                    m_latinLanguages << language;
            }
        }
    }

    QSize size() const { return m_scaled.size(); }

    // Which probes readQuickly() reads: both languages' side by side; the Latin language's
    // alone (an image whose layout shows no CJK-like line: the first language's engine starts
    // only for a line the Latin one reads unsurely); or, after those read unsurely, the first
    // language's alone.
    enum class Probing { bothLanguages, latinAlone, firstLanguageAfterLatin };

    // The quick way, for the usual text in the first language or in the Latin script: the
    // widest band read by the first group's first language, and the sample's bands by the
    // Latin group's first language, side by side. Readings that are sure, of their own
    // script, settle the language of the whole image, and the other bands are read in it on
    // the threads as they come free. False when no reading was sure: then nothing is read yet.
    bool readQuickly(Probing probing = Probing::bothLanguages)
    {
        const QString head = headOf(m_groups.front().languages);
        const std::optional<QString> latinHead = latinProbeLanguage(m_groups);
        const bool latinProbes = latinHead && probing != Probing::firstLanguageAfterLatin;
        const bool firstLanguageProbes = probing != Probing::latinAlone;
        std::vector<Probe> probes;
        if (latinProbes)
            probes.push_back({*latinHead, m_sample[0], {}});
        if (firstLanguageProbes)
            probes.push_back({head, m_sample[0], {}});
        // With a reader for each, the first language reads the next widest band too, beside
        // the Latin probes: a page it settles then has two of its bands read in the first
        // round, and the others fit the readers in one more (a 16 px Chinese page of five
        // lines read in three rounds on four readers before).
        // It reads it only with an engine at hand: starting one (0.1 to 0.3 s) for it would keep
        // the first reading after a warm-up waiting.
        if (latinProbes && firstLanguageProbes && m_sample.size() > 1
            && m_threads >= Engine::kSecondFirstLanguageProbeReaders)
            probes.push_back({head, m_sample[1], {}, true});
        for (std::size_t i = 1; latinProbes && i < m_sample.size(); ++i)
            probes.push_back({*latinHead, m_sample[i], {}});

        std::mutex decision;
        std::optional<QString> settled;
        // Languages one of whose probes read a band unsurely: they cannot settle the image, and
        // their probes not yet begun are left out (a reader is then free for the other
        // language's bands).
        std::set<QString> unsure;
        WorkQueue queue;
        for (Probe& probe : probes) {
            queue.post([&, probe = &probe] {
                {
                    std::lock_guard lock(decision);
                    if (settled || unsure.contains(probe->languages))
                        return;
                }
                TesseractEnginePool::Lease engine;
                if (probe->idleEngineOnly)
                    engine = m_engines.leaseIdle(probe->languages);
                else if (!m_budget.spent())
                    engine = m_engines.lease(probe->languages);
                {
                    // It may have waited for its language's engine while another probe read:
                    // a probe no longer wanted leaves its band to the others.
                    std::lock_guard lock(decision);
                    if (settled || unsure.contains(probe->languages)) {
                        probe->dropped = true;
                        return;
                    }
                }
                // Read as it is (no enlarged second reading): nothing once the work allowance is
                // spent, a failure when its engine cannot start.
                std::optional<BandReading> reading;
                if (engine) {
                    reading = readWith(*engine, probe->languages, probe->band);
                } else if (!probe->idleEngineOnly) {
                    reading = BandReading();
                    reading->failed = !m_budget.spent();
                }
                engine = {};
                std::lock_guard lock(decision);
                if (!reading) {
                    // Left out: its band is read with the others once the language is settled.
                    probe->dropped = true;
                } else {
                    if (!mayBeSure(*reading, probe->languages))
                        unsure.insert(probe->languages);
                    probe->reading = std::move(*reading);
                }
                if (settled)
                    return;
                if (latinHead && isSure(probes, *latinHead))
                    settled = latinHead;
                else if (isSure(probes, head))
                    settled = head;
                else
                    return;
                for (Probe& done : probes) {
                    if (done.languages == *settled)
                        m_final[done.band] = std::move(done.reading);
                }
                // The other probe's language is the first group's other language.
                std::optional<QString> other;
                if (latinHead && m_groups.front().languages == head + QLatin1Char('+') + *latinHead)
                    other = *settled == head ? *latinHead : head;
                for (std::size_t index = 0; index < m_bands.size(); ++index) {
                    if (!m_final[index])
                        queue.post([this, language = *settled, other, index] {
                            m_final[index] = readInOne(language, index, other);
                        });
                }
            });
        }
        queue.run(m_threads);
        return settled.has_value();
    }

    // The slow way: the first group reads the sample's bands side by side; when it is unsure,
    // the other groups read them too (those of the script it read, when it is confident), each
    // on a thread of its own, and the group with the highest mean confidence reads the other
    // bands. Tesseract reads Latin-script text confidently with the English in every group, so
    // when the first group is unsure, the text is most likely in another CJK script: those
    // groups are preferred, and the slow Latin group (five languages tried on every doubtful
    // word) comes last.
    void readByCompetingGroups()
    {
        Reading best;
        best.bands.resize(m_sample.size());
        inParallel(m_sample.size(), m_threads,
            [&](std::size_t i) { best.bands[i] = readAs(m_groups.front().languages, m_sample[i]); });
        if (best.failed())
            return;
        if (best.confidence() < Engine::kSureReading) {
            std::vector<const Group*> rivals;
            const std::optional<Script> script = dominantScript(observations(best));
            for (auto rival = std::next(m_groups.begin()); rival != m_groups.end(); ++rival) {
                // A confident reading tells the script; only the groups of that script can do better.
                if (best.confidence() >= Engine::kConfidentReading && rival->script != script)
                    continue;
                rivals.push_back(&*rival);
            }
            if (best.confidence() < Engine::kConfidentReading) {
                std::stable_partition(
                    rivals.begin(), rivals.end(), [](const Group* group) { return group->script != Script::latin; });
            }
            std::vector<std::optional<Reading>> readings(rivals.size());
            inParallel(rivals.size(), m_threads, [&](std::size_t i) {
                if (m_budget.spent())
                    return;
                TesseractEnginePool::Lease engine = m_engines.lease(rivals[i]->languages);
                if (!engine)
                    return;
                Reading reading;
                for (const std::size_t index : m_sample)
                    reading.bands.push_back(surer(*engine, index, readWith(*engine, rivals[i]->languages, index)));
                if (!reading.failed())
                    readings[i] = std::move(reading);
            });
            for (std::size_t i = 0; i < rivals.size(); ++i) {
                if (readings[i] && readings[i]->confidence() >= best.confidence() + Engine::kRivalConfidenceMargin) {
                    best = std::move(*readings[i]);
                    m_chosen = rivals[i];
                }
            }
        }
        // When the chosen group's sample reading is confident and of one script and the sample
        // holds most of the text, the other bands are read by that script's language alone.
        std::optional<QString> single;
        if (best.confidence() >= Engine::kConfidentReading
            && sampleShare(m_bands, m_sample) >= Engine::kSingleLanguageSampleShare)
            single = Engine::singleLanguage(m_chosen->languages, observations(best));
        for (std::size_t i = 0; i < m_sample.size(); ++i)
            m_final[m_sample[i]] = std::move(best.bands[i]);
        std::vector<std::size_t> rest;
        for (std::size_t index = 0; index < m_bands.size(); ++index) {
            if (!m_final[index])
                rest.push_back(index);
        }
        inParallel(rest.size(), m_threads, [&](std::size_t i) {
            m_final[rest[i]] = single ? readInOne(*single, rest[i]) : readAs(m_chosen->languages, rest[i]);
        });
    }

    // The last pass, for selections that mix scripts and languages. The page's language reads a
    // line of another script unsurely (a Japanese line under German ones comes out as Latin
    // junk, which would be left out): such a band is read by the other groups' own languages,
    // those of the script its reading shows first, and the first sure reading in its language's
    // own script replaces it (else the surest such one, when clearly surer). A Latin line whose
    // words are, by their letters' statistics, of another Latin language than the one that read
    // it ("Der Zug fahrt um 8 Uhr ab." read by English, which has no "ä") is read again by that
    // language, and its reading kept unless clearly less sure. The bands read surely in their
    // own language, most of them, cost nothing more.
    void readEachLineInItsLanguage()
    {
        std::vector<std::size_t> read;
        for (std::size_t index = 0; index < m_final.size(); ++index) {
            if (m_final[index] && !m_final[index]->failed && m_final[index]->words > 0)
                read.push_back(index);
        }
        inParallel(read.size(), m_threads, [&](std::size_t i) {
            BandReading& reading = *m_final[read[i]];
            if (hasUnsureLines(reading)) {
                if (std::optional<BandReading> other = readInItsScript(read[i], reading))
                    reading = *std::move(other);
            }
            if (std::optional<BandReading> other = readInItsLatinLanguage(read[i], reading))
                reading = *std::move(other);
        });
    }

    // All the lines read, top to bottom; nothing when a band could not be read.
    std::optional<std::vector<Line>> lines() const
    {
        std::vector<Line> all;
        for (const std::optional<BandReading>& reading : m_final) {
            if (!reading || reading->failed)
                return std::nullopt;
            all.insert(all.end(), reading->lines.begin(), reading->lines.end());
        }
        return all;
    }

private:
    // A band one language reads to find the image's language.
    struct Probe {
        QString languages;
        std::size_t band = 0;
        std::optional<BandReading> reading;
        // Read only with an idle engine; dropped when there was none.
        bool idleEngineOnly = false;
        bool dropped = false;
    };

    std::vector<RecognizedTextObservation> observations(const Reading& reading) const
    {
        return ::observations(reading, m_scaled.size());
    }

    // Band `index`, which `unsure` read unsurely, read by the other groups' own languages: the
    // script `unsure` shows first (kanji and kana count as near kin), then the other CJK
    // scripts, then the Latin one. A sure reading in the language's own script ends the search;
    // else the surest such reading is taken when it beats `unsure` by kRivalConfidenceMargin.
    std::optional<BandReading> readInItsScript(std::size_t index, const BandReading& unsure)
    {
        const QStringList tried = unsure.languages.split(QLatin1Char('+'), Qt::SkipEmptyParts);
        const std::optional<Script> shown = dominantScript(allWords(unsure));
        auto rank = [&](Script script) {
            if (shown && script == *shown)
                return 0;
            const bool kin = (script == Script::han && shown == Script::japanese)
                || (script == Script::japanese && shown == Script::han);
            if (kin)
                return 1;
            return script == Script::latin ? 3 : 2;
        };
        std::vector<std::pair<QString, Script>> candidates;
        for (const Group& group : m_groups) {
            const QString head = headOf(group.languages);
            const bool known = std::any_of(candidates.begin(), candidates.end(),
                [&](const auto& candidate) { return candidate.first == head; });
            if (!known && !tried.contains(head))
                candidates.push_back({head, group.script});
        }
        std::stable_sort(candidates.begin(), candidates.end(),
            [&](const auto& a, const auto& b) { return rank(a.second) < rank(b.second); });
        std::optional<BandReading> best;
        for (const auto& [language, script] : candidates) {
            if (m_budget.spent())
                break;
            BandReading reading = readAs(language, index);
            if (reading.failed || reading.words == 0 || !isInScript(allWords(reading), script))
                continue;
            if (!hasUnsureLines(reading) && reading.confidence() >= Engine::kConfidentReading)
                return reading;
            if (!best || reading.confidence() > best->confidence())
                best = std::move(reading);
        }
        if (best && best->confidence() >= unsure.confidence() + Engine::kRivalConfidenceMargin)
            return best;
        return std::nullopt;
    }

    // Band `index`, whose Latin text `reading` read, read again by the installed Latin language
    // its words are reliably in, when another language read it; nothing when that is not surer
    // than `reading` less kRivalConfidenceMargin, or there is nothing to read again.
    std::optional<BandReading> readInItsLatinLanguage(std::size_t index, const BandReading& reading)
    {
        const std::vector<RecognizedTextObservation> words = allWords(reading);
        if (dominantScript(words) != Script::latin)
            return std::nullopt;
        QStringList texts;
        for (const RecognizedTextObservation& word : words)
            texts << word.topCandidate.value_or(QString());
        const std::optional<QString> code = LanguageRecognizer::reliableLanguage(texts.join(QLatin1Char(' ')));
        if (!code)
            return std::nullopt;
        QString language;
        for (const Engine::Language& known : Engine::knownLanguages()) {
            if (known.script == Script::latin && QLatin1String(known.code).startsWith(*code + QLatin1Char('-')))
                language = QString::fromLatin1(known.trainedData);
        }
        if (language.isEmpty() || !m_latinLanguages.contains(language))
            return std::nullopt;
        // The Latin language of the string that read it: the first, which Tesseract tries first.
        for (const QString& part : reading.languages.split(QLatin1Char('+'), Qt::SkipEmptyParts)) {
            if (scriptOf(part) != Script::latin)
                continue;
            if (part == language)
                return std::nullopt;
            break;
        }
        BandReading again = readAs(language, index);
        if (again.failed || again.words == 0 || hasUnsureLines(again) || !isInScript(allWords(again), Script::latin)
            || again.confidence() + Engine::kRivalConfidenceMargin < reading.confidence())
            return std::nullopt;
        return again;
    }

    // Whether one probe's reading of a band leaves `languages` the chance to settle the image:
    // read, with letters mostly of its own script, and at least confidently (the probes
    // together need kSureReading).
    bool mayBeSure(const BandReading& reading, const QString& languages) const
    {
        Reading one;
        one.bands.push_back(reading);
        const std::vector<RecognizedTextObservation> read = observations(one);
        return !one.failed() && !read.empty() && one.confidence() >= Engine::kConfidentReading
            && isInScript(read, scriptOf(languages));
    }

    // Whether the probes of `languages` are all done and read surely, in their own script.
    bool isSure(const std::vector<Probe>& probes, const QString& languages) const
    {
        Reading reading;
        for (const Probe& probe : probes) {
            if (probe.languages != languages || probe.dropped)
                continue;
            if (!probe.reading)
                return false;
            reading.bands.push_back(*probe.reading);
        }
        const std::vector<RecognizedTextObservation> read = observations(reading);
        return !reading.failed() && !read.empty() && reading.confidence() >= Engine::kSureReading
            && isInScript(read, scriptOf(languages));
    }

    // Band `index` read as it is with `engine`, an engine of `languages`.
    BandReading readWith(tesseract::TessBaseAPI& engine, const QString& languages, std::size_t index, double enlarge = 1)
    {
        const Band& band = m_bands[index];
        const int top = std::clamp(int(std::floor(band.top * m_scale)), 0, m_scaled.height());
        const int bottom = std::clamp(int(std::ceil(band.bottom * m_scale)), 0, m_scaled.height());
        BandReading reading = readBand(engine, m_scaled, top, bottom, m_bandWords[index], m_scale, enlarge, m_budget);
        reading.languages = languages;
        return reading;
    }

    // Small text that was not enlarged and reads unsurely (below kEnlargedRereadBelow) is read
    // again enlarged, and the surer reading kept.
    BandReading surer(tesseract::TessBaseAPI& engine, std::size_t index, BandReading reading)
    {
        if (!m_mayEnlarge || reading.failed || reading.words == 0
            || reading.confidenceSum / reading.words >= Engine::kEnlargedRereadBelow)
            return reading;
        BandReading enlarged = readWith(
            engine, reading.languages, index, Engine::kSurelyReadLineHeightPixels / std::max(1, m_bands[index].lines.height()));
        const bool better = !enlarged.failed && enlarged.words > 0
            && enlarged.confidenceSum / enlarged.words > reading.confidenceSum / reading.words;
        return better ? enlarged : reading;
    }

    // Band `index` read in `languages`, read again enlarged when unsure.
    BandReading readAs(const QString& languages, std::size_t index)
    {
        if (m_budget.spent())
            return BandReading();
        TesseractEnginePool::Lease engine = m_engines.lease(languages);
        if (!engine) {
            BandReading failed;
            failed.failed = true;
            return failed;
        }
        BandReading reading = readWith(*engine, languages, index);
        return surer(*engine, index, std::move(reading));
    }

    // Band `index` read in `language`, else in `other` (the other language of the chosen
    // group, when there is one), or by the chosen group when neither reads it surely and in its
    // own script (a line mixing both). The lines of a page that are each in one script are read
    // with those languages' engines alone, which read a line in about half the group's time and
    // take less memory: the mixed page's readers fit the budget with engines of two strings
    // where a third (chi_sim+eng, 63 MB) left them one engine of it to read every Chinese line.
    BandReading readInOne(const QString& language, std::size_t index, const std::optional<QString>& other = {})
    {
        if (std::optional<BandReading> reading = readSurely(language, index))
            return *std::move(reading);
        if (other) {
            if (std::optional<BandReading> reading = readSurely(*other, index))
                return *std::move(reading);
        }
        BandReading grouped = readAs(m_chosen->languages, index);
        // A group whose data cannot be loaded leaves the line as the page's language reads it.
        if (grouped.failed && m_chosen->languages != language)
            return readAs(language, index);
        return grouped;
    }

    // Band `index` read in `language`, when it reads it surely and in its own script.
    std::optional<BandReading> readSurely(const QString& language, std::size_t index)
    {
        if (m_budget.spent())
            return std::nullopt;
        TesseractEnginePool::Lease engine = m_engines.lease(language);
        if (!engine)
            return std::nullopt;
        BandReading reading = readWith(*engine, language, index);
        const bool fits = !reading.failed && !hasUnsureLines(reading)
            && (reading.words == 0 || reading.confidenceSum / reading.words >= Engine::kConfidentReading)
            && isInScript(::observations(reading.lines, m_scaled.size()), scriptOf(language));
        if (!fits)
            return std::nullopt;
        return surer(*engine, index, std::move(reading));
    }

    const QImage m_scaled;
    const double m_scale;
    const std::vector<Band> m_bands;
    std::vector<std::vector<QRect>> m_bandWords;
    bool m_mayEnlarge = false;
    TesseractEnginePool& m_engines;
    const std::vector<Group> m_groups;
    const Group* m_chosen;
    const int m_threads;
    const std::vector<std::size_t> m_sample;
    std::vector<std::optional<BandReading>> m_final;
    // The Latin-script languages of the groups, in their order.
    QStringList m_latinLanguages;
    // Once spent, no engine is started and no band read any more.
    ReadingWorkBudget& m_budget;
};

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

TesseractTextRecognitionEngine::TesseractTextRecognitionEngine(
    TextLookup lookup, QString tessdataPath, TesseractEnginePool::Starter starter, WorkAllowance workAllowance)
    : m_lookup(std::move(lookup))
    , m_tessdataPath(tessdataPath.isEmpty() ? defaultTessdataPath() : std::move(tessdataPath))
    , m_engines(std::make_unique<TesseractEnginePool>(m_tessdataPath, std::move(starter)))
    , m_workAllowance(workAllowance ? std::move(workAllowance) : WorkAllowance(ReadingWorkBudget::allowanceFor))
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

void TesseractTextRecognitionEngine::prepare(const TextRecognitionRequest& request)
{
    // The engines a recognition leases first: that of the first group's first language that
    // loads (a probe's) and the Latin probe's.
    // Together they take about what the first group's engine would (50 + 14 MB for chi_sim and
    // eng against 63 MB for chi_sim+eng), and leave the first reading no engine to start.
    // They start side by side, the Latin probe's on a thread of its own: a capture's user who
    // clicks Extract Text soon after reaching it finds both sooner.
    std::vector<Group> groups;
    for (const QString& languages : languageStrings(supportedRecognitionLanguages(), request))
        groups.push_back({languages, scriptOf(languages)});
    if (groups.empty())
        return;
    // One of each: a language that is both (the first to load being the Latin one) starts once.
    m_engines->setStartLimit(1);
    std::future<void> latinStart;
    if (const std::optional<QString> latin = latinProbeLanguage(groups))
        latinStart = std::async(std::launch::async, [this, language = *latin] { m_engines->lease(language); });
    for (const Group& group : groups) {
        if (m_engines->lease(headOf(group.languages)))
            return;
    }
}

void TesseractTextRecognitionEngine::releaseSpareMemory()
{
    m_engines->releaseIdle();
    MemoryTuning::releaseFreeMemory();
}

int TesseractTextRecognitionEngine::startedEngines() const
{
    return m_engines->startedEngines();
}

std::int64_t TesseractTextRecognitionEngine::startedEngineBytes() const
{
    return m_engines->startedBytes();
}

std::int64_t TesseractTextRecognitionEngine::readerBytes(const QString& languages) const
{
    // A reader holds one engine at a time, and most lines are read with an engine of one
    // language of the group: the probes', and each line's in the language that settled the
    // image. The group's engine (every language of it) is leased for a line that needs both,
    // within the budget: a reader that finds no room for it waits for another reader's.
    // Counting it for every reader left a Chinese page three readers where four fit.
    std::int64_t bytes = 0;
    for (const QString& language : languages.split(QLatin1Char('+'), Qt::SkipEmptyParts))
        bytes = std::max(bytes, m_engines->engineBytes(language));
    return bytes;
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
    holdOpenMpToOneThread();
    m_engines->beginReading();
    // Until the plan is made: one engine of each string, as the probes lease them.
    m_engines->setStartLimit(1);
    ReadingWorkBudget budget(m_workAllowance(double(image.width()) * image.height()));

    std::vector<Group> groups;
    for (const QString& languages : strings)
        groups.push_back({languages, scriptOf(languages)});
    // The Latin probe's engine starts on a thread of its own while this one turns the image grey
    // and finds its lines, which needs no engine (started one after the other, behind the
    // layout, the engines made the first reading through a fresh helper up to three times the
    // `tesseract` command's whole run). The engine of the first group whose first language
    // starts (a language whose data cannot be loaded leaves the others usable; the other groups
    // start only when they compete) starts on another once the layout shows a CJK-like line, or
    // at once when there is no Latin probe. An image of Latin text is probed by the Latin
    // language alone first, and starts the first language's engine (50 MB for Chinese, more
    // than the command's whole reading of an English page) only when those probes read
    // unsurely or a line needs it.
    std::future<std::size_t> primaryStart;
    const auto startPrimary = [&] {
        primaryStart = std::async(std::launch::async, [this, &groups] {
            for (std::size_t index = 0; index < groups.size(); ++index) {
                if (m_engines->lease(headOf(groups[index].languages)))
                    return index;
            }
            return groups.size();
        });
    };
    const auto primaryGroup = [&] {
        if (!primaryStart.valid())
            startPrimary();
        const auto primary = groups.begin() + std::ptrdiff_t(primaryStart.get());
        if (primary == groups.end()) {
            throw error(kEngineUnavailableError, kEngineUnavailableText,
                QStringLiteral("Tesseract could not load %1 from %2.")
                    .arg(strings.join(QLatin1String(", ")), m_tessdataPath));
        }
        return primary;
    };
    const std::optional<QString> latin = latinProbeLanguage(groups);
    if (!latin)
        startPrimary();
    std::future<void> latinStart;
    if (latin)
        latinStart = std::async(std::launch::async, [this, language = *latin] { m_engines->lease(language); });

    const QImage grey = greyForReading(image);
    if (grey.isNull())
        throw error(kRecognitionFailedError, kRecognitionFailedText, QStringLiteral("The image is too large to read."));
    const Layout layout = analyseLayout(grey);
    const bool latinFirst = latin && !TextScriptGuess::mayHoldCjkLines(layout.lines, layout.words);
    std::optional<std::vector<Group>::iterator> primary;
    if (!latinFirst)
        primary = primaryGroup();
    const std::vector<QRect>& lines = layout.lines;
    if (lines.empty())
        return {};
    const double scale = chooseScale(lines, grey.size());
    QImage scaled = scaledGrey(grey, scale);
    if (scaled.isNull())
        throw error(kRecognitionFailedError, kRecognitionFailedText, QStringLiteral("The image is too large to read."));

    std::vector<Band> bands = TextLineBands::bands(lines, grey.height());
    TextReaderPlan::Inputs inputs;
    inputs.bands = int(bands.size());
    inputs.imageWidth = scaled.width();
    inputs.imageHeight = scaled.height();
    inputs.availableBytes = SystemMemory::availableBytes();
    inputs.readerBytes = readerBytes((primary ? *primary : groups.begin())->languages);
    inputs.cores = QThread::idealThreadCount();
    const TextReaderPlan plan = TextReaderPlan::choose(inputs);
    m_engines->setMemoryBudget(plan.engineBudgetBytes);
    m_engines->setStartLimit(plan.enginesPerString);
    m_lastReaders = plan.readers;

    std::optional<BandedImage> banded;
    if (latinFirst) {
        banded.emplace(scaled, scale, bands, layout.words, *m_engines, groups, plan.readers, budget);
        if (!banded->readQuickly(BandedImage::Probing::latinAlone))
            banded.reset();
    }
    if (!banded) {
        banded.emplace(std::move(scaled), scale, std::move(bands), layout.words, *m_engines,
            std::vector<Group>(primary ? *primary : primaryGroup(), groups.end()), plan.readers, budget);
        if (!banded->readQuickly(latinFirst ? BandedImage::Probing::firstLanguageAfterLatin
                                            : BandedImage::Probing::bothLanguages))
            banded->readByCompetingGroups();
    }
    banded->readEachLineInItsLanguage();
    m_lastReadingWork = budget.charged().count();
    std::optional<std::vector<Line>> read = banded->lines();
    if (!read)
        throw error(
            kRecognitionFailedError, kRecognitionFailedText, QStringLiteral("Tesseract could not read the image."));
    return observations(*read, banded->size());
}
