#pragma once

#include <optional>

#include <QByteArray>
#include <QImage>
#include <QMetaType>
#include <QRectF>
#include <QSizeF>
#include <QString>

// A rendered formula as an inline object of answer text: its image together with the source
// (with delimiters, restored when the text is copied) and the LaTeX. Immutable: every field is
// set at construction; a different width cap makes a new attachment (copy()).
//
// Bounds follow the baseline: y = −descent × scale, so the part below the baseline hangs
// under it, and the scale only ever shrinks the formula (to fit the line and the cap).
class ConversationMathAttachment {
public:
    // Archive keys, written in this order after the image.
    static constexpr const char* kSourceKey = "vantorel.math.source";
    static constexpr const char* kLatexKey = "vantorel.math.latex";
    static constexpr const char* kDisplayKey = "vantorel.math.display";
    static constexpr const char* kSizeKey = "vantorel.math.size";
    static constexpr const char* kDescentKey = "vantorel.math.descent";
    static constexpr const char* kMaximumWidthKey = "vantorel.math.maximumWidth";

    ConversationMathAttachment() = default;
    ConversationMathAttachment(QString source, QString latex, bool display, QSizeF naturalSize, double descent,
        std::optional<double> maximumWidth, QImage image);

    const QString& source() const { return m_source; }
    const QString& latex() const { return m_latex; }
    bool display() const { return m_display; }
    QSizeF naturalSize() const { return m_naturalSize; }
    double descent() const { return m_descent; }
    std::optional<double> maximumWidth() const { return m_maximumWidth; }
    // The image, its size in points naturalSize (its pixels at the device pixel ratio).
    const QImage& image() const { return m_image; }
    // The bounds computed with no proposed width.
    QRectF bounds() const { return m_bounds; }

    // The bounds when laid out in a container `containerWidth` wide with `lineFragmentPadding`
    // on each side, on a line fragment `lineFragmentWidth` wide (either may be absent).
    QRectF layoutBounds(std::optional<double> containerWidth, double lineFragmentPadding,
        std::optional<double> lineFragmentWidth) const;
    static QRectF boundsFor(
        QSizeF naturalSize, double descent, std::optional<double> maximumWidth, std::optional<double> proposedWidth);

    // A copy with another width cap (the same cap: a plain copy).
    ConversationMathAttachment copy(std::optional<double> maximumWidth) const;

    QByteArray encode() const;
    // Null when the archive is unreadable, or its size or descent is invalid.
    static std::optional<ConversationMathAttachment> decode(const QByteArray& archive);

    friend bool operator==(const ConversationMathAttachment& a, const ConversationMathAttachment& b);
    friend size_t qHash(const ConversationMathAttachment& attachment, size_t seed);

private:
    QString m_source;
    QString m_latex;
    bool m_display = false;
    QSizeF m_naturalSize;
    double m_descent = 0;
    std::optional<double> m_maximumWidth;
    QImage m_image;
    QRectF m_bounds;
};

Q_DECLARE_METATYPE(ConversationMathAttachment)
