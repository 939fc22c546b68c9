/*
 * Checks the stored onboarding flags and the texts the guide shows, without opening a window. The
 * flags travel as one state value: read takes it from the defaults, guideShown or completed
 * derives the next state, and write puts it back. The guide content is a function of the guide
 * state alone, so both halves are mostly tables of input and expected output.
 */
#include <gtest/gtest.h>

#include "onboarding/GuideContent.h"
#include "onboarding/OnboardingKeys.h"
#include "platform/UserDefaults.h"

namespace {

TEST(OnboardingKeysTest, PendingFollowsTheThreeKeys)
{
    struct Row {
        bool showsGuide;
        OnboardingKeyState state;
        bool pending;
    };
    // Marks a key that is absent, which the state keeps apart from a stored false. The three
    // values of a state are completed, inProgress and dismissed, in that order.
    const std::nullopt_t none = std::nullopt;
    const Row rows[] = {
        {true, {none, none, none}, true},
        {false, {none, none, none}, false},
        {true, {true, true, none}, false},
        {true, {true, none, false}, false},
        {true, {false, true, true}, true},  // in progress wins over dismissed
        {true, {none, none, true}, false},
        {true, {none, false, false}, true},
        {true, {false, none, none}, true},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(OnboardingKeys::isPending(row.showsGuide, row.state), row.pending) << row.state.completed.value_or(
            -1) << row.state.inProgress.value_or(-1) << row.state.dismissed.value_or(-1);
    }
}

TEST(OnboardingKeysTest, ShowingTheGuideAndCompletingWriteTheKeys)
{
    UserDefaults defaults {QString()};
    defaults.setBool(OnboardingKeys::kDismissed, true);
    // The defaults start out dismissed, so write must delete the key of an emptied field as well
    // as set the new one; otherwise the old dismissal would still be stored.
    OnboardingKeys::write(defaults, OnboardingKeys::guideShown(OnboardingKeys::read(defaults)));
    EXPECT_EQ(defaults.boolValue(OnboardingKeys::kInProgress), true);
    EXPECT_FALSE(defaults.contains(OnboardingKeys::kDismissed));
    EXPECT_TRUE(OnboardingKeys::isPending(true, OnboardingKeys::read(defaults)));

    OnboardingKeys::write(defaults, OnboardingKeys::completed(OnboardingKeys::read(defaults)));
    EXPECT_EQ(defaults.boolValue(OnboardingKeys::kCompleted), true);
    EXPECT_FALSE(defaults.contains(OnboardingKeys::kInProgress));
    EXPECT_FALSE(OnboardingKeys::isPending(true, OnboardingKeys::read(defaults)));

    // Once completed, reopening the guide writes no key.
    const OnboardingKeyState done = OnboardingKeys::read(defaults);
    EXPECT_EQ(OnboardingKeys::guideShown(done), done);
}

TEST(GuideContentTest, GatesChooseWhatTheGuideShows)
{
    struct Row {
        const char* name;
        GuideState state;
        QString detail;
        QString primary;
        bool practice;
        bool canStart;
    };
    // As the rows show, the state holds, in order: check still running, capture works, shortcut
    // free, and the text of a replacement shortcut.
    const Row rows[] = {
        {"checking", {true, true, true, {}}, QStringLiteral("正在检查能否截图…"), {}, false, false},
        {"capture fails", {false, false, true, {}},
            QStringLiteral("暂时无法截取屏幕。请确认 Vantorel 能访问 X11 显示，然后重新检查。"),
            QStringLiteral("重新检查"), false, false},
        {"shortcut taken", {false, true, false, {}},
            QStringLiteral("截图快捷键已被占用。换一组键，再回来试一次。"), QStringLiteral("设置快捷键"), false, false},
        {"ready", {false, true, true, {}}, QStringLiteral("同时按下这组键，再拖动鼠标框住开放时间。"), {}, true,
            true},
        {"ready after repair", {false, true, true, QStringLiteral("Ctrl+Alt+A")},
            QStringLiteral("默认快捷键已被其他程序占用，现在改用 %@ 截图。同时按下这组键，再拖动鼠标框住开放时间。"),
            {}, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const GuideContent content = GuideContents::content(row.state);
        // A replacement shortcut only selects another sentence here; its %@ comes back unfilled.
        EXPECT_EQ(content.detail, row.detail);
        EXPECT_EQ(content.primaryTitle, row.primary);
        EXPECT_EQ(content.practiceVisible, row.practice);
        // In these rows the tour can start exactly when the practice card is visible.
        EXPECT_EQ(GuideContents::canStartTour(row.state), row.canStart);
    }
    EXPECT_EQ(GuideContents::content({false, true, true, {}}).heading, QStringLiteral("截下第一张图"));
    EXPECT_EQ(GuideContents::content({false, false, true, {}}).primaryIdentifier,
        QStringLiteral("guide-permission-button"));
}

}  // namespace
