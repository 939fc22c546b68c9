/*
 * Keeps a formula's image together with its source, size and descent, works out the rectangle it
 * is laid out in, and turns it into a byte archive and back. The constructor and layoutBounds()
 * both get their rectangles from boundsFor(), which shrinks a formula to fit but does not enlarge
 * it. The bounds are not archived: decode() checks the stored values and passes them to the
 * constructor, which derives the bounds again. encode() and decode() must agree on order, stream
 * version and value types, just as equality and hash must cover the same members.
 */
#include "answer-rendering/ConversationMathAttachment.h"

#include <algorithm>
#include <cmath>

#include <QDataStream>
#include <QHash>
#include <QIODevice>
#include <QVariant>

namespace {

// The archive: a format mark, the image (the attachment's own data), then each key and its
// value in the order of the keys.
constexpr quint32 kArchiveMark = 0x564D4154;  // "VMAT"
constexpr quint32 kArchiveVersion = 1;

// Turns NaN, infinite, zero and negative widths into none, so callers can treat them as "no
// limit".
std::optional<double> usable(double width)
{
    return std::isfinite(width) && width > 0 ? std::optional<double>(width) : std::nullopt;
}

}  // namespace

// The stored bounds assume no proposed width, so only the maximum can shrink them; layoutBounds()
// answers for a given container without changing them.
ConversationMathAttachment::ConversationMathAttachment(QString source, QString latex, bool display, QSizeF naturalSize,
    double descent, std::optional<double> maximumWidth, QImage image)
    : m_source(std::move(source))
    , m_latex(std::move(latex))
    , m_display(display)
    , m_naturalSize(naturalSize)
    , m_descent(descent)
    , m_maximumWidth(maximumWidth)
    , m_image(std::move(image))
    , m_bounds(boundsFor(naturalSize, descent, maximumWidth, std::nullopt))
{
    // The accessibility description of the image: what a reader hears is the source.
    m_image.setText(QStringLiteral("Description"), m_source);
}

// Width and height share one scale, so the proportions hold. A natural size of 200 by 40 with
// descent 10 and a maximum of 100 gives scale 0.5 and the rectangle (0, -5, 100, 20).
QRectF ConversationMathAttachment::boundsFor(
    QSizeF naturalSize, double descent, std::optional<double> maximumWidth, std::optional<double> proposedWidth)
{
    const double natural = naturalSize.width();
    double usableWidth = natural;
    if (proposedWidth && std::isfinite(*proposedWidth) && *proposedWidth > 0 && *proposedWidth < natural)
        usableWidth = *proposedWidth;
    if (maximumWidth)
        usableWidth = std::min(*maximumWidth, usableWidth);
    // The floor of 1.0 keeps a tiny or negative maximum from giving a zero or mirrored rectangle,
    // and the outer cap stops that floor from enlarging a formula narrower than 1. A natural width
    // of zero skips the division.
    const double scale = natural > 0 ? std::min(std::max(usableWidth, 1.0) / natural, 1.0) : 1.0;
    return QRectF(0, -descent * scale, natural * scale, naturalSize.height() * scale);
}

// The narrower usable width wins: a container of 300 with padding 5 leaves 290, and a line
// fragment of 120 then proposes 120. With neither usable, the natural width stands, subject to the
// maximum.
QRectF ConversationMathAttachment::layoutBounds(
    std::optional<double> containerWidth, double lineFragmentPadding, std::optional<double> lineFragmentWidth) const
{
    std::optional<double> proposed;
    if (containerWidth) {
        if (const std::optional<double> width = usable(*containerWidth - 2 * lineFragmentPadding))
            proposed = width;
    }
    if (lineFragmentWidth) {
        if (const std::optional<double> width = usable(*lineFragmentWidth))
            proposed = proposed ? std::min(*proposed, *width) : *width;
    }
    return boundsFor(m_naturalSize, m_descent, m_maximumWidth, proposed);
}

// The given maximum replaces the present one, so passing none lifts the limit. The image is
// changed on a local copy, which leaves this attachment's own image as it was.
ConversationMathAttachment ConversationMathAttachment::copy(std::optional<double> maximumWidth) const
{
    QImage image = m_image;
    if (image.isNull()) {
        // Rounding up and the minimum of 1 keep the placeholder from being a null image when the
        // size is fractional or zero.
        image = QImage(std::max(1, qCeil(m_naturalSize.width())), std::max(1, qCeil(m_naturalSize.height())),
            QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
    }
    // The image's size in points is the natural size.
    if (m_naturalSize.width() > 0)
        image.setDevicePixelRatio(image.width() / m_naturalSize.width());
    return ConversationMathAttachment(
        m_source, m_latex, m_display, m_naturalSize, m_descent, maximumWidth, std::move(image));
}

QByteArray ConversationMathAttachment::encode() const
{
    QByteArray archive;
    QDataStream out(&archive, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    out << kArchiveMark << kArchiveVersion << m_image;
    out << QString::fromLatin1(kSourceKey) << QVariant(m_source);
    out << QString::fromLatin1(kLatexKey) << QVariant(m_latex);
    out << QString::fromLatin1(kDisplayKey) << QVariant(m_display);
    out << QString::fromLatin1(kSizeKey) << QVariant(m_naturalSize);
    out << QString::fromLatin1(kDescentKey) << QVariant(m_descent);
    // No maximum is written as 0.0, which usable() turns back into none in decode().
    out << QString::fromLatin1(kMaximumWidthKey) << QVariant(m_maximumWidth.value_or(0.0));
    return archive;
}

std::optional<ConversationMathAttachment> ConversationMathAttachment::decode(const QByteArray& archive)
{
    QDataStream in(archive);
    in.setVersion(QDataStream::Qt_6_0);
    quint32 mark = 0;
    quint32 version = 0;
    QImage image;
    in >> mark >> version >> image;
    if (in.status() != QDataStream::Ok || mark != kArchiveMark || version != kArchiveVersion)
        return std::nullopt;
    QHash<QString, QVariant> values;
    // Values are looked up by key afterwards, so unknown keys are ignored and a repeated key keeps
    // its last value. An entry cut short rejects the whole archive.
    while (!in.atEnd()) {
        QString key;
        QVariant value;
        in >> key >> value;
        if (in.status() != QDataStream::Ok)
            return std::nullopt;
        values.insert(key, value);
    }
    // A missing or wrongly typed string becomes empty instead of failing the decode, unlike the
    // size and descent, which are required.
    const auto string = [&](const char* key) {
        const QVariant value = values.value(QString::fromLatin1(key));
        return value.typeId() == QMetaType::QString ? value.toString() : QString();
    };
    const auto number = [&](const char* key) -> std::optional<double> {
        const QVariant value = values.value(QString::fromLatin1(key));
        if (value.typeId() != QMetaType::Double)
            return std::nullopt;
        return value.toDouble();
    };
    const QVariant sizeValue = values.value(QString::fromLatin1(kSizeKey));
    const QSizeF size = sizeValue.typeId() == QMetaType::QSizeF ? sizeValue.toSizeF() : QSizeF();
    const std::optional<double> descent = number(kDescentKey);
    const QVariant displayValue = values.value(QString::fromLatin1(kDisplayKey));
    const bool display = displayValue.typeId() == QMetaType::Bool && displayValue.toBool();
    std::optional<double> maximumWidth;
    if (const std::optional<double> stored = number(kMaximumWidthKey))
        maximumWidth = usable(*stored);
    // A missing size is caught here too, since a default QSizeF has width and height -1.
    if (!std::isfinite(size.width()) || !std::isfinite(size.height()) || !(size.width() > 0) || !(size.height() > 0))
        return std::nullopt;
    if (!descent || !std::isfinite(*descent) || *descent < 0)
        return std::nullopt;
    return ConversationMathAttachment(
        string(kSourceKey), string(kLatexKey), display, size, *descent, maximumWidth, std::move(image));
}

// The image takes no part. Width and height are compared singly because QSizeF's own == is
// approximate, while the hash uses the exact numbers.
bool operator==(const ConversationMathAttachment& a, const ConversationMathAttachment& b)
{
    return a.m_source == b.m_source && a.m_latex == b.m_latex && a.m_display == b.m_display
        && a.m_naturalSize.width() == b.m_naturalSize.width() && a.m_naturalSize.height() == b.m_naturalSize.height()
        && a.m_descent == b.m_descent && a.m_maximumWidth == b.m_maximumWidth && a.m_bounds == b.m_bounds;
}

size_t qHash(const ConversationMathAttachment& attachment, size_t seed)
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, attachment.m_source);
    seed = combine(seed, attachment.m_latex);
    seed = combine(seed, attachment.m_display);
    seed = combine(seed, attachment.m_naturalSize.width());
    seed = combine(seed, attachment.m_naturalSize.height());
    seed = combine(seed, attachment.m_descent);
    // Mixing in whether a maximum exists lets "none" hash differently from a stored value.
    seed = combine(seed, attachment.m_maximumWidth.has_value());
    if (attachment.m_maximumWidth)
        seed = combine(seed, *attachment.m_maximumWidth);
    seed = combine(seed, attachment.m_bounds.x());
    seed = combine(seed, attachment.m_bounds.y());
    seed = combine(seed, attachment.m_bounds.width());
    seed = combine(seed, attachment.m_bounds.height());
    return seed;
}
