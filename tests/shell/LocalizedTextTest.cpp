/*
 * Guards the table of interface texts and the functions that look texts up in it. The table tests
 * compare the built rows with each other and with the fragments they were written in, covering
 * uniqueness, placeholders, order and German wording. The lookup tests then cover choosing a
 * language from a preference list, filling in arguments, falling back to the source text and
 * parsing result languages. The Chinese source text serves as the key of a row throughout, so
 * changing it means changing the row and its callers together.
 */
#include <optional>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "shell/LocalizedText.h"
#include "shell/UITextTable.h"

namespace {

// Returns the placeholders in the order they occur, because arguments are filled in by position: a
// translation that swapped "%@" and "%d" would receive the wrong values. Matches don't overlap, so
// "%%d" yields "%%" alone and not a "%d" as well.
QStringList placeholders(const QString& text)
{
    QStringList found;
    static const QRegularExpression pattern(QStringLiteral("%(@|d|ld|%)"));
    for (auto it = pattern.globalMatch(text); it.hasNext();)
        found.append(it.next().captured(0));
    return found;
}

// The source text of a row as written in a texts/*.inc fragment: the row's first C string
// literal, its escapes undone, as UTF-8 bytes.
std::optional<QByteArray> writtenSource(const QByteArray& line)
{
    // Only a line with the row's opening at its very start counts. Comments, blank lines and
    // indented text give no source and are skipped by the caller.
    if (!line.startsWith("{\""))
        return std::nullopt;
    QByteArray source;
    // Starts behind the two opening characters and stops at the first quote that isn't escaped.
    // For a line beginning {"a\"b", the bytes a, " and b are collected, and the quote after b ends
    // the text.
    for (qsizetype i = 2; i < line.size(); ++i) {
        const char c = line.at(i);
        if (c == '"')
            return source;
        if (c != '\\') {
            source.append(c);
            continue;
        }
        // Steps onto the escaped character, so the loop's own increment then moves past it and an
        // escaped quote can't be taken for the end. A backslash with nothing after it makes the
        // line unreadable as a row.
        if (++i == line.size())
            return std::nullopt;
        switch (line.at(i)) {
        case 'n':
            source.append('\n');
            break;
        case 't':
            source.append('\t');
            break;
        // Covers escaped quotes and backslashes, which stand for themselves once the backslash is
        // dropped.
        default:
            source.append(line.at(i));
            break;
        }
    }
    // The line ended without a closing quote, so what was collected isn't a complete source.
    return std::nullopt;
}

}  // namespace

TEST(UITextTableTest, TablesHoldTheSameUniqueSourcesWithTheirPlaceholders)
{
    const auto& rows = UITextTable::rows();
    ASSERT_FALSE(rows.isEmpty());
    QSet<QString> seen;
    for (const UITextRow& row : rows) {
        const QString source = QString::fromUtf8(row.source);
        EXPECT_FALSE(seen.contains(source)) << "duplicate source text: " << row.source;
        seen.insert(source);
        for (AppLanguage language : UITextTable::tableLanguages()) {
            const char* translation = UITextTable::translation(row, language);
            // Fatal, unlike the checks around it, because the lines below decode and print this
            // pointer.
            ASSERT_NE(translation, nullptr) << row.source;
            EXPECT_FALSE(QString::fromUtf8(translation).isEmpty()) << row.source;
            // Compares number, kind and order of the placeholders together, since both sides are
            // ordered lists.
            EXPECT_EQ(placeholders(source), placeholders(QString::fromUtf8(translation)))
                << row.source << " → " << translation;
        }
    }
}

// Each fragment keeps its rows in ascending code-point order (byte order of UTF-8) as written,
// so that a new row has one place and a merge shows a duplicate beside its twin. The table sorts
// its rows when it is built, so this reads the fragments themselves.
TEST(UITextTableTest, EveryFragmentIsWrittenInCodePointOrder)
{
    // The fragments are read from the source tree at run time, so the test needs that directory
    // and not just the built program.
    const QDir texts(TestSupport::sourceDirectory() + QStringLiteral("/Vantorel/shell/texts"));
    const QStringList fragments = texts.entryList({QStringLiteral("*.inc")}, QDir::Files, QDir::Name);
    ASSERT_FALSE(fragments.isEmpty()) << texts.path().toStdString();
    QSet<QString> written;
    for (const QString& name : fragments) {
        SCOPED_TRACE(name.toStdString());
        QFile file(texts.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // Starts afresh for each fragment: the order holds within one fragment, not from one to
        // the next.
        QByteArray previous;
        int line = 0;
        while (!file.atEnd()) {
            ++line;
            const std::optional<QByteArray> source = writtenSource(file.readLine());
            if (!source)
                continue;
            // Strictly less, so a source repeated within a fragment fails as well as one out of
            // place. QByteArray compares bytes as unsigned values, which for UTF-8 gives the same
            // order as the code points.
            EXPECT_LT(previous, *source) << "line " << line << ": " << source->toStdString();
            previous = *source;
            written.insert(QString::fromUtf8(*source));
        }
    }
    // Every row was read, so none escaped the order check.
    QSet<QString> built;
    for (const UITextRow& row : UITextTable::rows())
        built.insert(QString::fromUtf8(row.source));
    // Sets drop repeats, so a source written in two different fragments doesn't show up here; the
    // uniqueness check on the built rows is what covers that. A row that writtenSource() skipped
    // does show up, as a source present only in the built set.
    EXPECT_EQ(written, built);
}

// The German texts speak to the user one way ("du") and name a screenshot one way
// ("Bildschirmfoto"). A command the user is told to type stays as it is typed.
TEST(UITextTableTest, GermanTextsUseOneFormOfAddressAndOneWordForScreenshot)
{
    struct Pattern {
        const char* what;
        QRegularExpression expression;
    };
    // The address patterns are case-sensitive because lower-case "sie" and "ihr" are ordinary
    // pronouns. A sentence that opens with "Sie" in the sense of "they" is caught too and has to
    // be reworded. "Screenshot" has no word boundaries, so compounds and plurals count as well.
    const Pattern forbidden[] = {
        {"formal address", QRegularExpression(QStringLiteral("\\b(Sie|Ihr|Ihre|Ihren|Ihrem|Ihrer|Ihres|Ihnen)\\b"))},
        {"formal imperative", QRegularExpression(QStringLiteral("\\b\\w+en Sie\\b"))},
        {"Screenshot", QRegularExpression(QStringLiteral("Screenshot"), QRegularExpression::CaseInsensitiveOption)},
        {"Bildschirmaufnahme", QRegularExpression(QStringLiteral("Bildschirmaufnahme"))},
    };
    int informal = 0;
    for (const UITextRow& row : UITextTable::rows()) {
        QString german = QString::fromUtf8(row.german);
        // Taken out of a copy before matching, because the typed command contains the forbidden
        // word "screenshot"; the failure message still prints the whole text.
        german.remove(QRegularExpression(QStringLiteral("flatpak permission-\\w+ screenshot screenshot")));
        for (const Pattern& pattern : forbidden)
            EXPECT_FALSE(pattern.expression.match(german).hasMatch()) << pattern.what << ": " << row.german;
        if (german.contains(QRegularExpression(
                QStringLiteral("\\b(du|dich|dir|dein\\w*)\\b"), QRegularExpression::CaseInsensitiveOption)))
            ++informal;
    }
    // The patterns above would also pass on empty or wrongly assigned texts. At least one "du"
    // form shows that German text was really searched.
    EXPECT_GT(informal, 0);
}

TEST(LocalizedTextTest, ResolvesPreferredLanguageLists)
{
    struct Case {
        QStringList preferred;
        AppLanguage expected;
    };
    // Entries are tried in order and unsupported ones passed over: {"it-IT", "fr-FR"} gives
    // French, while {"it-IT"} alone runs out and gives English. Both "-" and "_" separate the
    // parts of a tag. For Chinese a written script outranks the region, so "zh-Hans-HK" is
    // simplified although Hong Kong without a script means traditional.
    const Case cases[] = {
        {{"zh-Hant-HK", "en"}, AppLanguage::traditionalChinese},
        {{"zh_TW"}, AppLanguage::traditionalChinese},
        {{"zh-MO"}, AppLanguage::traditionalChinese},
        {{"zh-CN"}, AppLanguage::simplifiedChinese},
        {{"zh"}, AppLanguage::simplifiedChinese},
        {{"zh-Hans-HK"}, AppLanguage::simplifiedChinese},
        {{"pt-PT"}, AppLanguage::portugueseBrazil},
        {{"it-IT", "fr-FR"}, AppLanguage::french},
        {{"it-IT"}, AppLanguage::english},
        {{}, AppLanguage::english},
        {{"", "-", "ko_KR"}, AppLanguage::korean},
    };
    for (const Case& c : cases)
        EXPECT_EQ(resolveAppLanguage(AppLanguage::system, c.preferred), c.expected)
            << c.preferred.join(',').toStdString();
    // A language chosen explicitly is returned as it is, whatever the preference list says.
    EXPECT_EQ(resolveAppLanguage(AppLanguage::german, {"ja"}), AppLanguage::german);
}

TEST(LocalizedTextTest, FormatsOnlyWithArgumentsAndFallsBackToTheSource)
{
    // Without arguments the text isn't formatted at all, so the placeholder stays visible. With
    // arguments even a source that has no row is filled in, as the next check shows.
    EXPECT_EQ(localizedText("没有这一行 %@", AppLanguage::english), "没有这一行 %@");
    EXPECT_EQ(
        localizedText("没有这一行 %@ %d", AppLanguage::japanese, {QStringLiteral("a"), qint64(7)}), "没有这一行 a 7");
    EXPECT_EQ(localizedText("跟随系统", AppLanguage::english), "System");
    EXPECT_EQ(localizedText("跟随系统", AppLanguage::simplifiedChinese), "跟随系统");
    EXPECT_EQ(translatedTextIfPresent("跟随系统", AppLanguage::english), std::optional<QString>("System"));
    // Here a missing row is reported as none, where localizedText() would return the source.
    // Simplified Chinese is the exception below: the source already is the text in that language,
    // so there is always a result.
    EXPECT_EQ(translatedTextIfPresent("没有这一行", AppLanguage::german), std::nullopt);
    EXPECT_EQ(
        translatedTextIfPresent("没有这一行", AppLanguage::simplifiedChinese), std::optional<QString>("没有这一行"));
}

TEST(LocalizedTextTest, ParsesResultLanguagesExactly)
{
    EXPECT_EQ(parseResultLanguage("Deutsch"), ResultLanguage::german);
    EXPECT_EQ(parseResultLanguage("German"), ResultLanguage::german);
    EXPECT_EQ(parseResultLanguage("de"), ResultLanguage::german);
    // The language's own name, its English name and its code are accepted only in their exact
    // spelling; no case folding is done.
    EXPECT_EQ(parseResultLanguage("german"), std::nullopt);
    EXPECT_EQ(parseResultLanguage("DE"), std::nullopt);
    // Follows the same kind of fallback as the interface language: "it" is passed over, "zh-HK"
    // gives traditional Chinese, and an empty list gives English.
    EXPECT_EQ(defaultResultLanguage({"it", "zh-HK"}), ResultLanguage::traditionalChinese);
    EXPECT_EQ(defaultResultLanguage({"pt-PT"}), ResultLanguage::portugueseBrazil);
    EXPECT_EQ(defaultResultLanguage({}), ResultLanguage::english);
}
