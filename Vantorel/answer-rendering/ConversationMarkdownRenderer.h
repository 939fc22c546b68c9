#pragma once

#include <optional>

#include <QString>
#include <QUrl>

#include "answer-rendering/AttributedText.h"

struct cmark_node;

// Turns the Markdown of an AI answer (formulas already replaced by tokens) into styled text for
// the dark conversation surfaces. Never fails: input over the size, node or depth limits, or
// anything else it cannot render, comes back as plain text with the base attributes. Images are
// never loaded and HTML is never interpreted.
class ConversationMarkdownRenderer {
public:
    static constexpr qsizetype kMaximumSourceBytes = 200'000;
    static constexpr int kMaximumNodes = 20'000;
    static constexpr int kMaximumDepth = 48;
    static constexpr qsizetype kMaximumLinkBytes = 4'096;
    static constexpr int kMaximumTableColumns = 6;

    static AttributedText attributedMarkdown(const QString& markdown);
    static TextAttributes baseAttributes();
    // The accepted web address of a link destination: http(s), a host, no user or password.
    static std::optional<QUrl> linkURL(const QString& destination);

private:
    friend class ConversationMarkdownStreamRenderer;

    // The parsed tree (to be freed with cmark_node_free), or null.
    static cmark_node* parseDocument(const QByteArray& utf8);
    // The number of nodes under and including `root`, or -1 when there are more than
    // `maximumNodes` or one lies deeper than the depth limit (`root` at depth `rootDepth`).
    static int countNodes(cmark_node* root, int maximumNodes, int rootDepth);
    static AttributedText renderBlocks(cmark_node* container, const TextAttributes& attributes);
    static AttributedText renderBlock(cmark_node* node, const TextAttributes& attributes);
    static AttributedText renderInlines(cmark_node* node, const TextAttributes& attributes);
    static AttributedText renderInline(cmark_node* node, const TextAttributes& attributes);
    static AttributedText renderList(cmark_node* list, int start, bool ordered, const TextAttributes& attributes);
    static AttributedText renderTable(cmark_node* table, const TextAttributes& attributes);
    static AttributedText renderWideTable(const QList<QList<cmark_node*>>& rows, const TextAttributes& attributes);
};
