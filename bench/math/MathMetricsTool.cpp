// Developer tool: typesets formulas, one per line, and prints one JSON line per formula with
// its width, ascent and descent in points (or its error). With --png it also draws them as a
// sheet: source on the left, formula on the right, on the dark conversation surface.
//
//   math_metrics [--size POINTS] [--display] [--png SHEET.png] [FILE]   (standard input without FILE)
//
// A line starting with "display:" is set in display style, the others in text style (all in
// display style with --display). Empty lines and lines starting with "#" are skipped.
#include <cstdio>
#include <variant>

#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QTextStream>

#include "math/MathTypesetter.h"

namespace {

// Pixels per point. The sheet is laid out in points and multiplied by this only when drawing.
constexpr double kSheetScale = 2;
constexpr double kSheetMarginPoints = 16;
constexpr double kSheetRowGapPoints = 14;
// Formulas start at 16 + 380 = 396 points, which is pixel 792.
constexpr double kSourceColumnPoints = 380;
constexpr double kSourceFontPoints = 10;
constexpr double kFormulaWhiteLevel = 0.92;

// The result holds either the formula or its error; both kinds get a row on the sheet.
struct Entry {
    QString latex;
    bool display = false;
    MathTypesetResult result;
};

// Returns 2 for a wrong command line, so that callers can tell it from the 1 of a file that cannot
// be read or written.
int usage()
{
    std::fprintf(stderr, "usage: math_metrics [--size POINTS] [--display] [--png SHEET.png] [FILE]\n");
    return 2;
}

// Goes through the entries twice, first to size the image and then to draw. Both passes must
// compute the row height alike, or rows would run off the sheet. Without entries it gives an empty
// sheet of 824 × 64 pixels.
QImage sheet(const std::vector<Entry>& entries, double pointSize)
{
    double width = kSourceColumnPoints + 2 * kSheetMarginPoints;
    double height = kSheetMarginPoints;
    for (const Entry& entry : entries) {
        double rowHeight = kSourceFontPoints * 1.4;
        if (const auto* formula = std::get_if<MathFormula>(&entry.result)) {
            width = std::max(width, kSourceColumnPoints + 2 * kSheetMarginPoints + formula->width());
            // Rows are at least 14 points high, the room for the source text. A formula with
            // ascent 12 and descent 6 needs 18, and alone makes a sheet of 16 + 18 + 14 + 16 = 64
            // points.
            rowHeight = std::max(rowHeight, formula->ascent() + formula->descent());
        }
        height += rowHeight + kSheetRowGapPoints;
    }
    height += kSheetMarginPoints;
    // Rounded up so that a fraction of a pixel is not cut off at the right or bottom edge.
    QImage image(qCeil(width * kSheetScale), qCeil(height * kSheetScale), QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(0x1e, 0x1f, 0x22));
    QPainter painter(&image);
    QFont sourceFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Set in pixels, because the painter works in image pixels; a size in points would depend on
    // the screen's resolution.
    sourceFont.setPixelSize(qRound(kSourceFontPoints * kSheetScale));
    painter.setFont(sourceFont);
    const QColor formulaColor = QColor::fromRgbF(kFormulaWhiteLevel, kFormulaWhiteLevel, kFormulaWhiteLevel);
    double y = kSheetMarginPoints;
    for (const Entry& entry : entries) {
        double rowHeight = kSourceFontPoints * 1.4;
        double baseline = y + kSourceFontPoints;
        if (const auto* formula = std::get_if<MathFormula>(&entry.result)) {
            rowHeight = std::max(rowHeight, formula->ascent() + formula->descent());
            // The source text stands on the formula's own baseline, while paint() is given the top
            // of the row. An error keeps the baseline 10 points below the top.
            baseline = y + formula->ascent();
            formula->paint(painter, QPointF((kSheetMarginPoints + kSourceColumnPoints) * kSheetScale, y * kSheetScale),
                kSheetScale, formulaColor);
            painter.setPen(QColor(140, 140, 150));
        } else {
            painter.setPen(QColor(230, 110, 110));
        }
        // Shortened to 372 of the column's 380 points, so a long source does not run into the
        // formula. "D " marks display style.
        const QString label = painter.fontMetrics().elidedText(
            (entry.display ? QStringLiteral("D ") : QStringLiteral("  ")) + entry.latex, Qt::ElideRight,
            qRound((kSourceColumnPoints - 8) * kSheetScale));
        painter.drawText(QPointF(kSheetMarginPoints * kSheetScale, baseline * kSheetScale), label);
        y += rowHeight + kSheetRowGapPoints;
    }
    Q_UNUSED(pointSize);
    return image;
}

}  // namespace

int main(int argc, char** argv)
{
    // A platform chosen by the caller is kept; otherwise the tool runs without a display.
    qputenv(
        "QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    double pointSize = 13;
    bool allDisplay = false;
    QString png;
    QString input;
    const QStringList arguments = app.arguments().mid(1);
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        // An option without its value, as in a final "--size", does not match here and ends in the
        // usage message below.
        if (argument == QLatin1String("--size") && i + 1 < arguments.size()) {
            bool ok = false;
            pointSize = arguments.at(++i).toDouble(&ok);
            if (!ok || pointSize <= 0)
                return usage();
        } else if (argument == QLatin1String("--display")) {
            allDisplay = true;
        } else if (argument == QLatin1String("--png") && i + 1 < arguments.size()) {
            png = arguments.at(++i);
        } else if (argument.startsWith(QLatin1String("--")) || !input.isEmpty()) {
            // Reached by an unknown option and by a second file name.
            return usage();
        } else {
            input = argument;
        }
    }
    QFile file;
    if (input.isEmpty()) {
        if (!file.open(stdin, QIODevice::ReadOnly))
            return usage();
    } else {
        file.setFileName(input);
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "math_metrics: cannot read %s\n", qPrintable(input));
            return 1;
        }
    }
    QTextStream in(&file);
    std::vector<Entry> entries;
    while (!in.atEnd()) {
        QString line = in.readLine();
        // "#" counts only in the first column; after leading spaces it is part of a formula.
        if (line.trimmed().isEmpty() || line.startsWith(u'#'))
            continue;
        bool display = allDisplay;
        if (line.startsWith(QLatin1String("display:"))) {
            display = true;
            // 8 is the length of "display:". Only these lines are trimmed; others go to the
            // typesetter with their spaces.
            line = line.mid(8).trimmed();
        }
        Entry entry {
            line, display, MathTypesetter::typeset(line, display ? MathMode::Display : MathMode::Text, pointSize)};
        QJsonObject object {{QStringLiteral("latex"), line}, {QStringLiteral("display"), display}};
        if (const auto* formula = std::get_if<MathFormula>(&entry.result)) {
            object.insert(QStringLiteral("width"), formula->width());
            object.insert(QStringLiteral("ascent"), formula->ascent());
            object.insert(QStringLiteral("descent"), formula->descent());
        } else {
            // A formula that fails still gets its line and does not change the exit status, so
            // output lines match the formulas read one to one.
            object.insert(QStringLiteral("error"), std::get<MathLayoutError>(entry.result).message);
        }
        std::printf("%s\n", QJsonDocument(object).toJson(QJsonDocument::Compact).constData());
        // Moved last, because the lines above still read the entry.
        entries.push_back(std::move(entry));
    }
    // The metrics are printed by now, so a sheet that cannot be written costs only the image and
    // the exit status. save() takes the format from the file name's suffix.
    if (!png.isEmpty() && !sheet(entries, pointSize).save(png)) {
        std::fprintf(stderr, "math_metrics: cannot write %s\n", qPrintable(png));
        return 1;
    }
    return 0;
}
