#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QLocalServer;
class QLocalSocket;

// One running instance per user session. The first instance listens on a local socket in the
// user's runtime folder; a later launch hands its start over to it as a "reopen", or as an
// action to run (a launch from the command line, `vantorel --capture`), and exits.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class HandOver {
        // A running instance took the reopen.
        handedOver,
        // No instance listens (or only a stale socket of one that ended is left).
        noInstance,
        // An instance holds the socket but did not answer in time.
        unresponsive,
    };

    // `socketPath` empty: `defaultSocketPath()`.
    explicit SingleInstance(QString socketPath = QString(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // $XDG_RUNTIME_DIR/vantorel.instance (Qt's private runtime folder when the variable is unset).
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

    // Starts answering later launches. False when another live instance holds the socket; a
    // stale socket left by an instance that ended is replaced.
    bool listen();
    bool isListening() const;
    const QString& socketPath() const { return m_socketPath; }

    static constexpr int kHandOverTimeoutMs = 3000;
    static constexpr qsizetype kLongestActionName = 32;

signals:
    // A later launch asked this instance to reopen.
    void reopenRequested();
    // A later launch asked this instance to run the action of that name.
    void actionRequested(const QString& action);

private:
    HandOver handOver(const QByteArray& request, int timeoutMs);
    void acceptConnections();
    void readRequest(QLocalSocket* socket);

    QString m_socketPath;
    QPointer<QLocalServer> m_server;
};
