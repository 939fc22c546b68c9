#pragma once

#include <QPointer>

#include "account-web/LoginChallengeView.h"

class QLabel;
class QPushButton;
class UtilityWindow;

// The verification window without its web page, drawn in this process: the state line, the
// detail and the two buttons. It serves where the helper program that shows the page is not
// installed, or has stopped: the browser verification then needs no web engine at all. Main
// thread only.
class LoginChallengeBrowserView : public LoginChallengeView {
public:
    LoginChallengeBrowserView();
    ~LoginChallengeBrowserView() override;

    void present(const Presentation& presentation) override;
    void render(const Rendering& rendering) override;
    // There is no page to load or stop.
    void load(quint64 navigation, const QString& nonce) override;
    void stop() override;
    void close() override;

    QWidget* window() const;
    QLabel* statusLabel() const { return m_status; }
    QLabel* detailLabel() const { return m_detail; }
    QPushButton* retryButton() const { return m_retry; }
    QPushButton* browserButton() const { return m_browser; }

private:
    QPointer<UtilityWindow> m_window;
    QLabel* m_status = nullptr;
    QLabel* m_detail = nullptr;
    QPushButton* m_retry = nullptr;
    QPushButton* m_browser = nullptr;
    bool m_closed = false;
};
