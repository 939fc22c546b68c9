/*
 * Starts the stub server as a child process, points the real AIClient at it and checks both what
 * the client makes of the scripted replies and what the server logged. The script holds one
 * response and a default, so the first request streams an answer and the second gets the 429.
 * Order matters: the script is closed before the server starts, the port is known only from its
 * first output line, and the log is read after the process has ended.
 */
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "AITestSupport.h"
#include "ai/AIClient.h"

// The standalone stub serves a script to the real client, as an end-to-end test would use it.
TEST(ChatStubServerProgramTest, ServesAScriptAndLogsRequests)
{
    QTemporaryDir directory;
    const QString scriptPath = directory.filePath("script.json");
    const QString logPath = directory.filePath("requests.log");
    QFile script(scriptPath);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(R"({"responses":[{"status":200,"headers":{"Content-Type":"text/event-stream"},"framing":"close",
        "chunks":["data: {\"choices\":[{\"delta\":{\"content\":\"Hi\"}}]}\n\n",{"data":"data: [DONE]\n\n","delayMs":20}]}],
        "default":{"status":429,"headers":{"Content-Type":"application/json"},"body":"{}"}})");
    script.close();

    QProcess server;
    server.start(QStringLiteral(CHAT_STUB_SERVER_PATH), {"--script", scriptPath, "--log", logPath});
    ASSERT_TRUE(server.waitForReadyRead(10000)) << server.errorString().toStdString();
    const QByteArray line = server.readLine().trimmed();
    ASSERT_TRUE(line.startsWith("listening ")) << line.constData();
    // Skips the ten characters of "listening ", so "listening 8080" gives "8080".
    const QByteArray port = line.mid(10);

    AIConfiguration configuration = AIConfiguration::defaultProfile(AIProvider::ollama);
    configuration.baseURL = "http://127.0.0.1:" + port + "/v1";
    configuration.model = "llama";
    AIClient client;
    const AIResponse response = AITest::waitFor(
        client.send(configuration, QString(), ProcessMode::translate, "Bonjour", std::nullopt, {}, {}));
    EXPECT_EQ(response.text, "Hi");
    EXPECT_EQ(AITest::aiErrorOf([&] {
        AITest::waitFor(client.send(configuration, QString(), ProcessMode::translate, "x", std::nullopt, {}, {}));
    }),
        AITest::text("AI 服务当前繁忙（429）。请稍后重试。"));

    server.terminate();
    ASSERT_TRUE(server.waitForFinished(5000));
    QFile log(logPath);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    // Trimming first keeps a final newline from adding an empty third entry.
    const QList<QByteArray> requests = log.readAll().trimmed().split('\n');
    ASSERT_EQ(requests.size(), 2);
    const QJsonObject first = QJsonDocument::fromJson(requests[0]).object();
    EXPECT_EQ(first.value("target").toString(), "/v1/chat/completions");
    // The logged body is JSON text held in a string, hence the second parse.
    EXPECT_EQ(
        QJsonDocument::fromJson(first.value("body").toString().toUtf8()).object().value("model").toString(), "llama");
}
