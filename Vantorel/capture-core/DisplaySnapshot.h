#pragma once

#include <cstdint>

#include "capture-core/Geometry.h"
#include "capture-core/Image.h"

namespace CaptureCore {

// One display frozen at the start of a capture: its image in device pixels and where the
// display lies in the global screen space (points, y up).
class DisplaySnapshot {
public:
    DisplaySnapshot(Image image, Rect frame, std::uint32_t id);

    const Image& image() const { return m_image; }
    const Rect& frame() const { return m_frame; }
    std::uint32_t id() const { return m_id; }

    // Pixels per point: the image's pixel width over the frame's width in points.
    double scale() const;

private:
    Image m_image;
    Rect m_frame;
    std::uint32_t m_id = 0;
};

}  // namespace CaptureCore
