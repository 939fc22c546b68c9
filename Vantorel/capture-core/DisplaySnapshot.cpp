/*
 * Pairs frozen pixels with their frame and derives the density: 2880 pixels over 1440 points gives
 * 2.
 */
#include "capture-core/DisplaySnapshot.h"

#include <utility>

namespace CaptureCore {

DisplaySnapshot::DisplaySnapshot(Image image, Rect frame, std::uint32_t id)
    : m_image(std::move(image))
    , m_frame(frame)
    , m_id(id)
{ }

double DisplaySnapshot::scale() const
{
    return m_image.width() / m_frame.width();
}

}  // namespace CaptureCore
