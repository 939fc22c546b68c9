#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/ApplicationBundle.h"

namespace {

void touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

TEST(ApplicationBundleTest, InstalledMeansAnInstallPrefixOrAnAppImage)
{
    QTemporaryDir root;
    const QString prefix = root.filePath("usr");
    touch(prefix + "/bin/vantorel");
    QDir().mkpath(prefix + "/share/vantorel");
    touch(root.filePath("other/bin/vantorel"));
    touch(root.filePath("build/Vantorel/vantorel"));
    touch(root.filePath("Vantorel.AppImage"));

    struct Case {
        QString executable;
        QString appImage;
        bool installed;
    };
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
        EXPECT_FALSE(ApplicationBundle::runsAsInstalledApplication());
    }
}

}  // namespace
