/*
 * Cuts a string after a number of grapheme clusters by stepping a boundary finder.
 */
#include "platform/GraphemeClusters.h"

#include <QTextBoundaryFinder>

namespace GraphemeClusters {

QString prefix(const QString& text, qsizetype count)
{
    // A character takes at least one UTF-16 unit.
    if (text.size() <= count)
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype seen = 0;
    qsizetype position = 0;
    while (seen < count) {
        const qsizetype next = finder.toNextBoundary();
        // No boundary is left: "e" with two combining accents and count 2 ends here on the second
        // step.
        if (next < 0)
            return text;
        position = next;
        ++seen;
    }
    return text.left(position);
}

}  // namespace GraphemeClusters
