/*
 * Checks the guided tour's decisions by plain calls, with no window or capture session opened
 * here. The rule tests pair a CaptureTourEvent with a TourEventContext, usually made by running(),
 * pass both to TourEventRules::react and compare the TourReaction that comes back. The plan tests
 * build a TourPlan with true or false for the AI service and read its step order, stage numbers
 * and callout texts, while TourSteps supplies what does not depend on that choice. Larger sets of
 * expectations are tables walked in a loop, and no test leaves state behind for another.
 */
#include <gtest/gtest.h>

#include "onboarding/TourEventRules.h"
#include "onboarding/TourPlan.h"
#include "onboarding/TourStep.h"

namespace {

using R = TourReaction::Kind;
using E = CaptureTourEvent;

// One row of the rule table: the step the tour is in, the event that arrives and the reaction it
// must produce. The name serves as the failure trace, so keep it distinct for each row.
struct Case {
    const char* name;
    std::optional<TourStep> step;
    CaptureTourEvent event;
    TourReaction expected;
    TourEventContext context {};
};

// Builds a context in which every prerequisite is met, so the step and the event alone decide the
// reaction. Tests for a missing prerequisite start from this and clear a single flag. A new flag
// in TourEventContext that rules depend on should be set here too, or the rows below would be
// tested with it unmet.
TourEventContext running(std::optional<TourStep> step)
{
    TourEventContext context;
    context.tourActive = true;
    context.step = step;
    context.sessionRunning = true;
    context.resultPanelPresent = true;
    context.guideExists = true;
    context.pinsPresent = true;
    return context;
}

TEST(TourEventRulesTest, EveryEventRuleMovesTheStepAsTheTableSays)
{
    // A default-constructed reaction means that the event is ignored and the tour stays where it
    // is.
    const TourReaction none {};
    // The mode defaults to ocr, so rows whose reaction has no processing mode of its own still
    // expect ocr in that field.
    const auto with = [](R kind, ProcessMode mode = ProcessMode::ocr) { return TourReaction {kind, mode}; };
    // A wrong tool counts differently by step. At pickArrowTool, choosing the rectangle is ignored
    // because the arrow is still being asked for; at drawArrow, choosing the pen, or no tool, goes
    // back to showArrowToolStep, since the arrow can no longer be drawn. Explain is announced by
    // explainStarted, so the processing events carrying ProcessMode::explain expect no reaction.
    // Pinning finishes the tour from waitingAI or clickPin but exits it from clickOCR.
    const Case cases[] = {
        {"selection finished on the card", TourStep::selectPracticeCard, E::selectionFinished({}),
            with(R::showArrowToolStep)},
        {"selection finished elsewhere", TourStep::clickOCR, E::selectionFinished({}), none},
        {"arrow picked", TourStep::pickArrowTool, E::annotationToolSelected(AnnotationTool::arrow),
            with(R::showDrawArrowStep)},
        {"rectangle while arrow is asked", TourStep::pickArrowTool,
            E::annotationToolSelected(AnnotationTool::rectangle), none},
        {"arrow while rectangle is asked", TourStep::pickRectangleTool,
            E::annotationToolSelected(AnnotationTool::arrow), none},
        {"other tool while drawing arrow", TourStep::drawArrow, E::annotationToolSelected(AnnotationTool::pen),
            with(R::showArrowToolStep)},
        {"no tool while drawing arrow", TourStep::drawArrow, E::annotationToolSelected(std::nullopt),
            with(R::showArrowToolStep)},
        {"arrow again while drawing arrow", TourStep::drawArrow, E::annotationToolSelected(AnnotationTool::arrow),
            none},
        {"rectangle picked", TourStep::pickRectangleTool, E::annotationToolSelected(AnnotationTool::rectangle),
            with(R::showDrawRectangleStep)},
        {"other tool while drawing rectangle", TourStep::drawRectangle,
            E::annotationToolSelected(AnnotationTool::arrow), with(R::showRectangleToolStep)},
        {"no tool while drawing rectangle", TourStep::drawRectangle, E::annotationToolSelected(std::nullopt),
            with(R::showRectangleToolStep)},
        {"arrow committed", TourStep::drawArrow, E::annotationCommitted(AnnotationTool::arrow),
            with(R::showRectangleToolStep)},
        {"pen committed while drawing arrow", TourStep::drawArrow, E::annotationCommitted(AnnotationTool::pen), none},
        {"rectangle committed", TourStep::drawRectangle, E::annotationCommitted(AnnotationTool::rectangle),
            with(R::showProcessingStep, ProcessMode::ocr)},
        {"arrow committed while drawing rectangle", TourStep::drawRectangle,
            E::annotationCommitted(AnnotationTool::arrow), none},
        {"ocr started", TourStep::clickOCR, E::processingStarted(ProcessMode::ocr),
            with(R::openReading, ProcessMode::ocr)},
        {"translation started in any step", TourStep::drawArrow, E::processingStarted(ProcessMode::translate),
            with(R::openReading, ProcessMode::translate)},
        {"explain started as processing", TourStep::clickAI, E::processingStarted(ProcessMode::explain), none},
        {"ocr succeeded", TourStep::readingOCR, E::processingFinished(ProcessMode::ocr, true),
            with(R::showReadingResult, ProcessMode::ocr)},
        {"ocr failed", TourStep::readingOCR, E::processingFinished(ProcessMode::ocr, false),
            with(R::showRetry, ProcessMode::ocr)},
        {"translation failed", TourStep::readingTranslation, E::processingFinished(ProcessMode::translate, false),
            with(R::showRetry, ProcessMode::translate)},
        {"explain finished", TourStep::waitingAI, E::processingFinished(ProcessMode::explain, true), none},
        {"explain started at clickAI", TourStep::clickAI, E::explainStarted(), with(R::waitForExplanation)},
        {"explain started elsewhere", TourStep::clickOCR, E::explainStarted(), none},
        {"selection cleared", TourStep::clickPin, E::selectionCleared(), with(R::showPracticeCard)},
        {"pinned while waiting for AI", TourStep::waitingAI, E::pinned(), with(R::finishTour)},
        {"pinned at the pin step", TourStep::clickPin, E::pinned(), with(R::finishTour)},
        {"pinned too early", TourStep::clickOCR, E::pinned(), with(R::exitTour)},
        {"ended", TourStep::drawArrow, E::ended(), with(R::exitTour)},
    };
    for (const Case& c : cases) {
        // The expectation below is non-fatal, so the loop goes on after a mismatch and the trace
        // tells which rows failed.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TourEventRules::react(c.event, running(c.step)), c.expected);
    }
}

TEST(TourEventRulesTest, EventsWithoutWhatTheyNeedAreIgnored)
{
    // The table above expects this step and event to give showArrowToolStep, so the cleared flag
    // alone accounts for the empty reaction.
    TourEventContext inactive = running(TourStep::selectPracticeCard);
    inactive.tourActive = false;
    EXPECT_EQ(TourEventRules::react(E::selectionFinished({}), inactive), TourReaction {});
    // Even the end of a capture, which exits a running tour, does nothing when no tour is active.
    EXPECT_EQ(TourEventRules::react(E::ended(), inactive), TourReaction {});

    // With a session running, picking the arrow here would move on to showDrawArrowStep.
    TourEventContext noSession = running(TourStep::pickArrowTool);
    noSession.sessionRunning = false;
    EXPECT_EQ(TourEventRules::react(E::annotationToolSelected(AnnotationTool::arrow), noSession), TourReaction {});
    EXPECT_EQ(TourEventRules::react(E::processingStarted(ProcessMode::ocr), noSession), TourReaction {});

    TourEventContext noPanel = running(TourStep::clickOCR);
    noPanel.resultPanelPresent = false;
    EXPECT_EQ(TourEventRules::react(E::processingFinished(ProcessMode::ocr, true), noPanel), TourReaction {});

    // Clearing the selection leads back to the practice card, which belongs to the guide window,
    // so without a guide there is nothing to return to.
    TourEventContext noGuide = running(TourStep::clickOCR);
    noGuide.guideExists = false;
    EXPECT_EQ(TourEventRules::react(E::selectionCleared(), noGuide), TourReaction {});

    // Missing pins are the exception in this test: the event is not ignored, but turns what would
    // be finishTour at this step into exitTour. Only the kind is compared, which leaves the mode
    // open.
    TourEventContext noPins = running(TourStep::clickPin);
    noPins.pinsPresent = false;
    EXPECT_EQ(TourEventRules::react(E::pinned(), noPins).kind, R::exitTour);
}

TEST(TourEventRulesTest, ReadingAndRetryCalloutsOfferTheNextFeatureTheBuildHas)
{
    const TourPlan withAI(true);
    EXPECT_EQ(withAI.stepAfterReading(ProcessMode::ocr), TourStep::clickTranslation);
    EXPECT_EQ(withAI.stepAfterReading(ProcessMode::translate), TourStep::clickAI);

    // A failed feature offers the same way on as a successful one: after ocr, both the retry and
    // the reading callout have the button for translation. The texts are compared literally, so
    // rewording a callout means changing it here as well.
    const TourCalloutTexts retryOCR = withAI.retryTexts(ProcessMode::ocr);
    EXPECT_EQ(retryOCR.title, QStringLiteral("操作未完成"));
    EXPECT_EQ(retryOCR.detail, QStringLiteral("点亮起的按钮重试，或继续体验下一项。"));
    EXPECT_EQ(retryOCR.button, QStringLiteral("试试翻译"));
    EXPECT_EQ(withAI.retryTexts(ProcessMode::translate).button, QStringLiteral("试试 AI 解释"));
    EXPECT_EQ(withAI.readingTexts(ProcessMode::ocr).button, QStringLiteral("试试翻译"));
    EXPECT_EQ(withAI.readingTexts(ProcessMode::translate).title, QStringLiteral("翻译"));

    // Without an AI service recognition goes straight on to the pin, and no callout names
    // translation or the AI.
    const TourPlan withoutAI(false);
    EXPECT_EQ(withoutAI.stepAfterReading(ProcessMode::ocr), TourStep::clickPin);
    // The braced list holds both callouts until the loop ends, so the reference stays valid
    // although the calls return temporaries.
    for (const TourCalloutTexts& texts :
        {withoutAI.readingTexts(ProcessMode::ocr), withoutAI.retryTexts(ProcessMode::ocr)}) {
        SCOPED_TRACE(texts.title.toStdString());
        EXPECT_EQ(texts.button, QStringLiteral("继续下一步"));
        EXPECT_FALSE(texts.detail.contains(QStringLiteral("翻译")));
        EXPECT_FALSE(texts.detail.contains(QStringLiteral("AI")));
    }

    // These two progress states have an empty title, while the two below carry texts. The
    // unavailable state also has a button to continue, so the tour can go on to the pin without an
    // answer.
    EXPECT_TRUE(TourSteps::practiceProgressTexts(TourPracticeProgress::generating).title.isEmpty());
    EXPECT_TRUE(TourSteps::practiceProgressTexts(TourPracticeProgress::needsQuestion).title.isEmpty());
    EXPECT_EQ(TourSteps::practiceProgressTexts(TourPracticeProgress::answered).detail,
        QStringLiteral("把这张时间表留在桌面，换个窗口也能看。"));
    EXPECT_EQ(TourSteps::practiceProgressTexts(TourPracticeProgress::unavailable).detail,
        QStringLiteral("也可以先把截图贴到桌面。"));
    EXPECT_EQ(TourSteps::practiceProgressTexts(TourPracticeProgress::unavailable).button, QStringLiteral("继续下一步"));
}

TEST(TourStepTest, StagesTargetsAndDetails)
{
    struct Row {
        TourStep step;
        int stage;
        // Empty for the steps where the user selects or draws on the card instead of pressing a
        // control. QString compares null and empty as equal, so either form passes.
        QString guidedTarget;
        double inset;
        double dim;
    };
    // Stages never go down along the tour: five steps in stage 1, four in stage 2, two in stage 3
    // and the pin alone in stage 4. Steps that point at a button share inset 3 and dim 0.32; the
    // reading and waiting steps use inset 0 and the lighter 0.2.
    const Row rows[] = {
        {TourStep::selectPracticeCard, 1, {}, 14, 0.32},
        {TourStep::pickArrowTool, 1, QStringLiteral("annotation.tool.arrow"), 3, 0.32},
        {TourStep::drawArrow, 1, {}, 6, 0.28},
        {TourStep::pickRectangleTool, 1, QStringLiteral("annotation.tool.rectangle"), 3, 0.32},
        {TourStep::drawRectangle, 1, {}, 6, 0.28},
        {TourStep::clickOCR, 2, QStringLiteral("capture.ocr"), 3, 0.32},
        {TourStep::readingOCR, 2, QStringLiteral("tour.reading"), 0, 0.2},
        {TourStep::clickTranslation, 2, QStringLiteral("capture.translate"), 3, 0.32},
        {TourStep::readingTranslation, 2, QStringLiteral("tour.reading"), 0, 0.2},
        {TourStep::clickAI, 3, QStringLiteral("capture.explain"), 3, 0.32},
        {TourStep::waitingAI, 3, QStringLiteral("tour.reading"), 0, 0.2},
        {TourStep::clickPin, 4, QStringLiteral("capture.pin"), 3, 0.32},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.step));
        const TourStepPresentation presentation = TourSteps::presentation(row.step);
        EXPECT_EQ(TourPlan(true).stage(row.step), row.stage);
        EXPECT_EQ(presentation.guidedTarget, row.guidedTarget);
        EXPECT_DOUBLE_EQ(presentation.inset, row.inset);
        EXPECT_DOUBLE_EQ(presentation.dim, row.dim);
    }
    // The drawing steps leave the session's interaction as the tool step set it.
    EXPECT_FALSE(TourSteps::presentation(TourStep::drawArrow).interaction.has_value());
    // Comparing an optional with a plain value holds only if the optional is set, so this also
    // proves that the step has an interaction.
    EXPECT_EQ(TourSteps::presentation(TourStep::clickTranslation).interaction,
        CaptureTourInteraction::processing(ProcessMode::translate));
    EXPECT_EQ(TourPlan(true).badgeText(TourStep::waitingAI), QStringLiteral("3 / 4"));

    // The first text keeps a %@ marker that must be replaced before it is shown. QString::arg
    // fills markers such as %1 and would leave this one in place.
    EXPECT_TRUE(TourSteps::explainDetail(true).contains(QStringLiteral("%@")));
    EXPECT_FALSE(TourSteps::explainDetail(false).contains(QStringLiteral("%@")));
}

}  // namespace

namespace {

// A build without an AI service counts three stages: the AI stage is left out and the pin
// takes its number, so the badges run 1 / 3, 2 / 3, 3 / 3 with no gap.
TEST(TourStepTest, ABuildWithoutAIWalksThreeStages)
{
    struct Row {
        TourStep step;
        bool included;
        // Left empty for steps outside the plan, where it is not compared.
        QString badge;
    };
    const Row rows[] = {
        {TourStep::selectPracticeCard, true, QStringLiteral("1 / 3")},
        {TourStep::drawRectangle, true, QStringLiteral("1 / 3")},
        {TourStep::clickOCR, true, QStringLiteral("2 / 3")},
        {TourStep::readingOCR, true, QStringLiteral("2 / 3")},
        {TourStep::clickTranslation, false, {}},
        {TourStep::readingTranslation, false, {}},
        {TourStep::clickAI, false, {}},
        {TourStep::waitingAI, false, {}},
        {TourStep::clickPin, true, QStringLiteral("3 / 3")},
    };
    const TourPlan plan(false);
    EXPECT_EQ(plan.stageCount(), 3);
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.step));
        EXPECT_EQ(plan.includes(row.step), row.included);
        // A step the plan leaves out has no stage to number, so its badge is not asked for.
        if (row.included) {
            EXPECT_EQ(plan.badgeText(row.step), row.badge);
        }
        EXPECT_TRUE(TourPlan(true).includes(row.step));
    }
    // The same step reads 3 / 3 in the table above, because the number comes from the plan and not
    // from the step.
    EXPECT_EQ(TourPlan(true).badgeText(TourStep::clickPin), QStringLiteral("4 / 4"));
}

TEST(TourEventRulesTest, EscAndCtrlWEndTheActiveTourOnly)
{
    struct Row {
        bool active;
        int key;
        Qt::KeyboardModifiers modifiers;
        bool ends;
    };
    // Escape needs an active tour. For W, Ctrl must be held without Shift, while the keypad flag
    // makes no difference: Ctrl with the keypad flag ends the tour, Ctrl+Shift does not.
    const Row rows[] = {
        {true, Qt::Key_Escape, Qt::NoModifier, true},
        {false, Qt::Key_Escape, Qt::NoModifier, false},
        {true, Qt::Key_W, Qt::ControlModifier, true},
        {true, Qt::Key_W, Qt::ControlModifier | Qt::KeypadModifier, true},
        {true, Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier, false},
        {true, Qt::Key_W, Qt::NoModifier, false},
        {true, Qt::Key_Q, Qt::ControlModifier, false},
    };
    // The key code and the active flag are streamed instead of a trace: Google Test prints
    // booleans as words, so a failing W row with an active tour shows 87true.
    for (const Row& row : rows)
        EXPECT_EQ(TourEventRules::endsTour(row.active, row.key, row.modifiers), row.ends) << row.key << row.active;
}

}  // namespace
