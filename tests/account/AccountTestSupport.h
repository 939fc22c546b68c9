#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QTcpServer>

#include "AITestSupport.h"
#include "ChatStubServer.h"
#include "account/AccountServiceSettings.h"
#include "account/AccountText.h"
#include "account/BrowserLoginPollingError.h"
#include "account/WebMembershipError.h"
#include "platform/CancellationToken.h"

namespace AccountTest {

// Runs `task` to its end in a nested event loop (AITest::waitFor under a name that QCoro's
// own waitFor does not shadow).
template <typename T>
T run(QCoro::Task<T>&& task)
{
    return AITest::waitFor(std::move(task));
}

// Settings that send to `server` over plain HTTP on the loopback interface, as the
// test-only override does.
inline AccountServiceSettings stubSettings(const ChatStubServer& server)
{
    AccountServiceSettings settings;
    settings.serviceBaseURL = server.url(QString());
    settings.botCheckHost = QStringLiteral("challenges.example");
    settings.sessionTokenPrefix = QStringLiteral("vst");
    settings.browserFlowIDPrefix = QStringLiteral("vbf");
    settings.browserPollSecretPrefix = QStringLiteral("vps");
    return settings;
}

// `stubSettings` aimed at a loopback port that nobody listens on: every request fails to connect.
inline AccountServiceSettings offlineSettings(const ChatStubServer& server)
{
    QTcpServer closed;
    if (!closed.listen(QHostAddress::LocalHost))
        throw std::runtime_error("no free loopback port");
    AccountServiceSettings settings = stubSettings(server);
    settings.serviceBaseURL = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort()));
    return settings;
}

inline ChatStubServer::Response json(int status, const QJsonObject& object)
{
    return ChatStubServer::Response::json(status, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

inline ChatStubServer::Response errorReply(int status, const QString& code)
{
    return json(status, QJsonObject {{u"error"_qs, QJsonObject {{u"code"_qs, code}}}});
}

inline QJsonObject bodyOf(const ChatStubServer::Request& request)
{
    return QJsonDocument::fromJson(request.body).object();
}

// What an operation threw, as one comparable value.
struct Outcome {
    enum class Kind { none, message, unauthorized, polling, cancelled, other } kind = Kind::none;
    QString text;
    friend bool operator==(const Outcome&, const Outcome&) = default;
};

inline Outcome outcomeOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const WebMembershipError& error) {
        if (error.kind() == WebMembershipError::Kind::unauthorized)
            return {Outcome::Kind::unauthorized, error.localizedDescription()};
        return {Outcome::Kind::message, error.localizedDescription()};
    } catch (const BrowserLoginPollingError& error) {
        return {Outcome::Kind::polling, error.message()};
    } catch (const TaskCancelled&) {
        return {Outcome::Kind::cancelled, {}};
    } catch (const std::exception& error) {
        return {Outcome::Kind::other, QString::fromUtf8(error.what())};
    }
    return {};
}

inline Outcome message(const char* chinese, const char* english)
{
    return {Outcome::Kind::message, accountText(chinese, english)};
}

inline void PrintTo(const Outcome& outcome, std::ostream* out)
{
    *out << "{kind " << int(outcome.kind) << ", \"" << outcome.text.toStdString() << "\"}";
}

}  // namespace AccountTest
