/*
 * Maps a processing mode to the untranslated texts that label the panel; the title is the mode's
 * own raw value, while the other two come from fixed switches.
 */
#include "capture/result-panel/ProcessModeLabels.h"

namespace ProcessModeLabels {

QString titleSource(ProcessMode mode)
{
    return QString::fromUtf8(ProcessModes::rawValue(mode).data(), qsizetype(ProcessModes::rawValue(mode).size()));
}

QString copyLabelSource(ProcessMode mode)
{
    switch (mode) {
    case ProcessMode::ocr:
        return QStringLiteral("复制文字");
    case ProcessMode::translate:
        return QStringLiteral("复制译文");
    case ProcessMode::explain:
        return QStringLiteral("复制解释");
    }
    // Reached by a value that matches none of the cases, which is labelled like ocr.
    return QStringLiteral("复制文字");
}

QString resultNameSource(ProcessMode mode)
{
    switch (mode) {
    case ProcessMode::ocr:
        return QStringLiteral("识别出的文字");
    case ProcessMode::translate:
        return QStringLiteral("译文");
    case ProcessMode::explain:
        return QStringLiteral("解释");
    }
    return QStringLiteral("识别出的文字");
}

}  // namespace ProcessModeLabels
