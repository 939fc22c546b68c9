#pragma once

#include <QPointer>

#include "widgets/UtilityWindow.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class WebMembershipController;

// The sign-in surface: the e-mail address and the code from the e-mail, the last outcome as
// a failure or a notice, the signed-in state with "Sign out", and "Restore sign-in" while the
// keyring waits for the user. It only draws the controller's state and forwards the user's
// actions; input is blocked while an action runs. Opened from the settings window and from a
// translation or explanation that needs a signed-in account.
class SignInWindow : public UtilityWindow {
    Q_OBJECT
public:
    explicit SignInWindow(WebMembershipController& controller, QWidget* parent = nullptr);
    ~SignInWindow() override;

    // Shows the window, raises it and loads the sign-in state when it has none yet.
    void present();
    // Redraws from the controller's state.
    void refresh();

    QLineEdit* emailField() const { return m_email; }
    QLineEdit* codeField() const { return m_code; }
    QLabel* messageLabel() const { return m_message; }
    QPushButton* sendCodeButton() const { return m_sendCode; }
    QPushButton* signInButton() const { return m_verify; }
    QPushButton* signOutButton() const { return m_signOut; }
    QPushButton* restoreButton() const { return m_restore; }
    QWidget* signedInPanel() const { return m_signedInPanel; }

signals:
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void requestCode();
    void verifyCode();

    QPointer<WebMembershipController> m_controller;
    QLineEdit* m_email = nullptr;
    QLineEdit* m_code = nullptr;
    QPushButton* m_sendCode = nullptr;
    QPushButton* m_verify = nullptr;
    QWidget* m_signedOutPanel = nullptr;
    QWidget* m_codeRow = nullptr;
    QWidget* m_signedInPanel = nullptr;
    QLabel* m_signedInLabel = nullptr;
    QPushButton* m_signOut = nullptr;
    QPushButton* m_restore = nullptr;
    QLabel* m_heading = nullptr;
    QLabel* m_message = nullptr;
    QProgressBar* m_progress = nullptr;
};
