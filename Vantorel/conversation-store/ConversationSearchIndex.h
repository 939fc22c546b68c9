#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

// The searchable text of every stored conversation, in memory and in the order of the history
// list (newest first, then by id), so that a search reads no row it does not list. It answers
// exactly what the store's LIKE query answers: the query is a literal substring of the title,
// the source text or a message text, with ASCII letters compared without case. A row whose
// text SQLite would read differently (a NUL inside, bytes that are not well-formed UTF-8) is
// marked irregular and decided by the query itself, through the check the caller passes.
class ConversationSearchIndex {
public:
    struct Entry {
        QByteArray id;  // as stored
        double updatedAt = 0;
        QByteArray text;  // the texts folded to lower-case ASCII, separated by NUL
        bool irregular = false;
    };

    // `texts` are the stored bytes; a null array (SQL NULL) never matches and is left out.
    static Entry makeEntry(const QByteArray& id, double updatedAt, const QList<QByteArray>& texts);
    // What a trimmed query looks for, folded; none when the index cannot answer it exactly.
    static std::optional<QByteArray> needle(const QString& trimmedQuery);

    void upsert(Entry entry);
    void remove(const QByteArray& id);
    void retainOnly(const QSet<QByteArray>& ids);
    // Every entry at once, in any order.
    void assign(std::vector<Entry> entries);
    const std::vector<Entry>& entries() const { return m_entries; }
    // False once a row was met whose order SQLite decides differently (an id that is not
    // text, an update time that is not a number): the store then uses its query.
    bool isUsable() const { return m_usable; }
    void setUnusable() { m_usable = false; }

    // The ids of the matches from `offset` on, at most `limit` of them (all without one); an
    // empty needle matches every row. `matchesExactly` decides the irregular rows.
    QList<QByteArray> page(const QByteArray& needle, std::optional<int> limit, int offset,
        const std::function<bool(const QByteArray& id)>& matchesExactly) const;

    static bool isOrderedBefore(const Entry& a, const Entry& b);

private:
    std::vector<Entry> m_entries;
    bool m_usable = true;
};
