/*
 * Splits text into single digits in equal cells and runs of other characters, so a changing digit
 * shifts nothing after it. layOut() does the arithmetic with a supplied measuring function;
 * width() and draw() both go through it with the font's metrics, which keeps a measured box and
 * the painted text in agreement.
 */
#include "capture/overlay/TabularDigits.h"

#include <algorithm>

#include <QFontMetricsF>
#include <QPainter>

namespace {

constexpr int kDrawFlags = Qt::AlignTop | Qt::TextDontClip | Qt::TextSingleLine;

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

std::function<qreal(const QString&)> advanceIn(const QFontMetricsF& metrics)
{
    // Holds a reference: `metrics` must outlive the returned function.
    return [&metrics](const QString& text) { return metrics.horizontalAdvance(text); };
}

}  // namespace

namespace TabularDigits {

QList<Piece> layOut(const QString& text, const std::function<qreal(const QString&)>& advance)
{
    // With a widest digit of 8 and "x" 5 wide, "1x2" gives pieces at 0, 8 and 13, and a total
    // width of 21.
    qreal cell = 0;
    for (char digit = '0'; digit <= '9'; ++digit)
        cell = std::max(cell, advance(QString(QLatin1Char(digit))));

    QList<Piece> pieces;
    qreal x = 0;
    qsizetype runStart = 0;
    const auto flushRun = [&](qsizetype end) {
        // Between adjacent digits, or at either end, the run is empty and adds no piece.
        if (end <= runStart)
            return;
        const QString run = text.mid(runStart, end - runStart);
        const qreal runWidth = advance(run);
        pieces.append(Piece {run, x, runWidth, false});
        x += runWidth;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isDigit(text.at(i)))
            continue;
        flushRun(i);
        pieces.append(Piece {QString(text.at(i)), x, cell, true});
        x += cell;
        runStart = i + 1;
    }
    flushRun(text.size());
    return pieces;
}

qreal width(const QFont& font, const QString& text)
{
    const QFontMetricsF metrics(font);
    const QList<Piece> pieces = layOut(text, advanceIn(metrics));
    // Pieces lie edge to edge, so the last one's right edge is the total.
    return pieces.isEmpty() ? 0 : pieces.last().x + pieces.last().width;
}

void draw(QPainter& painter, const QFont& font, const QRectF& box, const QString& text)
{
    const QFontMetricsF metrics(font);
    painter.save();
    painter.setFont(font);
    for (const Piece& piece : layOut(text, advanceIn(metrics))) {
        const QRectF cell(box.left() + piece.x, box.top(), piece.width, box.height());
        painter.drawText(cell, kDrawFlags | (piece.digit ? Qt::AlignHCenter : Qt::AlignLeft), piece.text);
    }
    painter.restore();
}

}  // namespace TabularDigits
