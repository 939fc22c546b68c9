#pragma once

#include "capture-core/Geometry.h"

namespace CaptureCore {

// Where floating panels go: kept on a screen, the capture toolbar beside the selection, the
// result panel beside the selection without covering the toolbar. Global points, y up.
class PanelLayout {
public:
    PanelLayout() = delete;

    // `frame` moved (and shrunk where it is larger) to lie inside `bounds`.
    static Rect clamp(const Rect& frame, const Rect& bounds);
    // The capture toolbar of `size` next to `selection`, inside `screen` less a margin.
    static Rect toolbar(const Rect& selection, const Size& size, const Rect& screen);
    // The result panel of (at most) `size` next to `selection`, avoiding `toolbar`.
    static Rect result(const Rect& selection, const Size& size, const Rect& screen, const Rect& toolbar);
};

}  // namespace CaptureCore
