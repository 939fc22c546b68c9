/*
 * Builds the sign-in form once and then redraws it from a WebMembershipController. A click or
 * Return in a field goes to the controller; its onChange callback leads back to refresh(), which
 * reads the state and shows, hides, enables and focuses widgets to match. The window keeps no
 * sign-in state of its own, so what was shown before is read from the widgets themselves. The
 * controller may be destroyed before the window, so it is held through a QPointer that is checked
 * before each later use.
 */
#include "account-web/SignInWindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "account/AccountText.h"
#include "account/WebMembershipController.h"

namespace {

constexpr int kWindowWidthPoints = 380;
constexpr int kMarginPoints = 20;
constexpr int kSpacingPoints = 10;
constexpr int kHeadingFontPixels = 15;
constexpr int kMessageFontPixels = 12;
constexpr int kSpinnerSizePoints = 16;
const QColor kFailureColor(0xd7, 0x3a, 0x31);

}  // namespace

SignInWindow::SignInWindow(WebMembershipController& controller, QWidget* parent)
    : UtilityWindow(parent, Qt::Tool)
    , m_controller(&controller)
{
    setWindowTitle(accountText("登录", "Sign In"));
    // CustomizeWindowHint drops the default title bar buttons, leaving the title and the close
    // button. setWindowFlags() hides a window that is already shown, so the flags are set before
    // the first show.
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
    setFixedWidth(kWindowWidthPoints);

    m_heading = new QLabel(accountText("使用邮箱登录", "Sign in with your email"), this);
    QFont headingFont = m_heading->font();
    headingFont.setPixelSize(kHeadingFontPixels);
    headingFont.setWeight(QFont::DemiBold);
    m_heading->setFont(headingFont);

    // The controls of each state share one container, so refresh() can switch a whole group with a
    // single setVisible(). The code row is nested in the signed-out panel and is hidden along with
    // it.
    m_signedOutPanel = new QWidget(this);
    m_email = new QLineEdit(m_signedOutPanel);
    m_email->setPlaceholderText(accountText("邮箱地址", "Email address"));
    m_sendCode = new QPushButton(accountText("发送验证码", "Send code"), m_signedOutPanel);
    m_codeRow = new QWidget(m_signedOutPanel);
    m_code = new QLineEdit(m_codeRow);
    m_code->setPlaceholderText(accountText("6 位验证码", "6-digit code"));
    m_verify = new QPushButton(accountText("登录", "Sign In"), m_codeRow);
    auto* emailRow = new QHBoxLayout;
    emailRow->addWidget(m_email, 1);
    emailRow->addWidget(m_sendCode);
    auto* codeLayout = new QHBoxLayout(m_codeRow);
    codeLayout->setContentsMargins(0, 0, 0, 0);
    codeLayout->addWidget(m_code, 1);
    codeLayout->addWidget(m_verify);
    auto* signedOutLayout = new QVBoxLayout(m_signedOutPanel);
    signedOutLayout->setContentsMargins(0, 0, 0, 0);
    signedOutLayout->setSpacing(kSpacingPoints);
    signedOutLayout->addLayout(emailRow);
    signedOutLayout->addWidget(m_codeRow);

    m_signedInPanel = new QWidget(this);
    m_signedInLabel = new QLabel(
        accountText("已登录，翻译和解释将使用此账户。", "Signed in. Translation and explanations use this account."),
        m_signedInPanel);
    m_signedInLabel->setWordWrap(true);
    m_signOut = new QPushButton(accountText("退出登录", "Sign Out"), m_signedInPanel);
    auto* signedInLayout = new QHBoxLayout(m_signedInPanel);
    signedInLayout->setContentsMargins(0, 0, 0, 0);
    signedInLayout->addWidget(m_signedInLabel, 1);
    signedInLayout->addWidget(m_signOut);

    m_restore = new QPushButton(accountText("恢复登录", "Restore Sign-In"), this);

    m_progress = new QProgressBar(this);
    // A range of 0 to 0 turns the bar into a busy indicator, as the length of an action is not
    // known.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedSize(kSpinnerSizePoints, kSpinnerSizePoints);
    m_message = new QLabel(this);
    m_message->setWordWrap(true);
    QFont messageFont = m_message->font();
    messageFont.setPixelSize(kMessageFontPixels);
    m_message->setFont(messageFont);
    auto* messageRow = new QHBoxLayout;
    messageRow->addWidget(m_progress, 0, Qt::AlignTop);
    messageRow->addWidget(m_message, 1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kMarginPoints, kMarginPoints, kMarginPoints, kMarginPoints);
    layout->setSpacing(kSpacingPoints);
    layout->addWidget(m_heading);
    layout->addWidget(m_signedOutPanel);
    layout->addWidget(m_signedInPanel);
    layout->addLayout(messageRow);
    layout->addWidget(m_restore, 0, Qt::AlignLeft);

    connect(m_sendCode, &QPushButton::clicked, this, &SignInWindow::requestCode);
    connect(m_email, &QLineEdit::returnPressed, this, &SignInWindow::requestCode);
    connect(m_verify, &QPushButton::clicked, this, &SignInWindow::verifyCode);
    connect(m_code, &QLineEdit::returnPressed, this, &SignInWindow::verifyCode);
    // `this` as the context object ends the connection with the window; the check inside covers a
    // controller that went first.
    connect(m_signOut, &QPushButton::clicked, this, [this] {
        if (m_controller)
            m_controller->signOut();
    });
    connect(m_restore, &QPushButton::clicked, this, [this] {
        if (m_controller)
            m_controller->restoreLogin();
    });

    // The callback is stored in the controller and may be called after this window is gone, so it
    // captures a guarded pointer instead of `this`. onChange holds one function: assigning it
    // replaces whatever callback was there.
    const QPointer<SignInWindow> self(this);
    controller.onChange = [self] {
        if (self)
            self->refresh();
    };
    // onChange reports later changes only, so the state the controller already has is drawn here.
    refresh();
}

SignInWindow::~SignInWindow()
{
    // Null when the controller was destroyed first; otherwise the callback is taken back, so the
    // controller stops calling into this window.
    if (m_controller)
        m_controller->onChange = nullptr;
}

void SignInWindow::present()
{
    // A window already on screen stays where the user put it; a hidden one is centered again.
    // adjustSize() must come first because the position depends on the final size: on an available
    // area of 1920 x 1040 at the origin, whose center is (959, 519), a 380 x 200 window goes to
    // (769, 419).
    if (!isVisible()) {
        adjustSize();
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
    }
    show();
    raise();
    activateWindow();
    // Skipped while an action runs or once a configuration is there, so presenting the window
    // repeatedly does not repeat the load. If a load left no configuration, the next present()
    // asks again.
    if (m_controller && !m_controller->configuration() && !m_controller->isBusy())
        m_controller->load();
    // Checked after show(), since isVisible() is false for a child of a hidden window. It is also
    // false while the signed-out panel is hidden, so a signed-in user's focus is left alone.
    if (m_email->isVisible())
        m_email->setFocus();
}

void SignInWindow::requestCode()
{
    // The address is handed over exactly as typed; nothing is trimmed or checked here, and the
    // same holds for the code in verifyCode().
    if (m_controller)
        m_controller->requestCode(m_email->text());
}

void SignInWindow::verifyCode()
{
    if (m_controller)
        m_controller->verifyCode(m_email->text(), m_code->text());
}

void SignInWindow::refresh()
{
    // Without a controller there is nothing to read, and the widgets keep what was last drawn.
    if (!m_controller)
        return;
    const WebMembershipController& controller = *m_controller;
    const bool signedIn = controller.isSignedIn();
    const bool busy = controller.isBusy();
    // Both values must be read before the setVisible() calls below overwrite them, as the focus
    // rules at the end compare old with new. isHidden() looks at the widget's own flag, so the
    // comparison also works while the window is closed, when isVisible() would be false
    // throughout.
    const bool hadCodeRow = !m_codeRow->isHidden();
    const bool wasSignedIn = !m_signedInPanel->isHidden();

    m_heading->setVisible(!signedIn);
    m_signedOutPanel->setVisible(!signedIn);
    m_signedInPanel->setVisible(signedIn);
    // The row appears once a challenge exists, that is, when there is something for a code to
    // answer, and goes again when the challenge is dropped or the user is signed in.
    m_codeRow->setVisible(!signedIn && controller.challenge().has_value());
    // Disabled fields and buttons send neither returnPressed nor clicked, so the user cannot start
    // a second action from here while one runs.
    m_email->setEnabled(!busy);
    m_sendCode->setEnabled(!busy);
    m_code->setEnabled(!busy);
    m_verify->setEnabled(!busy);
    m_signOut->setEnabled(!busy);
    m_restore->setVisible(controller.hasPendingAuthorization());
    m_restore->setEnabled(!busy);
    m_progress->setVisible(busy);

    // Once signed in, the notice of the code that was sent is over; a failure still shows.
    m_message->setText(controller.message());
    // An empty message hides the label, so it takes no room in the layout. When signed in, "code
    // sent" is hidden but a failed sign-out, for example, is shown.
    m_message->setVisible(!controller.message().isEmpty() && (!signedIn || controller.isFailure()));
    // The normal color comes from the window's palette, not the label's: after a failure the
    // label's own palette is red, and reading it back would keep later notices red.
    QPalette palette = m_message->palette();
    palette.setColor(
        QPalette::WindowText, controller.isFailure() ? kFailureColor : this->palette().color(QPalette::WindowText));
    m_message->setPalette(palette);
    // Failure wins: a message that is both a failure and a notice is marked as a failure alone.
    m_message->setProperty("failure", controller.isFailure());
    m_message->setProperty("notice", !controller.isFailure() && controller.hasNotice());

    // The keyboard follows the flow: the code once it was sent, "Sign out" once signed in, the
    // address once signed out.
    if (!hadCodeRow && !m_codeRow->isHidden()) {
        // Runs only when the row goes from hidden to shown, so a code left from an earlier
        // challenge is removed, while a redraw with the row still in place keeps what the user is
        // typing.
        m_code->clear();
        m_code->setFocus();
    }
    if (signedIn && !wasSignedIn)
        m_signOut->setFocus();
    if (!signedIn && wasSignedIn)
        m_email->setFocus();
    // The panels and the wrapped message change the height needed; the width stays fixed.
    adjustSize();
}

void SignInWindow::closeEvent(QCloseEvent* event)
{
    // Closing is not passed to the controller, so an action under way goes on; closed() lets the
    // owner react.
    event->accept();
    emit closed();
}
