#pragma once

class QMimeData;
class QTextDocumentFragment;

// What copying a part of an answer puts on the clipboard. Every flavour the text view writes
// (plain text, HTML, Markdown, OpenDocument) carries each formula as its source, and none
// carries the panel's colours: light text on a dark panel would be pale text in a light
// editor, so the copy keeps fonts, weights and layout but leaves colours to the receiver.
namespace ConversationCopyData {

// Rewrites the flavours of `base` (the text view's own data for `selection`) from a copy of
// the selection with formulas turned back into text and colours taken off. Other flavours of
// `base` are kept as they are. Returns new data; `base` is left untouched.
QMimeData* make(const QMimeData& base, const QTextDocumentFragment& selection);

}  // namespace ConversationCopyData
