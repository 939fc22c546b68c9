#pragma once

#include <functional>

#include <QString>

// The texts the history lists make of a stored conversation. Conversation text is plain text
// everywhere it is shown; nothing here is ever read as markup.
namespace HistoryText {

// The title with every run of whitespace (line breaks included) made one space, trimmed.
QString collapsedTitle(const QString& title);
// The collapsed title, or "截图解释" when nothing is left of it.
QString displayTitle(const QString& title);
// `title` cut to fit `maximumWidth` as `measure` measures it: unchanged when it fits, else at
// most its first `cutCharacters` characters, shortened one at a time until it fits with "…".
QString truncatedToWidth(const QString& title, qreal maximumWidth, qsizetype cutCharacters,
    const std::function<qreal(const QString&)>& measure);
// A tooltip that shows `text` exactly: Qt reads a tooltip that looks like markup as markup.
QString plainToolTip(const QString& text);
// Text for a menu item's title, where "&" marks a mnemonic.
QString menuItemText(const QString& text);

}  // namespace HistoryText
