/*
 * Shows the first-launch guide, a fixed-size window that tells whether screen capture works and
 * holds a practice card to capture. A change of permission or shortcut goes through
 * refreshPermissionState(), which settles m_ready from the permission callback and the last access
 * check, and then updateContent(), which fills the widgets and has them laid out by hand. An
 * access check is a coroutine racing a timer; both end in finishAccessCheck(), where a check
 * number discards the late one. The window can be closed or destroyed meanwhile, so m_closed and a
 * QPointer guard what runs later.
 */
#include "onboarding/FirstLaunchGuideWindow.h"

#include <algorithm>
#include <cmath>

#include <QCloseEvent>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTimer>

#include "onboarding/GuidePracticeHighlightView.h"
#include "platform/SymbolImage.h"
#include "platform/WindowLevel.h"
#include "shell/LocalizedText.h"
#include "widgets/SystemFont.h"

namespace {

constexpr int kWidth = 440;
constexpr int kMargin = 28;
// The window's width less both margins: 440 - 2 * 28. The title's width of 352 rests on it in turn
// (384 - 2 * 16), so change them together.
constexpr int kCardWidth = 384;
constexpr int kHighlightOutset = 8;
// Each row of the practice card lies on a faint band with room around its text, and the bands
// stand apart: a frame drawn around a row, or an arrow pointing at its hours, then lies in the
// space around the text, which the recognition the tour runs next reads from the marked
// capture. The day's name has a line of its own and the hours sit on the line below it, so an
// arrow drawn towards the hours never lies on a line between two words.
constexpr int kPracticeRowsTop = 10;
constexpr int kPracticeBandGap = 8;
constexpr int kPracticeBandInset = 16;  // from the card's sides
constexpr int kPracticeTextInset = 12;  // from the band's sides
constexpr int kPracticeLineGap = 6;     // between the day's line and its hours' line
constexpr int kPracticeLineHeight = 19;
// Two lines, their gap and the insets: 2 * 19 + 6 + 2 * 12 = 68.
constexpr int kPracticeBandHeight = 2 * kPracticeLineHeight + kPracticeLineGap + 2 * kPracticeTextInset;
constexpr int kPracticeBottomSpace = 12;
constexpr double kMinTimeoutSeconds = 0.01;
constexpr double kMaxTimeoutSeconds = 30;

// Height of a label whose text wraps at the given width. The minimum takes over when the label
// reports less, as with the -1 Qt returns where height does not depend on width.
int wrappedHeight(const QLabel* label, int width, int minimum)
{
    return std::max(label->heightForWidth(width), minimum);
}

}  // namespace

FirstLaunchGuideWindow::FirstLaunchGuideWindow(Options options)
    : UtilityWindow(nullptr, Qt::Window)
    , m_options(std::move(options))
{
    // Resolved first, because buildPracticeCard() sets its texts once in this language and later
    // refreshes do not redo them.
    m_options.language = resolveAppLanguage(m_options.language, preferredLanguageCodes());
    m_options.accessVerificationTimeoutSeconds = std::clamp(
        m_options.accessVerificationTimeoutSeconds, kMinTimeoutSeconds, kMaxTimeoutSeconds);
    setObjectName(QStringLiteral("first-launch-guide"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#first-launch-guide { background: rgb(33,33,36); } QLabel { color: white; }"));

    m_symbol = new QLabel(this);
    m_heading = new QLabel(this);
    m_heading->setWordWrap(true);
    m_heading->setFont(systemFont(18, QFont::DemiBold));
    m_detail = new QLabel(this);
    m_detail->setObjectName(QStringLiteral("guide-detail"));
    m_detail->setWordWrap(true);
    m_detail->setFont(systemFont(12.5, QFont::Normal));
    m_detail->setStyleSheet(QStringLiteral("color: rgba(235,235,245,178);"));

    m_shortcutRow = new QWidget(this);
    m_shortcutRow->setObjectName(QStringLiteral("guide-shortcut"));
    auto* row = new QHBoxLayout(m_shortcutRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    m_shortcutIcon = new QLabel(m_shortcutRow);
    const QString keyboard = QStringLiteral("keyboard");
    if (SymbolImage::has(keyboard))
        m_shortcutIcon->setPixmap(SymbolImage::icon(keyboard, 16).pixmap(18, 18));
    m_shortcutIcon->setVisible(SymbolImage::has(keyboard));
    m_shortcutLabel = new QLabel(m_shortcutRow);
    m_shortcutLabel->setFont(systemFont(15, QFont::DemiBold));
    row->addWidget(m_shortcutIcon);
    row->addWidget(m_shortcutLabel);
    row->addStretch();

    // The card and the highlight have to exist before the first refresh below, since
    // updateContent() uses both without a null check.
    buildPracticeCard();
    m_highlight = new GuidePracticeHighlightView(this);

    updateShortcutDisplay();
    if (m_options.mustVerifyAccess)
        startAccessCheck();
    else
        refreshPermissionState();
}

FirstLaunchGuideWindow::~FirstLaunchGuideWindow()
{
    // Destroying the window is no dismissal, so nothing is reported. A check still running holds a
    // QPointer, finds it null and ends without effect.
    onDismiss = nullptr;
    cancelAccessCheck();
}

// Places everything in fixed coordinates from the title down and leaves the total in
// m_sampleHeight for layoutContent(). With a title of 22 the separator is at 13 + 22 + 8 = 43, the
// bands start at 53 and 129, and the card is 209 high.
void FirstLaunchGuideWindow::buildPracticeCard()
{
    m_sample = new QWidget(this);
    m_sample->setObjectName(QStringLiteral("guide-practice-card"));
    m_sample->setAttribute(Qt::WA_StyledBackground);
    m_sample->setStyleSheet(QStringLiteral("#guide-practice-card { background: rgba(255,255,255,14); "
                                           "border: 1px solid rgba(255,255,255,38); border-radius: 10px; }"));
    auto* title = new QLabel(localizedText(QStringLiteral("图书馆周末开放时间"), m_options.language), m_sample);
    title->setWordWrap(true);
    title->setFont(systemFont(15, QFont::DemiBold));
    const int titleHeight = wrappedHeight(title, 352, 22);
    title->setGeometry(16, 13, 352, titleHeight);
    auto* separator = new QFrame(m_sample);
    separator->setFrameShape(QFrame::HLine);
    separator->setStyleSheet(QStringLiteral("color: rgba(255,255,255,38);"));
    const int separatorY = 13 + titleHeight + 8;
    separator->setGeometry(16, separatorY, 352, 1);
    const QString days[] = {localizedText(QStringLiteral("周六"), m_options.language),
        localizedText(QStringLiteral("周日"), m_options.language)};
    const QString hours[] = {QStringLiteral("09:00 – 18:00"), QStringLiteral("10:00 – 16:00")};
    const int bandWidth = kCardWidth - 2 * kPracticeBandInset;
    const int textLeft = kPracticeBandInset + kPracticeTextInset;
    const int textRight = kCardWidth - kPracticeBandInset - kPracticeTextInset;
    for (int i = 0; i < 2; ++i) {
        const int bandY = separatorY + kPracticeRowsTop + (kPracticeBandHeight + kPracticeBandGap) * i;
        auto* band = new QWidget(m_sample);
        band->setObjectName(QStringLiteral("guide-practice-row"));
        band->setAttribute(Qt::WA_StyledBackground);
        band->setStyleSheet(
            QStringLiteral("#guide-practice-row { background: rgba(255,255,255,10); border-radius: 6px; }"));
        band->setGeometry(kPracticeBandInset, bandY, bandWidth, kPracticeBandHeight);
        const int dayY = bandY + kPracticeTextInset;
        // The labels are children of the card, not of the band, so they use the card's
        // coordinates. Created after the band, they are stacked above it.
        auto* day = new QLabel(days[i], m_sample);
        day->setFont(systemFont(13, QFont::Normal));
        day->setGeometry(textLeft, dayY, kCardWidth / 2 - textLeft, kPracticeLineHeight);
        auto* time = new QLabel(hours[i], m_sample);
        // The interface font, whose digits are all one width: a fixed-width font's dotted or
        // slashed zero reads as a 9 or an 8 once a mark lies beside it.
        time->setFont(systemFont(13, QFont::Normal));
        time->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        time->setGeometry(kCardWidth / 2, dayY + kPracticeLineHeight + kPracticeLineGap, textRight - kCardWidth / 2,
            kPracticeLineHeight);
    }
    m_sampleHeight = separatorY + kPracticeRowsTop + 2 * kPracticeBandHeight + kPracticeBandGap + kPracticeBottomSpace;
}

// Settles m_ready and updates the window. A running check overrules everything; otherwise the
// permission callback suffices unless a check is demanded, and failing that the last check's
// result decides.
void FirstLaunchGuideWindow::refreshPermissionState()
{
    if (m_closed)
        return;
    if (m_checking) {
        m_ready = false;
        updateContent();
        return;
    }
    // Without a callback the permission counts as granted.
    const bool preflight = m_options.permissionGranted ? m_options.permissionGranted() : true;
    if (preflight && !m_options.mustVerifyAccess) {
        // The callback now vouches for access, so an old success is dropped and cannot keep the
        // guide ready if the callback later says no.
        m_verifiedAccess = false;
        m_ready = true;
    } else {
        m_ready = m_verifiedAccess;
    }
    updateContent();
    if (m_ready)
        m_checkOnReturn = false;
}

void FirstLaunchGuideWindow::updateContent()
{
    GuideState state;
    state.checking = m_checking;
    state.ready = m_ready;
    state.shortcutAvailable = m_options.shortcutAvailable;
    state.repairedShortcut = m_options.repairedShortcut;
    const GuideContent content = GuideContents::content(state);
    m_symbol->setPixmap(SymbolImage::icon(content.symbol, 24, QColor(10, 132, 255)).pixmap(30, 28));
    m_heading->setText(localizedText(content.heading, m_options.language));
    setWindowTitle(m_heading->text());
    QList<TextArgument> arguments;
    if (content.detail.contains(QStringLiteral("%@")))
        arguments.append(m_options.repairedShortcut);
    m_detail->setText(localizedText(content.detail, m_options.language, arguments));
    // The picture says what the heading says.
    m_symbol->setAccessibleName(m_heading->text());
    // The button exists only while the state has an action: a hidden one would still be read
    // out, nameless, by screen readers.
    if (content.primaryTitle.isEmpty()) {
        if (m_primary) {
            // This can run inside the button's own clicked signal, when a click starts a check, so
            // the button is hidden at once but deleted from the event loop. Clearing the pointer
            // makes layoutContent() skip it.
            m_primary->hide();
            m_primary->deleteLater();
            m_primary = nullptr;
        }
    } else {
        if (!m_primary) {
            m_primary = new QPushButton(this);
            m_primary->setDefault(true);
            connect(m_primary, &QPushButton::clicked, this, [this] { performPrimaryAction(); });
            m_primary->show();
        }
        m_primary->setText(localizedText(content.primaryTitle, m_options.language));
        m_primary->setObjectName(content.primaryIdentifier);
    }
    m_sample->setVisible(content.practiceVisible);
    m_highlight->setVisible(content.practiceVisible);
    m_shortcutRow->setVisible(content.practiceVisible);
    m_highlight->updateAttention();
    // Runs last, because the texts, the visibility and the button set above decide the heights.
    layoutContent();
}

// Stacks the visible parts from y = 26 down and fits the window to them. With a heading of 24, a
// detail of 18 and neither card nor button, y reaches 132 and the window is 138 high; a shortcut
// row and a card of 209 make it 415.
void FirstLaunchGuideWindow::layoutContent()
{
    const int textWidth = kWidth - 2 * kMargin;
    int y = 26;
    m_symbol->setGeometry(kMargin, y, 30, 28);
    y += 28 + 12;
    const int headingHeight = wrappedHeight(m_heading, textWidth, 24);
    m_heading->setGeometry(kMargin, y, textWidth, headingHeight);
    y += headingHeight + 8;
    const int detailHeight = wrappedHeight(m_detail, textWidth, 18);
    m_detail->setGeometry(kMargin, y, textWidth, detailHeight);
    y += detailHeight + 16;
    // isVisibleTo() asks whether the row would show along with the window; isVisible() would be
    // false while the constructor runs.
    if (m_shortcutRow->isVisibleTo(this)) {
        m_shortcutRow->setGeometry(kMargin, y, textWidth, 26);
        y += 26 + 18;
        const int cardX = (kWidth - kCardWidth) / 2;
        m_sample->setGeometry(cardX, y, kCardWidth, m_sampleHeight);
        m_highlight->setGeometry(
            m_sample->geometry().adjusted(-kHighlightOutset, -kHighlightOutset, kHighlightOutset, kHighlightOutset));
        m_highlight->raise();
        y += m_sampleHeight + 24;
    }
    if (m_primary) {
        const QSize hint = m_primary->sizeHint();
        const int width = std::max(hint.width() + 24, 120);
        // Held at the right margin: a hint of 100 gives width 124 and x = 288.
        m_primary->setGeometry(kWidth - kMargin - width, y, width, 32);
        y += 32 + 20;
    }
    setFixedSize(kWidth, y + 6);
}

void FirstLaunchGuideWindow::setCaptureBinding(const ShortcutBinding& binding, bool shortcutAvailable)
{
    m_options.captureBinding = binding;
    m_options.shortcutAvailable = shortcutAvailable;
    updateShortcutDisplay();
    refreshPermissionState();
}

void FirstLaunchGuideWindow::updateShortcutDisplay()
{
    const QString keys = m_options.captureBinding.displayText();
    m_shortcutLabel->setText(keys);
    m_shortcutRow->setAccessibleName(
        localizedText(QStringLiteral("开始截图"), m_options.language) + QStringLiteral(": ") + keys);
    m_shortcutIcon->setAccessibleName(m_shortcutRow->accessibleName());
}

void FirstLaunchGuideWindow::startTourIfReady()
{
    if (m_closed)
        return;
    refreshPermissionState();
    if (m_ready && m_options.shortcutAvailable && onStartTour) {
        // Called through a copy, because the handler may replace onStartTour or delete the guide,
        // and the callable has to outlive its own call.
        const std::function<void()> handler = onStartTour;
        handler();
    }
}

void FirstLaunchGuideWindow::highlightNextAction()
{
    refreshPermissionState();
    if (m_shortcutRow->isVisibleTo(this)) {
        auto* effect = new QGraphicsOpacityEffect(m_shortcutRow);
        // The row owns the effect and deletes an earlier one, whose pulse goes with it as its
        // child, so a second call starts the pulse over.
        m_shortcutRow->setGraphicsEffect(effect);
        auto* pulse = new QPropertyAnimation(effect, "opacity", effect);
        pulse->setDuration(600);
        pulse->setKeyValueAt(0, 1.0);
        pulse->setKeyValueAt(0.5, 0.45);
        pulse->setKeyValueAt(1, 1.0);
        connect(pulse, &QAbstractAnimation::finished, m_shortcutRow, [row = QPointer<QWidget>(m_shortcutRow)] {
            if (row)
                row->setGraphicsEffect(nullptr);
        });
        pulse->start(QAbstractAnimation::DeleteWhenStopped);
        m_highlight->updateAttention();
    } else if (m_primary) {
        m_primary->setFocus();
    }
}

void FirstLaunchGuideWindow::performPrimaryAction()
{
    if (m_closed || m_checking)
        return;
    // Taken before the refresh: if the guide turns ready only now, the click belonged to the
    // earlier state, so it updates the window and does not ask for a shortcut repair.
    const bool wasReady = m_ready;
    refreshPermissionState();
    if (m_ready) {
        if (wasReady && !m_options.shortcutAvailable && onRepairShortcut) {
            const std::function<void()> handler = onRepairShortcut;
            handler();
        }
        return;
    }
    // No permission page exists here: check again whether capturing works.
    startAccessCheck();
}

void FirstLaunchGuideWindow::startAccessCheck()
{
    if (m_closed || m_checking)
        return;
    cancelAccessCheck();
    m_checkOnReturn = false;
    // From here on the permission callback alone no longer makes the guide ready; a successful
    // check lifts this again.
    m_options.mustVerifyAccess = true;
    m_verifiedAccess = false;
    m_verificationFailed = false;
    m_checking = true;
    const int id = ++m_accessCheckID;
    refreshPermissionState();
    // The timer comes before the check because a QCoro task runs at once up to its first
    // suspension. With no verifyAccess, finishAccessCheck() is reached inside the call below and
    // has to find the timer to stop it.
    m_accessTimeout = new QTimer(this);
    m_accessTimeout->setSingleShot(true);
    connect(m_accessTimeout, &QTimer::timeout, this, [this, id] { finishAccessCheck(false, id); });
    m_accessTimeout->start(int(m_options.accessVerificationTimeoutSeconds * 1000));
    runAccessCheck(QPointer<FirstLaunchGuideWindow>(this), id);
}

// Works through the QPointer and not through this, because the guide can be destroyed while the
// verification is awaited.
QCoro::Task<> FirstLaunchGuideWindow::runAccessCheck(QPointer<FirstLaunchGuideWindow> guide, int id)
{
    if (!guide || !guide->m_options.verifyAccess) {
        if (guide)
            guide->finishAccessCheck(false, id);
        co_return;
    }
    // The copy in the coroutine's frame keeps the callable and its captures alive during the
    // await, even if the guide and its options are gone.
    const std::function<QCoro::Task<bool>()> verify = guide->m_options.verifyAccess;
    bool granted = false;
    // A verification that throws counts as no access.
    try {
        granted = co_await verify();
    } catch (...) {
        granted = false;
    }
    if (guide)
        guide->finishAccessCheck(granted, id);
}

// Takes the first answer of the current check and drops the rest. If check 1 times out and check 2
// starts, a late answer with id 1 does not match 2.
void FirstLaunchGuideWindow::finishAccessCheck(bool granted, int id)
{
    if (m_closed || !m_checking || id != m_accessCheckID)
        return;
    // Clears m_checking, without which the refresh below would return early and go on showing a
    // check in progress.
    cancelAccessCheck();
    m_verifiedAccess = granted;
    m_options.mustVerifyAccess = !granted;
    m_verificationFailed = !granted;
    refreshPermissionState();
}

// Does not stop the verification itself; finishAccessCheck() ignores its answer, as m_checking is
// false or the number has moved on.
void FirstLaunchGuideWindow::cancelAccessCheck()
{
    if (m_accessTimeout) {
        m_accessTimeout->stop();
        // This may run from the timer's own timeout, so the deletion waits for the event loop.
        m_accessTimeout->deleteLater();
        m_accessTimeout = nullptr;
    }
    m_checking = false;
}

bool FirstLaunchGuideWindow::showsPracticeCard() const
{
    return !m_closed && isVisible() && m_ready && m_sample->isVisibleTo(this);
}

// Brings the card to the front for a capture. Throws TaskCancelled when the guide is gone or no
// longer shows the card, both before and after the wait, since either can happen during it.
QCoro::Task<> FirstLaunchGuideWindow::prepareForPracticeCapture(
    QPointer<FirstLaunchGuideWindow> guide, CancellationToken token)
{
    constexpr double kPaintWaitSeconds = 0.1;
    token.throwIfCancelled();
    if (!guide || !guide->showsPracticeCard())
        throw TaskCancelled();
    guide->raise();
    WindowLevel::makeKey(guide);
    // Paints now instead of on a later pass of the event loop; the wait that follows gives the
    // window system time to show it.
    guide->repaint();
    QCoro::Task<> wait = sleepFor(kPaintWaitSeconds, token);
    co_await std::move(wait);
    token.throwIfCancelled();
    if (!guide || !guide->showsPracticeCard())
        throw TaskCancelled();
}

// The card alone in global coordinates, without the 8 pixels the highlight adds on each side.
QRectF FirstLaunchGuideWindow::practiceCardScreenRect() const
{
    return QRectF(m_sample->mapToGlobal(QPoint(0, 0)), QSizeF(m_sample->size()));
}

void FirstLaunchGuideWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    UtilityWindow::keyPressEvent(event);
}

void FirstLaunchGuideWindow::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && !m_closed) {
        refreshPermissionState();
        if (m_checkOnReturn) {
            m_checkOnReturn = false;
            if (!m_ready)
                startAccessCheck();
        }
    }
    UtilityWindow::changeEvent(event);
}

void FirstLaunchGuideWindow::closeEvent(QCloseEvent* event)
{
    // The base class goes first because it may refuse the close, and then the guide has to stay
    // open and keep its callbacks.
    UtilityWindow::closeEvent(event);
    if (!event->isAccepted() || m_closed)
        return;
    // Makes late answers and refreshes return early, and a second close report nothing.
    m_closed = true;
    cancelAccessCheck();
    m_highlight->stopAttention();
    if (onDismiss) {
        const std::function<void(bool)> handler = onDismiss;
        // Cleared before the call so that the dismissal is reported once. The call comes last
        // because the handler may delete the guide.
        onDismiss = nullptr;
        handler(true);
    }
}
