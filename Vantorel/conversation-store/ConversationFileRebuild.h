#pragma once

#include <QList>
#include <QString>

#include "conversation-store/ConversationDatabase.h"

// A fresh history file, made beside a damaged one from the rows of it that can still be read,
// that then takes its place while the damaged file is kept aside, as it was.
class ConversationFileRebuild {
public:
    struct Outcome {
        int copied = 0;
        // Rows that could not be read; they stay in the old file only.
        int unreadable = 0;
    };

    // Every row the file `database` has open can still reach: the row ids found by walking the
    // table and each of its two indexes, each walk read up to its first damaged page, and the
    // table walked again past each damaged page from the next row found another way.
    static QList<qint64> reachableRows(ConversationDatabase& database);

    // Writes `freshPath` (anything there before is removed): the current schema and the rows
    // `rowids` of `database`'s file, each with its screenshot and pin state, as they are
    // stored. A row that cannot be read is counted and left out. Throws ConversationStoreError
    // when the fresh file cannot be written; it is then removed again.
    static Outcome build(ConversationDatabase& database, const QString& freshPath, const QList<qint64>& rowids);

    // Puts the built file in the place of `path`, whose connections are all closed; the old
    // file is renamed to `asidePath` with its log, as it is. Throws ConversationStoreError when
    // a rename fails.
    static void putInPlace(const QString& path, const QString& freshPath, const QString& asidePath);

    // Removes a fresh file an interrupted rebuild left beside `path`.
    static void removeLeftover(const QString& path);
    static QString freshPathFor(const QString& path);
};
