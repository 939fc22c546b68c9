/*
 * Parses Markdown with cmark-gfm and turns the tree into attributed text. The source size, node
 * count and depth are checked before rendering, because the block and inline renderers call each
 * other recursively; text over a limit is shown unformatted. Attributes travel down the tree: a
 * node changes its own copy and passes it to its children, so its siblings are unaffected. Text
 * travels back up, and the containers put line feeds between blocks only where the text so far
 * does not already end with one.
 */
#include "answer-rendering/ConversationMarkdownRenderer.h"

#include <cstring>
#include <vector>

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

namespace {

// Narrow markers all get this width, so the text of their items lines up.
constexpr double kMarkerMinimumWidthPoints = 18;
constexpr double kQuoteIndentPoints = 12;

const QString kThematicBreak = QStringLiteral("────────");

QColor whiteLevel(double level, double alpha = 1.0)
{
    const int v = qRound(255 * level);
    return QColor(v, v, v, qRound(255 * alpha));
}

QString typeString(cmark_node* node)
{
    return QString::fromLatin1(cmark_node_get_type_string(node));
}

QString literal(cmark_node* node)
{
    // cmark returns null for nodes that carry no literal, which becomes an empty string here.
    const char* text = cmark_node_get_literal(node);
    return text ? QString::fromUtf8(text) : QString();
}

// The parsed tree, freed when it goes out of scope.
struct Document {
    // Freeing the root frees every node below it, so no node pointer may be used after this object
    // is gone. A copy would free the same tree twice.
    cmark_node* root = nullptr;
    ~Document()
    {
        if (root)
            cmark_node_free(root);
    }
};

cmark_node* parse(const QByteArray& utf8)
{
    // The extensions must be registered before they can be looked up by name; the static makes
    // this happen once, even with several threads.
    static const bool registered = [] {
        cmark_gfm_core_extensions_ensure_registered();
        return true;
    }();
    (void)registered;
    cmark_parser* parser = cmark_parser_new(CMARK_OPT_DEFAULT);
    // The autolink extension is not attached, so a bare web address without angle brackets stays
    // ordinary text.
    for (const char* name : {"table", "strikethrough", "tasklist"}) {
        if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser, extension);
    }
    cmark_parser_feed(parser, utf8.constData(), size_t(utf8.size()));
    // The finished tree belongs to the caller and outlives the parser, which can be freed at once.
    cmark_node* root = cmark_parser_finish(parser);
    cmark_parser_free(parser);
    return root;
}

AttributedText plain(const QString& text, const TextAttributes& attributes)
{
    AttributedText result;
    result.append(text, attributes);
    return result;
}

double markerWidth(const QString& marker)
{
    QFont font = QGuiApplication::font();
    // Matches the 13 pixels that charFormat gives the base text, so the measured width fits the
    // marker as drawn.
    font.setPixelSize(13);
    font.setWeight(QFont::Normal);
    return QFontMetricsF(font).horizontalAdvance(marker);
}

}  // namespace

TextAttributes ConversationMarkdownRenderer::baseAttributes()
{
    TextAttributes attributes;
    attributes.pointSize = 13;
    attributes.foreground = whiteLevel(0.92);
    attributes.paragraph.lineSpacing = 3;
    attributes.paragraph.paragraphSpacing = 5;
    return attributes;
}

AttributedText ConversationMarkdownRenderer::attributedMarkdown(const QString& markdown)
{
    const TextAttributes base = baseAttributes();
    const QByteArray utf8 = markdown.toUtf8();
    // The limit counts UTF-8 bytes, not QString units: an "é" is one unit but two bytes.
    if (utf8.size() > kMaximumSourceBytes)
        return plain(markdown, base);
    Document document {parse(utf8)};
    if (!document.root || countNodes(document.root, kMaximumNodes, 0) < 0)
        return plain(markdown, base);
    AttributedText result = renderBlocks(document.root, base);
    // The parser drops the line feeds at the end of the source. One is put back, so "Hi\n" and
    // "Hi\n\n" both end with a single feed.
    if (markdown.endsWith(u'\n') && !result.isEmpty() && !result.endsWithLineFeed())
        result.append(QStringLiteral("\n"), base);
    return result;
}

// The caller owns the returned tree and has to free it with cmark_node_free.
cmark_node* ConversationMarkdownRenderer::parseDocument(const QByteArray& utf8)
{
    return parse(utf8);
}

// Returns the number of nodes, the root included, or -1 as soon as a limit is passed. `rootDepth`
// is the depth the root counts as, so a subtree can be held to the same depth limit as a whole
// document.
int ConversationMarkdownRenderer::countNodes(cmark_node* root, int maximumNodes, int rootDepth)
{
    // An explicit stack: the tree may be far deeper than the limit allows recursion to go.
    std::vector<std::pair<cmark_node*, int>> stack {{root, rootDepth}};
    int visited = 0;
    while (!stack.empty()) {
        // The pair is copied, not referenced, because pop_back destroys the entry.
        const auto [node, depth] = stack.back();
        stack.pop_back();
        // Exactly `maximumNodes` nodes and a depth of exactly kMaximumDepth still pass.
        if (++visited > maximumNodes || depth > kMaximumDepth)
            return -1;
        for (cmark_node* child = cmark_node_first_child(node); child; child = cmark_node_next(child))
            stack.emplace_back(child, depth + 1);
    }
    return visited;
}

AttributedText ConversationMarkdownRenderer::renderBlocks(cmark_node* container, const TextAttributes& attributes)
{
    AttributedText text;
    for (cmark_node* child = cmark_node_first_child(container); child; child = cmark_node_next(child)) {
        // Blocks that render to nothing are skipped before the separator is added, so they leave
        // no blank line.
        const AttributedText block = renderBlock(child, attributes);
        if (block.isEmpty())
            continue;
        if (!text.isEmpty() && !text.endsWithLineFeed())
            text.append(QStringLiteral("\n"), attributes);
        text.append(block);
    }
    return text;
}

AttributedText ConversationMarkdownRenderer::renderBlock(cmark_node* node, const TextAttributes& attributes)
{
    const QString type = typeString(node);
    switch (cmark_node_get_type(node)) {
    case CMARK_NODE_PARAGRAPH:
        return renderInlines(node, attributes);
    // All heading levels look the same: body size, medium weight.
    case CMARK_NODE_HEADING: {
        TextAttributes heading = attributes;
        heading.monospace = false;
        heading.pointSize = 13;
        heading.medium = true;
        heading.italic = false;
        return renderInlines(node, heading);
    }
    case CMARK_NODE_CODE_BLOCK: {
        TextAttributes code = attributes;
        code.monospace = true;
        code.pointSize = 12;
        code.medium = false;
        code.italic = false;
        code.background = QColor(255, 255, 255, qRound(255 * 0.055));
        code.paragraph.lineSpacing = 2;
        code.paragraph.paragraphSpacing = 0;
        code.paragraph.characterWrapping = true;
        // A code block's literal normally ends with its own line feed, so renderBlocks adds no
        // second one after it.
        return plain(literal(node), code);
    }
    case CMARK_NODE_BLOCK_QUOTE: {
        TextAttributes quote = attributes;
        quote.foreground = whiteLevel(0.73);
        // The indent is added to what is already there, so a quote inside a quote sits at 24
        // points.
        quote.paragraph.firstLineHeadIndent += kQuoteIndentPoints;
        quote.paragraph.headIndent += kQuoteIndentPoints;
        return renderBlocks(node, quote);
    }
    case CMARK_NODE_LIST: {
        const bool ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
        return renderList(node, ordered ? cmark_node_get_list_start(node) : 1, ordered, attributes);
    }
    // HTML is shown as its source text and never interpreted.
    case CMARK_NODE_HTML_BLOCK:
        return plain(literal(node), attributes);
    case CMARK_NODE_THEMATIC_BREAK: {
        TextAttributes rule = attributes;
        rule.foreground = whiteLevel(0.69);
        return plain(kThematicBreak, rule);
    }
    default:
        break;
    }
    // Node types of extensions get their numbers at registration and are no compile-time
    // constants, so they cannot be case labels and are compared by name.
    if (type == QLatin1String("table"))
        return renderTable(node, attributes);
    return renderBlocks(node, attributes);
}

AttributedText ConversationMarkdownRenderer::renderInlines(cmark_node* node, const TextAttributes& attributes)
{
    AttributedText text;
    // The parser may split plain text into several nodes; append joins them again when their
    // attributes are equal.
    for (cmark_node* child = cmark_node_first_child(node); child; child = cmark_node_next(child))
        text.append(renderInline(child, attributes));
    return text;
}

AttributedText ConversationMarkdownRenderer::renderInline(cmark_node* node, const TextAttributes& attributes)
{
    switch (cmark_node_get_type(node)) {
    case CMARK_NODE_TEXT:
        return plain(literal(node), attributes);
    // A soft break also becomes a line feed, so the line breaks of the source stay visible. As a
    // feed ends a paragraph here, renderList has to restyle the lines that follow one.
    case CMARK_NODE_SOFTBREAK:
    case CMARK_NODE_LINEBREAK:
        return plain(QStringLiteral("\n"), attributes);
    case CMARK_NODE_CODE: {
        TextAttributes code = attributes;
        code.monospace = true;
        code.pointSize = 12.5;
        code.medium = false;
        code.italic = false;
        code.background = QColor(255, 255, 255, qRound(255 * 0.065));
        return plain(literal(node), code);
    }
    // Italic is kept from the surroundings, so strong text inside emphasis is both medium and
    // italic.
    case CMARK_NODE_STRONG: {
        TextAttributes strong = attributes;
        const bool italic = attributes.italic;
        strong.monospace = false;
        strong.pointSize = 13;
        strong.medium = true;
        strong.italic = italic;
        return renderInlines(node, strong);
    }
    case CMARK_NODE_EMPH: {
        TextAttributes emphasis = attributes;
        emphasis.italic = true;
        return renderInlines(node, emphasis);
    }
    case CMARK_NODE_LINK: {
        const char* url = cmark_node_get_url(node);
        if (const auto accepted = linkURL(url ? QString::fromUtf8(url) : QString())) {
            TextAttributes link = attributes;
            link.link = *accepted;
            link.underline = true;
            return renderInlines(node, link);
        }
        // A refused destination loses only the link; its text is still shown.
        return renderInlines(node, attributes);
    }
    case CMARK_NODE_HTML_INLINE:
        return plain(literal(node), attributes);
    // An image's children are its alternative text, which is shown in its place; nothing is
    // loaded.
    case CMARK_NODE_IMAGE:
        return renderInlines(node, attributes);
    default:
        break;
    }
    if (typeString(node) == QLatin1String("strikethrough")) {
        TextAttributes struck = attributes;
        struck.strikethrough = true;
        return renderInlines(node, struck);
    }
    return renderInlines(node, attributes);
}

std::optional<QUrl> ConversationMarkdownRenderer::linkURL(const QString& destination)
{
    if (destination.isEmpty() || destination.toUtf8().size() > kMaximumLinkBytes)
        return std::nullopt;
    // Invisible format characters (bidirectional overrides, zero-width spaces, byte-order
    // marks) would make the address go somewhere else than it reads: Qt drops a zero-width
    // space inside a host.
    for (const QChar c : destination) {
        if (c.isSpace() || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return std::nullopt;
    }
    // Strict mode refuses a malformed address, where the tolerant mode would try to correct it.
    const QUrl url(destination, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        return std::nullopt;
    // Text before an "@" can look like the host while the link leads to what follows it, so
    // addresses with a user name or password are refused.
    if (url.host().isEmpty() || !url.userName().isEmpty() || !url.password().isEmpty())
        return std::nullopt;
    return url;
}

AttributedText ConversationMarkdownRenderer::renderList(
    cmark_node* list, int start, bool ordered, const TextAttributes& attributes)
{
    AttributedText text;
    int index = 0;
    for (cmark_node* item = cmark_node_first_child(list); item; item = cmark_node_next(item), ++index) {
        if (cmark_node_get_type(item) != CMARK_NODE_ITEM)
            continue;
        if (!text.isEmpty() && !text.endsWithLineFeed())
            text.append(QStringLiteral("\n"), attributes);
        // Numbers count on from the list's own start and ignore those written on later items: a
        // start of 3 gives "3. ", then "4. ".
        QString marker = ordered ? QString::number(start + index) + QStringLiteral(". ") : QStringLiteral("• ");
        // The extension leaves the node type at CMARK_NODE_ITEM and changes only the type's name,
        // so a task item passes the check above and is recognised here.
        if (typeString(item) == QLatin1String("tasklist"))
            marker = cmark_gfm_extensions_get_tasklist_item_checked(item) ? QStringLiteral("☑ ") : QStringLiteral("☐ ");
        const double baseIndent = attributes.paragraph.headIndent;
        // A nested list starts from the head indent of its item: with markers narrower than 18
        // points, the outer text sits at 18 and the inner at 36.
        const double itemIndent = std::max(markerWidth(marker), kMarkerMinimumWidthPoints) + baseIndent;
        int j = 0;
        for (cmark_node* child = cmark_node_first_child(item); child; child = cmark_node_next(child), ++j) {
            TextAttributes childAttributes = attributes;
            childAttributes.paragraph.headIndent = itemIndent;
            // Only the first child starts at the base indent, because the marker stands on its
            // first line; later children line up with the item's text.
            childAttributes.paragraph.firstLineHeadIndent = j == 0 ? baseIndent : itemIndent;
            if (j == 0)
                text.append(marker, childAttributes);
            else if (!text.endsWithLineFeed())
                text.append(QStringLiteral("\n"), childAttributes);
            AttributedText block = renderBlock(child, childAttributes);
            // Lines after a break in the first paragraph have no marker. With a base indent of 0
            // and an item indent of 18, the first line stays at 0 and the others move to 18.
            if (j == 0 && cmark_node_get_type(child) == CMARK_NODE_PARAGRAPH && block.string().contains(u'\n')) {
                ParagraphStyle continuation = childAttributes.paragraph;
                continuation.firstLineHeadIndent = continuation.headIndent;
                block.setParagraphStyleAfterFirstLineFeed(continuation);
            }
            text.append(block);
        }
        // An item without children still shows its marker.
        if (j == 0)
            text.append(marker, attributes);
    }
    return text;
}

AttributedText ConversationMarkdownRenderer::renderTable(cmark_node* table, const TextAttributes& attributes)
{
    // The rows are gathered first because the widest one decides the column count, and with it
    // which of the two table forms is used.
    QList<QList<cmark_node*>> rows;
    int columns = 0;
    for (cmark_node* row = cmark_node_first_child(table); row; row = cmark_node_next(row)) {
        QList<cmark_node*> cells;
        for (cmark_node* cell = cmark_node_first_child(row); cell; cell = cmark_node_next(cell))
            cells.append(cell);
        columns = std::max(columns, int(cells.size()));
        rows.append(cells);
    }
    if (columns < 1)
        return {};
    if (columns > kMaximumTableColumns)
        return renderWideTable(rows, attributes);

    const uint16_t declared = cmark_gfm_extensions_get_table_columns(table);
    const uint8_t* alignments = cmark_gfm_extensions_get_table_alignments(table);
    // All cells of this table share one object; append compares its identity to keep the cells of
    // neighbouring tables apart.
    auto info = std::make_shared<TextTableInfo>();
    info->columns = columns;
    AttributedText text;
    for (int r = 0; r < rows.size(); ++r) {
        for (int c = 0; c < rows.at(r).size(); ++c) {
            TextAttributes cell = attributes;
            cell.paragraph.table = info;
            cell.paragraph.row = r;
            cell.paragraph.column = c;
            cell.paragraph.header = r == 0;
            cell.paragraph.firstLineHeadIndent = 0;
            cell.paragraph.headIndent = 0;
            cell.paragraph.paragraphSpacing = 3;
            // The alignment array has one entry per declared column, so the index is checked
            // before it is read; a cell beyond that keeps the inherited alignment.
            if (alignments && c < declared) {
                switch (alignments[c]) {
                case 'c':
                    cell.paragraph.alignment = Qt::AlignHCenter;
                    break;
                case 'r':
                    cell.paragraph.alignment = Qt::AlignRight;
                    break;
                default:
                    cell.paragraph.alignment = Qt::AlignLeft;
                    break;
                }
            }
            if (r == 0) {
                cell.monospace = false;
                cell.pointSize = 13;
                cell.medium = true;
                cell.italic = false;
            }
            text.append(renderInlines(rows.at(r).at(c), cell));
            // Every cell ends with its own line feed. An empty cell would otherwise add no run,
            // and its row and column would be lost.
            text.append(QStringLiteral("\n"), cell);
        }
    }
    return text;
}

// Writes a table with too many columns as lines of "header: value": headers A and B over a row 1
// and 2 give "A: 1" and "B: 2".
AttributedText ConversationMarkdownRenderer::renderWideTable(
    const QList<QList<cmark_node*>>& rows, const TextAttributes& attributes)
{
    QStringList headers;
    if (!rows.isEmpty()) {
        // Headers are reduced to plain strings, so links and styles inside them are dropped.
        for (cmark_node* cell : rows.first())
            headers.append(renderInlines(cell, attributes).string());
    }
    // Without data rows there are no values to label, so the headers are shown on one line.
    if (rows.size() <= 1)
        return plain(headers.join(QStringLiteral(" · ")), attributes);
    TextAttributes headerAttributes = attributes;
    headerAttributes.monospace = false;
    headerAttributes.pointSize = 13;
    headerAttributes.medium = true;
    headerAttributes.italic = false;
    AttributedText text;
    for (int r = 1; r < rows.size(); ++r) {
        for (int c = 0; c < rows.at(r).size(); ++c) {
            if (!text.isEmpty())
                text.append(QStringLiteral("\n"), attributes);
            // A value under an empty header, or beyond the last one, stands alone without a colon.
            if (c < headers.size() && !headers.at(c).isEmpty())
                text.append(headers.at(c) + QStringLiteral(": "), headerAttributes);
            text.append(renderInlines(rows.at(r).at(c), attributes));
        }
    }
    return text;
}
