#pragma once

#include <span>

#include "capture-core/DisplaySnapshot.h"
#include "capture-core/Geometry.h"
#include "capture-core/Image.h"
#include "capture-core/SnapshotError.h"

namespace CaptureCore {

// Cuts a selection out of the display snapshots of a capture, joining displays where the
// selection spans several. Every operation throws SnapshotError on failure and returns no
// partial result.
class SnapshotComposer {
public:
    SnapshotComposer() = delete;

    // The composed image and the exact global rectangle, in points, that it covers.
    struct Composition {
        Image image;
        Rect rect;
    };

    // What compose() would produce, without making an image.
    struct OutputGeometry {
        Rect rect;
        int pixelWidth = 0;
        int pixelHeight = 0;
    };

    // The most pixels a composed image may have.
    static constexpr double kMaximumPixelCount = 100'000'000;

    static Composition compose(const Rect& selection, std::span<const DisplaySnapshot> snapshots);
    static Image image(const Rect& selection, std::span<const DisplaySnapshot> snapshots);
    // Never throws SnapshotError::allocation(): it creates no image.
    static OutputGeometry outputGeometry(const Rect& selection, std::span<const DisplaySnapshot> snapshots);
};

}  // namespace CaptureCore
