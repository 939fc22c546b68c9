/*
 * Computes the panel's sizes and position from plain rectangles and keeps no state between calls.
 * Sizes are held between fixed limits, and the placing functions take the finished size and pull
 * the origin inside the visible frame. As y grows upwards, an origin is the bottom left corner.
 */
#include "conversations/panel/ConversationPanelGeometry.h"

#include <algorithm>

using CaptureCore::Point;
using CaptureCore::Rect;
using CaptureCore::Size;

namespace {

constexpr double kShortScreenPoints = 560;
constexpr double kMinimumAreaPoints = 170;
constexpr double kAreaInsetPoints = 22;
constexpr double kScreenInsetPoints = 32;
constexpr double kTranscriptGapsPoints = 8 + 12;

}  // namespace

double ConversationPanelGeometry::width(const Rect& visible)
{
    return std::min(visible.size.width - 2 * kScreenMarginPoints, kMaximumWidthPoints);
}

double ConversationPanelGeometry::composerHeight(double textHeight)
{
    return std::min(std::max(textHeight, kMinimumComposerPoints), kMaximumComposerPoints);
}

double ConversationPanelGeometry::transcriptLimit(
    const Rect& visible, double statusBlock, double retryRow, double wellHeight)
{
    const double available = visible.size.height - kScreenInsetPoints;
    // A visible height of 500 leaves 468, hence an area of 446. At 560 both branches give 538, so
    // the size does not jump there.
    const double area = available < kShortScreenPoints ? std::max(available, kMinimumAreaPoints) - kAreaInsetPoints
                                                       : kTallestAreaPoints;
    return std::max(area - statusBlock - retryRow - wellHeight - kTranscriptGapsPoints, kMinimumTranscriptPoints);
}

std::optional<ConversationPanelGeometry::Screen> ConversationPanelGeometry::screenForAnchor(
    const Rect& anchor, const QList<Screen>& screens)
{
    std::optional<Screen> best;
    // Starting below zero lets the first screen win even when the anchor touches none.
    double bestArea = -1;
    for (const Screen& screen : screens) {
        const Rect overlap = screen.frame.intersection(anchor);
        const double area = overlap.isNull() ? 0 : overlap.size.width * overlap.size.height;
        if (area > bestArea) {
            best = screen;
            bestArea = area;
        }
    }
    return best;
}

Point ConversationPanelGeometry::originBeside(const Rect& anchor, const Size& size, const Rect& visible)
{
    double x = anchor.maxX() + kAnchorGapPoints;
    // With a right edge of 1440, a width of 416 and an anchor from 900 to 1100, the right side
    // would end at 1524, past 1428, so x becomes 476.
    if (x + size.width > visible.maxX() - kScreenMarginPoints) {
        x = anchor.minX() - size.width - kAnchorGapPoints;
        if (x < visible.minX() + kScreenMarginPoints)
            x = anchor.midX() - size.width / 2;
    }
    const double y = anchor.maxY() - size.height;
    return {
        std::min(std::max(x, visible.minX() + kScreenMarginPoints), visible.maxX() - size.width - kScreenMarginPoints),
        std::min(
            std::max(y, visible.minY() + kScreenMarginPoints), visible.maxY() - size.height - kScreenMarginPoints)};
}

Point ConversationPanelGeometry::originKeepingTop(double x, double top, const Size& size, const Rect& visible)
{
    // For a panel too tall to fit, the bottom margin wins here, while originBeside holds to the
    // top margin.
    return {
        std::min(std::max(x, visible.minX() + kScreenMarginPoints), visible.maxX() - size.width - kScreenMarginPoints),
        std::max(std::min(top - size.height, visible.maxY() - size.height - kScreenMarginPoints),
            visible.minY() + kScreenMarginPoints)};
}
