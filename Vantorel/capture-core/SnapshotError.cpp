#include "capture-core/SnapshotError.h"

namespace CaptureCore {

namespace {

// Shown to the user as they are: these texts do not go through the interface text lookup.
const char* descriptionOf(SnapshotError::Case errorCase) noexcept
{
    switch (errorCase) {
    case SnapshotError::Case::empty:
        return "选区没有覆盖可用屏幕。";
    case SnapshotError::Case::tooLarge:
        return "选区过大，请缩小范围后重试。";
    case SnapshotError::Case::allocation:
        return "无法分配截图内存。";
    }
    return "无法分配截图内存。";
}

}  // namespace

std::string SnapshotError::errorDescription() const
{
    return descriptionOf(m_case);
}

const char* SnapshotError::what() const noexcept
{
    return descriptionOf(m_case);
}

}  // namespace CaptureCore
