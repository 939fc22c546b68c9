/*
 * Turns the compiled-in rows of source texts and translations into hash tables and answers lookups
 * by source text and language. rows() sorts the rows once; englishTable() and allTables() hash
 * them on first use, and lookup() picks a table and searches it. The tables are function-local
 * statics, so their first construction is thread-safe and the references handed out stay valid
 * afterwards.
 */
#include "shell/UITextTable.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include <QHash>

namespace {

// The all-null last row keeps the array non-empty even when the include adds nothing; rows() drops
// it by its null source.
const UITextRow kAllRows[] = {
#include "UITextRows.inc"
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

using Table = QHash<QString, QString>;

// Separate from allTables(), so an English lookup hashes one column and not all eight.
const Table& englishTable()
{
    static const Table table = [] {
        Table t;
        t.reserve(UITextTable::rows().size());
        // insert() replaces an existing key, so of two rows with the same source the later one in
        // rows() order wins.
        for (const UITextRow& row : UITextTable::rows())
            t.insert(QString::fromUtf8(row.source), QString::fromUtf8(row.english));
        return t;
    }();
    return table;
}

const QHash<AppLanguage, Table>& allTables()
{
    static const QHash<AppLanguage, Table> tables = [] {
        englishTable();
        QHash<AppLanguage, Table> all;
        for (AppLanguage language : UITextTable::tableLanguages()) {
            Table t;
            t.reserve(UITextTable::rows().size());
            for (const UITextRow& row : UITextTable::rows())
                t.insert(QString::fromUtf8(row.source), QString::fromUtf8(UITextTable::translation(row, language)));
            all.insert(language, t);
        }
        return all;
    }();
    return tables;
}

}  // namespace

namespace UITextTable {

const QList<UITextRow>& rows()
{
    // strcmp compares bytes as unsigned, so "é" (first byte 0xC3) sorts after "z" (0x7A). The
    // stable sort keeps rows with equal sources in array order.
    static const QList<UITextRow> sorted = [] {
        QList<UITextRow> list;
        for (const UITextRow& row : kAllRows) {
            if (row.source)
                list.append(row);
        }
        // Byte order of UTF-8 is code-point order.
        std::stable_sort(list.begin(), list.end(),
            [](const UITextRow& a, const UITextRow& b) { return std::strcmp(a.source, b.source) < 0; });
        return list;
    }();
    return sorted;
}

const QList<AppLanguage>& tableLanguages()
{
    static const QList<AppLanguage> languages = {AppLanguage::english, AppLanguage::traditionalChinese,
        AppLanguage::japanese, AppLanguage::korean, AppLanguage::german, AppLanguage::french, AppLanguage::spanish,
        AppLanguage::portugueseBrazil};
    return languages;
}

const char* translation(const UITextRow& row, AppLanguage language)
{
    switch (language) {
    case AppLanguage::english:
        return row.english;
    case AppLanguage::traditionalChinese:
        return row.traditionalChinese;
    case AppLanguage::japanese:
        return row.japanese;
    case AppLanguage::korean:
        return row.korean;
    case AppLanguage::german:
        return row.german;
    case AppLanguage::french:
        return row.french;
    case AppLanguage::spanish:
        return row.spanish;
    case AppLanguage::portugueseBrazil:
        return row.portugueseBrazil;
    // Neither value has a table: here the source text itself is the answer, whereas lookup()
    // returns nothing for them.
    case AppLanguage::system:
    case AppLanguage::simplifiedChinese:
        return row.source;
    }
    return row.source;
}

std::optional<QString> lookup(const QString& source, AppLanguage language)
{
    const Table* table = nullptr;
    if (language == AppLanguage::english) {
        table = &englishTable();
    } else {
        const auto& tables = allTables();
        auto it = tables.constFind(language);
        if (it == tables.constEnd())
            return std::nullopt;
        table = &it.value();
    }
    auto it = table->constFind(source);
    if (it == table->constEnd())
        return std::nullopt;
    return it.value();
}

}  // namespace UITextTable
