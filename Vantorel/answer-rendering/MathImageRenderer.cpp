/*
 * Checks a LaTeX string, typesets it and rasterises it into an attachment, reusing earlier
 * results. renderMathImage applies the checks that need no shared state, then takes the lock and
 * asks the cache for a picture or a remembered refusal before it pays for typesetting. Formulas
 * the typesetter rejects or whose measurements are out of range are recorded as refused.
 * limitMathAttachmentWidth works on finished text and uses neither lock nor cache.
 */
#include "answer-rendering/MathImageRenderer.h"

#include <atomic>
#include <cmath>
#include <mutex>
#include <variant>

#include "answer-rendering/AttributedText.h"
#include "answer-rendering/CachedMathImage.h"
#include "answer-rendering/FormulaCache.h"

namespace {

// Held for the whole of each render: lookup, typesetting, rasterising and insertion.
std::mutex& formulaLock()
{
    static std::mutex lock;
    return lock;
}

// Atomic because typesetCount() reads it without the formula lock.
std::atomic<quint64> typesetCalls {0};

// The key leaves `source` out, so one entry can serve several sources; the texts therefore come
// from the caller, not from the entry.
ConversationMathAttachment attachmentFrom(
    const CachedMathImage& entry, const QString& latex, const QString& source, bool display)
{
    return ConversationMathAttachment(
        source, latex, display, entry.size(), entry.descent(), std::nullopt, entry.image());
}

}  // namespace

bool MathImageRenderer::isRenderableLatex(const QString& latex)
{
    if (latex.trimmed().isEmpty())
        return false;
    // UTF-8 is never shorter than UTF-16, and a text of more bytes than units holds a
    // non-ASCII character, which the next rule refuses anyway.
    if (latex.size() > kMaximumLatexBytes)
        return false;
    for (const QChar c : latex) {
        const char16_t unit = c.unicode();
        if (!((unit >= 32 && unit <= 126) || unit == u'\t' || unit == u'\n' || unit == u'\r'))
            return false;
    }
    // The character after a backslash is skipped, so `\{` and `\}` do not count as braces and `\\`
    // is one escape. In `\{a}` the first brace is skipped, the last takes `depth` to -1, and the
    // formula is refused.
    bool pending = false;
    int escapes = 0;
    int depth = 0;
    for (const QChar c : latex) {
        if (pending) {
            pending = false;
            continue;
        }
        if (c == u'\\') {
            pending = true;
            if (++escapes > kMaximumEscapes)
                return false;
        } else if (c == u'{') {
            if (++depth > kMaximumBraceDepth)
                return false;
        } else if (c == u'}') {
            if (--depth < 0)
                return false;
        }
    }
    // `pending` is still set when the text ends in a lone backslash.
    return depth == 0 && !pending;
}

QString MathImageRenderer::cacheKey(const QString& latex, bool display)
{
    return (display ? QStringLiteral("display:") : QStringLiteral("inline:")) + latex;
}

std::optional<ConversationMathAttachment> MathImageRenderer::renderMathImage(
    const QString& latex, const QString& source, bool display, const Typesetter& typesetter)
{
    if (!isRenderableLatex(latex) || source.toUtf8().size() > kMaximumSourceBytes)
        return std::nullopt;
    const QString key = cacheKey(latex, display);
    std::lock_guard lock(formulaLock());
    FormulaCache& cache = FormulaCache::shared();
    if (const std::shared_ptr<const CachedMathImage> entry = cache.find(key))
        return attachmentFrom(*entry, latex, source, display);
    // The typesetter is deterministic: what it refused once it refuses again, at the same cost.
    if (cache.isRefused(key))
        return std::nullopt;

    const MathMode mode = display ? MathMode::Display : MathMode::Text;
    ++typesetCalls;
    const MathTypesetResult result = typesetter ? typesetter(latex, mode, kFontPoints)
                                                : MathTypesetter::typeset(latex, mode, kFontPoints);
    const auto* formula = std::get_if<MathFormula>(&result);
    if (!formula) {
        cache.refuse(key);
        return std::nullopt;
    }
    const double width = formula->width();
    const double height = formula->ascent() + formula->descent();
    // Both sides can be within their limits and the area still too large: 600 by 500 points is
    // 300,000, above 262,144.
    if (!std::isfinite(width) || !std::isfinite(height) || !(width > 0) || !(height > 0) || width > kMaximumWidthPoints
        || height > kMaximumHeightPoints || width * height > kMaximumAreaSquarePoints) {
        cache.refuse(key);
        return std::nullopt;
    }
    const double descent = formula->descent();
    // The height does not reveal a negative descent: ascent 10 and descent -2 add up to an
    // acceptable 8.
    if (!std::isfinite(descent) || descent < 0) {
        cache.refuse(key);
        return std::nullopt;
    }
    const QColor color = QColor::fromRgbF(kWhiteLevel, kWhiteLevel, kWhiteLevel, 1);
    QImage image = formula->toImage(kRasterScale, color);
    // Not recorded as a refusal, so a later call tries the formula again.
    if (image.isNull())
        return std::nullopt;
    const auto entry = std::shared_ptr<const CachedMathImage>(
        new CachedMathImage(std::move(image), QSizeF(width, height), descent));
    // Two pixels per point each way, at 4 bytes a pixel, make 16 bytes per square point: 100 by 20
    // points cost 32,000. This factor must follow kRasterScale.
    cache.insert(key, entry, static_cast<qint64>(width * height * 16));
    return attachmentFrom(*entry, latex, source, display);
}

quint64 MathImageRenderer::typesetCount()
{
    return typesetCalls;
}

void MathImageRenderer::limitMathAttachmentWidth(AttributedText& text, double maximumWidth)
{
    const bool usable = std::isfinite(maximumWidth) && maximumWidth > 0;
    AttributedText limited;
    for (const TextRun& run : text.runs()) {
        if (!run.attributes.attachment) {
            limited.append(run.text, run.attributes);
            continue;
        }
        TextAttributes attributes = run.attributes;
        attributes.attachment = run.attributes.attachment->copy(
            usable ? std::optional<double>(maximumWidth) : run.attributes.attachment->maximumWidth());
        limited.append(run.text, attributes);
    }
    // Assigned after the loop, which reads the runs of `text` itself.
    text = limited;
}
