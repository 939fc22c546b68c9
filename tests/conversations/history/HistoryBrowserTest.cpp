/*
 * Tests the history browser from its plain state up to its window: status text and paging rules,
 * placement beside a tray icon, paging, delayed search, deletion with its alert, and row cells.
 * The window tests run against History, which serves rows from memory and records loads, deletions
 * and opened ids. Its make() passes closures over itself to the controller; a test acts on the
 * controller or its widgets, calls settle() so the resulting tasks and events finish, then
 * compares widgets and records. A History must therefore outlive the browser made from it, which
 * the order of declaration in the tests ensures.
 */
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "conversations/history/ConversationHistoryBrowserController.h"
#include "conversations/history/HistoryBrowserCell.h"
#include "conversations/history/HistoryBrowserPlacement.h"
#include "conversations/history/HistoryDeletionAlert.h"
#include "shell/LocalizedText.h"
#include "widgets/UtilityWindow.h"

namespace {

// Numbers the row in its id and makes it older as i grows, so rows added in counting order are
// newest first: summary(53) has an id ending in 000000000053 and the time 999'947. A null title
// gets the numbered default, while an empty but non-null one is kept.
ConversationSummary summary(int i, const QString& title = QString(), const QString& preview = "preview")
{
    ConversationSummary s;
    s.id = QUuid::fromString(QStringLiteral("00000000-0000-0000-0000-%1").arg(i, 12, 10, QChar('0')));
    s.title = title.isNull() ? QStringLiteral("conversation %1").arg(i) : title;
    s.updatedAt = 1'000'000 - i;
    s.preview = preview;
    return s;
}

// Looks the expected text up through localizedText(), so the checks do not depend on the language
// in use.
QString status(const char* source, QList<TextArgument> arguments = {})
{
    return localizedText(QString::fromUtf8(source), arguments);
}

// A history of `count` conversations behind the browser's closures.
struct History {
    QList<ConversationSummary> rows;
    // Query, limit and offset of each load, noted before a failure is thrown, so failed loads
    // count too.
    QList<std::tuple<QString, int, int>> loads;
    // Requested deletions in order, failed ones included; nullopt stands for deleting everything.
    QList<std::optional<QUuid>> deleted;
    // Answer given by the confirmation closure; it has no effect when make() leaves the asking to
    // the browser.
    bool confirm = true;
    // When set, remove() throws this text and leaves the rows as they were.
    std::optional<QString> deleteFailure;
    bool loadFails = false;
    QList<QUuid> opened;
    int searches = 0;

    explicit History(int count)
    {
        for (int i = 0; i < count; ++i)
            rows.append(summary(i + 1));
    }

    // Static, with the History passed as a parameter: a coroutine keeps its parameters in its own
    // frame, while the captures of a lambda coroutine belong to the lambda object and can be gone
    // by the time it resumes.
    static QCoro::Task<QList<ConversationSummary>> load(History* h, QString query, int limit, int offset)
    {
        h->loads.append({query, limit, offset});
        if (h->loadFails)
            throw std::runtime_error("unreadable");
        QList<ConversationSummary> matching;
        for (const ConversationSummary& s : std::as_const(h->rows)) {
            // Matches titles only, ignoring case and outer spaces; a blank query is contained in
            // each title and so matches all rows.
            if (s.title.contains(query.trimmed(), Qt::CaseInsensitive))
                matching.append(s);
        }
        // An offset past the end yields an empty page, and the last page may be short: with 101
        // rows and limit 51, offset 50 gives rows 51 to 101 and offset 100 gives one row.
        co_return matching.mid(offset, limit);
    }
    static QCoro::Task<> remove(History* h, std::optional<QUuid> id)
    {
        h->deleted.append(id);
        if (h->deleteFailure)
            throw std::runtime_error(h->deleteFailure->toStdString());
        // Changes the rows themselves, so a load that follows shows the result of the deletion.
        if (id)
            h->rows.removeIf([&](const ConversationSummary& s) { return s.id == *id; });
        else
            h->rows.clear();
        co_return;
    }
    static QCoro::Task<bool> confirmed(History* h) { co_return h->confirm; }

    // With asksItself the confirmation closure is left empty and the browser shows its own alert;
    // otherwise the closure answers with confirm and no window is involved.
    std::unique_ptr<ConversationHistoryBrowserController> make(bool deletes = true, bool asksItself = false)
    {
        // Stays empty when deletes is false, which is how the browser learns that it cannot
        // delete.
        ConversationHistoryBrowserController::Delete remove;
        if (deletes)
            remove = [this](std::optional<QUuid> id) { return History::remove(this, id); };
        auto browser = std::make_unique<ConversationHistoryBrowserController>(
            [this](QString q, int l, int o) { return load(this, q, l, o); }, [this](QUuid id) { opened.append(id); },
            [] { return true; }, ConversationHistoryBrowserController::kSearchDelay, remove, QString(),
            asksItself ? ConversationHistoryBrowserController::ConfirmDeletion()
                       : [this](std::optional<QUuid>) { return confirmed(this); });
        browser->onSearchPerformed = [this] { ++searches; };
        return browser;
    }
};

// Runs several rounds because handling one event can resume a task that posts the next. It does
// not wait for timers that have yet to expire, so the search tests call qWait() first.
void settle()
{
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
        // As the program's event loop does: an alert answered by a click the test made outside
        // any event loop is deleted later too.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

}  // namespace

TEST(HistoryBrowserStateTest, StatusAndControlsFollowTheLoad)
{
    struct Case {
        const char* name;
        int fetched;
        int offset;
        QString search;
        bool loading, failed, deleting;
        QString text;
        bool pagingHidden, previous, next;
    };
    // A row beyond the 50 of a page only signals that a next page exists: 51 fetched reads 1–50
    // with next enabled, exactly 50 reads the same but hides the paging. Loading and deleting keep
    // the paging in place with both directions disabled. A failure hides it, although previous
    // stays enabled at offset 50.
    const Case cases[] = {
        {"51 rows", 51, 0, "", false, false, false, status("%d–%d · 按最近使用排序", {1, 50}), false, false, true},
        {"exactly 50", 50, 0, "", false, false, false, status("%d–%d · 按最近使用排序", {1, 50}), true, false, false},
        {"second page", 3, 50, "", false, false, false, status("%d–%d · 按最近使用排序", {51, 53}), false, true, false},
        {"empty", 0, 0, "", false, false, false, status("还没有 AI 会话"), true, false, false},
        {"no match", 0, 0, " x", false, false, false, status("没有找到相关会话"), true, false, false},
        {"loading", 0, 0, "", true, false, false, status("正在读取…"), false, false, false},
        {"failed", 0, 50, "", false, true, false, status("暂时无法读取会话"), true, true, false},
        {"deleting", 51, 50, "", false, false, true, status("正在删除…"), false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HistoryBrowserState state;
        QList<ConversationSummary> fetched;
        for (int i = 0; i < c.fetched; ++i)
            fetched.append(summary(i));
        state.applyPage(fetched);
        // Set after applyPage(), so the values of the case hold whatever applying a page does to
        // these fields.
        state.offset = c.offset;
        state.searchText = c.search;
        state.isLoading = c.loading;
        state.didFail = c.failed;
        state.isDeleting = c.deleting;
        EXPECT_LE(state.items.size(), HistoryBrowserState::kPageSize);
        EXPECT_EQ(state.statusText(), c.text);
        EXPECT_EQ(state.pagingHidden(), c.pagingHidden);
        EXPECT_EQ(state.previousEnabled(), c.previous);
        EXPECT_EQ(state.nextEnabled(), c.next);
    }
    HistoryBrowserState paged;
    // Steps back by one page of 50 but stops at zero: from 30 the previous page starts at 0, not
    // at -20.
    for (const auto& [from, to] : {std::pair {100, 50}, {50, 0}, {30, 0}}) {
        paged.offset = from;
        EXPECT_EQ(paged.previousPageOffset(), to);
    }
    paged.offset = 0;
    EXPECT_FALSE(paged.previousPageOffset());
    // A pending deletion error takes the status line over from the page's own text.
    paged.pendingDeletionError = "disk full";
    EXPECT_EQ(paged.statusText(), status("未能删除历史记录"));
}

TEST(HistoryBrowserTest, OpensBesideTheTrayIconOrInTheMiddleOfTheScreen)
{
    const QRect screen(0, 0, 1000, 800);
    const QSize size(360, 452);
    struct Case {
        const char* name;
        std::optional<QRect> tray;
        QRect expected;
    };
    // Without a tray the window is centred: (1000 - 360) / 2 = 320 and (800 - 452) / 2 = 174. With
    // one it is centred on the icon, whose pixels 500 to 523 have the integer centre 511, so x is
    // 511 - 180 = 331. A gap of 4 separates the two: 24 + 4 = 28 below, 776 - 4 - 452 = 320 above.
    // At the right edge x is held at 1000 - 360 = 640.
    const Case cases[] = {
        {"no tray", std::nullopt, QRect(320, 174, 360, 452)},
        {"tray at the top", QRect(500, 0, 24, 24), QRect(331, 28, 360, 452)},
        {"tray at the bottom", QRect(500, 776, 24, 24), QRect(331, 320, 360, 452)},
        {"tray at the right edge", QRect(980, 0, 20, 24), QRect(640, 28, 360, 452)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HistoryBrowserPlacement::frame(size, c.tray, screen), c.expected) << c.name;
}

// With the window manager's frame counted, the title bar and its close button open below a
// tray strip at the top, or above one at the bottom, never under it.
TEST(HistoryBrowserTest, OpensWithItsTitleBarOutsideTheTrayStrip)
{
    const QSize size(360, 452);
    // Left, top, right, bottom; the 22 at the top is the title bar.
    const QMargins decoration(1, 22, 1, 1);
    struct Case {
        const char* name;
        QRect available;
        QRect tray;
        QRect expected;
    };
    // The expected rectangles are those of the client area, with the gap of 4 measured from the
    // outer frame. Below the strip y is 24 + 4 + 22 = 50; above it the client ends at 319 + 452 =
    // 771, and one pixel of border brings the frame to 772, which is 4 short of 776.
    const Case cases[] = {
        {"strip at the top", QRect(0, 24, 1000, 776), QRect(500, 0, 24, 24), QRect(331, 50, 360, 452)},
        {"strip at the bottom", QRect(0, 0, 1000, 776), QRect(500, 776, 24, 24), QRect(331, 319, 360, 452)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QRect client = HistoryBrowserPlacement::frame(size, c.tray, c.available, decoration);
        EXPECT_EQ(client, c.expected);
        // Adds the decoration back to get what is seen on the screen, and checks the rule behind
        // the numbers: the frame stays within the available area and clear of the icon.
        const QRect frame = client.marginsAdded(decoration);
        EXPECT_TRUE(c.available.contains(frame));
        EXPECT_FALSE(frame.intersects(c.tray));
    }
}

TEST(HistoryBrowserTest, PagesFiftyRowsAtATimeWithOneMoreFetched)
{
    // Two full pages and a third with a single row.
    History history(101);
    auto browser = history.make();
    browser->show(std::nullopt, false);
    settle();
    ASSERT_EQ(history.loads.size(), 1);
    // Asks for 51 rows to fill a page of 50; the extra one tells whether next is enabled and is
    // not listed.
    EXPECT_EQ(history.loads.first(), std::make_tuple(QString(), 51, 0));
    EXPECT_EQ(browser->list()->count(), 50);
    EXPECT_EQ(browser->statusLabel()->text(), status("%d–%d · 按最近使用排序", {1, 50}));
    EXPECT_TRUE(browser->nextButton()->isEnabled());
    EXPECT_FALSE(browser->previousButton()->isEnabled());

    // Each step is settled before the next, since the state disables both directions while a load
    // runs.
    browser->nextPage();
    settle();
    browser->nextPage();
    settle();
    EXPECT_EQ(browser->state().offset, 100);
    EXPECT_EQ(browser->list()->count(), 1);
    EXPECT_FALSE(browser->nextButton()->isEnabled());
    browser->previousPage();
    settle();
    EXPECT_EQ(browser->state().offset, 50);

    // Opening a row hides the browser and hands over its id.
    browser->openRow(2);
    // Row 2 counts from zero within the page at offset 50, which starts with conversation 51, so
    // it is conversation 53.
    EXPECT_EQ(history.opened, QList<QUuid> {summary(53).id});
    EXPECT_FALSE(browser->isVisible());
    // A row of -1, Qt's value for no current row, opens nothing.
    browser->openRow(-1);
    EXPECT_EQ(history.opened.size(), 1);
}

TEST(HistoryBrowserTest, SearchesOnceAfterTheLastKeystroke)
{
    History history(60);
    auto browser = history.make();
    browser->show(std::nullopt, false);
    settle();
    // Drops the load made on opening, so that only those caused by typing are counted.
    history.loads.clear();
    QTest::keyClicks(browser->searchField(), "conversation 1");
    EXPECT_TRUE(browser->list()->count() == 0) << "the list empties while a search waits";
    // Has to outlast kSearchDelay, or the search would still be waiting when the loads are
    // counted.
    QTest::qWait(500);
    settle();
    ASSERT_EQ(history.loads.size(), 1);
    EXPECT_EQ(std::get<0>(history.loads.first()), "conversation 1");
    EXPECT_EQ(history.searches, 1);
    EXPECT_EQ(browser->list()->count(), 11);  // 1 and 10–19

    // Spaces only: a load, but no search counted; nothing found reads so.
    browser->searchField()->clear();
    QTest::keyClicks(browser->searchField(), "   ");
    QTest::qWait(500);
    settle();
    EXPECT_EQ(history.searches, 1);
    // The field still holds the three spaces, so the text is now "   zzz"; load() trims it and
    // finds no title.
    QTest::keyClicks(browser->searchField(), "zzz");
    QTest::qWait(500);
    settle();
    EXPECT_EQ(browser->statusLabel()->text(), status("没有找到相关会话"));

    history.loadFails = true;
    // No delay here, so settle() is enough without waiting for a timer.
    browser->reload(std::chrono::milliseconds(0));
    settle();
    EXPECT_EQ(browser->statusLabel()->text(), status("暂时无法读取会话"));
    // isVisibleTo() tells whether the button would show if the window did, so the check does not
    // depend on the window being on screen.
    EXPECT_TRUE(browser->retryButton()->isVisibleTo(browser->window()));
    EXPECT_FALSE(browser->clearButton()->isVisibleTo(browser->window()));
}

// Through the browser's own alert, as the application builds it (no confirmation closure).
TEST(HistoryBrowserTest, DeletesAfterConfirmationAndReturnsToAValidPage)
{
    History history(51);
    auto browser = history.make(true, true);
    browser->show(std::nullopt, false);
    settle();
    // The one alert on the browser's window; answered with its destructive button or another.
    const auto answer = [&](bool destroy) {
        const QList<QMessageBox*> alerts = browser->window()->findChildren<QMessageBox*>();
        ASSERT_EQ(alerts.size(), 1);
        QAbstractButton* chosen = nullptr;
        for (QAbstractButton* button : alerts.first()->buttons()) {
            if ((alerts.first()->buttonRole(button) == QMessageBox::DestructiveRole) == destroy)
                chosen = button;
        }
        ASSERT_NE(chosen, nullptr);
        chosen->click();
        settle();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    browser->nextPage();
    settle();
    ASSERT_EQ(browser->list()->count(), 1);
    // The only row of the second page: back to the first page.
    const QUuid last = browser->state().items.first().id;
    browser->requestDeletion(last);
    settle();
    EXPECT_TRUE(history.deleted.isEmpty()) << "nothing goes before the answer";
    answer(true);
    EXPECT_EQ(history.deleted, QList<std::optional<QUuid>> {last});
    // Offset 50 has no rows left once 50 remain, so the browser falls back to the page before
    // instead of showing an empty one.
    EXPECT_EQ(browser->state().offset, 0);
    EXPECT_EQ(browser->list()->count(), 50);

    // Refused: nothing deleted. An id not on the page: nothing asked.
    browser->requestDeletion(browser->state().items.first().id);
    settle();
    answer(false);
    browser->requestDeletion(last);
    settle();
    EXPECT_TRUE(browser->window()->findChildren<QMessageBox*>().isEmpty());
    EXPECT_EQ(history.deleted.size(), 1);
    EXPECT_EQ(browser->list()->count(), 50);

    // A failure stays pending in the status line.
    history.deleteFailure = QStringLiteral("disk full");
    // nullopt asks for the whole history to be deleted. remove() notes the request and then
    // throws, so the 50 rows survive.
    browser->requestDeletion(std::nullopt);
    settle();
    answer(true);
    EXPECT_EQ(browser->statusLabel()->text(), status("未能删除历史记录"));
    EXPECT_TRUE(browser->statusLabel()->toolTip().contains("disk full"));
    // The confirmation is gone by now; the one message box left reports the failure, and
    // dismissing it gives the status line back to the page.
    const QList<QMessageBox*> sheets = browser->window()->findChildren<QMessageBox*>();
    ASSERT_EQ(sheets.size(), 1);
    sheets.first()->buttons().first()->click();
    settle();
    EXPECT_EQ(browser->statusLabel()->text(), status("%d–%d · 按最近使用排序", {1, 50}));

    history.deleteFailure.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    browser->clearButton()->click();
    settle();
    answer(true);
    EXPECT_EQ(history.deleted.last(), std::nullopt);
    // The failed attempt above had recorded a nullopt as well, so it is the empty status that
    // shows the rows went.
    EXPECT_EQ(browser->statusLabel()->text(), status("还没有 AI 会话"));
}

// The built-in alert asks; only its destructive button deletes, and the trash button of a row
// asks for that row.
TEST(HistoryBrowserTest, TheAlertConfirmsOnlyWithItsDestructiveButton)
{
    History history(3);
    auto browser = history.make(true, true);
    browser->show(std::nullopt, false);
    settle();
    // Clicks the buttons by role rather than by text, which varies with the language.
    const auto answer = [&](bool destroy) {
        const QList<QMessageBox*> sheets = browser->window()->findChildren<QMessageBox*>();
        ASSERT_EQ(sheets.size(), 1);
        for (QAbstractButton* button : sheets.first()->buttons()) {
            if ((sheets.first()->buttonRole(button) == QMessageBox::DestructiveRole) == destroy)
                button->click();
        }
        settle();
    };
    // The second row, hence summary(2) in the check at the end.
    auto* cell = qobject_cast<HistoryBrowserCell*>(browser->list()->itemWidget(browser->list()->item(1)));
    ASSERT_TRUE(cell && cell->deleteButton());
    cell->deleteButton()->click();
    // Checked before any event is processed: asking already puts the browser into its deleting
    // state, with the search locked until the answer.
    EXPECT_EQ(browser->statusLabel()->text(), status("正在删除…"));
    EXPECT_FALSE(browser->searchField()->isEnabled());
    answer(false);
    EXPECT_TRUE(history.deleted.isEmpty());
    // Fetched anew, since a list that was filled again has other cells and the old pointer would
    // dangle.
    cell = qobject_cast<HistoryBrowserCell*>(browser->list()->itemWidget(browser->list()->item(1)));
    cell->deleteButton()->click();
    answer(true);
    EXPECT_EQ(history.deleted, QList<std::optional<QUuid>> {summary(2).id});
    EXPECT_EQ(browser->list()->count(), 2);
}

TEST(HistoryBrowserTest, WithoutDeletionThereIsNoClearOrTrashButton)
{
    History history(2);
    auto browser = history.make(false);
    browser->show(std::nullopt, false);
    settle();
    EXPECT_FALSE(browser->clearButton()->isVisibleTo(browser->window()));
    auto* cell = qobject_cast<HistoryBrowserCell*>(browser->list()->itemWidget(browser->list()->item(0)));
    ASSERT_TRUE(cell);
    // The cell has no such button at all, rather than a hidden one.
    EXPECT_EQ(cell->deleteButton(), nullptr);
}

TEST(HistoryBrowserTest, RowsShowTitlesAndPreviewsAsPlainText)
{
    struct Case {
        const char* name;
        QString title, preview, shownTitle;
        QString tooltipStart;
    };
    // A title of nothing but white space falls back to a localized default, and runs of white
    // space inside a title become one space. Title and preview are joined by a line break in the
    // tooltip.
    const Case cases[] = {
        {"spaces and breaks", " \n \n", "the answer", localizedText(QStringLiteral("截图解释")), "\nthe answer"},
        {"collapsed", "a \n\t b", "", "a b", "a b\n"},
        {"markup stays text", "<b>bold</b> &amp;", "<i>x</i>", "<b>bold</b> &amp;", "<b>bold</b> &amp;\n<i>x</i>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConversationSummary s = summary(1, c.title, c.preview);
        // Built from local time, so the expected 03/05 09:07 does not depend on the time zone of
        // the machine.
        s.updatedAt = QDateTime(QDate(2026, 3, 5), QTime(9, 7)).toSecsSinceEpoch();
        HistoryBrowserCell cell(s, {});
        EXPECT_EQ(cell.titleText(), c.shownTitle);
        EXPECT_EQ(cell.detailText(), "03/05 09:07 · " + c.preview);
        // The tooltip is HTML, so the text must appear escaped in it: <b> as &lt;b&gt;, and a
        // literal &amp; as &amp;amp;.
        EXPECT_TRUE(cell.toolTip().contains(c.tooltipStart.toHtmlEscaped())) << cell.toolTip().toStdString();
    }
}

TEST(HistoryBrowserTest, TheDeletionAlertDefaultsToCancel)
{
    for (bool all : {false, true}) {
        // Made without a parent, so the pointer here owns the alert.
        std::unique_ptr<QMessageBox> alert(HistoryDeletionAlert::make(all, nullptr));
        const QList<QAbstractButton*> buttons = alert->buttons();
        QStringList titles;
        for (QAbstractButton* button : buttons)
            titles.append(button->text());
        EXPECT_TRUE(titles.contains(localizedText(QStringLiteral("取消"))));
        EXPECT_TRUE(
            titles.contains(all ? localizedText(QStringLiteral("清除全部")) : localizedText(QStringLiteral("删除"))));
        EXPECT_EQ(alert->defaultButton()->text(), localizedText(QStringLiteral("取消")));
        EXPECT_EQ(alert->textFormat(), Qt::PlainText);
        // Clicked without running the alert's own event loop; confirms() reads the button clicked
        // last, so the same alert can be answered again below.
        alert->defaultButton()->click();
        EXPECT_FALSE(HistoryDeletionAlert::confirms(alert.get()));
        for (QAbstractButton* button : buttons) {
            if (button != alert->defaultButton())
                button->click();
        }
        EXPECT_TRUE(HistoryDeletionAlert::confirms(alert.get()));
    }
}
