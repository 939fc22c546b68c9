/*
 * Turns stored conversation text into strings for labels, tooltips and menu items. The functions
 * keep no state; a menu title is collapsed first, then cut to width, and escaped last, so that the
 * doubled "&" is not measured or split.
 */
#include "conversations/history/HistoryText.h"

#include <QTextBoundaryFinder>

#include "shell/LocalizedText.h"

namespace HistoryText {

QString collapsedTitle(const QString& title)
{
    QStringList pieces;
    QString piece;
    for (const QChar c : title) {
        if (c.isSpace()) {
            // A second space in a row finds the piece empty and adds nothing: " a\n\n b " gives "a
            // b".
            if (!piece.isEmpty())
                pieces.append(std::exchange(piece, {}));
        } else {
            piece += c;
        }
    }
    if (!piece.isEmpty())
        pieces.append(piece);
    return pieces.join(u' ');
}

QString displayTitle(const QString& title)
{
    const QString collapsed = collapsedTitle(title);
    return collapsed.isEmpty() ? localizedText(QStringLiteral("截图解释")) : collapsed;
}

QString truncatedToWidth(const QString& title, qreal maximumWidth, qsizetype cutCharacters,
    const std::function<qreal(const QString&)>& measure)
{
    if (measure(title) <= maximumWidth)
        return title;
    const QString ellipsis = QStringLiteral("…");
    // Character boundaries, so that a cut never splits an accent from its letter.
    QList<qsizetype> ends;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, title);
    // Stops at the end of a short title or at cutCharacters boundaries, whichever comes first.
    while (ends.size() < cutCharacters) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            break;
        ends.append(next);
    }
    while (!ends.isEmpty()) {
        const QString candidate = title.left(ends.last()) + ellipsis;
        if (measure(candidate) <= maximumWidth)
            return candidate;
        ends.removeLast();
    }
    // Returned even when the ellipsis alone is wider than the limit.
    return ellipsis;
}

QString plainToolTip(const QString& text)
{
    if (text.isEmpty())
        return {};
    // The paragraph tag makes Qt take the rich text path for any input, where the escaped
    // characters show literally and pre-wrap keeps the line breaks.
    return QStringLiteral("<p style='white-space:pre-wrap'>%1</p>").arg(text.toHtmlEscaped());
}

QString menuItemText(const QString& text)
{
    QString escaped = text;
    return escaped.replace(u'&', QStringLiteral("&&"));
}

}  // namespace HistoryText
