/*
 * One fixed-size dialog serves three occasions: offering a release, following its installation,
 * and answering a check that has nothing to offer. m_state and the optional m_item record what is
 * on screen, and the show methods rewrite the same labels and buttons instead of building new
 * ones. A click on the install button runs install(), which hands the release to onInstall; the
 * owner answers through showInstallResult(), either before onInstall returns or later. Closing
 * passes through closeEvent(), which can refuse it during an installation and otherwise reports
 * onDismiss once.
 */
#include "settings/UpdatePromptWindow.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "settings/WindowAppearance.h"
#include "shell/LocalizedText.h"

namespace {

constexpr int kMarginPoints = 24;
constexpr int kButtonHeightPoints = 30;

}  // namespace

UpdatePromptWindow::UpdatePromptWindow(QWidget* parent)
    : UtilityWindow(parent)
{
    setWindowTitle(localizedText(QStringLiteral("软件更新")));
    setFixedSize(kWidthPoints, kHeightPoints);
    WindowAppearance::applyDark(this);
    const int width = kWidthPoints - 2 * kMarginPoints;
    m_heading = WindowAppearance::makeLabel(this, QString(), 17, true, WindowAppearance::kLabelColor);
    m_heading->setGeometry(kMarginPoints, 20, width, 26);
    m_detail = WindowAppearance::makeLabel(this, QString(), 12, false, WindowAppearance::kSecondaryLabelColor);
    m_detail->setWordWrap(true);
    m_detail->setGeometry(kMarginPoints, 50, width, 36);
    m_notes = new QPlainTextEdit(this);
    m_notes->setReadOnly(true);
    m_notes->setAccessibleName(localizedText(QStringLiteral("更新说明")));
    // The notes end at y = 92 + 160 = 252, and the buttons start at 320 - 20 - 30 = 270, which
    // leaves 18 points between them.
    m_notes->setGeometry(kMarginPoints, 92, width, 160);
    m_later = new QPushButton(localizedText(QStringLiteral("稍后")), this);
    m_later->setGeometry(kMarginPoints, kHeightPoints - 20 - kButtonHeightPoints, 120, kButtonHeightPoints);
    connect(m_later, &QPushButton::clicked, this, [this] { close(); });
    m_install = new QPushButton(this);
    m_install->setDefault(true);
    m_install->setGeometry(
        kWidthPoints - kMarginPoints - 180, kHeightPoints - 20 - kButtonHeightPoints, 180, kButtonHeightPoints);
    connect(m_install, &QPushButton::clicked, this, [this] { install(); });
    // Gives the new window a complete state with no release; the empty version leaves the detail
    // line blank.
    showUpToDate(QString());
}

void UpdatePromptWindow::showAvailable(const UpdateFeedItem& item, const QString& currentVersion, bool installsInPlace)
{
    m_state = State::available;
    m_item = item;
    m_installsInPlace = installsInPlace;
    m_heading->setText(localizedText(QStringLiteral("Vantorel %@ 可用"), {item.version}));
    m_detail->setText(localizedText(QStringLiteral("你当前使用的是 %@。"), {currentVersion}));
    m_notes->setPlainText(item.notes);
    m_notes->show();
    m_install->setText(installsInPlace ? localizedText(QStringLiteral("安装并重新打开"))
                                       : localizedText(QStringLiteral("打开下载页面")));
    // Needed because the window is reused: an earlier install() may have disabled both buttons,
    // and the other answers hide this one.
    m_install->setEnabled(true);
    m_install->show();
    m_later->setText(localizedText(QStringLiteral("稍后")));
    m_later->setEnabled(true);
}

void UpdatePromptWindow::showUpToDate(const QString& currentVersion)
{
    m_state = State::upToDate;
    m_item.reset();
    m_heading->setText(localizedText(QStringLiteral("Vantorel 已是最新版本。")));
    m_detail->setText(
        currentVersion.isEmpty() ? QString() : localizedText(QStringLiteral("你当前使用的是 %@。"), {currentVersion}));
    m_notes->hide();
    m_install->hide();
    m_later->setText(localizedText(QStringLiteral("好")));
    m_later->setEnabled(true);
}

void UpdatePromptWindow::showFailure(const QString& message)
{
    m_state = State::failed;
    m_item.reset();
    m_heading->setText(localizedText(QStringLiteral("未能检查更新")));
    m_detail->setText(message);
    m_notes->hide();
    m_install->hide();
    m_later->setText(localizedText(QStringLiteral("好")));
    m_later->setEnabled(true);
}

void UpdatePromptWindow::install()
{
    // A click counts only while an offer stands, so a second one during an installation starts
    // nothing.
    if (m_state != State::available || !m_item)
        return;
    // A copy, because onInstall may call back into a show method that resets or replaces m_item
    // while the callee still holds its reference.
    const UpdateFeedItem item = *m_item;
    if (m_installsInPlace) {
        // Set before onInstall runs, so that a result delivered from inside the callback is not
        // overwritten by this state.
        m_state = State::installing;
        m_install->setEnabled(false);
        m_later->setEnabled(false);
        m_detail->setText(localizedText(QStringLiteral("正在下载并安装…")));
    }
    // Cleared before the callback for the same reason: a failure reported during onInstall must
    // still be seen below, where it keeps the window open with its message.
    m_installFailed = false;
    if (onInstall)
        onInstall(item);
    // Opening a download page is all there is to do here, unless it could not be opened.
    if (!m_installsInPlace && !m_installFailed)
        close();
}

void UpdatePromptWindow::showInstallResult(bool succeeded, const QString& message)
{
    if (m_closed)
        return;
    m_detail->setText(message);
    m_later->setEnabled(true);
    m_installFailed = !succeeded;
    if (succeeded) {
        // Leaving the installing state lets the user close the window again, and install() now
        // declines.
        m_state = State::upToDate;
        m_install->hide();
        m_later->setText(localizedText(QStringLiteral("好")));
    } else if (m_item) {
        // The kept m_item makes the offer valid again, so the user can retry.
        m_state = State::available;
        m_install->setEnabled(true);
    }
}

void UpdatePromptWindow::closeEvent(QCloseEvent* event)
{
    // An installation under way finishes before the user can close the window. A close the
    // program makes (quitting closes every window) is never refused: the update service stops
    // the download itself when the program quits.
    if (m_state == State::installing && event->spontaneous()) {
        event->ignore();
        return;
    }
    UtilityWindow::closeEvent(event);
    if (!event->isAccepted() || m_closed)
        return;
    // Set before the callback, so that a further close from within onDismiss does not report a
    // second time.
    m_closed = true;
    if (onDismiss)
        onDismiss();
}
