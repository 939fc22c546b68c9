/*
 * Checks three steps that turn recognised words into text: removing spaces between Chinese and
 * Japanese characters, joining the words of a line into pieces parted at wide gaps, and dropping
 * whole lines that are probably noise. Each test runs its own table through one static function of
 * TextLinePieces, so the steps are checked apart from each other. Boxes are in pixels, and the
 * words are made by small builders that fill in whatever a case does not care about.
 */
#include "platform/tesseract/TextLinePieces.h"

#include <gtest/gtest.h>

namespace {

// Defaults to a box over rows 10 to 30, so that most cases differ only in left edge and width. The
// confidence is not set here, as the cases for pieces do not depend on it.
TextLinePieces::Word word(int left, int width, const char* text, int top = 10, int height = 20)
{
    return {QRect(left, top, width, height), QString::fromUtf8(text)};
}

}  // namespace

// A run of several spaces goes as a whole between two such characters, and full-width punctuation
// and full-width letters count as such characters too. A space with a neighbour on one side only,
// as at the start or end of the text, stays.
TEST(TextLinePiecesTest, RemovesOnlyTheSpacesBetweenChineseAndJapaneseCharacters)
{
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"识别 截图 中的 文字", "识别截图中的文字"},
        {"設定 を  開いて ください 。", "設定を開いてください。"},
        {"文字 ， 图片", "文字，图片"},
        {"ｆｕｌｌ ｗｉｄｔｈ", "ｆｕｌｌｗｉｄｔｈ"},
        // Spaces next to Latin letters, digits and Hangul are real.
        {"使用 Tesseract 识别 PNG 图片", "使用 Tesseract 识别 PNG 图片"},
        {"版本 5.3.0 已发布", "版本 5.3.0 已发布"},
        {"스크린샷의 텍스트를 인식합니다", "스크린샷의 텍스트를 인식합니다"},
        {"The quick  brown fox", "The quick  brown fox"},
        {" 中 ", " 中 "},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TextLinePieces::removingSpacesBetweenCjk(QString::fromUtf8(c.text)), QString::fromUtf8(c.expected))
            << c.text;
    }
}

// A word ending at 50 and the next starting at 80 leave a gap of 30 and stay together; starting at
// 81 parts them. A blank word adds neither text nor box: with it left out, "One" ends at 50 and
// "two" starts at 75, a gap of 25, so they form one piece.
TEST(TextLinePiecesTest, CutsALineOnlyAtGapsWideEnoughToPartColumns)
{
    struct Case {
        const char* name;
        std::vector<TextLinePieces::Word> words;
        // A piece's box unites the boxes of its words: rows 0 to 40 and 20 to 36 give 0 to 40, and
        // columns 0 to 50 and 56 to 86 give 0 to 86.
        std::vector<TextLinePieces::Piece> expected;
    };
    // Words 20 pixels high: gaps up to 30 pixels stay within a piece.
    const Case cases[] = {
        {"no words", {}, {}},
        {"words of a sentence", {word(0, 50, "Copy"), word(58, 30, "the"), word(96, 60, "text")},
            {{QRect(0, 10, 156, 20), QStringLiteral("Copy the text")}}},
        {"a column gap", {word(0, 50, "Name"), word(81, 40, "Value")},
            {{QRect(0, 10, 50, 20), QStringLiteral("Name")}, {QRect(81, 10, 40, 20), QStringLiteral("Value")}}},
        {"a gap of exactly the limit", {word(0, 50, "Name"), word(80, 40, "Value")},
            {{QRect(0, 10, 120, 20), QStringLiteral("Name Value")}}},
        {"CJK words join without a space, and stay apart across a gap",
            {word(0, 40, "识别"), word(44, 40, "截图"), word(300, 40, "设置")},
            {{QRect(0, 10, 84, 20), QStringLiteral("识别截图")}, {QRect(300, 10, 40, 20), QStringLiteral("设置")}}},
        {"Korean words keep their spaces", {word(0, 60, "다시"), word(66, 80, "시도하세요")},
            {{QRect(0, 10, 146, 20), QStringLiteral("다시 시도하세요")}}},
        {"words without text are left out", {word(0, 50, "One"), word(60, 10, " "), word(75, 50, "two")},
            {{QRect(0, 10, 125, 20), QStringLiteral("One two")}}},
        {"boxes of different heights unite", {word(0, 50, "Big", 0, 40), word(56, 30, "small", 20, 16)},
            {{QRect(0, 0, 86, 40), QStringLiteral("Big small")}}},
        {"a colon read apart from Chinese joins it, a Latin word after it keeps its space",
            {word(0, 20, "名"), word(21, 20, "称"), word(42, 8, ":"), word(56, 80, "Vantorel")},
            {{QRect(0, 10, 136, 20), QStringLiteral("名称: Vantorel")}}},
        {"a colon between Chinese words joins both", {word(0, 40, "设置"), word(42, 8, ":"), word(52, 40, "快捷键")},
            {{QRect(0, 10, 92, 20), QStringLiteral("设置:快捷键")}}},
        {"a colon between Latin words stays as read", {word(0, 40, "Name"), word(46, 6, ":"), word(58, 40, "Vantorel")},
            {{QRect(0, 10, 98, 20), QStringLiteral("Name : Vantorel")}}},
    };
    for (const Case& c : cases) {
        const std::vector<TextLinePieces::Piece> pieces = TextLinePieces::pieces(c.words);
        // Must stop the test on a mismatch, because the loop below indexes both vectors by the
        // same i.
        ASSERT_EQ(pieces.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            EXPECT_EQ(pieces[i].box, c.expected[i].box) << c.name;
            EXPECT_EQ(pieces[i].text, c.expected[i].text) << c.name;
        }
    }
}

// Junk read from borders, icons, empty margins and text cut off at the selection's edge.
TEST(TextLinePiecesTest, DropsTheLinesTheRecogniserIsUnsureOf)
{
    // Builds a line of equal words, each 50 pixels wide and 10 apart, all with the same text,
    // height and confidence. A case can thus vary how sure, how tall and how long a line is
    // independently.
    const auto line = [](const char* text, double confidence, int height, int words = 1) {
        std::vector<TextLinePieces::Word> line;
        for (int i = 0; i < words; ++i)
            line.push_back({QRect(i * 60, 0, 50, height), QString::fromUtf8(text), confidence});
        return line;
    };
    struct Case {
        const char* name;
        std::vector<std::vector<TextLinePieces::Word>> lines;
        std::vector<QString> kept;  // the first word of each kept line
    };
    const Case cases[] = {
        {"clear text", {line("识别", 93, 30, 4), line("结果", 90, 30, 3)}, {"识别", "结果"}},
        {"a cut-off line read as noise", {line("识别", 93, 30, 4), line("JL", 31, 16, 5)}, {"识别"}},
        {"a close button: a confident letter, smaller than the text",
            {line("x", 94, 22), line("设置", 75, 30, 5), line("识别", 91, 30, 6)}, {"设置", "识别"}},
        {"a stray character from a margin", {line("他", 80, 18), line("设置", 88, 30, 4), line("识别", 91, 30, 4)},
            {"设置", "识别"}},
        {"small but confident text of some length stays",
            {line("Heading", 95, 30, 2), line("caption", 92, 20, 3), line("Body", 95, 30, 4)},
            {"Heading", "caption", "Body"}},
        {"small and doubtful text goes",
            {line("Heading", 95, 30, 2), line("caption", 70, 20, 3), line("Body", 95, 30, 4)}, {"Heading", "Body"}},
        {"a one-line reading is judged by confidence alone", {line("OK", 80, 12)}, {"OK"}},
        {"exactly at the confidence limit stays", {line("Text", 50, 30, 2)}, {"Text"}},
        {"just under it goes", {line("Text", 49.9, 30, 2)}, {}},
        {"empty lines are skipped", {{}, line("Text", 90, 30)}, {"Text"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto kept = TextLinePieces::withoutUnsureLines(c.lines);
        std::vector<QString> first;
        // The first word is enough to tell the lines of a case apart, and comparing the lists also
        // checks that kept lines stay in order. Calling front() relies on each kept line having at
        // least one word.
        for (const auto& l : kept)
            first.push_back(l.front().text);
        EXPECT_EQ(first, c.kept);
    }
}
