#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include "platform/SingleInstanceClient.h"

class QLocalServer;
class QLocalSocket;

// One running instance per user session. The first instance listens on a local socket in the
// user's runtime folder; a later launch hands its start over to it as a "reopen", or as an
// action to run (a launch from the command line, `vantorel --capture`), and exits. The
// launching side is SingleInstanceClient, which the launcher uses without Qt.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    using HandOver = SingleInstanceClient::HandOver;

    // `socketPath` empty: `defaultSocketPath()`.
    explicit SingleInstance(QString socketPath = QString(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // SingleInstanceClient::defaultSocketPath(): $XDG_RUNTIME_DIR/vantorel.instance when that
    // folder is the user's and private.
    static QString defaultSocketPath();

    // Asks a running instance to reopen, waiting at most `timeoutMs` for its answer. Blocks,
    // so it is meant for the start of the program, before the event loop runs; it needs no
    // application object (plain socket calls), so a launch can hand over before Qt starts.
    HandOver handOverReopen(int timeoutMs = kHandOverTimeoutMs);
    // Asks a running instance to run `action`, a name of 1 to kLongestActionName lower-case
    // letters; another name is not sent (unresponsive). Blocks like handOverReopen.
    HandOver handOverAction(const QString& action, int timeoutMs = kHandOverTimeoutMs);
    // True for a name handOverAction sends and the listening side accepts.
    static bool isValidActionName(const QString& action);

    // Starts answering later launches. False when another live instance holds the socket, or
    // the socket's folder is not private to the user; a stale socket left by an instance that
    // ended is replaced.
    bool listen();
    bool isListening() const;
    const QString& socketPath() const { return m_socketPath; }

    static constexpr int kHandOverTimeoutMs = SingleInstanceClient::kHandOverTimeoutMs;
    static constexpr qsizetype kLongestActionName = qsizetype(SingleInstanceClient::kLongestActionName);

signals:
    // A later launch asked this instance to reopen.
    void reopenRequested();
    // A later launch asked this instance to run the action of that name.
    void actionRequested(const QString& action);

private:
    void acceptConnections();
    void readRequest(QLocalSocket* socket);

    QString m_socketPath;
    QPointer<QLocalServer> m_server;
};
