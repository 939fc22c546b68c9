/*
 * Checks how a text and the user's preferred languages lead to the language a translation goes
 * into, and when the user has to be asked instead. Some tests call the static functions and so get
 * the real recognizer's answers. Others build a detector around PinnedRecognizer, which isolates
 * what the script scan, the sentence split and the Latin part contribute. outcomeOf folds a
 * returned language and a thrown choice into one Outcome, so both endings can sit in the same
 * table and be compared with ==.
 */
#include <functional>
#include <optional>
#include <variant>

#include <QSet>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include "AITestSupport.h"
#include "ai/TranslationDirection.h"
#include "shell/ResultLanguage.h"

using AITest::text;

namespace {

// The target, or the source language of the choice the user has to make.
struct Choice {
    // Empty when no language was found in the text at all; "en" when English was found but no
    // preferred language gives a target.
    std::optional<QString> sourceLanguage;
    friend bool operator==(const Choice&, const Choice&) = default;
};
using Outcome = std::variant<ResultLanguage, Choice>;

template <typename Target>
Outcome outcomeOf(Target&& target)
{
    // Only the choice exception becomes a value; any other exception passes through and fails the
    // test.
    try {
        return target();
    } catch (const TranslationChoiceRequired& choice) {
        return Choice {choice.sourceLanguage()};
    }
}

// Makes an outcome readable in a failure message: a language code, "choice(en)", or "choice(none)"
// when no source language is known.
std::string describe(const Outcome& outcome)
{
    if (const auto* language = std::get_if<ResultLanguage>(&outcome))
        return ResultLanguages::code(*language).toStdString();
    const auto& source = std::get<Choice>(outcome).sourceLanguage;
    return "choice(" + (source ? source->toStdString() : std::string("none")) + ")";
}

// A set, because detection results are compared without regard to order.
QSet<QString> codes(std::initializer_list<const char*> list)
{
    QSet<QString> set;
    for (const char* code : list)
        set.insert(QString::fromLatin1(code));
    return set;
}

// The same sentence as the traditional text below, with differing characters such as 气/氣 and 们/們.
// Both count as Chinese, so for a Chinese user neither may be translated into the other script.
const QString kSimplifiedChinese = QStringLiteral("今天天气很好，我们一起去公园散步，然后在湖边喝咖啡。");
const QString kTraditionalChinese = QStringLiteral("今天天氣很好，我們一起去公園散步，然後在湖邊喝咖啡。");
// Mixes kanji with kana, so the script scan meets both and must still not report Chinese.
const QString kJapanese = QStringLiteral(
    "今日はとても良い天気なので、公園を散歩してから湖のそばでコーヒーを飲みましょう。");
const QString kKorean = QStringLiteral("오늘은 날씨가 아주 좋아서 공원을 산책한 뒤 호숫가에서 커피를 마십시다.");
const QString kEnglish = QStringLiteral(
    "The weather is lovely today, so let us take a walk in the park and then have coffee by the lake.");
const QString kFrench = QStringLiteral(
    "Il fait très beau aujourd'hui, alors allons nous promener dans le parc puis prendre un café au bord du lac.");
const QString kGerman = QStringLiteral(
    "Das Wetter ist heute herrlich, also lass uns im Park spazieren gehen und danach am See einen Kaffee trinken.");
const QString kSpanish = QStringLiteral(
    "Hoy hace un tiempo estupendo, así que vamos a pasear por el parque y luego a tomar un café junto al lago.");
// The text is matched by base code alone; the region matters only for the target, where Portuguese
// means the Brazilian variant.
const QString kPortuguese = QStringLiteral(
    "O tempo está ótimo hoje, então vamos passear no parque e depois tomar um café à beira do lago.");

}  // namespace

TEST(TranslationDirectionTest, BaseCodeIsTheFirstPartOfTheLowerCasedTag)
{
    // Both '-' and '_' separate parts, and empty parts are skipped: "_x-Y" has an empty part
    // before the '_', so "x" is the first real one. A tag with no real part gives an empty string.
    const std::pair<const char*, const char*> cases[] = {
        {"zh-Hans", "zh"},
        {"zh_TW", "zh"},
        {"pt-BR", "pt"},
        {"en", "en"},
        {"EN-us", "en"},
        {"_x-Y", "x"},
        {"-", ""},
        {"", ""},
    };
    for (const auto& [tag, base] : cases)
        EXPECT_EQ(TranslationDirection::baseCode(QString::fromLatin1(tag)), QString::fromLatin1(base)) << tag;
}

// The system recognizer's real answers: CJK texts from five characters, Latin-script texts
// of sentence length.
TEST(TranslationDirectionTest, ChoosesTheTargetOfTextsInTheNineLanguages)
{
    struct Case {
        const char* name;
        QString text;
        QStringList preferred;
        Outcome expected;
    };
    // The first preferred language wins unless the text is already in it. Then the next usable
    // entry is taken, then English, and if the text is itself English the user must choose. For
    // {"en-US", "xx", "it-IT", "pt-PT"} and an English text, "en-US" is the source, "xx" and
    // "it-IT" are no result languages, and "pt-PT" matches Portuguese by its base code. Texts left
    // without words once code and addresses are set aside expect a choice with no source language.
    const Case cases[] = {
        {"simplified Chinese for an English user", kSimplifiedChinese, {"en-US"}, ResultLanguage::english},
        {"simplified Chinese for a Chinese user", kSimplifiedChinese, {"zh-Hans-CN"}, ResultLanguage::english},
        {"traditional Chinese for a traditional-Chinese user", kTraditionalChinese, {"zh-Hant-TW"},
            ResultLanguage::english},
        {"simplified Chinese for a traditional-Chinese user", kSimplifiedChinese, {"zh-Hant-TW"},
            ResultLanguage::english},
        {"traditional Chinese for a Japanese user", kTraditionalChinese, {"ja-JP"}, ResultLanguage::japanese},
        {"Japanese for a Chinese user", kJapanese, {"zh-Hans-CN"}, ResultLanguage::simplifiedChinese},
        {"Japanese for a Japanese user", kJapanese, {"ja-JP"}, ResultLanguage::english},
        {"Korean for a Korean user", kKorean, {"ko-KR"}, ResultLanguage::english},
        {"Korean for a French user", kKorean, {"fr-FR"}, ResultLanguage::french},
        {"English for an English user with Chinese next", kEnglish, {"en-US", "zh-Hans-CN"},
            ResultLanguage::simplifiedChinese},
        {"English for an English-only user", kEnglish, {"en-GB"}, Choice {QStringLiteral("en")}},
        {"English for an English user with unusable entries", kEnglish, {"en-US", "xx", "it-IT", "pt-PT"},
            ResultLanguage::portugueseBrazil},
        {"English for a German user", kEnglish, {"de-DE"}, ResultLanguage::german},
        {"French for a French user", kFrench, {"fr-CA"}, ResultLanguage::english},
        {"French for a Spanish user", kFrench, {"es-ES", "fr"}, ResultLanguage::spanish},
        {"German for a German user", kGerman, {"de-AT"}, ResultLanguage::english},
        {"Spanish for a Spanish user", kSpanish, {"es-MX"}, ResultLanguage::english},
        {"Portuguese for a Brazilian user", kPortuguese, {"pt-BR"}, ResultLanguage::english},
        {"Portuguese for a Spanish user", kPortuguese, {"es-ES"}, ResultLanguage::spanish},
        {"five Chinese characters", QStringLiteral("你好世界啊"), {"zh-Hans"}, ResultLanguage::english},
        {"five kana", QStringLiteral("こんにちは"), {"ko-KR"}, ResultLanguage::korean},
        {"five Hangul syllables", QStringLiteral("안녕하세요"), {"ko-KR"}, ResultLanguage::english},
        {"Chinese around a web address and code",
            QStringLiteral("请看 https://example.com/docs 和 `npm install` 的说明。"), {"zh-Hans"},
            ResultLanguage::english},
        {"empty text", QString(), {"zh-Hans"}, Choice {}},
        {"white space", QStringLiteral("  \n\t "), {"en"}, Choice {}},
        {"digits and punctuation", QStringLiteral("12345 !!! 678-90, (42)."), {"en"}, Choice {}},
        {"a fenced code block", QStringLiteral("```\nint main() { return 0; }\n```"), {"en"}, Choice {}},
        {"a web address", QStringLiteral("https://example.com/path/to/some/page"), {"zh-Hans"}, Choice {}},
    };
    for (const Case& c : cases) {
        // Run through outcomeOf so that a row expecting a choice does not end the loop by
        // throwing.
        const Outcome outcome = outcomeOf([&] { return TranslationDirection::target(c.text, c.preferred); });
        EXPECT_EQ(outcome, c.expected) << c.name << ": got " << describe(outcome) << ", wanted "
                                       << describe(c.expected);
    }
}

TEST(TranslationDirectionTest, AnEnglishSentenceInAChineseTextKeepsAChineseUserOnChinese)
{
    // The English part is a sentence of its own, long enough to count as a second language.
    const QString text = QStringLiteral(
        "点击按钮以后窗口没有任何反应，日志里只有一行报错。Please restart the application and try the request again.");
    // With Chinese alone, a Chinese user would be sent to English. The added "en" means part of
    // the text is still foreign to the reader, so the target stays Chinese.
    EXPECT_EQ(TranslationDirection::detectedLanguages(text), codes({"zh", "en"}));
    EXPECT_EQ(TranslationDirection::target(text, {"zh-Hans-CN"}), ResultLanguage::simplifiedChinese);
}

namespace {

// A recognizer whose answers the test pins: the first rule whose text occurs in the input
// answers; every call is recorded.
struct PinnedRecognizer {
    // Pairs of needle and answered tag. Order matters: when a text contains several needles, the
    // earliest rule decides.
    QList<std::pair<QString, QString>> rules;
    // The answer when no rule matches; nullopt plays a recognizer that cannot tell.
    std::optional<QString> fallback;
    QStringList calls;

    // The detector's callback keeps a pointer to this object, so the recognizer must outlive each
    // detector made from it and must not be moved meanwhile.
    TranslationDirection::Detector detector()
    {
        return TranslationDirection::Detector([this](const QString& text) -> std::optional<QString> {
            // Recorded before the rules are tried, so calls also lists texts that got no answer.
            calls.append(text);
            for (const auto& [needle, tag] : rules) {
                if (text.contains(needle))
                    return tag;
            }
            return fallback;
        });
    }
};

}  // namespace

TEST(TranslationDirectionTest, ScriptsSentencesAndTheLatinPartAddLanguages)
{
    struct Case {
        const char* name;
        QString text;
        QList<std::pair<QString, QString>> rules;
        QSet<QString> expected;
    };
    // The rules are ordered so that the whole text gets the first answer and a part gets another.
    // The full "삼성 Galaxy …" matches "삼성" and gives "ko", while its Latin part holds only "Galaxy"
    // and gives "en". "Hi there." has seven letters and "Hi theres." eight, which pins the minimum
    // for a sentence from both sides. In the code span row "Hi" comes first on purpose: had the
    // span reached the recognizer, "en" would show up in the result.
    const Case cases[] = {
        {"kanji only, recognised as Japanese: no Chinese added", QStringLiteral("東京都庁舎"),
            {{QStringLiteral("東京"), QStringLiteral("ja")}}, codes({"ja"})},
        {"kanji only, recognised as traditional Chinese", QStringLiteral("東京都庁舎"),
            {{QStringLiteral("東京"), QStringLiteral("zh-Hant")}}, codes({"zh"})},
        {"kana recognised as Chinese still adds Japanese", QStringLiteral("漢字とかなの文"),
            {{QStringLiteral("漢字"), QStringLiteral("zh")}}, codes({"zh", "ja"})},
        {"Hangul with kanji adds Korean but no Chinese", QStringLiteral("大韓民国 서울"),
            {{QStringLiteral("大韓"), QStringLiteral("ja")}}, codes({"ja", "ko"})},
        {"Korean with a Latin product name", QStringLiteral("삼성 Galaxy 스마트폰을 출시했습니다"),
            {{QStringLiteral("삼성"), QStringLiteral("ko")}, {QStringLiteral("Galaxy"), QStringLiteral("en")}},
            codes({"ko", "en"})},
        {"a Latin part of one letter is not recognised", QStringLiteral("삼성 X 스마트폰"),
            {{QStringLiteral("삼성"), QStringLiteral("ko")}, {QStringLiteral("X"), QStringLiteral("en")}},
            codes({"ko"})},
        {"a sentence of seven letters adds nothing", QStringLiteral("Bonjour à tous les amis. Hi there."),
            {{QStringLiteral("Bonjour"), QStringLiteral("fr")}, {QStringLiteral("Hi"), QStringLiteral("en")}},
            codes({"fr"})},
        {"a sentence of eight letters adds its language", QStringLiteral("Bonjour à tous les amis. Hi theres."),
            {{QStringLiteral("Bonjour"), QStringLiteral("fr")}, {QStringLiteral("Hi"), QStringLiteral("en")}},
            codes({"fr", "en"})},
        {"the language of an inline code span is not seen", QStringLiteral("Bonjour à tous `Hi theres.` les amis."),
            {{QStringLiteral("Hi"), QStringLiteral("en")}, {QStringLiteral("Bonjour"), QStringLiteral("fr")}},
            codes({"fr"})},
    };
    for (const Case& c : cases) {
        // A fresh recognizer for each row, without a fallback, so a text that no rule covers adds
        // nothing.
        PinnedRecognizer recognizer {c.rules, std::nullopt, {}};
        EXPECT_EQ(recognizer.detector().detectedLanguages(c.text), c.expected) << c.name;
    }
}

// The recognizer answers nothing for a few CJK characters; the script scan still tells
// their language, so no one is asked for a target.
TEST(TranslationDirectionTest, ShortCjkTextsAreKnownByTheirScriptWhenTheRecognizerIsSilent)
{
    struct Case {
        const char* text;
        QSet<QString> expected;
    };
    // Kana decides for Japanese even beside kanji, so "寿司です" gives no "zh", while Han characters
    // alone count as Chinese. Latin letters name no language by themselves, which leaves "OK"
    // empty.
    const Case cases[] = {
        {"设置", codes({"zh"})},
        {"你好", codes({"zh"})},
        {"設定", codes({"zh"})},
        {"すし", codes({"ja"})},
        {"寿司です", codes({"ja"})},
        {"안녕", codes({"ko"})},
        {"设置 Wi-Fi", codes({"zh"})},  // the silent recognizer names no Latin part either
        {"12 34", codes({})},
        {"OK", codes({})},
    };
    for (const Case& c : cases) {
        PinnedRecognizer silent {{}, std::nullopt, {}};
        EXPECT_EQ(silent.detector().detectedLanguages(QString::fromUtf8(c.text)), c.expected) << c.text;
    }
    // The scripts alone must also carry the choice of target: Chinese goes into English for an
    // English user and, being the user's own language, for a Chinese user too.
    PinnedRecognizer silent {{}, std::nullopt, {}};
    EXPECT_EQ(silent.detector().target(QStringLiteral("设置"), {"en-US"}), ResultLanguage::english);
    EXPECT_EQ(silent.detector().target(QStringLiteral("你好"), {"zh-Hans-CN"}), ResultLanguage::english);
    EXPECT_EQ(silent.detector().target(QStringLiteral("안녕"), {"ja-JP"}), ResultLanguage::japanese);

    // The same with the real recognizer, which finds nothing in two characters.
    EXPECT_EQ(TranslationDirection::target(QStringLiteral("设置"), {"en-US"}), ResultLanguage::english);
    EXPECT_EQ(TranslationDirection::target(QStringLiteral("你好"), {"zh-Hans-CN"}), ResultLanguage::english);
}

TEST(TranslationDirectionTest, ForAKoreanUserAKoreanTextWithAnEnglishNameGoesIntoKorean)
{
    // "삼성" stands first so that the whole text is answered as Korean; the Latin part, which lacks
    // it, falls to the second rule.
    PinnedRecognizer recognizer {
        {{QStringLiteral("삼성"), QStringLiteral("ko")}, {QStringLiteral("Galaxy"), QStringLiteral("en")}}, {}, {}};
    const QString text = QStringLiteral("삼성 Galaxy 스마트폰을 출시했습니다");
    // A purely Korean text would go into English for this user. The name "Galaxy" adds "en", and a
    // text with a second language stays on the user's own.
    EXPECT_EQ(recognizer.detector().target(text, {"ko-KR"}), ResultLanguage::korean);
}

TEST(TranslationDirectionTest, TheRecognizerSeesTwelveThousandCharactersAndTheScanSeesAll)
{
    // 12,000 characters of two UTF-16 units each (e + combining acute), then kana.
    QString text;
    // 12,000 times two units makes 24,000 units, so the limit falls exactly between the last
    // accent and the kana.
    for (int i = 0; i < 12000; ++i)
        text += QStringLiteral("e\u0301");
    text += QStringLiteral("かな");
    PinnedRecognizer recognizer {{}, QStringLiteral("fr"), {}};
    // "fr" can only come from the recognizer and "ja" only from the scan, since the kana lie
    // beyond the recognizer's limit.
    EXPECT_EQ(recognizer.detector().detectedLanguages(text), codes({"fr", "ja"}));
    // Stops the test here when nothing was recorded, because first() needs a non-empty list.
    ASSERT_FALSE(recognizer.calls.isEmpty());
    // A limit counted in UTF-16 units would cut at 12,000 and halve the text; 24,000 shows that
    // whole characters are counted.
    EXPECT_EQ(recognizer.calls.first().size(), 24000);
    // Holds for later calls too, such as those for single sentences or the Latin part.
    for (const QString& call : recognizer.calls) {
        EXPECT_LE(call.size(), 24000);
        EXPECT_FALSE(call.contains(QStringLiteral("か")));
    }
}

TEST(TranslationDirectionTest, TextWithoutLettersNeverReachesTheRecognizer)
{
    PinnedRecognizer recognizer {{}, QStringLiteral("en"), {}};
    // The detector writes into recognizer.calls through its captured pointer, so the list can be
    // checked after both calls below.
    const auto detector = recognizer.detector();
    EXPECT_EQ(detector.dominantLanguage(QStringLiteral("1234 ... --- 56 %")), std::nullopt);
    // One letter is enough here; the two-letter minimum applies to the Latin part in
    // detectedLanguages.
    EXPECT_EQ(detector.dominantLanguage(QStringLiteral("a")), QStringLiteral("en"));
    // Exactly one entry: the text of digits and signs was turned away before the callback ran.
    EXPECT_EQ(recognizer.calls, QStringList {QStringLiteral("a")});

    PinnedRecognizer silent {{}, std::nullopt, {}};
    EXPECT_TRUE(silent.detector().detectedLanguages(QStringLiteral("Some words here.")).isEmpty());
    // The expected value is wrapped in Outcome because the variant's == does not accept a bare
    // Choice.
    EXPECT_EQ(outcomeOf([&] { return silent.detector().target(QStringLiteral("Some words here."), {"en"}); }),
        Outcome(Choice {}));
}

TEST(TranslationDirectionTest, TheChoiceErrorDescribesTheQuestionAndServesAsThePanelsTarget)
{
    const TranslationChoiceRequired choice(QStringLiteral("en"));
    EXPECT_EQ(choice.localizedDescription(), text("选择本次翻译的目标语言"));
    EXPECT_EQ(choice.sourceLanguage(), QStringLiteral("en"));

    // The form the result panel's target slot takes.
    std::function<ResultLanguage(const QString&, const QStringList&)> target = TranslationDirection::target;
    EXPECT_EQ(target(kSimplifiedChinese, {"en-US"}), ResultLanguage::english);
}
