#pragma once

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "capture-core/Geometry.h"

// The handles along a pin's edges and corners, and the frame a drag of one of them gives.
// Rectangles are in y-up coordinates: the overlay's own (origin at its bottom left) for the
// handles, global points for frames. No widgets: the pin's overlay and the source preview of
// a conversation use the same arithmetic.
namespace PinResizeGeometry {

// Corners are the last four.
enum class Handle { left, right, bottom, top, bottomLeft, bottomRight, topLeft, topRight };
constexpr std::array<Handle, 8> kAllHandles = {Handle::left, Handle::right, Handle::bottom, Handle::top,
    Handle::bottomLeft, Handle::bottomRight, Handle::topLeft, Handle::topRight};

// A corner square is a third of the shorter side, at most this; an edge strip is no thicker than
// a corner and at most 12 points.
constexpr double kMaximumCornerPoints = 20;
constexpr double kMaximumEdgePoints = 12;

bool isCorner(Handle handle);

// Every handle's rectangle inside `bounds`, in handle order.
std::vector<std::pair<Handle, CaptureCore::Rect>> handleRects(const CaptureCore::Rect& bounds);

// `piece` less `hole`: `piece` itself when they do not meet, else up to four non-empty pieces
// (left strip and right strip at full height, then below and above at the hole's width).
std::vector<CaptureCore::Rect> subtract(const CaptureCore::Rect& piece, const CaptureCore::Rect& hole);

// The handle rectangles of `bounds` less every rectangle of `holes`, each piece with its handle.
std::vector<std::pair<Handle, CaptureCore::Rect>> cursorRegions(
    const CaptureCore::Rect& bounds, const std::vector<CaptureCore::Rect>& holes);

// The window frame after dragging `handle` of `start` by `delta` (pointer movement in global
// points, y up): the opposite edge or corner stays, no side goes below `minimumSize`, and with
// `bounds` the frame stops at them. Keeping the aspect ratio, an edge grows the other side
// symmetrically about the centre line. A start frame without area comes back unchanged.
CaptureCore::Rect resizedFrame(const CaptureCore::Rect& start, Handle handle, const CaptureCore::Point& delta,
    const CaptureCore::Size& minimumSize, bool keepsAspectRatio, const std::optional<CaptureCore::Rect>& bounds);

}  // namespace PinResizeGeometry
