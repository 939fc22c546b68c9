/*
 * Keeps the folded text of each conversation in a sorted vector and answers a search page by
 * scanning it in list order. Texts and the needle pass through the same check and the same
 * folding, so a plain byte search is enough to compare them. Entries that fail the check are
 * handed to the caller's callback during the scan. Changes go through upsert, remove, retainOnly
 * or assign, which keep the order that page relies on.
 */
#include "conversation-store/ConversationSearchIndex.h"

#include <algorithm>
#include <functional>
#include <string_view>

namespace {

// Well-formed UTF-8 that SQLite's LIKE reads character for character as it is written: no
// NUL (where LIKE stops), no surrogates and no U+FFFE or U+FFFF (which it reads as U+FFFD).
bool isPlainUtf8(const QByteArray& bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const auto* end = p + bytes.size();
    while (p < end) {
        const unsigned char lead = *p;
        if (lead == 0)
            return false;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        int length = 0;
        char32_t c = 0;
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            c = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            c = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            c = lead & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the bytes is refused before its continuation bytes are
        // read.
        if (end - p < length)
            return false;
        for (int i = 1; i < length; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            c = (c << 6) | (p[i] & 0x3F);
        }
        // Indexed by sequence length, this refuses overlong forms. The bytes C0 AF decode to 0x2F,
        // which is below the 0x80 a two-byte sequence must reach.
        constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < kSmallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF)
            return false;
        p += length;
    }
    return true;
}

QByteArray foldedAscii(QByteArray bytes)
{
    for (char& byte : bytes) {
        // Bytes of multi-byte characters lie outside A to Z and stay as they are, so folding keeps
        // both the length and the validity of the UTF-8.
        if (byte >= 'A' && byte <= 'Z')
            byte = char(byte - 'A' + 'a');
    }
    return bytes;
}

}  // namespace

ConversationSearchIndex::Entry ConversationSearchIndex::makeEntry(
    const QByteArray& id, double updatedAt, const QList<QByteArray>& texts)
{
    Entry entry {id, updatedAt, {}, false};
    for (const QByteArray& text : texts) {
        if (text.isNull())
            continue;
        if (!isPlainUtf8(text))
            entry.irregular = true;
        entry.text += foldedAscii(text);
        // The NUL keeps a match from running from one text into the next: "ab" and "cd" do not
        // match "bc". A needle cannot contain NUL, since isPlainUtf8 refuses it.
        entry.text += '\0';
    }
    return entry;
}

std::optional<QByteArray> ConversationSearchIndex::needle(const QString& trimmedQuery)
{
    const QByteArray utf8 = trimmedQuery.toUtf8();
    if (utf8.isEmpty() || !isPlainUtf8(utf8))
        return std::nullopt;
    return foldedAscii(utf8);
}

bool ConversationSearchIndex::isOrderedBefore(const Entry& a, const Entry& b)
{
    if (a.updatedAt != b.updatedAt)
        return a.updatedAt > b.updatedAt;
    return a.id < b.id;
}

void ConversationSearchIndex::upsert(Entry entry)
{
    // The old entry goes first because a new update time usually means another place, and a second
    // entry with the same id would list the conversation twice.
    remove(entry.id);
    const auto place = std::lower_bound(m_entries.begin(), m_entries.end(), entry, isOrderedBefore);
    m_entries.insert(place, std::move(entry));
}

void ConversationSearchIndex::assign(std::vector<Entry> entries)
{
    m_entries = std::move(entries);
    std::sort(m_entries.begin(), m_entries.end(), isOrderedBefore);
}

void ConversationSearchIndex::remove(const QByteArray& id)
{
    const auto found = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.id == id; });
    if (found != m_entries.end())
        m_entries.erase(found);
}

void ConversationSearchIndex::retainOnly(const QSet<QByteArray>& ids)
{
    std::erase_if(m_entries, [&](const Entry& e) { return !ids.contains(e.id); });
}

QList<QByteArray> ConversationSearchIndex::page(const QByteArray& needle, std::optional<int> limit, int offset,
    const std::function<bool(const QByteArray& id)>& matchesExactly) const
{
    QList<QByteArray> ids;
    // Without a limit the entry count serves as one, since there cannot be more matches than
    // entries. A negative limit counts as 0.
    const qsizetype wanted = limit ? std::max(*limit, 0) : qsizetype(m_entries.size());
    if (wanted == 0)
        return ids;
    qsizetype skip = std::max(offset, 0);
    const std::string_view pattern(needle.constData(), size_t(needle.size()));
    // The searcher keeps pointers into the needle's bytes, so the needle must stay unchanged for
    // the whole scan.
    const std::boyer_moore_horspool_searcher searcher(pattern.begin(), pattern.end());
    for (const Entry& entry : m_entries) {
        bool matches = true;
        if (!pattern.empty()) {
            if (entry.irregular) {
                matches = matchesExactly(entry.id);
            } else {
                const char* begin = entry.text.constData();
                const char* end = begin + entry.text.size();
                matches = std::search(begin, end, searcher) != end;
            }
        }
        if (!matches)
            continue;
        // The offset counts matches, not entries: with offset 2 and limit 3, the first two matches
        // are passed over and the third to fifth are returned.
        if (skip > 0) {
            --skip;
            continue;
        }
        ids.append(entry.id);
        if (ids.size() == wanted)
            break;
    }
    return ids;
}
