/*
 * Converts modes to their titles and identifier names, and titles back to modes.
 */
#include "capture-core/ProcessMode.h"

namespace ProcessModes {

std::string_view rawValue(ProcessMode mode)
{
    switch (mode) {
    case ProcessMode::ocr:
        return "提取文字";
    case ProcessMode::translate:
        return "翻译";
    case ProcessMode::explain:
        return "AI 解释";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return {};
}

std::optional<ProcessMode> fromRawValue(std::string_view raw)
{
    // Searching through rawValue() keeps both directions on one set of strings; the match is byte
    // for byte.
    for (ProcessMode mode : {ProcessMode::ocr, ProcessMode::translate, ProcessMode::explain}) {
        if (rawValue(mode) == raw)
            return mode;
    }
    return std::nullopt;
}

std::string_view caseName(ProcessMode mode)
{
    switch (mode) {
    case ProcessMode::ocr:
        return "ocr";
    case ProcessMode::translate:
        return "translate";
    case ProcessMode::explain:
        return "explain";
    }
    return {};
}

}  // namespace ProcessModes
