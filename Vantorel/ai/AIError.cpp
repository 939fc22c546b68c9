/*
 * Builds AI errors from ready-made text or from a source string looked up first.
 */
#include "ai/AIError.h"

#include <utility>

AIError::AIError(QString message)
    : UserFacingError(std::move(message))
{ }

AIError AIError::localized(const QString& source, const QList<TextArgument>& arguments)
{
    return AIError(localizedText(source, arguments));
}
