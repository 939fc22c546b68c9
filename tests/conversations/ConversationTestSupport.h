#pragma once

#include <functional>

#include <QByteArray>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPainter>
#include <QString>
#include <QTest>

#include <qcoro/qcorotask.h>

#include "ChatStubServer.h"
#include "TaskResult.h"
#include "TestSupport.h"

namespace ConversationTest {

// One streamed piece of answer text as a Chat Completions event.
inline QByteArray contentEvent(const QString& content)
{
    const QJsonObject chunk {{"choices", QJsonArray {QJsonObject {{"delta", QJsonObject {{"content", content}}}}}}};
    return "data: " + QJsonDocument(chunk).toJson(QJsonDocument::Compact) + "\n\n";
}

// A streamed answer in pieces `delayMs` apart; `finishReason` "length" marks it cut short.
inline ChatStubServer::Response answer(
    const QStringList& pieces, int delayMs = 10, const QString& finishReason = QStringLiteral("stop"))
{
    QList<QByteArray> chunks;
    for (const QString& piece : pieces)
        chunks.append(contentEvent(piece));
    const QJsonObject last {
        {"choices", QJsonArray {QJsonObject {{"delta", QJsonObject {}}, {"finish_reason", finishReason}}}}};
    chunks.append("data: " + QJsonDocument(last).toJson(QJsonDocument::Compact) + "\n\n");
    chunks.append("data: [DONE]\n\n");
    return ChatStubServer::Response::eventStream(chunks, delayMs);
}

// An answer that starts with `first` and then streams " more" every 50 ms until the request is
// abandoned.
inline ChatStubServer::Response endlessAnswer(const QString& first)
{
    ChatStubServer::Response response = answer({first}, 10);
    response.chunks = response.chunks.mid(0, 1);
    response.keepOpen = true;
    response.repeatChunk = ChatStubServer::Chunk {contentEvent(QStringLiteral(" more")), 50};
    return response;
}

// The chat messages a request carried, as (role, content) pairs.
inline QList<QPair<QString, QString>> requestMessages(const ChatStubServer::Request& request)
{
    QList<QPair<QString, QString>> result;
    const QJsonArray messages = QJsonDocument::fromJson(request.body).object().value("messages").toArray();
    for (const QJsonValue& value : messages) {
        const QJsonObject message = value.toObject();
        QString content;
        if (message.value("content").isString()) {
            content = message.value("content").toString();
        } else {
            for (const QJsonValue& part : message.value("content").toArray()) {
                if (part.toObject().value("type").toString() == QStringLiteral("text"))
                    content += part.toObject().value("text").toString();
            }
        }
        result.append({message.value("role").toString(), content});
    }
    return result;
}

// A small capture with some drawing on it.
inline QImage captureImage(int width = 200, int height = 100)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.fillRect(10, 10, width / 2, height / 3, Qt::darkBlue);
    return image;
}

namespace detail {
inline QCoro::Task<int> finished(QCoro::Task<> task)
{
    co_await task;
    co_return 0;
}
}  // namespace detail

// Runs a task without a result to its end (rethrowing its error).
inline void finish(QCoro::Task<> task)
{
    taskResult(detail::finished(std::move(task)));
}

inline bool waitFor(const std::function<bool()>& condition, int timeoutMs = TestSupport::kPatientWaitMs)
{
    return QTest::qWaitFor(condition, timeoutMs);
}

}  // namespace ConversationTest
