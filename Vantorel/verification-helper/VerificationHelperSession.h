#pragma once

#include <memory>
#include <optional>

#include <QByteArray>
#include <QObject>
#include <QPointer>

#include "account-web/LoginChallengeChannel.h"

class QSocketNotifier;
class VerificationPageWindow;

// The helper's side of its line channel with the program: reads the launch secret (the first
// line) and then the program's commands from `inputFd`, refuses every message without the
// secret, shows the one window it is asked to ("open", answered by "shown"), passes it the
// other commands and writes its events to `outputFd`. A "close" command, the end of the input
// or the window's closing ends the session (`ended`).
class VerificationHelperSession : public QObject {
    Q_OBJECT
public:
    VerificationHelperSession(int inputFd, int outputFd, QObject* parent = nullptr);
    ~VerificationHelperSession() override;

signals:
    void ended();

private:
    void readInput();
    void handle(const QJsonObject& command);
    void send(const QJsonObject& event);
    void end();

    int m_inputFd;
    int m_outputFd;
    QSocketNotifier* m_notifier = nullptr;
    QByteArray m_pending;
    std::optional<LoginChallengeChannel> m_channel;
    int m_refusedSoFar = 0;
    QPointer<VerificationPageWindow> m_window;
    bool m_ended = false;
};
