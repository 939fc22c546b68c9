/*
 * Checks the decisions the Tesseract engine makes around recognition, without reading text from an
 * image: which language strings a request leads to, which installed languages it reports, where it
 * looks for trained data, which errors it throws, and when a group's string narrows to one
 * language. The language choices are static functions, tested through tables of named cases. The
 * data and error tests build an engine over a temporary folder and pass the failing call to a
 * shared checker, so each recognize() call here ends in an exception.
 */
#include "platform/tesseract/TesseractTextRecognitionEngine.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QStringList kAllInstalled = {"zh-Hans", "zh-Hant", "en-US", "ja-JP", "ko-KR", "de-DE", "fr-FR", "es-ES", "pt-BR"};

// A failed assertion returns from this helper only, so the calling test goes on without the file.
// The bytes reach the disk when the QFile is destroyed at the end of the function.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QImage whiteImage()
{
    QImage image(120, 40, QImage::Format_ARGB32_Premultiplied);
    // A QImage built from a size has uninitialized pixels until it is filled.
    image.fill(Qt::white);
    return image;
}

// The call has to build its engine and use it inside the callable, so that an exception from
// either step lands in this try block. Exceptions of other types pass through and fail the test in
// GoogleTest.
template <typename Call>
void expectError(Call call, int code, const char* sourceText)
{
    try {
        call();
        ADD_FAILURE() << "no error thrown";
    } catch (const PlatformError& error) {
        EXPECT_EQ(error.domain(), TextRecognitionEngine::kDomain);
        EXPECT_EQ(error.code(), code);
        // The description went through the interface's text lookup.
        EXPECT_EQ(error.localizedDescription(), QStringLiteral("looked up: ") + QString::fromUtf8(sourceText));
        // Asserted, because the next line dereferences the underlying error.
        ASSERT_NE(error.underlying(), nullptr);
        EXPECT_FALSE(error.underlying()->localizedDescription().isEmpty());
    }
}

// The lookup puts a marker before the text, which tells a looked-up description from the raw
// source text.
TesseractTextRecognitionEngine engineOn(const QString& path)
{
    return TesseractTextRecognitionEngine(
        [](const QString& text) { return QStringLiteral("looked up: ") + text; }, path);
}

}  // namespace

TEST(TesseractEngineSetupTest, GroupsTheLanguagesIntoOneStringPerScriptWithCjkFirst)
{
    struct Case {
        const char* name;
        QStringList installed;
        TextRecognitionRequest request;
        QStringList expected;
    };
    const QStringList preferred = {"zh-Hans", "zh-Hant", "en-US"};
    // Requested languages lead in the request's order, and detection adds the remaining installed
    // ones in an order of its own: ko-KR and zh-Hans installed give chi_sim before kor. Latin
    // languages share one string, placed where the first of them falls, so zh-Hant and en-US with
    // detection give chi_tra+eng, then eng+deu+fra+spa+por, then the other scripts.
    const Case cases[] = {
        {"the preferred languages, then the detected ones", kAllInstalled, {preferred, true},
            {"chi_sim+eng", "chi_tra+eng", "eng+deu+fra+spa+por", "jpn+eng", "kor+eng"}},
        {"the request's order leads", kAllInstalled, {{"zh-Hant", "en-US"}, true},
            {"chi_tra+eng", "eng+deu+fra+spa+por", "chi_sim+eng", "jpn+eng", "kor+eng"}},
        {"without detection only the request's languages", kAllInstalled, {preferred, false},
            {"chi_sim+eng", "chi_tra+eng", "eng"}},
        {"only installed languages", {"en-US", "ja-JP"}, {preferred, true}, {"eng", "jpn+eng"}},
        {"no English: CJK alone", {"ko-KR", "zh-Hans"}, {{}, true}, {"chi_sim", "kor"}},
        {"nothing asked and no detection: every installed language", {"de-DE", "en-US"}, {{}, false}, {"eng+deu"}},
        {"unknown and repeated codes are ignored", {"en-US", "fr-FR"}, {{"fr-FR", "xx", "fr-FR", "en-US"}, false},
            {"fra+eng"}},
        {"nothing installed", {}, {preferred, true}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TesseractTextRecognitionEngine::languageStrings(c.installed, c.request), c.expected) << c.name;
}

TEST(TesseractEngineSetupTest, ListsTheInstalledLanguagesOfTheDataFolder)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // One byte of content is enough, since listing goes by the files present and does not load
    // them. The names osd, equ and ita must not show up in the result.
    for (const char* name : {"por", "eng", "chi_tra", "osd", "equ", "ita"})
        writeFile(folder.filePath(QString::fromLatin1(name) + ".traineddata"), "x");
    QDir(folder.path()).mkdir("jpn.traineddata");  // a folder, not data
    EXPECT_EQ(engineOn(folder.path()).supportedRecognitionLanguages(), QStringList({"zh-Hant", "en-US", "pt-BR"}));

    // A folder that does not exist is an error, not an empty list.
    const QString missing = folder.filePath("missing");
    expectError([&] { engineOn(missing).supportedRecognitionLanguages(); },
        TextRecognitionEngine::kDataUnavailableError, TextRecognitionEngine::kDataUnavailableText);
}

TEST(TesseractEngineSetupTest, ReportsMissingDataBrokenDataAndEmptyImages)
{
    QTemporaryDir empty;
    ASSERT_TRUE(empty.isValid());
    expectError([&] { engineOn(empty.path()).recognize(whiteImage(), {}); },
        TextRecognitionEngine::kDataUnavailableError, TextRecognitionEngine::kDataUnavailableText);

    QTemporaryDir broken;
    ASSERT_TRUE(broken.isValid());
    // The file is found but cannot be loaded, which gives a different error from having no data at
    // all.
    writeFile(broken.filePath("eng.traineddata"), QByteArray(4096, '\x5a'));
    expectError([&] { engineOn(broken.path()).recognize(whiteImage(), {}); },
        TextRecognitionEngine::kEngineUnavailableError, TextRecognitionEngine::kEngineUnavailableText);

    // The folder has no data either, so this also fixes the order of the checks: the image is
    // judged before the data.
    expectError([&] { engineOn(empty.path()).recognize(QImage(), {}); }, TextRecognitionEngine::kInvalidImageError,
        TextRecognitionEngine::kInvalidImageText);
}

TEST(TesseractEngineSetupTest, FindsTheDataThroughTessdataPrefix)
{
    // The environment belongs to the whole process, so the old value is put back at the end. The
    // checks in between are EXPECTs, which let the test reach that step even when they fail.
    const QByteArray saved = qgetenv("TESSDATA_PREFIX");
    qputenv("TESSDATA_PREFIX", "/opt/tessdata");
    EXPECT_EQ(TesseractTextRecognitionEngine::defaultTessdataPath(), QStringLiteral("/opt/tessdata"));
    EXPECT_EQ(TesseractTextRecognitionEngine().tessdataPath(), QStringLiteral("/opt/tessdata"));
    qunsetenv("TESSDATA_PREFIX");
    EXPECT_EQ(TesseractTextRecognitionEngine::defaultTessdataPath(),
        QString::fromLatin1(TesseractTextRecognitionEngine::kDebianTessdataPath));
    // A null array means the variable was not set before, and it then stays unset.
    if (!saved.isNull())
        qputenv("TESSDATA_PREFIX", saved);
}

// Once a group has read its sample confidently, text of one script is read again with that
// script's language alone; mixed text, the Latin group and one-language strings keep theirs.
TEST(TesseractEngineSetupTest, ReadsOneScriptsTextWithThatScriptsLanguageAlone)
{
    struct Case {
        const char* name;
        QString languages;
        QStringList pieces;
        std::optional<QString> expected;
    };
    // A few stray letters are tolerated: 21 Chinese characters and one Latin letter still give
    // chi_sim, while 7 Chinese characters beside the 10 letters of Meta+Shift+S give nothing.
    // Chinese characters alone do not settle the Japanese group on jpn.
    const Case cases[] = {
        {"Chinese read by its group", "chi_sim+eng", {"截图完成后可以复制", "保存或钉在桌面上"}, QString("chi_sim")},
        {"traditional Chinese by its group", "chi_tra+eng", {"識別結果會複製到剪貼板"}, QString("chi_tra")},
        {"English read by a Chinese group", "chi_sim+eng", {"Copy the image", "or save it"}, QString("eng")},
        {"Korean read by its group", "kor+eng", {"스크린샷의 텍스트를 인식합니다"}, QString("kor")},
        {"Chinese with a few Latin letters", "chi_sim+eng", {"截图完成后可以复制保存或钉在桌面上识别文字", "A"},
            QString("chi_sim")},
        {"Chinese and English side by side", "chi_sim+eng", {"截图完成后可以复制", "Copy the image"}, std::nullopt},
        {"Chinese with an English name", "chi_sim+eng", {"按下快捷键 Meta+Shift+S 截图"}, std::nullopt},
        {"Chinese read by the Japanese group", "jpn+eng", {"截图完成后可以复制"}, std::nullopt},
        {"the Latin group", "eng+deu+fra", {"Copy the image"}, std::nullopt},
        {"a one-language string", "eng", {"Copy the image"}, std::nullopt},
        {"no letters", "chi_sim+eng", {"1.0 2.5 — 42"}, std::nullopt},
        {"nothing read", "chi_sim+eng", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        // Each piece becomes an observation of its own with the same rectangle, so only the text
        // differs between cases.
        std::vector<RecognizedTextObservation> observations;
        for (const QString& piece : c.pieces)
            observations.push_back({CaptureCore::Rect(0, 0, 1, 1), piece});
        EXPECT_EQ(TesseractTextRecognitionEngine::singleLanguage(c.languages, observations), c.expected) << c.name;
    }
}
