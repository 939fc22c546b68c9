#include "platform/TesseractModuleEngine.h"

#include <functional>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Whether a library whose file name holds `name` is mapped into this process.
bool isMapped(const QByteArray& name)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    return maps.readAll().contains(name);
}

QString lookedUp(const QString& text)
{
    return QStringLiteral("looked up: ") + text;
}

}  // namespace

// A module that cannot be loaded is the engine being unavailable, on every call, with the file
// and the loader's reason underneath; nothing is loaded, nothing crashes.
TEST(TesseractModuleEngineTest, AModuleThatCannotBeLoadedIsAnUnavailableEngine)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString notALibrary = folder.filePath(QStringLiteral("vantorel-ocr.so"));
    {
        QFile file(notALibrary);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a shared library\n");
    }
    struct Case {
        const char* name;
        QString path;
    };
    const Case cases[] = {
        {"missing", folder.filePath(QStringLiteral("missing/vantorel-ocr.so"))},
        {"not a library", notALibrary},
        {"no factory", QStringLiteral(VANTOREL_MODULE_WITHOUT_FACTORY)},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        TesseractModuleEngine engine(lookedUp, testCase.path);
        const std::function<void()> calls[] = {
            [&] { engine.supportedRecognitionLanguages(); },
            [&] {
                QImage image(40, 20, QImage::Format_ARGB32_Premultiplied);
                image.fill(Qt::white);
                engine.recognize(image, {});
            },
            [&] { engine.prepare({}); },
        };
        for (const auto& call : calls) {
            try {
                call();
                ADD_FAILURE() << "no error thrown";
            } catch (const PlatformError& error) {
                EXPECT_EQ(error.domain(), TextRecognitionEngine::kDomain);
                EXPECT_EQ(error.code(), TextRecognitionEngine::kEngineUnavailableError);
                EXPECT_EQ(error.localizedDescription(),
                    lookedUp(QString::fromUtf8(TextRecognitionEngine::kEngineUnavailableText)));
                ASSERT_NE(error.underlying(), nullptr);
                EXPECT_TRUE(error.underlying()->localizedDescription().contains(testCase.path))
                    << error.underlying()->localizedDescription().toStdString();
            }
        }
        EXPECT_NO_THROW(engine.releaseSpareMemory());
        EXPECT_FALSE(engine.isLoaded());
    }
}

// The built module is loaded by the first call that reads, not before, and answers through the
// engine; Tesseract is not in the process until then. The test program links no Tesseract of
// its own, as the program does not.
TEST(TesseractModuleEngineTest, TheModuleLoadsOnTheFirstCallThatNeedsIt)
{
    TesseractModuleEngine engine({}, QStringLiteral(VANTOREL_OCR_MODULE));
    EXPECT_FALSE(engine.isLoaded());
    engine.releaseSpareMemory();
    EXPECT_FALSE(engine.isLoaded());
    EXPECT_FALSE(isMapped("libtesseract"));
    EXPECT_FALSE(isMapped("vantorel-ocr.so"));

    const QStringList languages = engine.supportedRecognitionLanguages();
    EXPECT_TRUE(engine.isLoaded());
    EXPECT_TRUE(isMapped("libtesseract"));
    EXPECT_TRUE(languages.contains(QStringLiteral("en-US"))) << languages.join(u' ').toStdString();
    EXPECT_NO_THROW(engine.releaseSpareMemory());
}

// The engine the module makes describes its own errors through the program's text lookup.
TEST(TesseractModuleEngineTest, TheModulesEngineDescribesItsErrorsThroughTheLookup)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QByteArray saved = qgetenv("TESSDATA_PREFIX");
    const bool wasSet = qEnvironmentVariableIsSet("TESSDATA_PREFIX");
    qputenv("TESSDATA_PREFIX", folder.filePath(QStringLiteral("missing")).toUtf8());
    TesseractModuleEngine engine(lookedUp, QStringLiteral(VANTOREL_OCR_MODULE));
    try {
        engine.supportedRecognitionLanguages();
        ADD_FAILURE() << "a folder without trained data was read";
    } catch (const PlatformError& error) {
        EXPECT_EQ(error.code(), TextRecognitionEngine::kDataUnavailableError);
        EXPECT_EQ(error.localizedDescription(), lookedUp(QString::fromUtf8(TextRecognitionEngine::kDataUnavailableText)));
    }
    EXPECT_TRUE(engine.isLoaded());
    if (wasSet)
        qputenv("TESSDATA_PREFIX", saved);
    else
        qunsetenv("TESSDATA_PREFIX");
}

// Found beside the program in a build tree, as the verification helper is.
TEST(TesseractModuleEngineTest, TheInstalledModuleIsLookedForBesideTheProgram)
{
    const QString path = TesseractModuleEngine::installedModule();
    EXPECT_TRUE(path.endsWith(QStringLiteral("/vantorel-ocr.so"))) << path.toStdString();
}
