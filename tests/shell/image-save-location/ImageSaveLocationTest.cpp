/*
 * Exercises how the folder offered for saving an image is chosen: a remembered path wins while it
 * is an existing directory, and otherwise the desktop is used, if there is one. The fixture gives
 * each test a temporary tree and a defaults store that the test shares with the object, so a test
 * can plant a value and see what is made of it. One test uses the home directory instead and
 * deletes folders there, so it needs a disposable HOME.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/UserDefaults.h"
#include "shell/ImageSaveLocation.h"

namespace {

class ImageSaveLocationTest : public ::testing::Test {
protected:
    QTemporaryDir m_root;
    UserDefaults m_defaults {QString()};  // in memory
    // Must follow m_root, whose path its initializer uses, since members are initialized in
    // declaration order. No test creates this folder, so getting it back shows that a desktop
    // passed to the constructor is returned without having to exist.
    QUrl m_desktop = QUrl::fromLocalFile(m_root.filePath(QStringLiteral("Desktop")));
};

}  // namespace

TEST_F(ImageSaveLocationTest, OpensInTheLastFolderWhileItExistsElseOnTheDesktop)
{
    ASSERT_TRUE(m_root.isValid());
    const QString pictures = m_root.filePath(QStringLiteral("Pictures"));
    const QString plainFile = m_root.filePath(QStringLiteral("notes.txt"));
    ASSERT_TRUE(QDir().mkpath(pictures));
    QFile file(plainFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    // One object serves every row, so the stored value has to be read at each call, not once at
    // construction.
    ImageSaveLocation location(m_defaults, m_desktop);
    struct Case {
        const char* what;
        std::optional<QString> stored;
        QUrl expected;
    };
    const Case cases[] = {
        {"no key", std::nullopt, m_desktop},
        {"an existing folder", pictures, QUrl::fromLocalFile(pictures)},
        {"a folder that is gone", m_root.filePath(QStringLiteral("Moved")), m_desktop},
        {"a plain file", plainFile, m_desktop},
        {"an empty text", QString(), m_desktop},
    };
    for (const Case& c : cases) {
        // An empty QString is stored as a value while nullopt removes the key, which keeps "no
        // key" and "an empty text" apart as cases.
        if (c.stored)
            m_defaults.setString(ImageSaveLocation::kLastDirectoryKey, *c.stored);
        else
            m_defaults.remove(ImageSaveLocation::kLastDirectoryKey);
        EXPECT_EQ(location.currentDirectory(), std::optional<QUrl>(c.expected)) << c.what;
        // The stale key stays until the next successful save.
        EXPECT_EQ(m_defaults.string(ImageSaveLocation::kLastDirectoryKey), c.stored) << c.what;
    }

    // A value of another type reads as no value.
    m_defaults.setInteger(ImageSaveLocation::kLastDirectoryKey, 7);
    EXPECT_EQ(location.currentDirectory(), std::optional<QUrl>(m_desktop));
}

TEST_F(ImageSaveLocationTest, WithoutADesktopFolderThereIsNoAnswer)
{
    ImageSaveLocation::FileManager noDesktop = ImageSaveLocation::FileManager::standard();
    // With no desktop passed in, the object asks this replaced function; the others stay the
    // standard ones.
    noDesktop.desktopDirectory = [] { return std::optional<QUrl>(); };
    const ImageSaveLocation location(m_defaults, std::nullopt, noDesktop);
    EXPECT_EQ(location.desktopDirectory(), std::nullopt);
    EXPECT_EQ(location.currentDirectory(), std::nullopt);
}

TEST_F(ImageSaveLocationTest, TheStandardDesktopIsTheFirstExistingOfDesktopPicturesAndHome)
{
    // The test process has a private HOME without XDG user-dirs: Desktop and Pictures below it.
    const QString home = QDir::homePath();
    const QString desktop = home + QStringLiteral("/Desktop");
    const QString pictures = home + QStringLiteral("/Pictures");
    struct Case {
        const char* what;
        bool hasDesktop;
        bool hasPictures;
        QString expected;
    };
    const Case cases[] = {
        {"both", true, true, desktop},
        {"only Pictures", false, true, pictures},
        {"neither", false, false, home},
        {"only Desktop", true, false, desktop},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row needs a clean start: without this, "only Pictures" would still find the Desktop
        // left by "both".
        QDir(desktop).removeRecursively();
        QDir(pictures).removeRecursively();
        if (c.hasDesktop) {
            ASSERT_TRUE(QDir().mkpath(desktop));
        }
        if (c.hasPictures) {
            ASSERT_TRUE(QDir().mkpath(pictures));
        }
        const ImageSaveLocation location(m_defaults);
        ASSERT_TRUE(location.desktopDirectory().has_value());
        EXPECT_EQ(location.desktopDirectory()->toLocalFile(), c.expected);
        EXPECT_EQ(location.currentDirectory(), location.desktopDirectory());
    }
    QDir(desktop).removeRecursively();
    QDir(pictures).removeRecursively();
}

TEST_F(ImageSaveLocationTest, ASaveRemembersTheFolderAsAPlainPath)
{
    const QString pictures = m_root.filePath(QStringLiteral("Pictures"));
    ASSERT_TRUE(QDir().mkpath(pictures));
    ImageSaveLocation location(m_defaults, m_desktop);
    location.rememberSavedFile(QUrl::fromLocalFile(pictures + QStringLiteral("/截图 2024-01-02 03.04.05.png")));
    // Only the parent folder is stored, as a local path and not as a file URL. The saved file
    // itself is never created here, so remembering it does not depend on its existence.
    EXPECT_EQ(m_defaults.string(ImageSaveLocation::kLastDirectoryKey), std::optional<QString>(pictures));
    EXPECT_EQ(location.currentDirectory(), std::optional<QUrl>(QUrl::fromLocalFile(pictures)));
}
