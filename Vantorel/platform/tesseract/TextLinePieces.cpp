/*
 * Filters recognised lines by confidence and size, and joins the words of a line into pieces of
 * text with their boxes. Both steps measure against a median height, so a single odd box hardly
 * shifts the limits. Words with a small gap between them share a piece, and the characters on
 * either side of the joint decide whether a space goes in. Nothing is kept between calls.
 */
#include "platform/tesseract/TextLinePieces.h"

#include <algorithm>

namespace {

// The ideographic space U+3000 is not matched here but counts as a CJK character, so
// removingSpacesBetweenCjk keeps it.
bool isSpace(char32_t character)
{
    return character == U' ' || character == U'\t';
}

// Goes by Unicode category, so full-width marks count too, while symbols such as "+" and "$" do
// not.
bool isPunctuation(char32_t character)
{
    switch (QChar::category(character)) {
    case QChar::Punctuation_Connector:
    case QChar::Punctuation_Dash:
    case QChar::Punctuation_Open:
    case QChar::Punctuation_Close:
    case QChar::Punctuation_InitialQuote:
    case QChar::Punctuation_FinalQuote:
    case QChar::Punctuation_Other:
        return true;
    default:
        return false;
    }
}

// A word made of punctuation marks only.
bool isPunctuationOnly(const QList<uint>& characters)
{
    return !characters.isEmpty()
        && std::all_of(characters.begin(), characters.end(), [](uint c) { return isPunctuation(c); });
}

// Takes a copy because nth_element reorders it. An even count gives the upper of the two middle
// values: 10 and 20 give 20.
int medianOf(std::vector<int> values)
{
    if (values.empty())
        return 0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

int lineHeight(const std::vector<TextLinePieces::Word>& line)
{
    std::vector<int> heights;
    for (const TextLinePieces::Word& word : line)
        heights.push_back(word.box.height());
    return medianOf(std::move(heights));
}

}  // namespace

// Hangul syllables are in none of these ranges, so the spaces between Korean words are kept.
bool TextLinePieces::isCjkCharacter(char32_t c)
{
    return (c >= 0x3000 && c <= 0x303F)  // CJK symbols and punctuation
        || (c >= 0x3040 && c <= 0x30FF)  // hiragana, katakana
        || (c >= 0x3100 && c <= 0x312F)  // bopomofo
        || (c >= 0x31F0 && c <= 0x31FF)  // katakana phonetic extensions
        || (c >= 0x3400 && c <= 0x4DBF)  // CJK extension A
        || (c >= 0x4E00 && c <= 0x9FFF)  // CJK unified ideographs
        || (c >= 0xF900 && c <= 0xFAFF)  // CJK compatibility ideographs
        || (c >= 0xFE30 && c <= 0xFE4F)  // CJK compatibility forms
        || (c >= 0xFF01 && c <= 0xFF9F)  // full-width forms, half-width katakana
        || (c >= 0x20000 && c <= 0x3FFFF);  // CJK extensions B and beyond
}

// Works on whole code points, since CJK characters above U+FFFF take two QChars. A run of spaces
// is dropped only when CJK characters stand on both sides; beside Latin text or at the end it
// stays.
QString TextLinePieces::removingSpacesBetweenCjk(const QString& text)
{
    const QList<uint> characters = text.toUcs4();
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < characters.size(); ++i) {
        const char32_t character = characters[i];
        if (isSpace(character) && i > 0 && isCjkCharacter(characters[i - 1])) {
            qsizetype next = i;
            while (next < characters.size() && isSpace(characters[next]))
                ++next;
            if (next < characters.size() && isCjkCharacter(characters[next])) {
                // The loop's own increment then lands on the CJK character after the run.
                i = next - 1;
                continue;
            }
        }
        const char32_t one[] = {character};
        result += QString::fromUcs4(one, 1);
    }
    return result;
}

bool TextLinePieces::spaceBetween(const QString& left, const QString& right)
{
    const QList<uint> a = left.toUcs4();
    const QList<uint> b = right.toUcs4();
    if (a.isEmpty() || b.isEmpty())
        return true;
    const bool leftCjk = isCjkCharacter(a.last());
    const bool rightCjk = isCjkCharacter(b.first());
    if (leftCjk && rightCjk)
        return false;
    // A lone "," after a CJK word is attached without a space, but "(a" gets one because it also
    // holds a letter.
    if (leftCjk && isPunctuationOnly(b))
        return false;
    if (rightCjk && isPunctuationOnly(a))
        return false;
    return true;
}

std::vector<std::vector<TextLinePieces::Word>> TextLinePieces::withoutUnsureLines(
    const std::vector<std::vector<Word>>& lines)
{
    std::vector<int> heights;
    for (const std::vector<Word>& line : lines) {
        if (!line.empty())
            heights.push_back(lineHeight(line));
    }
    // Each non-empty line counts once, however many words it has.
    const int medianHeight = medianOf(heights);
    std::vector<std::vector<Word>> kept;
    for (const std::vector<Word>& line : lines) {
        if (line.empty())
            continue;
        double confidence = 0;
        qsizetype characters = 0;
        for (const Word& word : line) {
            confidence += word.confidence;
            characters += word.text.trimmed().toUcs4().size();
        }
        // Every word weighs the same whatever its length: 90 and 40 average 65.
        confidence /= double(line.size());
        if (confidence < kUnsureLineConfidence)
            continue;
        const bool small = lineHeight(line) < kSmallLineShare * medianHeight;
        // A line of normal height has only the first limit to pass; a small one must also be surer
        // and longer, as specks tend to read as a few stray characters.
        if (small && (confidence < kDoubtfulLineConfidence || characters <= kStrayLineCharacters))
            continue;
        kept.push_back(line);
    }
    return kept;
}

// Expects the words of one line from left to right, since each is compared only with the kept word
// before it.
std::vector<TextLinePieces::Piece> TextLinePieces::pieces(const std::vector<Word>& words)
{
    std::vector<const Word*> kept;
    for (const Word& word : words) {
        // Dropped words affect neither the median height nor the gaps, which are measured straight
        // across them.
        if (!word.text.trimmed().isEmpty() && word.box.isValid())
            kept.push_back(&word);
    }
    if (kept.empty())
        return {};

    std::vector<int> heights;
    heights.reserve(kept.size());
    for (const Word* word : kept)
        heights.push_back(word->box.height());
    std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
    const double gapLimit = kPieceGapToWordHeight * heights[heights.size() / 2];

    std::vector<Piece> result;
    const Word* previous = nullptr;
    for (const Word* word : kept) {
        // Columns 10 to 19 followed by a word at 25 leave a gap of 5. Overlapping boxes give a
        // negative gap and so join.
        const QString text = word->text.trimmed();
        // QRect's right() is the last pixel column, so the gap counts the columns in between.
        if (previous && word->box.left() - previous->box.right() - 1 <= gapLimit) {
            Piece& piece = result.back();
            if (spaceBetween(previous->text.trimmed(), text))
                piece.text += QLatin1Char(' ');
            piece.text += text;
            piece.box = piece.box.united(word->box);
        } else {
            result.push_back({word->box, text});
        }
        previous = word;
    }
    // A word of the recogniser may itself hold a space between two CJK characters.
    for (Piece& piece : result)
        piece.text = removingSpacesBetweenCjk(piece.text);
    return result;
}
