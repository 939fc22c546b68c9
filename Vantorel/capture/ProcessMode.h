#pragma once

#include <cstdint>
#include <optional>

#include <QString>

// The three ways a captured image can be processed.
enum class ProcessMode : std::uint8_t {
    ocr = 0,
    translate = 1,
    explain = 2,
};

namespace ProcessModes {
// The simplified-Chinese action title, also the raw value ("提取文字", "翻译", "AI 解释").
QString rawValue(ProcessMode mode);
// Exactly the three raw values make a mode.
std::optional<ProcessMode> fromRawValue(const QString& rawValue);
// The case name used in identifiers: "ocr", "translate", "explain".
QString caseName(ProcessMode mode);
// The action title in the interface language.
QString title(ProcessMode mode);
}  // namespace ProcessModes
