#pragma once

#include <QString>

// User-perceived characters (grapheme clusters): "é" written as e and a combining accent, or a
// family emoji joined from several, is one character.
namespace GraphemeClusters {

// The first `count` characters of `text`; all of it when it has no more.
QString prefix(const QString& text, qsizetype count);

}  // namespace GraphemeClusters
