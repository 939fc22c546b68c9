#pragma once

#include <QString>

#include "shell/AppLanguage.h"

// Qt's own texts (the file dialog's buttons and labels, the standard buttons of message boxes)
// come from Qt's translation catalogues, not from our text tables.
namespace QtTranslations {

// The catalogue locale of an interface language ("zh_CN", "pt_BR", …); `system` has none.
QString catalogueLocale(AppLanguage language);

// Loads "qtbase_<locale>" from Qt's translations folder into the application, replacing any
// catalogue installed before. False when it is not installed (Qt's texts stay English);
// English installs nothing and succeeds.
bool install(AppLanguage language);

}  // namespace QtTranslations
