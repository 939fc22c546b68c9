/*
 * Turns the state of the two gates into the texts and flags the guide displays, without side
 * effects. The cases are tried in order: a running check first, then the capture gate, then the
 * hot key. The practice card therefore becomes visible under the same condition that makes
 * canStartTour true.
 */
#include "onboarding/GuideContent.h"

namespace GuideContents {

GuideContent content(const GuideState& state)
{
    GuideContent result;
    const bool ready = state.ready && !state.checking;
    result.symbol = ready ? QStringLiteral("camera.viewfinder") : QStringLiteral("checkmark.shield");
    result.heading = ready ? QStringLiteral("截下第一张图") : QStringLiteral("允许 Vantorel 截图");
    result.primaryIdentifier = ready ? QStringLiteral("guide-repair-shortcut")
                                     : QStringLiteral("guide-permission-button");
    if (state.checking) {
        // primaryTitle stays empty here, so no button is offered while the check runs.
        result.detail = QStringLiteral("正在检查能否截图…");
        return result;
    }
    if (!ready) {
        result.detail = QStringLiteral("暂时无法截取屏幕。请确认 Vantorel 能访问 X11 显示，然后重新检查。");
        result.primaryTitle = QStringLiteral("重新检查");
        return result;
    }
    if (!state.shortcutAvailable) {
        result.detail = QStringLiteral("截图快捷键已被占用。换一组键，再回来试一次。");
        result.primaryTitle = QStringLiteral("设置快捷键");
        return result;
    }
    result.detail = state.repairedShortcut.isEmpty()
        ? QStringLiteral("同时按下这组键，再拖动鼠标框住开放时间。")
        : QStringLiteral("默认快捷键已被其他程序占用，现在改用 %@ 截图。同时按下这组键，再拖动鼠标框住开放时间。");
    result.practiceVisible = true;
    return result;
}

bool canStartTour(const GuideState& state)
{
    return state.ready && !state.checking && state.shortcutAvailable;
}

}  // namespace GuideContents
