#pragma once

#include <QList>
#include <QString>

#include "shell/UserFacingError.h"

// A failure of the AI client, its settings or its service: a user-facing error whose text the
// UI shows like any other.
class AIError : public UserFacingError {
public:
    explicit AIError(QString message);

    // The error whose text is the lookup of `source` in the launch interface language.
    static AIError localized(const QString& source, const QList<TextArgument>& arguments = {});
};
