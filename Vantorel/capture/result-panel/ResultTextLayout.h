#pragma once

#include <QAbstractTextDocumentLayout>
#include <QSizeF>

class QTextBlockFormat;

// The result panel's text layout: the paragraphs of the document's root frame, one after the
// other, spaced as Qt's own document layout spaces them. Every line is as wide as the text,
// except the lines whose top lies within an exclusion in the top right corner (where the
// panel's close button sits): those stop short of it. Qt's layout can only narrow a whole
// paragraph, or flow around a float that is itself a character of the text, which would then
// show up in the plain text and in every copy; this layout leaves the document alone.
//
// It lays out plain paragraphs: no tables, no nested frames, no lists, no floats.
class ResultTextLayout : public QAbstractTextDocumentLayout {
    Q_OBJECT
public:
    explicit ResultTextLayout(QTextDocument* document);

    // The exclusion's size (its top right corner is the text's); an empty size for none.
    void setExclusion(const QSizeF& size);

    void draw(QPainter* painter, const PaintContext& context) override;
    int hitTest(const QPointF& point, Qt::HitTestAccuracy accuracy) const override;
    int pageCount() const override;
    QSizeF documentSize() const override;
    QRectF frameBoundingRect(QTextFrame* frame) const override;
    QRectF blockBoundingRect(const QTextBlock& block) const override;

protected:
    void documentChanged(int from, int charsRemoved, int charsAdded) override;

private:
    // Lays the paragraphs out again from the top: those holding a character in [from, to],
    // those not laid out yet, and those whose top is, or was, less than `nearTop` below the
    // top; the others only move.
    void layOut(int from, int to, qreal nearTop);
    void layOutBlock(const QTextBlock& block, const QTextBlockFormat& format, const QPointF& position) const;

    QSizeF m_exclusion;
    QSizeF m_size;
};
