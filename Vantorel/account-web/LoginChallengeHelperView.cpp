/*
 * Runs the window in a child process and translates between the view interface and JSON lines.
 * present() starts the process and writes the secret and the opening command; the later commands
 * go through send(), and output comes back through readEvents() to dispatch(), which calls the
 * matching callback. m_closed separates an expected end from an unexpected one: it is set before
 * or together with each close, so helperEnded() reports a stop only when nobody closed the window.
 */
#include "account-web/LoginChallengeHelperView.h"

#include <cstdio>
#include <utility>

#include <QCoreApplication>
#include <QJsonObject>
#include <QTimer>

#include "platform/ApplicationBundle.h"

namespace {

// How long an ended window's helper may take to go before it is killed.
constexpr int kExitGraceMs = 5000;

QJsonObject command(const char* type)
{
    return QJsonObject {{QStringLiteral("type"), QString::fromLatin1(type)}};
}

}  // namespace

// Members are initialised in the order of their declaration, so m_secret has its value when
// m_channel takes it.
LoginChallengeHelperView::LoginChallengeHelperView(QString program, QObject* parent)
    : QObject(parent)
    , m_program(program.isEmpty() ? installedProgram() : std::move(program))
    , m_secret(LoginChallengeChannel::makeSecret())
    , m_channel(m_secret)
{ }

LoginChallengeHelperView::~LoginChallengeHelperView()
{
    if (!m_process)
        return;
    // The process may outlive this object, so its signals must no longer reach it.
    m_process->disconnect(this);
    if (m_process->state() == QProcess::NotRunning) {
        delete m_process;
        return;
    }
    // The helper ends when its input closes; it is given a moment, then killed, and its
    // process object goes with it.
    QProcess* process = m_process;
    m_process = nullptr;
    // With this object as parent, the process object would be deleted along with it, and QProcess
    // kills a running program when destroyed. The application as parent gives the helper its time
    // to leave.
    process->setParent(QCoreApplication::instance());
    process->closeWriteChannel();
    connect(process, &QProcess::finished, process, &QObject::deleteLater);
    // The process is the timer's context: if the helper ends in time, deleteLater removes the
    // process object and the kill never runs.
    QTimer::singleShot(kExitGraceMs, process, [process] { process->kill(); });
}

QString LoginChallengeHelperView::installedProgram()
{
    return ApplicationBundle::helperProgram(QLatin1StringView(kProgramName)).value_or(QString());
}

qint64 LoginChallengeHelperView::processId() const
{
    return m_process ? m_process->processId() : 0;
}

void LoginChallengeHelperView::present(const Presentation& presentation)
{
    // m_process stays set after the helper has ended, so one view starts a helper once and a
    // second call does nothing.
    if (m_process)
        return;
    m_process = new QProcess(this);
    m_process->setProgram(m_program);
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(m_process, &QProcess::readyReadStandardOutput, this, &LoginChallengeHelperView::readEvents);
    connect(m_process, &QProcess::finished, this, &LoginChallengeHelperView::helperEnded);
    // QProcess emits no finished signal when the program could not be started, so that case is
    // passed on from here. Other errors are left to finished, which follows if the process ends.
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            helperEnded();
    });
    // Returns without waiting for the helper to run; QProcess buffers what is written below until
    // it can be delivered.
    m_process->start(QIODevice::ReadWrite);

    // The first line is the secret itself; every later line carries it.
    m_process->write(m_secret + '\n');
    QJsonObject open = command("open");
    open.insert(QStringLiteral("title"), presentation.title);
    open.insert(QStringLiteral("retryTitle"), presentation.retryTitle);
    open.insert(QStringLiteral("browserTitle"), presentation.browserTitle);
    open.insert(QStringLiteral("pageURL"), presentation.pageURL.toString(QUrl::FullyEncoded));
    open.insert(QStringLiteral("botCheckHost"), presentation.botCheckHost);
    open.insert(QStringLiteral("withPage"), presentation.withPage);
    if (presentation.position) {
        open.insert(QStringLiteral("x"), presentation.position->x());
        open.insert(QStringLiteral("y"), presentation.position->y());
    }
    // Sent as text because a JSON number is commonly read as a double, which is exact only up to
    // 2^53: 9007199254740993 would arrive as 9007199254740992. Navigation numbers travel as text
    // for the same reason.
    if (presentation.transientFor != 0)
        open.insert(QStringLiteral("transientFor"), QString::number(presentation.transientFor));
    send(open);
}

void LoginChallengeHelperView::render(const Rendering& rendering)
{
    QJsonObject message = command("render");
    message.insert(QStringLiteral("status"), rendering.status);
    message.insert(QStringLiteral("detail"), rendering.detail);
    message.insert(QStringLiteral("showsPage"), rendering.showsPage);
    message.insert(QStringLiteral("spinning"), rendering.spinning);
    message.insert(QStringLiteral("browserEnabled"), rendering.browserEnabled);
    send(message);
}

void LoginChallengeHelperView::load(quint64 navigation, const QString& nonce)
{
    QJsonObject message = command("load");
    message.insert(QStringLiteral("navigation"), QString::number(navigation));
    message.insert(QStringLiteral("nonce"), nonce);
    send(message);
}

void LoginChallengeHelperView::stop()
{
    send(command("stop"));
}

void LoginChallengeHelperView::close()
{
    if (m_closed)
        return;
    // Set before sending, so that the helper's exit counts as expected from here on; send() still
    // lets the "close" command itself through.
    m_closed = true;
    send(command("close"));
    if (m_process && m_process->state() != QProcess::NotRunning) {
        // QProcess closes the channel only after the pending data is written, so the "close"
        // command goes out before the helper sees the end of its input.
        m_process->closeWriteChannel();
        QTimer::singleShot(kExitGraceMs, m_process, [process = QPointer<QProcess>(m_process)] {
            if (process)
                process->kill();
        });
    }
}

void LoginChallengeHelperView::send(const QJsonObject& message)
{
    // Commands are dropped silently before the start and after the end of the helper. Once closed,
    // only "close" passes, so a late render or load cannot follow it.
    if (!m_process || m_process->state() == QProcess::NotRunning
        || (m_closed && message.value(u"type").toString() != u"close"))
        return;
    m_process->write(m_channel.encode(message));
}

void LoginChallengeHelperView::readEvents()
{
    if (!m_process)
        return;
    // One read may hold several messages or part of one; the channel returns those that are
    // complete and keeps the rest.
    for (const QJsonObject& event : m_channel.receive(m_process->readAllStandardOutput()))
        dispatch(event);
}

void LoginChallengeHelperView::dispatch(const QJsonObject& event)
{
    const QString type = event.value(u"type").toString();
    // A missing or unreadable number gives 0, which LoginChallengeWindow takes as no navigation
    // and ignores. An unknown type falls through the chain below without effect.
    const quint64 navigation = event.value(u"navigation").toString().toULongLong();
    if (type == u"pageFinished") {
        if (onPageFinished)
            onPageFinished(navigation, event.value(u"html").toBool());
    } else if (type == u"pageFailed") {
        if (onPageFailed)
            onPageFailed(navigation, event.value(u"http").toBool(), event.value(u"code").toInt());
    } else if (type == u"processEnded") {
        if (onPageProcessEnded)
            onPageProcessEnded(event.value(u"abnormal").toBool());
    } else if (type == u"message") {
        if (onScriptMessage)
            onScriptMessage(event.value(u"nonce").toString(), QUrl(event.value(u"url").toString()),
                event.value(u"body").toObject().toVariantMap());
    } else if (type == u"refused") {
        if (onRefused)
            onRefused(QUrl(event.value(u"url").toString()));
    } else if (type == u"retry") {
        if (onRetry)
            onRetry();
    } else if (type == u"useBrowser") {
        if (onUseBrowser)
            onUseBrowser();
    } else if (type == u"closed") {
        // Set before the callback, so a close() called from it sends nothing, and the exit of the
        // helper that follows is not reported as a stop.
        m_closed = true;
        if (onClosed)
            onClosed();
    }
}

void LoginChallengeHelperView::helperEnded()
{
    // A failed start also comes here, with no exit to judge; the message is for a helper that ran
    // and crashed, even if the window was closed already.
    if (m_process && m_process->state() == QProcess::NotRunning && m_process->exitStatus() == QProcess::CrashExit)
        std::fprintf(stderr, "vantorel: the verification helper ended abnormally\n");
    if (m_closed)
        return;
    m_closed = true;
    // Not the user's close: the window that was asked for could not stay.
    if (onStopped)
        onStopped();
}
