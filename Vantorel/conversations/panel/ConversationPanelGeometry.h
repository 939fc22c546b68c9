#pragma once

#include <optional>

#include <QList>

#include "capture-core/Geometry.h"

// The conversation panel's sizes and placement, free of widgets. Points; screen rectangles
// are model rectangles (global points, y up).
class ConversationPanelGeometry {
public:
    ConversationPanelGeometry() = delete;

    static constexpr double kMaximumWidthPoints = 416;
    static constexpr double kScreenMarginPoints = 12;
    static constexpr double kAnchorGapPoints = 8;
    static constexpr double kMinimumComposerPoints = 18;
    static constexpr double kMaximumComposerPoints = 74;
    static constexpr double kMaximumStatusPoints = 48;
    static constexpr double kMinimumTranscriptPoints = 32;
    static constexpr double kTallestAreaPoints = 538;
    static constexpr double kFallbackScreenWidth = 1440;
    static constexpr double kFallbackScreenHeight = 900;

    struct Screen {
        CaptureCore::Rect frame;
        CaptureCore::Rect visibleFrame;
    };

    // The panel's width on a screen whose visible frame is `visible`.
    static double width(const CaptureCore::Rect& visible);
    // The visible composer height for a composer text of `textHeight`.
    static double composerHeight(double textHeight);
    // The room the transcript may take, given the other blocks' heights.
    static double transcriptLimit(
        const CaptureCore::Rect& visible, double statusBlock, double retryRow, double wellHeight);
    // The screen an anchor lies on most (the first on a tie); none without screens.
    static std::optional<Screen> screenForAnchor(const CaptureCore::Rect& anchor, const QList<Screen>& screens);
    // The origin of a panel of `size` beside `anchor`: to its right, else to its left, else
    // centred on it, with the tops aligned, inside `visible` less the margin.
    static CaptureCore::Point originBeside(
        const CaptureCore::Rect& anchor, const CaptureCore::Size& size, const CaptureCore::Rect& visible);
    // The origin of a panel that keeps its top edge at `top` while its size changes, pulled
    // inside `visible` less the margin.
    static CaptureCore::Point originKeepingTop(
        double x, double top, const CaptureCore::Size& size, const CaptureCore::Rect& visible);
};
