#pragma once

#include <QObject>
#include <QTextFormat>
#include <QTextObjectInterface>

class QTextDocument;

// Draws formula attachments inline in a QTextDocument and gives them their layout size. A
// formula keeps its baseline: Qt stands an inline object on the baseline unless it is
// centred, so the object is centred (AlignMiddle) with room chosen to cover the formula's
// ascent and descent, and the image is drawn at its own baseline inside that room.
class ConversationMathTextObject : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    static constexpr int kObjectType = QTextFormat::UserObject + 17;
    // Character format properties: the attachment, and the source of a rendered formula.
    static constexpr int kAttachmentProperty = QTextFormat::UserProperty + 170;
    static constexpr int kMathSourceProperty = QTextFormat::UserProperty + 171;

    // Registers a handler owned by `document` with its layout, once.
    static void install(QTextDocument* document);

    QSizeF intrinsicSize(QTextDocument* document, int position, const QTextFormat& format) override;
    void drawObject(QPainter* painter, const QRectF& rect, QTextDocument* document, int position,
        const QTextFormat& format) override;

private:
    using QObject::QObject;
};
