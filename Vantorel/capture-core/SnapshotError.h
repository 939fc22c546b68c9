#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <string>

namespace CaptureCore {

// The failure of composing a capture image, and the capture's image error in general.
// Compared and hashed by case. Its description is a fixed simplified-Chinese text that is
// shown as it is, without the interface text lookup.
class SnapshotError final : public std::exception {
public:
    enum class Case { empty, tooLarge, allocation };

    explicit SnapshotError(Case errorCase) noexcept
        : m_case(errorCase)
    { }

    // The selection is unusable or covers no display, or the cut-out is empty.
    static SnapshotError empty() noexcept { return SnapshotError(Case::empty); }
    // The composed image would exceed the pixel limit.
    static SnapshotError tooLarge() noexcept { return SnapshotError(Case::tooLarge); }
    // A bitmap or image could not be created.
    static SnapshotError allocation() noexcept { return SnapshotError(Case::allocation); }

    Case errorCase() const noexcept { return m_case; }

    // The user-facing text (UTF-8), always present.
    std::string errorDescription() const;
    const char* what() const noexcept override;

    friend bool operator==(const SnapshotError& a, const SnapshotError& b) noexcept { return a.m_case == b.m_case; }

private:
    Case m_case;
};

}  // namespace CaptureCore

template <>
struct std::hash<CaptureCore::SnapshotError> {
    std::size_t operator()(const CaptureCore::SnapshotError& error) const noexcept
    {
        return std::hash<int>()(static_cast<int>(error.errorCase()));
    }
};
