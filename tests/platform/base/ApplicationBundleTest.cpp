/*
 * Builds small install trees in temporary folders and asks ApplicationBundle whether a program
 * counts as installed and where a helper lies. The paths are passed in as arguments, so the
 * layouts on disk decide the answers; one last check looks at the running test program itself.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/ApplicationBundle.h"

namespace {

// Makes missing parent folders first, since opening a file for writing does not create them. The
// file stays empty and gets no execute permission, which the helper test relies on.
void touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

// Setting permissions replaces the whole set, so read and write are named again beside execute.
void touchProgram(const QString& path)
{
    touch(path);
    QFile(path).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST(ApplicationBundleTest, InstalledMeansAnInstallPrefixOrAnAppImage)
{
    QTemporaryDir root;
    const QString prefix = root.filePath("usr");
    touch(prefix + "/bin/vantorel");
    // This folder is what separates the installed tree from the one under other, which has the
    // same bin layout without it.
    QDir().mkpath(prefix + "/share/vantorel");
    touch(root.filePath("other/bin/vantorel"));
    touch(root.filePath("build/Vantorel/vantorel"));
    touch(root.filePath("Vantorel.AppImage"));

    struct Case {
        QString executable;
        QString appImage;
        bool installed;
    };
    // An unnormalised path still counts, while another program name in the same bin does not. For
    // the build tree the AppImage path decides, and only when that file exists.
    const Case cases[] = {
        {prefix + "/bin/vantorel", "", true},
        {prefix + "/bin/../bin/vantorel", "", true},
        {prefix + "/bin/vantorel-tool", "", false},
        {root.filePath("other/bin/vantorel"), "", false},
        {root.filePath("build/Vantorel/vantorel"), "", false},
        {root.filePath("build/Vantorel/vantorel"), root.filePath("Vantorel.AppImage"), true},
        {root.filePath("build/Vantorel/vantorel"), root.filePath("missing.AppImage"), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ApplicationBundle::isInstalledApplication(c.executable, c.appImage), c.installed)
            << c.executable.toStdString() << " " << c.appImage.toStdString();

    // The test program runs from the build tree.
    if (qEnvironmentVariableIsEmpty("APPIMAGE")) {
        // Checked only without APPIMAGE in the environment, since that variable could change the
        // answer.
        EXPECT_FALSE(ApplicationBundle::runsAsInstalledApplication());
    }
}

// A helper program is found beside the program (a build tree) before libexec/vantorel/ (an
// installation); a file that cannot be run, or a folder of that name, is not one.
TEST(ApplicationBundleTest, AHelperProgramIsFoundBesideTheProgramOrInItsLibexecFolder)
{
    QTemporaryDir root;
    const QString bin = root.filePath("usr/bin");
    const QString libexec = root.filePath("usr/libexec/vantorel");
    QDir().mkpath(bin);
    touchProgram(bin + "/both-helper");
    touchProgram(libexec + "/both-helper");
    touchProgram(libexec + "/installed-helper");
    // Placed in both folders, so neither place may accept a file without execute permission.
    touch(bin + "/plain-file-helper");
    touch(libexec + "/plain-file-helper");
    // A folder normally carries execute bits too, so testing the permission alone would accept it.
    QDir().mkpath(bin + "/folder-helper");

    struct Case {
        const char* name;
        std::optional<QString> found;
    };
    // Only bin is passed to the lookup, which has to reach libexec from there. The expected paths
    // are cleaned, so a result still containing ".." would fail.
    const Case cases[] = {
        {"both-helper", QDir::cleanPath(bin + "/both-helper")},
        {"installed-helper", QDir::cleanPath(libexec + "/installed-helper")},
        {"plain-file-helper", std::nullopt},
        {"folder-helper", std::nullopt},
        {"missing-helper", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ApplicationBundle::helperProgramIn(bin, QString::fromLatin1(c.name)), c.found) << c.name;
}

}  // namespace
