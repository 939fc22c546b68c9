/*
 * Checks that the ring, the pin coach and the guide highlight hold still when the desktop's
 * animation factor is 0 and move when it is 1. The fixture writes the factor to kdeglobals. The
 * widgets are placed, configured or updated again after the change, and their state is read after
 * that.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include "onboarding/GuidePracticeHighlightView.h"
#include "onboarding/PinPracticeCoachWindow.h"
#include "onboarding/SpotlightRingWindow.h"
#include "platform/DesktopAnimations.h"

namespace {

// KDE's animation factor in the test's private configuration folder.
class ReducedMotionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        // Opening a file for writing does not create missing folders.
        QDir().mkpath(folder);
        m_path = folder + QStringLiteral("/kdeglobals");
    }
    void TearDown() override { QFile::remove(m_path); }

    void setAnimationFactor(const char* factor)
    {
        QFile file(m_path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray("[KDE]\nAnimationDurationFactor=") + factor + "\n");
    }

    QString m_path;
};

TEST_F(ReducedMotionTest, TheDesktopsAnimationFactorStopsTheTourAnimations)
{
    setAnimationFactor("0");
    // Makes sure the factor is really in effect before stillness is taken as proof.
    ASSERT_TRUE(DesktopAnimations::reducedMotion());
    SpotlightRingWindow ring;
    ring.place({100, 100, 40, 30});
    EXPECT_FALSE(ring.isAnimating());
    PinPracticeCoachWindow coach(AppLanguage::english);
    coach.configure(PinPracticeSteps::Phase::doubleClick);
    EXPECT_FALSE(coach.isHintAnimating());
    GuidePracticeHighlightView highlight;
    highlight.show();
    highlight.updateAttention();
    EXPECT_FALSE(highlight.isPulsing());
    // Without the pulse the corners stay fully opaque, so the hint remains visible.
    EXPECT_DOUBLE_EQ(highlight.cornerOpacity(), 1);

    setAnimationFactor("1");
    if (DesktopAnimations::reducedMotion())
        GTEST_SKIP() << "the desktop here turns animations off";
    ring.place({100, 100, 40, 30});
    EXPECT_TRUE(ring.isAnimating());
    coach.configure(PinPracticeSteps::Phase::drag);
    EXPECT_TRUE(coach.isHintAnimating());
    highlight.updateAttention();
    EXPECT_TRUE(highlight.isPulsing());
    highlight.hide();
    // A hidden highlight stops pulsing even though animations are allowed.
    highlight.updateAttention();
    EXPECT_FALSE(highlight.isPulsing());
}

}  // namespace
