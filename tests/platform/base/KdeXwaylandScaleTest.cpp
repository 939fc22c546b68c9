/*
 * Checks how the interface scale for KDE is worked out from the Xwayland scale in kwinrc and the
 * Xft.dpi of the X resources. The parsers take raw text, and interfaceFactor() divides the scale
 * by dpi / 96, giving no value when the result is about 1. The last test runs the whole path, from
 * a kwinrc on disk to QT_SCALE_FACTOR in the process environment, and clears both again.
 */
#include <optional>

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include "platform/wayland/kde/KdeXwaylandScale.h"

TEST(KdeXwaylandScaleTest, ScalesTheInterfaceByWhatTheResourcesDoNotAlreadySay)
{
    struct Case {
        const char* name;
        double xwaylandScale;
        std::optional<double> xftDpi;
        std::optional<double> expected;
    };
    // A dpi of 192 already stands for 2: scale 2 gives 2 / 2 = 1 and so no factor, scale 1 gives
    // 0.5. For 191.5 the quotient is about 1.003, close enough to 1 to be dropped.
    const Case cases[] = {
        {"one output at scale 2, no resources (measured on KWin 5.27)", 2, std::nullopt, 2},
        {"resources say 96", 2, 96, 2},
        {"resources already say 192", 2, 192, std::nullopt},
        {"fractional scale", 1.5, std::nullopt, 1.5},
        {"resources say more than the scale", 1, 192, 0.5},
        {"scale 1", 1, std::nullopt, std::nullopt},
        {"nearly 1", 2, 191.5, std::nullopt},
        {"impossible scale", 0, std::nullopt, std::nullopt},
        {"impossible dpi ignored", 2, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<double> factor = KdeXwaylandScale::interfaceFactor(c.xwaylandScale, c.xftDpi);
        // An assertion, as it leaves the test before the dereference below could touch an empty
        // optional.
        ASSERT_EQ(factor.has_value(), c.expected.has_value());
        if (factor)
            EXPECT_DOUBLE_EQ(*factor, *c.expected);
    }
}

TEST(KdeXwaylandScaleTest, ReadsKWinsScaleAndXftDpi)
{
    // kwinrc as kscreen-doctor left it after `output.Virtual-1.scale.2`.
    const QByteArray kwinrc = "[Desktops]\nNumber=1\n\n[Tiling][58a75119]\ntiles={\"width\":0.25}\n\n"
                              "[Xwayland]\nScale=2\n";
    EXPECT_DOUBLE_EQ(KdeXwaylandScale::xwaylandScale(kwinrc), 2);
    EXPECT_DOUBLE_EQ(KdeXwaylandScale::xwaylandScale("[Xwayland]\n Scale = 1.5 \n"), 1.5);
    // A missing or unreadable scale counts as 1, whereas a missing or unreadable dpi gives no
    // value.
    EXPECT_DOUBLE_EQ(KdeXwaylandScale::xwaylandScale("[Other]\nScale=2\n"), 1);
    EXPECT_DOUBLE_EQ(KdeXwaylandScale::xwaylandScale("[Xwayland]\nScale=big\n"), 1);
    EXPECT_DOUBLE_EQ(KdeXwaylandScale::xwaylandScale(""), 1);

    EXPECT_EQ(KdeXwaylandScale::xftDpi("Xft.antialias:\t1\nXft.dpi:\t192\nXcursor.size:\t24\n"), 192);
    EXPECT_EQ(KdeXwaylandScale::xftDpi("Xft.antialias:\t1\n"), std::nullopt);
    EXPECT_EQ(KdeXwaylandScale::xftDpi("Xft.dpi:\tnone\n"), std::nullopt);
    EXPECT_EQ(KdeXwaylandScale::xftDpi(""), std::nullopt);
}

// Before the application exists: KWin's scale from kwinrc in the configuration folder, less what
// the X resources the caller reads already say, becomes the interface scale.
TEST(KdeXwaylandScaleTest, SetsTheScaleFromKwinrcAndTheResourcesItIsHanded)
{
    // The result is read back from QT_SCALE_FACTOR, so a value set beforehand could pass for it
    // and would be lost in the clean-up.
    ASSERT_FALSE(qEnvironmentVariableIsSet("QT_SCALE_FACTOR"));
    ASSERT_FALSE(qEnvironmentVariableIsSet("QT_SCREEN_SCALE_FACTORS"));
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile kwinrc(QDir(folder).filePath(QStringLiteral("kwinrc")));
    ASSERT_TRUE(kwinrc.open(QIODevice::WriteOnly));
    kwinrc.write("[Xwayland]\nScale=2\n");
    // Closing flushes the text to disk before the call below reads the file.
    kwinrc.close();

    int reads = 0;
    const QString line = KdeXwaylandScale::applyBeforeApplication([&reads] {
        ++reads;
        return QByteArray("Xcursor.size:\t24\nXft.dpi:\t144\n");
    });
    // Taken and cleared before the checks, so that later tests in this process don't inherit it.
    const QByteArray factor = qgetenv("QT_SCALE_FACTOR");
    qunsetenv("QT_SCALE_FACTOR");
    kwinrc.remove();
    EXPECT_EQ(reads, 1);
    // The resources already account for 144 / 96 = 1.5, which leaves 2 / 1.5, about 1.3333. The
    // tolerance allows for digits lost when the factor is written as text.
    EXPECT_NEAR(factor.toDouble(), 2.0 / 1.5, 1e-4);
    EXPECT_TRUE(line.contains(QStringLiteral("Xft.dpi 144"))) << qPrintable(line);
}
