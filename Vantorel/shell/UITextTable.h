#pragma once

#include <optional>

#include <QList>
#include <QString>

#include "shell/AppLanguage.h"

// One source text with its translations into the eight table languages. Keeping a source
// text's eight translations on one row makes "every table holds the same source texts"
// true by construction.
struct UITextRow {
    const char* source;
    const char* english;
    const char* traditionalChinese;
    const char* japanese;
    const char* korean;
    const char* german;
    const char* french;
    const char* spanish;
    const char* portugueseBrazil;
};

// The eight translation tables, built once on first use and read-only afterwards.
// The rows live in texts/*.inc, one file per area of the program, each kept in ascending
// code-point order of its source texts.
namespace UITextTable {
// Every row of every fragment, in ascending code-point order of the source texts.
const QList<UITextRow>& rows();
// The languages that have a table (all but simplified Chinese and `system`).
const QList<AppLanguage>& tableLanguages();
const char* translation(const UITextRow& row, AppLanguage language);
// The row of `language`'s table for `source`, if any.
std::optional<QString> lookup(const QString& source, AppLanguage language);
}  // namespace UITextTable
