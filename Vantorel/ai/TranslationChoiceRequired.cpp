/*
 * Implements the exception that asks the user for a target language.
 */
#include "ai/TranslationChoiceRequired.h"

#include <utility>

#include "shell/LocalizedText.h"

namespace {

const QString kChooseTargetText = QStringLiteral("选择本次翻译的目标语言");

}  // namespace

// The text is converted to bytes here because what() may not throw and returns a pointer into
// m_what, valid while the exception lives.
TranslationChoiceRequired::TranslationChoiceRequired(std::optional<QString> sourceLanguage)
    : m_sourceLanguage(std::move(sourceLanguage))
    , m_what(localizedDescription().toStdString())
{ }

QString TranslationChoiceRequired::localizedDescription() const
{
    return localizedText(kChooseTargetText);
}

const char* TranslationChoiceRequired::what() const noexcept
{
    return m_what.c_str();
}
