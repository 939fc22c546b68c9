#pragma once

#include <optional>
#include <variant>

#include <QList>
#include <QString>
#include <QStringList>

#include "shell/AppLanguage.h"
#include "shell/ResultLanguage.h"

// One format argument: a text for "%@" or an integer for "%d".
using TextArgument = std::variant<QString, qint64>;

// The interface language of this launch, resolved once from "language.interface" and the
// preferred languages; never `system`.
AppLanguage launchInterfaceLanguage();

// The one text lookup. `source` is the simplified-Chinese source text, which is also the key.
// Without arguments the text comes back unformatted ("%@" stays).
QString localizedText(const QString& source, AppLanguage language, const QList<TextArgument>& arguments = {});
// The same in the launch interface language.
QString localizedText(const QString& source, const QList<TextArgument>& arguments = {});

// The table's own row, without fallback or formatting (the source text for simplified Chinese).
std::optional<QString> translatedTextIfPresent(const QString& source, AppLanguage language);

AppLanguage resolveAppLanguage(AppLanguage language, const QStringList& preferredLanguages);
// The user's system-wide preferred languages, first choice first.
QStringList preferredLanguageCodes();
// The preferred languages as this application sees them: its own "AppleLanguages" entry
// when it has one, else the system-wide list.
QStringList applicationPreferredLanguages();
ResultLanguage defaultResultLanguage(const QStringList& preferredLanguages);
std::optional<ResultLanguage> parseResultLanguage(const QString& text);

// Applies "%@" and "%d" arguments in order, without a locale; "%%" is a literal percent.
QString formatText(const QString& format, const QList<TextArgument>& arguments);
