/*
 * Converts processing modes to and from their fixed strings; the raw value is also the lookup key
 * for the translated title, so editing one affects both parsing and display.
 */
#include "ProcessMode.h"

#include "LocalizedText.h"

namespace ProcessModes {

QString rawValue(ProcessMode mode)
{
    switch (mode) {
    case ProcessMode::ocr: return QStringLiteral("提取文字");
    case ProcessMode::translate: return QStringLiteral("翻译");
    case ProcessMode::explain: return QStringLiteral("AI 解释");
    }
    return {};
}

std::optional<ProcessMode> fromRawValue(const QString& value)
{
    // Compares against rawValue() itself, so both directions stay in step. A mode missing from
    // this list would have a raw value that parses to nullopt.
    for (ProcessMode mode : {ProcessMode::ocr, ProcessMode::translate, ProcessMode::explain}) {
        if (rawValue(mode) == value)
            return mode;
    }
    return std::nullopt;
}

QString caseName(ProcessMode mode)
{
    switch (mode) {
    case ProcessMode::ocr: return QStringLiteral("ocr");
    case ProcessMode::translate: return QStringLiteral("translate");
    case ProcessMode::explain: return QStringLiteral("explain");
    }
    return {};
}

QString title(ProcessMode mode)
{
    return localizedText(rawValue(mode));
}

}  // namespace ProcessModes
