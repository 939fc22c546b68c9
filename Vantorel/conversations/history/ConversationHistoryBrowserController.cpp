/*
 * Shows stored conversations page by page in a utility window and lets the user search, open and
 * delete them. A change of query or page empties the list and goes through reload, which raises
 * m_revision and starts runLoad; finishLoad accepts the result only if that number still holds.
 * Deletion goes from requestDeletion to runDeletion, which asks, deletes and then reloads or keeps
 * the error for presentDeletionError. The coroutines hold the controller through a QPointer, since
 * it may go while they wait. The widgets come from ensureWindow and are null before it and after
 * invalidate.
 */
#include "conversations/history/ConversationHistoryBrowserController.h"

#include <coroutine>

#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>

#include "conversations/history/HistoryBrowserCell.h"
#include "conversations/history/HistoryBrowserPlacement.h"
#include "conversations/history/HistoryDeletionAlert.h"
#include "conversations/history/HistoryText.h"
#include "shell/LocalizedText.h"
#include "widgets/UtilityWindow.h"
#include "widgets/WindowPlacement.h"

namespace {

constexpr qreal kNotePointSize = 10.5;
constexpr qreal kStatusPointSize = 11;

QToolButton* pagingButton(QStyle::StandardPixmap icon, const QString& label, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIcon(parent->style()->standardIcon(icon));
    button->setToolTip(HistoryText::plainToolTip(label));
    // The button shows only an icon, so screen readers depend on this name.
    button->setAccessibleName(label);
    return button;
}

// Awaits an alert's answer and resumes in the signal itself, not a turn later as a signal
// awaited through QCoro does: a quit in that turn would find no deletion queued yet and end
// without it. An alert destroyed unanswered never resumes its waiter (as with QCoro).
class AlertAnswer {
public:
    // Copied, if at all, before it waits: only a waiting awaiter is connected.
    explicit AlertAnswer(QMessageBox* alert)
        : m_alert(alert)
    { }
    ~AlertAnswer() { QObject::disconnect(m_connection); }

    // Without an alert there is no signal to wait for, so the coroutine goes straight on.
    bool await_ready() const noexcept { return !m_alert; }
    void await_suspend(std::coroutine_handle<> waiter)
    {
        m_connection = QObject::connect(m_alert.data(), &QMessageBox::finished, m_alert.data(), [this, waiter] {
            // Disconnected first, because resuming may run the coroutine past the end of this
            // awaiter's life; nothing of this object may be used after resume.
            QObject::disconnect(m_connection);
            waiter.resume();
        });
    }
    void await_resume() const noexcept { }

private:
    QPointer<QMessageBox> m_alert;
    QMetaObject::Connection m_connection;
};

QLabel* smallLabel(qreal pointSize, QWidget* parent)
{
    auto* label = new QLabel(parent);
    // Plain text keeps Qt from guessing at markup, so angle brackets in a message appear as
    // written.
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPointSizeF(pointSize);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

}  // namespace

ConversationHistoryBrowserController::ConversationHistoryBrowserController(Load load,
    std::function<void(QUuid)> onSelect, std::function<bool()> isAvailable, std::chrono::milliseconds searchDelay,
    Delete remove, QString storageDirectory, ConfirmDeletion confirmDeletion, QObject* parent)
    : QObject(parent)
    , m_load(std::move(load))
    , m_onSelect(std::move(onSelect))
    , m_isAvailable(std::move(isAvailable))
    , m_searchDelay(searchDelay)
    , m_delete(std::move(remove))
    , m_storageDirectory(std::move(storageDirectory))
    , m_confirmDeletion(std::move(confirmDeletion))
{
    // The state object has no access to m_delete, so it is told once, here, whether a deletion
    // function was given.
    m_state.canDelete = bool(m_delete);
}

ConversationHistoryBrowserController::~ConversationHistoryBrowserController()
{
    ++m_revision;
    // The window is destroyed with the other members after this body. Without the removal its Hide
    // event could come back into eventFilter while they are being torn down.
    if (m_window)
        m_window->removeEventFilter(this);
}

bool ConversationHistoryBrowserController::available() const
{
    // A missing m_isAvailable counts as unavailable, so show, openRow and requestDeletion then do
    // nothing.
    return !m_invalidated && m_isAvailable && m_isAvailable();
}

bool ConversationHistoryBrowserController::isVisible() const
{
    return m_window && m_window->isVisible();
}

void ConversationHistoryBrowserController::ensureWindow()
{
    if (m_window)
        return;
    m_window = std::make_unique<UtilityWindow>();
    UtilityWindow* window = m_window.get();
    window->setWindowTitle(localizedText(QStringLiteral("AI 会话")));
    window->setFixedSize(kPanelSize);
    // The window is watched for being hidden, the search field and the list for keys; eventFilter
    // tells them apart by the watched object.
    window->installEventFilter(this);
    auto* column = new QVBoxLayout(window);
    column->setContentsMargins(14, 14, 14, 10);

    m_search = new QLineEdit(window);
    m_search->setPlaceholderText(localizedText(QStringLiteral("搜索会话")));
    m_search->setAccessibleName(localizedText(QStringLiteral("搜索 AI 会话")));
    m_search->setClearButtonEnabled(true);
    m_search->installEventFilter(this);
    connect(m_search, &QLineEdit::textEdited, this, [this] { searchChanged(); });
    column->addWidget(m_search);

    m_list = new QListWidget(window);
    m_list->setAccessibleName(localizedText(QStringLiteral("会话历史")));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->installEventFilter(this);
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { openRow(m_list->row(item)); });
    column->addWidget(m_list, 1);

    auto* controls = new QHBoxLayout;
    m_status = smallLabel(kStatusPointSize, window);
    // With an ignored width hint a long status text cannot push the buttons aside; it gets only
    // the room they leave.
    m_status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    controls->addWidget(m_status, 1);
    m_clear = new QPushButton(localizedText(QStringLiteral("清除全部…")), window);
    m_clear->setVisible(bool(m_delete));
    connect(m_clear, &QPushButton::clicked, this, [this] { requestDeletion(std::nullopt); });
    controls->addWidget(m_clear);
    m_retry = new QPushButton(localizedText(QStringLiteral("重新加载")), window);
    m_retry->hide();
    connect(m_retry, &QPushButton::clicked, this, [this] { reload(std::chrono::milliseconds(0)); });
    controls->addWidget(m_retry);
    m_previous = pagingButton(QStyle::SP_ArrowLeft, localizedText(QStringLiteral("较新的会话")), window);
    m_next = pagingButton(QStyle::SP_ArrowRight, localizedText(QStringLiteral("较早的会话")), window);
    connect(m_previous, &QToolButton::clicked, this, [this] { previousPage(); });
    connect(m_next, &QToolButton::clicked, this, [this] { nextPage(); });
    controls->addWidget(m_previous);
    controls->addWidget(m_next);
    column->addLayout(controls);

    auto* footer = new QHBoxLayout;
    QLabel* note = smallLabel(kNotePointSize, window);
    note->setText(localizedText(QStringLiteral("仅存本机 · 30 天未使用自动清理")));
    // Two lines where a language needs them; the list above gives up the room.
    note->setWordWrap(true);
    note->setToolTip(HistoryText::plainToolTip(localizedText(
        QStringLiteral("保留、正在打开和钉在桌面的会话不会自动清理。关闭自动保存后，新会话不会写入本机历史。"))));
    footer->addWidget(note, 1);
    if (!m_storageDirectory.isEmpty()) {
        QToolButton* reveal = pagingButton(
            QStyle::SP_DirOpenIcon, localizedText(QStringLiteral("在 Finder 中显示历史文件夹")), window);
        const QString folder = m_storageDirectory;
        connect(
            reveal, &QToolButton::clicked, this, [folder] { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); });
        footer->addWidget(reveal);
    }
    column->addLayout(footer);
    // This has to come after the last widget is made: updateStatus tests only m_status and then
    // uses the buttons and the search field as well.
    updateStatus();
}

void ConversationHistoryBrowserController::show(std::optional<QRect> trayIcon, bool aboveCapture)
{
    if (m_invalidated || !available())
        return;
    ensureWindow();
    if (m_window->isVisible()) {
        hide();
        return;
    }
    // Each opening starts with an empty query on the first page, and the rows of the last visit go
    // at once. The field is cleared before fillList, because updateStatus, which that calls,
    // copies the field's text back into the state.
    m_search->clear();
    m_state.searchText.clear();
    m_state.offset = 0;
    m_state.items.clear();
    fillList();
    // Changing a window flag hides a widget in Qt, so this has to come before show().
    m_window->setWindowFlag(Qt::WindowStaysOnTopHint, aboveCapture);
    // The screen is looked for under the tray icon's centre, then under the pointer, and last the
    // primary one is taken; screenAt gives null for a point outside every screen. With no screen
    // at all, an area of 1200 by 800 stands in.
    QScreen* screen = nullptr;
    if (trayIcon && trayIcon->isValid())
        screen = QGuiApplication::screenAt(trayIcon->center());
    if (!screen)
        screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1200, 800);
    m_window->setGeometry(
        HistoryBrowserPlacement::frame(kPanelSize, trayIcon, available, WindowPlacement::decoration(m_window.get())));
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    m_search->setFocus();
    reload(std::chrono::milliseconds(0));
    // An error not acknowledged on an earlier visit is shown again. The window must be visible by
    // now, as presentDeletionError otherwise ends at once.
    if (m_state.pendingDeletionError)
        presentDeletionError(QPointer<ConversationHistoryBrowserController>(this));
}

void ConversationHistoryBrowserController::hide()
{
    if (m_window)
        m_window->hide();
    // Hiding a visible window already makes its loads stale through eventFilter. This call also
    // covers a load started while the window was hidden, when no Hide event comes, and refreshes
    // the controls.
    cancelLoading();
}

void ConversationHistoryBrowserController::invalidate()
{
    if (m_invalidated)
        return;
    // Set before hide, so whatever that sets off already finds the controller closed.
    m_invalidated = true;
    hide();
    if (m_window) {
        m_window->removeEventFilter(this);
        m_window.reset();
    }
    // These widgets were children of the window and are gone with it. updateStatus and fillList
    // take a null pointer as the sign that there is nothing to update.
    m_search = nullptr;
    m_list = nullptr;
    m_status = nullptr;
    m_clear = m_retry = nullptr;
    m_previous = m_next = nullptr;
}

void ConversationHistoryBrowserController::cancelLoading()
{
    // No running task is stopped; the higher number only makes a pending runLoad's result count as
    // stale.
    ++m_revision;
    m_state.isLoading = false;
    updateStatus();
}

void ConversationHistoryBrowserController::searchChanged()
{
    m_state.searchText = m_search->text();
    // Another query has its own pages, so it starts at offset 0. With the 200 ms delay, two
    // keystrokes 100 ms apart start two loads, say revisions 5 and 6; the first wakes up, finds 6
    // and ends without asking the store.
    showPage(0, m_searchDelay);
}

void ConversationHistoryBrowserController::nextPage()
{
    if (const std::optional<int> offset = m_state.nextPageOffset())
        showPage(*offset, std::chrono::milliseconds(0));
}

void ConversationHistoryBrowserController::previousPage()
{
    if (const std::optional<int> offset = m_state.previousPageOffset())
        showPage(*offset, std::chrono::milliseconds(0));
}

void ConversationHistoryBrowserController::showPage(int offset, std::chrono::milliseconds delay)
{
    m_state.offset = offset;
    m_state.items.clear();
    fillList();
    reload(delay);
}

void ConversationHistoryBrowserController::reload(std::chrono::milliseconds delay)
{
    if (m_invalidated)
        return;
    // The query is read from the search field below, so the widgets must exist even if the window
    // was never shown.
    ensureWindow();
    const int revision = ++m_revision;
    m_state.isLoading = true;
    m_state.didFail = false;
    updateStatus();
    // The coroutine gets its own copies of the query and the offset, so later typing or paging
    // cannot change a load that is still waiting.
    runLoad(QPointer<ConversationHistoryBrowserController>(this), m_load, revision, delay, m_search->text(),
        m_state.offset);
}

QCoro::Task<> ConversationHistoryBrowserController::runLoad(QPointer<ConversationHistoryBrowserController> self,
    Load load, int revision, std::chrono::milliseconds delay, QString query, int offset)
{
    // Absent means that the load failed, while an empty list is a success without rows. A missing
    // load function also gives the empty list.
    std::optional<QList<ConversationSummary>> result;
    try {
        if (delay.count() > 0) {
            QCoro::Task<> waiting = QCoro::sleepFor(delay);
            co_await std::move(waiting);
        }
        // Superseded while waiting: the newer load asks instead.
        if (!self || self->m_revision != revision)
            co_return;
        if (load) {
            QCoro::Task<QList<ConversationSummary>> loading = load(query, HistoryBrowserState::kFetchLimit, offset);
            result = co_await std::move(loading);
        } else {
            result = QList<ConversationSummary> {};
        }
    } catch (...) {
        result.reset();
    }
    if (self)
        self->finishLoad(revision, delay, query, offset, std::move(result));
}

void ConversationHistoryBrowserController::finishLoad(int revision, std::chrono::milliseconds delay,
    const QString& query, int offset, std::optional<QList<ConversationSummary>> result)
{
    // Tested again because the revision may have moved while the load itself ran, after runLoad's
    // own test.
    if (m_invalidated || revision != m_revision)
        return;
    m_state.isLoading = false;
    if (!result) {
        m_state.didFail = true;
        updateStatus();
        return;
    }
    // Only a delayed load of the first page counts as a search. Paging and the retry button pass a
    // delay of 0 and so do not report the same query again; a query of nothing but spaces does not
    // count either.
    if (delay.count() > 0 && offset == 0 && !query.trimmed().isEmpty() && onSearchPerformed)
        onSearchPerformed();
    m_state.applyPage(*result);
    fillList();
    m_list->clearSelection();
    m_list->scrollToTop();
    updateStatus();
}

void ConversationHistoryBrowserController::fillList()
{
    if (!m_list)
        return;
    m_list->clear();
    const QPointer<ConversationHistoryBrowserController> self(this);
    for (const ConversationSummary& summary : std::as_const(m_state.items)) {
        std::function<void()> onDelete;
        if (m_delete) {
            const QUuid id = summary.id;
            // The closure carries the id, not a row number, so it stays right wherever the row
            // stands. It may outlast the controller, hence the guarded pointer.
            onDelete = [self, id] {
                if (self)
                    self->requestDeletion(id);
            };
        }
        auto* cell = new HistoryBrowserCell(summary, std::move(onDelete));
        auto* item = new QListWidgetItem(m_list);
        // A widget set on an item does not size its row, so the item needs the cell's size as its
        // own hint.
        item->setSizeHint(QSize(HistoryBrowserCell::kWidthPoints, HistoryBrowserCell::kHeightPoints));
        // A row's widget is not part of the list's accessibility tree: the row itself carries
        // the cell's name, so screen readers read it.
        item->setData(Qt::AccessibleTextRole, cell->accessibleName());
        // The list takes ownership of the cell here; nothing else deletes it.
        m_list->setItemWidget(item, cell);
    }
    updateStatus();
}

void ConversationHistoryBrowserController::updateStatus()
{
    if (!m_status)
        return;
    // The rules for hiding and enabling are in m_state; this method only carries them over to the
    // widgets, so a change of state shows only after it has been called.
    const bool pagingHidden = m_state.pagingHidden();
    m_previous->setHidden(pagingHidden);
    m_next->setHidden(pagingHidden);
    m_previous->setEnabled(m_state.previousEnabled());
    m_next->setEnabled(m_state.nextEnabled());
    m_retry->setVisible(m_state.retryVisible());
    m_clear->setHidden(m_state.clearHidden());
    m_clear->setEnabled(m_state.clearEnabled());
    m_search->setEnabled(m_state.searchEnabled());
    // Copied before statusText is asked, so the state holds what is in the field at that moment.
    m_state.searchText = m_search->text();
    m_status->setText(m_state.statusText());
    // The error text stays readable here until it is acknowledged or a later deletion succeeds.
    m_status->setToolTip(HistoryText::plainToolTip(m_state.pendingDeletionError.value_or(QString())));
}

void ConversationHistoryBrowserController::openRow(int row)
{
    if (m_invalidated || !m_state.rowsOpenable() || !available())
        return;
    // The row is -1 when the list has no current row, and Enter in the search field may ask for
    // row 0 of an empty list.
    if (row < 0 || row >= m_state.items.size())
        return;
    // A copy, so the id stays valid even if the callback changes the items.
    const QUuid id = m_state.items.at(row).id;
    hide();
    if (m_onSelect)
        m_onSelect(id);
}

void ConversationHistoryBrowserController::requestDeletion(std::optional<QUuid> id)
{
    if (m_invalidated || m_state.isLoading || m_state.isDeleting || !available() || !m_delete)
        return;
    // An id that is not among the items now shown is ignored; a request without an id, for all
    // conversations, skips this test.
    if (id && std::none_of(m_state.items.begin(), m_state.items.end(), [&](const ConversationSummary& s) {
            return s.id == *id;
        }))
        return;
    // Set before the question is asked, so a second request is refused while the alert is still
    // open.
    m_state.isDeleting = true;
    updateStatus();
    runDeletion(QPointer<ConversationHistoryBrowserController>(this), id);
}

QCoro::Task<> ConversationHistoryBrowserController::runDeletion(
    QPointer<ConversationHistoryBrowserController> self, std::optional<QUuid> id)
{
    bool confirmed = false;
    // A QCoro task runs at once up to its first wait, so the controller that called is still there
    // and self needs no test yet.
    if (self->m_confirmDeletion) {
        QCoro::Task<bool> asking = self->m_confirmDeletion(id);
        confirmed = co_await std::move(asking);
    } else {
        QCoro::Task<bool> asking = showDeletionConfirmation(self, !id.has_value());
        confirmed = co_await std::move(asking);
    }
    if (!self)
        co_return;
    // A confirmed deletion runs even when the browser went meanwhile (a quit closes it): the
    // user was told it would happen.
    if (!confirmed) {
        self->m_state.isDeleting = false;
        self->updateStatus();
        co_return;
    }
    // Being set is what marks a failure, not the text: an exception of unknown type leaves an
    // empty string and is still reported.
    std::optional<QString> failure;
    try {
        QCoro::Task<> deleting = self->m_delete(id);
        co_await std::move(deleting);
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    } catch (...) {
        failure = QString();
    }
    if (!self)
        co_return;
    self->m_state.isDeleting = false;
    if (!failure) {
        self->m_state.pendingDeletionError.reset();
        if (self->m_invalidated)
            co_return;
        // Removing the only row of a page leaves nothing at that offset. If one of three rows at
        // offset 40 is deleted, offset 40 is loaded again; if the single row there is deleted, the
        // list returns to offset 0.
        if (!id || self->m_state.items.size() == 1)
            self->m_state.offset = 0;
        self->reload(std::chrono::milliseconds(0));
        co_return;
    }
    if (self->m_invalidated)
        co_return;
    // Stored before it is presented: if the window is hidden by now, the alert is skipped and the
    // next show brings the error up.
    self->m_state.pendingDeletionError = *failure;
    self->updateStatus();
    co_await presentDeletionError(self);
}

QCoro::Task<bool> ConversationHistoryBrowserController::showDeletionConfirmation(
    QPointer<ConversationHistoryBrowserController> self, bool all)
{
    // With no visible window nobody can be asked, and that counts as a refusal.
    if (!self || !self->isVisible())
        co_return false;
    // Deleted only after its answer is read. The deletion starts in the answer's own turn, so a
    // quit that follows at once finds it queued and waits for it.
    QPointer<QMessageBox> alert = HistoryDeletionAlert::make(all, self->m_window.get());
    alert->open();
    co_await AlertAnswer(alert.data());
    const bool confirmed = HistoryDeletionAlert::confirms(alert.data());
    // The coroutine was resumed from inside the alert's own signal, so the alert must not be
    // deleted on the spot.
    if (alert)
        alert->deleteLater();
    co_return confirmed;
}

QCoro::Task<> ConversationHistoryBrowserController::presentDeletionError(
    QPointer<ConversationHistoryBrowserController> self)
{
    if (!self || self->m_invalidated || self->m_isPresentingDeletionError || !self->m_state.pendingDeletionError
        || !self->isVisible())
        co_return;
    // Keeps a second alert from opening over the first, for example when show finds the same error
    // still pending.
    self->m_isPresentingDeletionError = true;
    // A copy to compare with after the wait: acknowledging this message must not clear a different
    // error stored in the meantime.
    const QString message = *self->m_state.pendingDeletionError;
    QPointer<QMessageBox> alert = new QMessageBox(self->m_window.get());
    alert->setTextFormat(Qt::PlainText);
    alert->setWindowModality(Qt::WindowModal);
    alert->setText(localizedText(QStringLiteral("未能删除历史记录")));
    alert->setInformativeText(message);
    QPushButton* ok = alert->addButton(localizedText(QStringLiteral("好")), QMessageBox::AcceptRole);
    alert->open();
    auto finished = qCoro(alert.data(), &QMessageBox::finished);
    co_await std::move(finished);
    // Only the button acknowledges; a sheet closed with its window leaves the error pending.
    const bool acknowledged = alert && alert->clickedButton() == ok;
    if (alert)
        alert->deleteLater();
    if (!self)
        co_return;
    self->m_isPresentingDeletionError = false;
    if (acknowledged && self->m_state.pendingDeletionError == message)
        self->m_state.pendingDeletionError.reset();
    self->updateStatus();
}

bool ConversationHistoryBrowserController::eventFilter(QObject* watched, QEvent* event)
{
    // The window may also be hidden by other means than hide(), and its pending loads must become
    // stale then too. Returning false lets the window handle the event itself.
    if (m_window && watched == m_window.get() && event->type() == QEvent::Hide) {
        ++m_revision;
        m_state.isLoading = false;
        return false;
    }
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (watched == m_search) {
        // Down moves from the field into the list, at its first row. While the list is empty or
        // loading, the key is left to the field.
        if (key->key() == Qt::Key_Down && !m_state.items.isEmpty() && !m_state.isLoading) {
            m_list->setCurrentRow(0);
            m_list->setFocus();
            return true;
        }
        if (enter) {
            // With no current row, Enter in the search field opens the first result.
            const int selected = m_list->currentRow();
            openRow(selected >= 0 ? selected : 0);
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            hide();
            return true;
        }
    } else if (watched == m_list) {
        if (enter) {
            // There is no such fallback here: without a current row this passes -1, which openRow
            // ignores.
            openRow(m_list->currentRow());
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            hide();
            return true;
        }
    }
    return false;
}
