// A standalone scripted Chat Completions stub for end-to-end tests of the real program.
//
//   chat_stub_server --script FILE [--port N] [--port-file FILE] [--log FILE]
//
// The script is a JSON object: {"responses": [response…], "default": response}. A response is
// {"status": 200, "headers": {"Content-Type": "text/event-stream"}, "chunks": [chunk…],
// "framing": "close" | "length", "declaredLength": N, "keepOpen": false, "repeat": chunk},
// where a chunk is a string, or {"data": "…" | "base64": "…", "delayMs": N}. Requests take the
// responses in order, then the default. The server listens on 127.0.0.1, prints
// "listening <port>" on standard output (and writes the port to --port-file), appends every
// request as one JSON line to --log, and runs until it is terminated.
//
// The application sends its hosted requests to the stub when it is started with
// VANTOREL_HOSTED_AI_BASE_URL=http://127.0.0.1:<port>/v1 (only loopback addresses are
// accepted there) and an account token stored in its keychain.
#include <csignal>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QTextStream>

#include <sys/socket.h>
#include <unistd.h>

#include "ChatStubServer.h"

namespace {

int s_signalPipe[2] = {-1, -1};

void onTerminate(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(s_signalPipe[1], &byte, 1);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption scriptOption(
        QStringLiteral("script"), QStringLiteral("Response script (JSON)."), QStringLiteral("file"));
    const QCommandLineOption portOption(
        QStringLiteral("port"), QStringLiteral("Port (0: any)."), QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption portFileOption(
        QStringLiteral("port-file"), QStringLiteral("Write the port here."), QStringLiteral("file"));
    const QCommandLineOption logOption(
        QStringLiteral("log"), QStringLiteral("Append requests here (JSON lines)."), QStringLiteral("file"));
    parser.addOptions({scriptOption, portOption, portFileOption, logOption});
    parser.process(application);

    ChatStubServer server;
    if (parser.isSet(scriptOption)) {
        QFile file(parser.value(scriptOption));
        if (!file.open(QIODevice::ReadOnly)) {
            qCritical("cannot read the script %s", qPrintable(file.fileName()));
            return 2;
        }
        const QJsonObject script = QJsonDocument::fromJson(file.readAll()).object();
        for (const QJsonValue& response : script.value(u"responses").toArray())
            server.enqueue(ChatStubServer::Response::fromJson(response.toObject()));
        if (script.contains(u"default"))
            server.setDefaultResponse(ChatStubServer::Response::fromJson(script.value(u"default").toObject()));
    }
    if (!server.listen(static_cast<quint16>(parser.value(portOption).toUInt()))) {
        qCritical("cannot listen on 127.0.0.1");
        return 1;
    }

    const QString logPath = parser.value(logOption);
    QObject::connect(
        &server, &ChatStubServer::requestReceived, &server, [logPath](const ChatStubServer::Request& request) {
            if (logPath.isEmpty())
                return;
            QFile log(logPath);
            if (log.open(QIODevice::Append))
                log.write(QJsonDocument(request.toJson()).toJson(QJsonDocument::Compact) + '\n');
        });

    if (parser.isSet(portFileOption)) {
        QSaveFile portFile(parser.value(portFileOption));
        if (portFile.open(QIODevice::WriteOnly)) {
            portFile.write(QByteArray::number(server.port()) + '\n');
            portFile.commit();
        }
    }
    QTextStream(stdout) << "listening " << server.port() << Qt::endl;

    // SIGTERM and SIGINT end the event loop, so open connections are closed cleanly.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, s_signalPipe) == 0) {
        std::signal(SIGTERM, onTerminate);
        std::signal(SIGINT, onTerminate);
        auto* notifier = new QSocketNotifier(s_signalPipe[0], QSocketNotifier::Read, &application);
        QObject::connect(notifier, &QSocketNotifier::activated, &application, &QCoreApplication::quit);
    }
    return application.exec();
}
