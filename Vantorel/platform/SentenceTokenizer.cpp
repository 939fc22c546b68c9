#include "platform/SentenceTokenizer.h"

#include <memory>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/utext.h>

namespace SentenceTokenizer {

QList<QStringView> sentences(const QString& text)
{
    QList<QStringView> result;
    if (text.isEmpty())
        return result;

    UErrorCode status = U_ZERO_ERROR;
    // Standard abbreviations ("Mr.", "e.g.") do not end a sentence.
    std::unique_ptr<icu::BreakIterator> iterator(
        icu::BreakIterator::createSentenceInstance(icu::Locale("en@ss=standard"), status));
    if (U_FAILURE(status) || !iterator) {
        result.append(QStringView(text));
        return result;
    }
    UText* utext = utext_openUChars(nullptr, reinterpret_cast<const UChar*>(text.utf16()), text.size(), &status);
    if (U_FAILURE(status)) {
        utext_close(utext);
        result.append(QStringView(text));
        return result;
    }
    iterator->setText(utext, status);
    if (U_FAILURE(status)) {
        utext_close(utext);
        result.append(QStringView(text));
        return result;
    }
    int32_t start = iterator->first();
    for (int32_t end = iterator->next(); end != icu::BreakIterator::DONE; start = end, end = iterator->next())
        result.append(QStringView(text).mid(start, end - start));
    // The iterator keeps a copy of the UText; close ours only after it is gone.
    iterator.reset();
    utext_close(utext);
    return result;
}

}  // namespace SentenceTokenizer
