#pragma once

#include <memory>

#include <QObject>
#include <QPointer>
#include <QProcess>

#include "account-web/LoginChallengeChannel.h"
#include "account-web/LoginChallengeView.h"

// The verification window as shown by the helper program (vantorel-verification-helper),
// started for this window only and ended with it. Commands go to the helper's standard input
// and events come back on its standard output, one JSON message a line, each carrying the
// secret this launch made (LoginChallengeChannel); the helper's standard error joins the
// program's. Messages without the secret are dropped. A helper that ends (or cannot start)
// before the window was closed is reported as stopped, not as the user's close.
class LoginChallengeHelperView : public QObject, public LoginChallengeView {
    Q_OBJECT
public:
    static constexpr const char* kProgramName = "vantorel-verification-helper";

    // `program`: the helper's path; empty: the one installed beside this program.
    explicit LoginChallengeHelperView(QString program = {}, QObject* parent = nullptr);
    ~LoginChallengeHelperView() override;

    // The helper beside this program's executable, if it is there.
    static QString installedProgram();

    void present(const Presentation& presentation) override;
    void render(const Rendering& rendering) override;
    void load(quint64 navigation, const QString& nonce) override;
    void stop() override;
    void close() override;

    // The helper's process id while it runs, else 0.
    qint64 processId() const;

private:
    void send(const QJsonObject& message);
    void readEvents();
    void dispatch(const QJsonObject& event);
    void helperEnded();

    QString m_program;
    const QByteArray m_secret;
    LoginChallengeChannel m_channel;
    QProcess* m_process = nullptr;
    bool m_closed = false;
};
