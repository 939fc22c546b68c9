#pragma once

#include <optional>
#include <string_view>

// The action chosen on a capture or a pin. The raw values are the simplified-Chinese action
// titles (UTF-8), which also serve as text-lookup keys wherever a mode is shown.
enum class ProcessMode : unsigned char {
    ocr = 0,
    translate = 1,
    explain = 2,
};

namespace ProcessModes {
// "提取文字", "翻译", "AI 解释".
std::string_view rawValue(ProcessMode mode);
// Exactly one of the three raw values; anything else is no mode.
std::optional<ProcessMode> fromRawValue(std::string_view raw);
// "ocr", "translate", "explain": the form used when building identifiers.
std::string_view caseName(ProcessMode mode);
}  // namespace ProcessModes
