/*
 * Tests the menu of recent conversations: its entries and their order, how titles are cut and
 * escaped, failed loads, and when the menu may be rebuilt. Fixture stands in for the owner,
 * supplying the load, select, browse and availability closures and recording what the menu calls.
 * Without a gate a load finishes inside the call that starts it, so the menu can be checked at
 * once. With a Gate it stays suspended until open() emits the signal, which lets a test act while
 * a load is under way. Fixture and gate must outlive the controller.
 */
#include <QAction>
#include <QApplication>
#include <QFontMetricsF>
#include <QMenu>
#include <QSignalSpy>

#include <QCoro/QCoroSignal>

#include <gtest/gtest.h>

#include "conversations/history/HistoryText.h"
#include "conversations/history/RecentConversationsMenuController.h"
#include "shell/LocalizedText.h"

namespace {

// Holds loads back until the test opens it.
class Gate : public QObject {
    Q_OBJECT
signals:
    // Resumes the loads waiting at that moment. A signal is not remembered, so one emitted before
    // a load waits does not let it through.
    void opened();
};

// The number is zero-padded in the id, so ids sort as text in the order of their numbers; the
// check of equal times relies on it.
ConversationSummary summary(int i, const QString& title, double updatedAt, const QString& preview = "preview")
{
    ConversationSummary s;
    s.id = QUuid::fromString(QStringLiteral("00000000-0000-0000-0000-%1").arg(i, 12, 10, QChar('0')));
    s.title = title;
    s.updatedAt = updatedAt;
    s.preview = preview;
    return s;
}

// Newest first, so the number in a title is also its expected place in the menu.
QList<ConversationSummary> history(int count)
{
    QList<ConversationSummary> rows;
    for (int i = 0; i < count; ++i)
        rows.append(summary(i + 1, QStringLiteral("conversation %1").arg(i + 1), 1000 - i));
    return rows;
}

// Writes separators as ---, so one comparison covers both the entries and the layout.
QStringList texts(const QMenu* menu)
{
    QStringList result;
    for (const QAction* action : menu->actions())
        result.append(action->isSeparator() ? QStringLiteral("---") : action->text());
    return result;
}

struct Fixture {
    QList<ConversationSummary> rows;
    bool fails = false;
    bool available = true;
    Gate* gate = nullptr;  // when set, every load waits for it
    // Counted as a load starts, before it waits at the gate, so a load still held back is
    // included.
    int loads = 0;
    QList<QUuid> selected;
    int browsed = 0;

    std::unique_ptr<RecentConversationsMenuController> make()
    {
        return std::make_unique<RecentConversationsMenuController>(
            [this]() -> QCoro::Task<QList<ConversationSummary>> { return load(this); },
            [this](QUuid id) { selected.append(id); }, [this] { ++browsed; }, [this] { return available; });
    }

    static QCoro::Task<QList<ConversationSummary>> load(Fixture* fixture)
    {
        ++fixture->loads;
        if (fixture->gate) {
            // Suspends until the signal. The rows and the failure flag are read only afterwards,
            // so a test may change them while the load waits.
            auto opened = qCoro(fixture->gate, &Gate::opened);
            co_await std::move(opened);
        }
        if (fixture->fails)
            throw std::runtime_error("no store");
        // The owner's load gives the newest eight, in an order the menu does not rely on.
        QList<ConversationSummary> rows = fixture->rows.mid(0, RecentConversationsMenuController::kMaximumItems);
        std::reverse(rows.begin(), rows.end());
        co_return rows;
    }
};

// The round of events lets work that the resumed load has queued reach the menu before the test
// looks at it.
void open(Gate& gate)
{
    emit gate.opened();
    QApplication::processEvents();
}

const QString kBrowse = localizedText(QStringLiteral("所有会话…"));

}  // namespace

TEST(RecentConversationsMenuTest, ListsAtMostEightNewestFirstThenAllConversations)
{
    struct Case {
        int stored;
        QStringList items;
    };
    const QStringList eight = {"conversation 1", "conversation 2", "conversation 3", "conversation 4", "conversation 5",
        "conversation 6", "conversation 7", "conversation 8"};
    // An empty history shows two disabled lines and no entry for all conversations. With nine
    // stored, the ninth and oldest is left out.
    const Case cases[] = {
        {0,
            {localizedText(QStringLiteral("还没有 AI 会话")),
                localizedText(QStringLiteral("截图并 AI 解释后，会话会出现在这里"))}},
        {1, {"conversation 1", "---", kBrowse}},
        {8, eight + QStringList {"---", kBrowse}},
        {9, eight + QStringList {"---", kBrowse}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        Fixture fixture;
        fixture.rows = history(c.stored);
        auto controller = fixture.make();
        EXPECT_EQ(texts(controller->menu()), c.items);
        for (const QAction* action : controller->menu()->actions()) {
            if (!action->isSeparator())
                EXPECT_EQ(action->isEnabled(), c.stored > 0) << action->text().toStdString();
        }
    }
}

TEST(RecentConversationsMenuTest, ShowsTitlesAsPlainTextCutToTheMenuWidth)
{
    Fixture fixture;
    const QString longTitle = QString(300, u'W');
    fixture.rows = {summary(1, longTitle, 50, ""), summary(2, " \n\t ", 40), summary(3, "<b>a</b> & b\n c", 30),
        summary(4, "tie b", 10), summary(5, "tie a", 10)};
    // Equal times go by the id's text: 4 before 5.
    auto controller = fixture.make();
    const QList<QAction*> items = controller->menu()->actions();
    // The font of menus, which may differ from the application's, since the cut depends on
    // measured width.
    const QFontMetricsF metrics(QApplication::font("QMenu"));

    EXPECT_TRUE(items.at(0)->text().endsWith(u'…'));
    EXPECT_LE(metrics.horizontalAdvance(items.at(0)->text()), RecentConversationsMenuController::kTitleWidthPoints);
    // With the check above this pins the cut: the text fits with its ellipsis, and one more W
    // would not.
    EXPECT_GT(
        metrics.horizontalAdvance(items.at(0)->text() + "W"), RecentConversationsMenuController::kTitleWidthPoints);
    // The tooltip shows the whole title, and leaves out an empty preview.
    EXPECT_TRUE(items.at(0)->toolTip().contains(longTitle));
    EXPECT_FALSE(items.at(0)->toolTip().contains("\n</p>"));

    EXPECT_EQ(items.at(1)->text(), localizedText(QStringLiteral("截图解释")));
    // Drops the closing </p>, four characters, because the preview follows the title within the
    // same paragraph.
    EXPECT_TRUE(items.at(1)->toolTip().startsWith(
        HistoryText::plainToolTip(localizedText(QStringLiteral("截图解释"))).chopped(4)));
    // Markup is text, and "&" no mnemonic.
    EXPECT_EQ(items.at(2)->text(), "<b>a</b> && b c");
    EXPECT_TRUE(items.at(2)->toolTip().contains("&lt;b&gt;a&lt;/b&gt; &amp; b c"));
    EXPECT_EQ(items.at(3)->text(), "tie b");
    EXPECT_EQ(items.at(4)->text(), "tie a");

    // The rows were given in menu order, so the entry and the row share the index 2.
    items.at(2)->trigger();
    EXPECT_EQ(fixture.selected, QList<QUuid> {fixture.rows.at(2).id});
}

TEST(RecentConversationsMenuTest, TruncationKeepsShortTitlesAndCutsLongOnesToAHundredCharacters)
{
    // Counts one unit per UTF-16 code unit, so the limits below read as lengths and no font is
    // involved.
    const auto width = [](const QString& text) { return qreal(text.size()); };
    struct Case {
        QString title;
        qreal limit;
        QString expected;
    };
    // The ellipsis counts towards the limit: "abcdef" at 4 keeps three letters and the ellipsis.
    // It is returned even where it does not fit itself, as at 0.5. Each accented e takes two
    // units, so at 4 one and the ellipsis make 3, while two would make 5.
    const Case cases[] = {
        {QString(150, u'a'), 200, QString(150, u'a')},  // fits: unchanged whatever its length
        {QString(150, u'a'), 120, QString(100, u'a') + "…"},  // cut to 100 first
        {"abcdef", 4, "abc…"}, {"abc", 0.5, "…"},
        {QStringLiteral("e\u0301e\u0301e\u0301"), 4, QStringLiteral("e\u0301") + "…"},  // never splits an accent
    };
    for (const Case& c : cases)
        EXPECT_EQ(HistoryText::truncatedToWidth(c.title, c.limit, 100, width), c.expected) << c.title.toStdString();
}

TEST(RecentConversationsMenuTest, AFailedRefreshKeepsTheEntriesAndOffersReload)
{
    Fixture fixture;
    fixture.fails = true;
    auto controller = fixture.make();
    // With no earlier entries to keep, a failure leaves only the message and the reload entry.
    EXPECT_EQ(texts(controller->menu()),
        (QStringList {
            localizedText(QStringLiteral("暂时无法读取历史记录")), localizedText(QStringLiteral("重新加载"))}));
    fixture.fails = false;
    fixture.rows = history(2);
    controller->menu()->actions().last()->trigger();  // reload
    // The triggered reload has finished by now, so the flag affects only the next one, which has
    // two entries to keep.
    fixture.fails = true;
    controller->reload();
    EXPECT_EQ(texts(controller->menu()),
        (QStringList {"conversation 1", "conversation 2", "---", kBrowse, "---",
            localizedText(QStringLiteral("更新失败，仍可打开已有记录")), localizedText(QStringLiteral("重新加载"))}));
    EXPECT_TRUE(controller->menu()->actions().first()->isEnabled());
}

TEST(RecentConversationsMenuTest, NeverRebuildsUnderThePointerAndLoadsEachTimeItOpens)
{
    Gate gate;
    Fixture fixture;
    fixture.gate = &gate;
    fixture.rows = history(2);
    auto controller = fixture.make();
    QMenu* menu = controller->menu();
    EXPECT_EQ(texts(menu), QStringList {localizedText(QStringLiteral("正在读取历史记录…"))});
    open(gate);
    EXPECT_EQ(texts(menu), (QStringList {"conversation 1", "conversation 2", "---", kBrowse}));

    // Stands in for opening the menu, which starts a load each time; the gate keeps this second
    // one waiting.
    emit menu->aboutToShow();
    EXPECT_EQ(fixture.loads, 2);
    // The old entries stay usable while the new ones load.
    EXPECT_EQ(texts(menu), (QStringList {"conversation 1", "conversation 2", "---", kBrowse}));
    // Marks an entry as being under the pointer, so the result arriving next is held back and the
    // menu keeps its four items.
    emit menu->hovered(menu->actions().first());
    fixture.rows = history(3);
    open(gate);
    EXPECT_EQ(texts(menu).size(), 4) << "rebuilt under the pointer";
    // A separator cannot be chosen, so the held result may be shown: three entries, the separator
    // and the entry for all conversations make five.
    emit menu->hovered(menu->actions().at(2));  // a separator
    QApplication::processEvents();
    EXPECT_EQ(texts(menu).size(), 5);

    // Closing shows a result held back.
    emit menu->hovered(menu->actions().first());
    fixture.rows = history(1);
    controller->reload();
    open(gate);
    EXPECT_EQ(texts(menu).size(), 5);
    emit menu->aboutToHide();
    EXPECT_EQ(texts(menu).size(), 3);
}

// A reload that brings the same entries leaves the items as they are, so that the entry the
// keyboard is on in an open menu stays under it.
TEST(RecentConversationsMenuTest, TheSameEntriesAgainKeepTheirItems)
{
    Fixture fixture;
    fixture.rows = history(3);
    auto controller = fixture.make();
    const QList<QAction*> before = controller->menu()->actions();
    controller->reload();
    // Compares the action pointers, not their texts: the very same objects must still be there.
    EXPECT_EQ(controller->menu()->actions(), before);
    fixture.rows.first().title = QStringLiteral("renamed");
    controller->reload();
    // The old actions may be deleted by now; their pointers are only compared, not followed.
    EXPECT_NE(controller->menu()->actions(), before);
    EXPECT_EQ(controller->menu()->actions().first()->text(), "renamed");
}

TEST(RecentConversationsMenuTest, UnavailableOrInvalidatedDoesNothing)
{
    Fixture fixture;
    fixture.rows = history(2);
    fixture.available = false;
    auto controller = fixture.make();
    for (QAction* action : controller->menu()->actions())
        EXPECT_TRUE(action->isSeparator() || !action->isEnabled());
    // Qt ignores trigger() on a disabled action, so the selection closure is not reached.
    controller->menu()->actions().first()->trigger();
    EXPECT_TRUE(fixture.selected.isEmpty());

    fixture.available = true;
    controller->reload();
    controller->menu()->actions().last()->trigger();  // all conversations, on the next turn
    EXPECT_EQ(fixture.browsed, 0);
    QApplication::processEvents();
    EXPECT_EQ(fixture.browsed, 1);

    controller->invalidate();
    // Taken after invalidate(), to show that neither opening the menu nor an explicit reload
    // starts another load.
    const int loads = fixture.loads;
    emit controller->menu()->aboutToShow();
    controller->reload();
    EXPECT_EQ(fixture.loads, loads);
    for (QAction* action : controller->menu()->actions()) {
        EXPECT_TRUE(action->isSeparator() || !action->isEnabled());
        action->trigger();
    }
    // Browsing is handed on only on the next turn, so events must run before an unchanged count
    // means anything.
    QApplication::processEvents();
    EXPECT_TRUE(fixture.selected.isEmpty());
    EXPECT_EQ(fixture.browsed, 1);
}

#include "RecentConversationsMenuTest.moc"
