/*
 * Adapts the tour's numbering and callout texts to whether AI is available. The answers derive
 * from m_aiAvailable and the arguments, so a plan holds no progress. The Next button's label comes
 * from readingTexts() or retryTexts() and its destination from stepAfterReading(), so the branches
 * of all three must agree.
 */
#include "onboarding/TourPlan.h"

namespace {

// Translation counts as an AI step here, although TourSteps::stage() puts it in stage 2 with
// recognition; leaving these steps out therefore empties only stage 3.
bool isAIStep(TourStep step)
{
    switch (step) {
    case TourStep::clickTranslation:
    case TourStep::readingTranslation:
    case TourStep::clickAI:
    case TourStep::waitingAI:
        return true;
    default:
        return false;
    }
}

// What the Next button says on the way to the pin.
const QString kOnToThePin = QStringLiteral("继续下一步");

}  // namespace

bool TourPlan::includes(TourStep step) const
{
    return m_aiAvailable || !isAIStep(step);
}

int TourPlan::stageCount() const
{
    return m_aiAvailable ? TourSteps::kStageCount : TourSteps::kStageCount - 1;
}

// clickPin gives 4 of 4 with AI and 3 of 3 without; clickOCR is 2 in both.
int TourPlan::stage(TourStep step) const
{
    // Without the AI stage the pin moves up to take its number.
    if (!m_aiAvailable && step == TourStep::clickPin)
        return stageCount();
    return TourSteps::stage(step);
}

QString TourPlan::badgeText(TourStep step) const
{
    return QStringLiteral("%1 / %2").arg(stage(step)).arg(stageCount());
}

TourStep TourPlan::stepAfterReading(ProcessMode mode) const
{
    if (!m_aiAvailable)
        return TourStep::clickPin;
    return mode == ProcessMode::translate ? TourStep::clickAI : TourStep::clickTranslation;
}

TourCalloutTexts TourPlan::readingTexts(ProcessMode mode) const
{
    if (mode == ProcessMode::translate)
        return {QStringLiteral("翻译"), QStringLiteral("译文会显示在这里。接下来让 AI 解释，并继续追问。"),
            QStringLiteral("试试 AI 解释")};
    if (!m_aiAvailable)
        return {QStringLiteral("提取截图文字"),
            QStringLiteral("截图里的文字可以直接选中、复制。接下来把截图贴到桌面。"), kOnToThePin};
    return {QStringLiteral("提取截图文字"), QStringLiteral("截图里的文字可以直接选中、复制。接下来试试翻译。"),
        QStringLiteral("试试翻译")};
}

TourCalloutTexts TourPlan::retryTexts(ProcessMode mode) const
{
    QString button;
    if (!m_aiAvailable)
        button = kOnToThePin;
    else
        button = mode == ProcessMode::translate ? QStringLiteral("试试 AI 解释") : QStringLiteral("试试翻译");
    return {QStringLiteral("操作未完成"), QStringLiteral("点亮起的按钮重试，或继续体验下一项。"), button};
}
