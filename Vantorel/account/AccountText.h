#pragma once

#include <QString>

#include "shell/AppLanguage.h"

// The texts of the account sign-in are written where they are used, as a pair of a simplified
// Chinese and an English literal. Simplified Chinese shows the first, English the second; any
// other interface language takes the translation table's row of the Chinese literal, or the
// English literal when the table has none.
QString accountText(const char* chinese, const char* english, AppLanguage language);
// The same in the launch interface language.
QString accountText(const char* chinese, const char* english);
// The "language" value the account service expects: "zh-CN" for either Chinese, else "en".
QString accountServiceLanguage(AppLanguage language);
QString accountServiceLanguage();
