/*
 * Computes where the tour's windows go, from rectangles alone and without touching any widget.
 * dimPieces() cuts the screens around the hole, ring() sizes the frame drawn about it, and
 * callout() places the card and its contents. Coordinates are global with y downward, except for
 * the ring's path and the callout's contents, which are relative to their own window, and the
 * badge label, which is relative to the badge.
 */
#include "onboarding/SpotlightGeometry.h"

#include <algorithm>
#include <cmath>

namespace SpotlightGeometry {

namespace {

double area(const QRectF& rect)
{
    return rect.isEmpty() ? 0 : rect.width() * rect.height();
}

// isValid() requires a positive width and height; the other tests reject infinite and NaN values.
bool usable(const QRectF& rect)
{
    return rect.isValid() && std::isfinite(rect.x()) && std::isfinite(rect.y()) && std::isfinite(rect.width())
        && std::isfinite(rect.height());
}

}  // namespace

QRectF screenFrame(const QRectF& rect, const QList<QRectF>& screens)
{
    if (screens.isEmpty())
        return kFallbackScreen;
    // The largest overlap wins and the first screen keeps a tie, so a rectangle that touches no
    // screen gets the first one.
    QRectF best = screens.first();
    double bestArea = area(best.intersected(rect));
    for (qsizetype i = 1; i < screens.size(); ++i) {
        const double candidate = area(screens[i].intersected(rect));
        if (candidate > bestArea) {
            best = screens[i];
            bestArea = candidate;
        }
    }
    return best;
}

QList<QRectF> dimPieces(const QRectF& hole, const QList<QRectF>& screens)
{
    if (!usable(hole))
        return {};
    QList<QRectF> kept;
    for (const QRectF& screen : screens) {
        // Screens with identical frames would otherwise be dimmed twice and look darker.
        if (usable(screen) && !kept.contains(screen))
            kept.append(screen);
    }
    const bool touched = std::any_of(
        kept.cbegin(), kept.cend(), [&hole](const QRectF& screen) { return screen.intersects(hole); });
    // With the hole on no screen there would be nothing to spotlight, so nothing is dimmed.
    if (!touched)
        return {};

    QList<QRectF> pieces;
    for (const QRectF& screen : kept) {
        const QRectF inner = screen.intersected(hole);
        if (inner.isEmpty()) {
            pieces.append(screen);
            continue;
        }
        // The upper and lower strips span the screen and the side strips are as tall as the hole,
        // so no two overlap. A 1000 x 800 screen with a 100 x 50 hole at 200, 300 gives 1000 x
        // 300, 1000 x 450, 200 x 50 and 700 x 50. A hole flush with an edge leaves an empty strip,
        // dropped below.
        const QRectF candidates[] = {
            {screen.left(), screen.top(), screen.width(), inner.top() - screen.top()},
            {screen.left(), inner.bottom(), screen.width(), screen.bottom() - inner.bottom()},
            {screen.left(), inner.top(), inner.left() - screen.left(), inner.height()},
            {inner.right(), inner.top(), screen.right() - inner.right(), inner.height()},
        };
        for (const QRectF& piece : candidates) {
            if (!piece.isEmpty())
                pieces.append(piece);
        }
    }
    return pieces;
}

bool isShownPiece(const QRectF& piece)
{
    return piece.width() >= 1 && piece.height() >= 1;
}

Ring ring(const QRectF& hole)
{
    constexpr double kCornerShare = 0.26;
    constexpr double kMaxCornerRadius = 10;
    Ring result;
    result.windowFrame = hole.adjusted(-kRingOutset, -kRingOutset, kRingOutset, kRingOutset);
    result.path = QRectF(kRingOutset, kRingOutset, hole.width(), hole.height());
    // A 100 x 30 hole gets radius 7.8; a 40 x 40 one would get 10.4 and is capped at 10.
    result.cornerRadius = std::min(kCornerShare * std::min(hole.width(), hole.height()), kMaxCornerRadius);
    // Scaling moves a long side by more pixels, so large targets use factors nearer 1.
    result.largeTarget = std::max(hole.width(), hole.height()) > kLargeTargetSide;
    result.breatheScale = result.largeTarget ? 1.008 : 1.04;
    result.rippleScale = result.largeTarget ? 1.05 : 1.32;
    result.attentionPeak = result.largeTarget ? 1.04 : 1.24;
    return result;
}

double badgeWidth(double badgeFittingWidth)
{
    constexpr double kBadgePadding = 14;
    constexpr double kMinBadgeWidth = 36;
    // A fitting width of 20.3 becomes 21 + 14 = 35 and is raised to 36; 40 becomes 54.
    return std::max(std::ceil(badgeFittingWidth) + kBadgePadding, kMinBadgeWidth);
}

double titleWidth(double badge)
{
    constexpr double kBadgeGap = 8;
    return kCalloutWidth - (kCalloutInset + badge + kBadgeGap) - kCalloutInset;
}

Callout callout(const QRectF& target, const QRectF& screen, const CalloutContent& content)
{
    constexpr double kTitleTop = 15;
    constexpr double kMinTitleBottom = 34;
    constexpr double kDetailGap = 5;
    constexpr double kButtonBand = 36;
    constexpr double kBadgeHeight = 20;
    constexpr double kButtonHeight = 26;
    constexpr double kMinButtonWidth = 84;

    const double badge = badgeWidth(content.badgeFittingWidth);
    const double titleW = titleWidth(badge);
    const double titleH = std::max(std::ceil(content.titleHeight), 20.0);
    // A title 18 high counts as 20, so the detail starts at 15 + 20 + 5 = 40; a detail 32 high
    // then ends at 74, and a button adds 36.
    const double detailTop = std::max(kTitleTop + titleH, kMinTitleBottom) + kDetailGap;
    const double bottom = detailTop + std::ceil(content.detailHeight) + 2;
    const double height = bottom + (content.buttonShown ? kButtonBand : 0) + kCalloutInset + kCalloutArrowHeight;

    Callout result;
    double y = target.bottom() + kCalloutGap;
    double offset = kCalloutArrowHeight;
    result.arrowUp = true;
    // Below is preferred. If the card does not fit there it goes above, but no higher than the gap
    // under the screen's top, so on a short screen it may cover the target. `offset` makes room
    // for an arrow on the top edge and is 0 when the arrow is at the bottom.
    if (y + height > screen.bottom() - kCalloutGap) {
        y = std::max(target.top() - kCalloutGap - height, screen.top() + kCalloutGap);
        offset = 0;
        result.arrowUp = false;
    }
    // The left limit is applied last, so it wins on a screen too narrow for both.
    const double x = std::max(
        std::min(target.center().x() - kCalloutWidth / 2, screen.right() - kCalloutWidth - kCalloutGap),
        screen.left() + kCalloutGap);
    // The arrow follows the target's centre even when the card was pushed sideways, within limits
    // along the card's edge.
    result.arrowCenterX = std::max(std::min(target.center().x() - x, kCalloutArrowMaxX), kCalloutArrowMinX);
    result.frame = QRect(int(std::round(x)), int(std::round(y)), int(kCalloutWidth), int(std::round(height)));

    const double badgeLabelHeight = std::ceil(content.badgeFittingHeight);
    result.badge = QRectF(kCalloutInset, kCalloutInset + offset, badge, kBadgeHeight);
    result.badgeLabel = QRectF(0, std::round((kBadgeHeight - badgeLabelHeight) / 2), badge, badgeLabelHeight);
    result.title = QRectF(kCalloutInset + badge + 8, kTitleTop + offset, titleW, titleH);
    result.detail = QRectF(kCalloutInset, detailTop + offset, kCalloutDetailWidth, std::ceil(content.detailHeight) + 2);
    if (content.buttonShown) {
        const double buttonWidth = std::max(std::ceil(content.buttonFittingWidth) + 22, kMinButtonWidth);
        // The 10 px gap and the 26 px height fill the 36 of kButtonBand. The right edge stays
        // fixed, so a longer title grows the button leftwards.
        result.button = QRectF(
            kCalloutWidth - buttonWidth - kCalloutInset, bottom + offset + 10, buttonWidth, kButtonHeight);
    }
    return result;
}

}  // namespace SpotlightGeometry
