/*
 * Drives the helper from a descriptor watched by the event loop. Input first yields the secret,
 * which creates the channel; from then on the channel turns bytes into commands, and these create
 * or steer the window. Window events travel back through the same channel object to the output
 * descriptor. Every way of stopping meets in one method that acts once.
 */
#include "verification-helper/VerificationHelperSession.h"

#include <cerrno>
#include <cstdio>

#include <unistd.h>

#include <QJsonObject>
#include <QSocketNotifier>
#include <QTimer>

#include "verification-helper/VerificationPageWindow.h"

namespace {

constexpr qsizetype kMaxSecretBytes = 256;

}  // namespace

VerificationHelperSession::VerificationHelperSession(int inputFd, int outputFd, QObject* parent)
    : QObject(parent)
    , m_inputFd(inputFd)
    , m_outputFd(outputFd)
{
    m_notifier = new QSocketNotifier(m_inputFd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &VerificationHelperSession::readInput);
}

VerificationHelperSession::~VerificationHelperSession()
{
    delete m_window;
}

void VerificationHelperSession::readInput()
{
    char buffer[16384];
    const ssize_t count = ::read(m_inputFd, buffer, sizeof buffer);
    if (count < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (count <= 0) {
        // The program closed the channel (or ended): so does the helper.
        m_notifier->setEnabled(false);
        end();
        return;
    }
    QByteArray bytes(buffer, count);
    if (!m_channel) {
        // The first line is the secret of this launch.
        m_pending.append(bytes);
        const qsizetype newline = m_pending.indexOf('\n');
        if (newline < 0) {
            // The limit holds only while no newline has come: 256 bytes wait for more, 257 end the
            // session.
            if (m_pending.size() > kMaxSecretBytes)
                end();
            return;
        }
        const QByteArray secret = m_pending.left(newline).trimmed();
        // One read may carry the secret and the first commands, so what follows the newline goes
        // on to the channel.
        bytes = m_pending.mid(newline + 1);
        m_pending.clear();
        if (secret.isEmpty()) {
            end();
            return;
        }
        m_channel.emplace(secret);
    }
    for (const QJsonObject& command : m_channel->receive(bytes)) {
        // After a "close", a "render" from the same read must not reach the closed window.
        if (m_ended)
            return;
        handle(command);
    }
    if (m_channel->refusedCount() != m_refusedSoFar) {
        std::fprintf(stderr, "vantorel-verification-helper: refused %d message(s) without the launch secret\n",
            m_channel->refusedCount() - m_refusedSoFar);
        m_refusedSoFar = m_channel->refusedCount();
    }
}

void VerificationHelperSession::handle(const QJsonObject& command)
{
    const QString type = command.value(u"type").toString();
    if (type == u"open") {
        if (m_window)
            return;
        m_window = new VerificationPageWindow(command);
        m_window->onEvent = [this](const QJsonObject& event) {
            send(event);
            // The event comes from inside the window's closeEvent; ending from the event loop
            // keeps close() from being called again within it.
            if (event.value(u"type").toString() == u"closed")
                QTimer::singleShot(0, this, &VerificationHelperSession::end);
        };
        m_window->present(command);
        send(QJsonObject {{QStringLiteral("type"), QStringLiteral("shown")}});
    } else if (type == u"close") {
        end();
    } else if (m_window) {
        m_window->apply(command);
    }
}

void VerificationHelperSession::send(const QJsonObject& event)
{
    if (!m_channel || m_outputFd < 0)
        return;
    const QByteArray line = m_channel->encode(event);
    qsizetype written = 0;
    while (written < line.size()) {
        const ssize_t count = ::write(m_outputFd, line.constData() + written, line.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            // The program is gone.
            m_outputFd = -1;
            // With the descriptor already dropped, an event sent from here on returns at the top
            // instead of writing again.
            end();
            return;
        }
        written += count;
    }
}

void VerificationHelperSession::end()
{
    if (m_ended)
        return;
    // Set before the window is closed, so a nested call returns and `ended` is emitted once.
    m_ended = true;
    if (m_window)
        m_window->closeQuietly();
    emit ended();
}
