#pragma once

#include <QList>
#include <QRectF>

// Where the spotlight tour's windows go. Global logical coordinates with y growing downward,
// as Qt gives them.
namespace SpotlightGeometry {

// The frame assumed when no screen is known.
inline const QRectF kFallbackScreen {0, 0, 1440, 900};

// The screen that holds most of `rect` (the first on a tie); the fallback without screens.
QRectF screenFrame(const QRectF& rect, const QList<QRectF>& screens);

// The rectangles that dim every screen except the hole: per screen, the bands above and below
// the hole across its whole width, and the pieces left and right of it; screens the hole does
// not touch are dimmed whole. Duplicate (mirrored) screens are dimmed once; a hole on no screen
// dims nothing.
QList<QRectF> dimPieces(const QRectF& hole, const QList<QRectF>& screens);
// Whether a dim piece is big enough to show (at least 1 × 1).
bool isShownPiece(const QRectF& piece);

// ---- Ring ------------------------------------------------------------------------------------

constexpr double kRingOutset = 20;
constexpr double kLargeTargetSide = 120;

struct Ring {
    QRectF windowFrame;  // the hole grown by kRingOutset
    QRectF path;  // the hole in the window's coordinates
    double cornerRadius = 0;
    bool largeTarget = false;
    double breatheScale = 1;
    double rippleScale = 1;
    double attentionPeak = 1;
};

Ring ring(const QRectF& hole);

// ---- Callout ---------------------------------------------------------------------------------

constexpr double kCalloutWidth = 312;
constexpr double kCalloutInset = 14;
constexpr double kCalloutGap = 12;
constexpr double kCalloutArrowHeight = 8;
constexpr double kCalloutArrowMinX = 24;
constexpr double kCalloutArrowMaxX = 288;
constexpr double kCalloutDetailWidth = 284;

// What the callout's labels report about their texts.
struct CalloutContent {
    double badgeFittingWidth = 0;
    double badgeFittingHeight = 0;
    double titleHeight = 20;  // needed within titleWidth(badgeWidth)
    double detailHeight = 32;  // needed within kCalloutDetailWidth
    bool buttonShown = false;
    double buttonFittingWidth = 0;
};

struct Callout {
    QRect frame;  // the window, rounded
    bool arrowUp = true;  // the card is below the target, its arrow on the top edge
    double arrowCenterX = kCalloutWidth / 2;
    QRectF badge;
    QRectF badgeLabel;  // inside the badge
    QRectF title;
    QRectF detail;
    QRectF button;  // empty when hidden
};

double badgeWidth(double badgeFittingWidth);
double titleWidth(double badgeWidth);
// The card beside `target` on `screen`: below it when it fits, else above.
Callout callout(const QRectF& target, const QRectF& screen, const CalloutContent& content);

}  // namespace SpotlightGeometry
