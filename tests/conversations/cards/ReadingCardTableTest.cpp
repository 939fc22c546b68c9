// Closing every card while each close takes its own entry (and may drop other cards) out of
// the table; a source screenshot read at start-up without decoding it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QCloseEvent>
#include <QImageWriter>
#include <QPointer>
#include <QWidget>

#include "TaskResult.h"
#include "conversations/cards/ReadingCardTable.h"
#include "conversations/cards/SourceImage.h"

namespace {

// A card whose close removes its entry, as the coordinator's close handler does; the first
// one to close also releases another card.
class Card : public QWidget {
public:
    Card(ReadingCardTable& table, QUuid id)
        : m_table(table)
        , m_id(id)
    { }
    QPointer<QWidget> alsoRelease;
    int closes = 0;

protected:
    void closeEvent(QCloseEvent* event) override
    {
        ++closes;
        m_table.remove(m_id, this);
        if (alsoRelease) {
            m_table.take(alsoRelease->property("id").toUuid());
            delete alsoRelease.data();
        }
        event->accept();
    }

private:
    ReadingCardTable& m_table;
    QUuid m_id;
};

}  // namespace

TEST(ReadingCardTableTest, CloseAllClosesEveryCardOnce)
{
    ReadingCardTable table;
    std::vector<std::unique_ptr<Card>> cards;
    for (int i = 0; i < 5; ++i) {
        const QUuid id = QUuid::createUuid();
        cards.push_back(std::make_unique<Card>(table, id));
        cards.back()->setProperty("id", id);
        table.insert(id, cards.back().get());
    }
    table.closeAll();
    EXPECT_TRUE(table.isEmpty());
    for (const auto& card : cards)
        EXPECT_EQ(card->closes, 1);
}

TEST(ReadingCardTableTest, CloseAllSurvivesACloseThatDropsAnotherCard)
{
    ReadingCardTable table;
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid();
    auto* first = new Card(table, a);
    auto* second = new Card(table, b);
    second->setProperty("id", b);
    first->setProperty("id", a);
    table.insert(a, first);
    table.insert(b, second);
    // Whichever closes first drops the other.
    first->alsoRelease = second;
    second->alsoRelease = first;
    const QPointer<Card> firstAlive(first), secondAlive(second);
    table.closeAll();
    EXPECT_TRUE(table.isEmpty());
    // Exactly one was deleted by the other's close; the survivor closed once.
    ASSERT_NE(bool(firstAlive), bool(secondAlive));
    Card* survivor = firstAlive ? firstAlive.data() : secondAlive.data();
    EXPECT_EQ(survivor->closes, 1);
    delete survivor;
}

TEST(ReadingCardTableTest, RemoveKeepsAnotherCardsEntry)
{
    ReadingCardTable table;
    QWidget first, second;
    const QUuid id = QUuid::createUuid();
    table.insert(id, &second);
    EXPECT_FALSE(table.remove(id, &first));
    EXPECT_EQ(table.card(id), &second);
    EXPECT_TRUE(table.remove(id, &second));
    EXPECT_FALSE(table.contains(id));
}

TEST(SourceImageTest, SizeComesFromTheHeaderAndThePictureLater)
{
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&buffer, "PNG"));

    const std::optional<SourceImage> image = SourceImage::make(png, std::nullopt);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelSize(), QSize(64, 48));
    EXPECT_EQ(image->pointSize(), QSizeF(64, 48));
    EXPECT_FALSE(image->isDecoded());

    const SourceImage copy = *image;
    const QImage decoded = taskResult(copy.image());
    EXPECT_EQ(decoded.size(), QSize(64, 48));
    // Copies share the decoded picture.
    EXPECT_TRUE(image->isDecoded());

    EXPECT_EQ(SourceImage::make(png, QSizeF(32, 24))->pointSize(), QSizeF(32, 24));
    EXPECT_FALSE(SourceImage::make(QByteArray("not an image"), std::nullopt));
    EXPECT_FALSE(SourceImage::make({}, std::nullopt));
}
