#pragma once

#include <QImage>
#include <QSize>

#include "capture-core/Geometry.h"

// Where a pin of a capture goes on the screens as they are now, and the picture it first shows.
// The pin window places itself with these, and the capture's render pipeline scales a large
// pin's first picture with them on a worker, so that the pin's first frame is drawn from a copy
// of exactly its size instead of the whole capture.
namespace PinPlacement {

// A frame of `size` about `centre` that fits the visible frame, less 8 points, of the screen
// under the centre (never enlarged): PinGeometry::fittedFrame on the current screens.
CaptureCore::Rect fittedFrame(const CaptureCore::Size& size, const CaptureCore::Point& centre);

// The device pixels a new pin of the selection `frame` first shows its picture at: its fitted
// frame in whole logical pixels, as the window takes it, times the device pixel ratio of the
// screen under it. Empty when there is no screen.
QSize firstPicturePixels(const CaptureCore::Rect& frame);

// `source` smoothly scaled to `pixels`: the picture a large pin draws. Safe on any thread.
QImage scaledPicture(const QImage& source, QSize pixels);

}  // namespace PinPlacement
