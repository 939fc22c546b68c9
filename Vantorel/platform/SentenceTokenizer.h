#pragma once

#include <QList>
#include <QString>
#include <QStringView>

// Sentence boundaries of a text (ICU's sentence break iterator in place of the system's
// sentence tokenizer). Stateless; safe on any thread.
namespace SentenceTokenizer {

// The sentences of `text`, in order, each a view into `text` (which must outlive them);
// together they cover the whole text.
QList<QStringView> sentences(const QString& text);

}  // namespace SentenceTokenizer
