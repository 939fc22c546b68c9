/*
 * Holds the fixed table behind the tour: for each step its stage, what to light, how much to dim,
 * what to allow and what to say. The functions are pure lookups, so moving from step to step is
 * left to the callers. A processing mode maps to its button, click step and reading step through
 * three parallel functions that must stay in agreement. Some texts still hold a %@ when returned.
 */
#include "onboarding/TourStep.h"

namespace TourSteps {

// The switch has no default, so compilers can warn when a new step lacks a stage; the return after
// it covers values outside the enum.
int stage(TourStep step)
{
    switch (step) {
    case TourStep::selectPracticeCard:
    case TourStep::pickArrowTool:
    case TourStep::drawArrow:
    case TourStep::pickRectangleTool:
    case TourStep::drawRectangle:
        return 1;
    case TourStep::clickOCR:
    case TourStep::readingOCR:
    case TourStep::clickTranslation:
    case TourStep::readingTranslation:
        return 2;
    case TourStep::clickAI:
    case TourStep::waitingAI:
        return 3;
    case TourStep::clickPin:
        return 4;
    }
    return 1;
}

// Each entry fills the struct by position, ending in guidedTarget, title and detail. Those three
// are all strings, so a swapped pair would still compile.
TourStepPresentation presentation(TourStep step)
{
    using Target = TourStepPresentation::Target;
    switch (step) {
    case TourStep::selectPracticeCard:
        return {Target::practiceCard, kPracticeCardInset, kTargetDim, CaptureTourInteraction::selection(), {},
            QStringLiteral("框选练习卡片"), QStringLiteral("按住鼠标，从一角拖到另一角，框住开放时间。")};
    case TourStep::pickArrowTool:
        return {Target::toolbarButton, kButtonInset, kTargetDim, CaptureTourInteraction::annotation(),
            QStringLiteral("annotation.tool.arrow"), QStringLiteral("先试试箭头标注"),
            QStringLiteral("点箭头工具，再指向一处开放时间。")};
    case TourStep::drawArrow:
        // No interaction is given, so what the picking step allowed carries over while the user
        // draws.
        return {Target::selection, kSelectionInset, kSelectionDim, std::nullopt, {}, QStringLiteral("画一个箭头试试"),
            QStringLiteral("在亮起的截图区域内按住拖动，画出一笔箭头标注。")};
    case TourStep::pickRectangleTool:
        return {Target::toolbarButton, kButtonInset, kTargetDim, CaptureTourInteraction::annotation(),
            QStringLiteral("annotation.tool.rectangle"), QStringLiteral("框出重点"),
            QStringLiteral("点矩形工具，再框住一行开放时间。")};
    case TourStep::drawRectangle:
        return {Target::selection, kSelectionInset, kSelectionDim, std::nullopt, {}, QStringLiteral("框出重点"),
            QStringLiteral("在亮起的截图区域内拖动，框住一行开放时间。")};
    case TourStep::clickOCR:
        return {Target::toolbarButton, kButtonInset, kTargetDim, CaptureTourInteraction::processing(ProcessMode::ocr),
            QStringLiteral("capture.ocr"), QStringLiteral("提取截图文字"),
            QStringLiteral("点文字识别，把截图变成可复制的文字。")};
    case TourStep::clickTranslation:
        return {Target::toolbarButton, kButtonInset, kTargetDim,
            CaptureTourInteraction::processing(ProcessMode::translate), QStringLiteral("capture.translate"),
            QStringLiteral("翻译"), QStringLiteral("点翻译，按你的目标语言生成译文。")};
    case TourStep::clickAI:
        // The table assumes a registered hot key; a caller without one has to use
        // explainDetail(false) instead.
        return {Target::toolbarButton, kButtonInset, kTargetDim,
            CaptureTourInteraction::processing(ProcessMode::explain), QStringLiteral("capture.explain"),
            QStringLiteral("AI 解释"), explainDetail(true)};
    case TourStep::clickPin:
        return {Target::toolbarButton, kButtonInset, kTargetDim, CaptureTourInteraction::pin(),
            QStringLiteral("capture.pin"), QStringLiteral("贴图固定到桌面"), pinDetail()};
    case TourStep::readingOCR:
    case TourStep::readingTranslation:
    case TourStep::waitingAI:
        // Title and detail stay empty because they depend on the outcome: TourPlan::readingTexts()
        // and practiceProgressTexts() supply them.
        return {Target::readingWindow, 0, kReadingDim, CaptureTourInteraction::reading(), kReadingGuidedTarget, {}, {}};
    }
    return {};
}

QString explainDetail(bool explainHotKeyRegistered)
{
    return explainHotKeyRegistered ? QStringLiteral("点星光读懂这张时间表。下次按 %@ 可直接框选并解释。")
                                   : QStringLiteral("点星光图标，让 AI 帮你读这张时间表。");
}

QString pinDetail()
{
    // QString::arg() does not recognise %@, so the shortcut has to be put in by text replacement.
    return QStringLiteral("点图钉或按 %@，把这张时间表留在桌面。");
}

// A mode other than translate is treated as recognition, explain included, so this helper and the
// two below suit only ocr and translate.
QString processingButton(ProcessMode mode)
{
    return mode == ProcessMode::translate ? QStringLiteral("capture.translate") : QStringLiteral("capture.ocr");
}

TourStep processingClickStep(ProcessMode mode)
{
    return mode == ProcessMode::translate ? TourStep::clickTranslation : TourStep::clickOCR;
}

TourStep processingReadingStep(ProcessMode mode)
{
    return mode == ProcessMode::translate ? TourStep::readingTranslation : TourStep::readingOCR;
}

TourCalloutTexts practiceProgressTexts(TourPracticeProgress progress)
{
    switch (progress) {
    case TourPracticeProgress::generating:
    case TourPracticeProgress::needsQuestion:
        return {};
    case TourPracticeProgress::answered:
        return {QStringLiteral("贴到桌面"), QStringLiteral("把这张时间表留在桌面，换个窗口也能看。"),
            QStringLiteral("继续下一步")};
    // An unavailable answer gets the same title and button as a finished one, so the user can go
    // on to the pin either way.
    case TourPracticeProgress::unavailable:
        return {QStringLiteral("贴到桌面"), QStringLiteral("也可以先把截图贴到桌面。"), QStringLiteral("继续下一步")};
    }
    return {};
}

}  // namespace TourSteps
