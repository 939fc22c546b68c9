#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

#include "TaskResult.h"
#include "TestSupport.h"
#include "UsageStubServer.h"
#include "platform/CancellationToken.h"
#include "usage/UsageRequests.h"
#include "usage/UsageServiceEndpoint.h"
#include "usage/UsageTransport.h"

namespace {

using Answer = UsageStubServer::Answer;

ProductUsageReporter::Request deletionTo(const QUrl& endpoint)
{
    return UsageRequests::deletion(endpoint, QStringLiteral("8c1a6e4b-2f0d-4e7a-9b3c-5d6e7f8a9b0c"));
}

TEST(UsageTransportTest, AnswersTheStatusAndNeverFollowsARedirect)
{
    UsageStubServer server;
    ASSERT_TRUE(server.listen());
    for (const int status : {200, 204, 301, 307, 429, 503}) {
        SCOPED_TRACE(status);
        const qsizetype before = server.requests().size();
        server.enqueue(Answer {status, 0, {{"Location", server.url("/elsewhere").toEncoded()}}});
        EXPECT_EQ(taskResult(UsageTransport::send(deletionTo(server.url()), CancellationToken())), status);
        // A followed redirect would be a second request: the next round's request, or the one
        // sent after the table, comes after it and would find it in the log.
        ASSERT_EQ(server.requests().size(), before + 1);
        EXPECT_EQ(server.requests().last().method, "DELETE");
        EXPECT_EQ(server.requests().last().target, "/v1/product-usage");
    }
    // The last redirect had its chance to be followed before this request went out.
    const qsizetype before = server.requests().size();
    server.enqueue(Answer {204});
    EXPECT_EQ(taskResult(UsageTransport::send(deletionTo(server.url()), CancellationToken())), 204);
    EXPECT_EQ(server.requests().size(), before + 1);
    for (const auto& request : server.requests())
        EXPECT_EQ(request.target, "/v1/product-usage");
}

TEST(UsageTransportTest, FailsWithoutAnAnswerInTime)
{
    UsageStubServer server;
    ASSERT_TRUE(server.listen());
    // The answer comes long after the limits, so only the limits can end the request.
    server.enqueue(Answer {200, 60'000});
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_THROW(taskResult(UsageTransport::send(
                     deletionTo(server.url()), CancellationToken(), UsageTransport::Limits {150, 300})),
        UsageTransport::Error);
    EXPECT_LT(elapsed.elapsed(), 30'000);
}

TEST(UsageTransportTest, CancellingEndsTheRequestAtOnce)
{
    UsageStubServer server;
    ASSERT_TRUE(server.listen());
    server.enqueue(Answer {200, 60'000});
    const CancellationToken token;
    QCoro::Task<int> sending = UsageTransport::send(deletionTo(server.url()), token);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() == 1; }, TestSupport::kPatientWaitMs));
    EXPECT_FALSE(sending.isReady());
    // Long before the answer, and before the time limits would end it as a failure.
    token.cancel();
    EXPECT_THROW(taskResult(std::move(sending)), TaskCancelled);

    // A token cancelled before the start sends nothing: the request sent after it is the next
    // one the server sees.
    EXPECT_THROW(taskResult(UsageTransport::send(deletionTo(server.url()), token)), TaskCancelled);
    server.enqueue(Answer {204});
    EXPECT_EQ(taskResult(UsageTransport::send(deletionTo(server.url()), CancellationToken())), 204);
    EXPECT_EQ(server.requests().size(), 2);
}

TEST(UsageTransportTest, FailsWithoutAConnectionOrAnAddress)
{
    UsageStubServer server;
    ASSERT_TRUE(server.listen());
    const QUrl endpoint = server.url();
    ASSERT_TRUE(server.setOffline(true));
    EXPECT_THROW(taskResult(UsageTransport::send(deletionTo(endpoint), CancellationToken())), UsageTransport::Error);
    EXPECT_THROW(taskResult(UsageTransport::send(deletionTo(QUrl()), CancellationToken())), UsageTransport::Error);
}

TEST(UsageServiceEndpointTest, ServiceAddressIsHTTPSOrALoopbackOverride)
{
    struct Case {
        const char* configured;
        const char* override;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"https://api.vantorel.app/v1", "", "https://api.vantorel.app/v1/product-usage"},
        {"https://api.vantorel.app/v1/", "", "https://api.vantorel.app/v1/product-usage"},
        {"http://api.vantorel.app/v1", "", std::nullopt},
        {"ftp://api.vantorel.app/v1", "", std::nullopt},
        {"https://user:pw@api.vantorel.app/v1", "", std::nullopt},
        {"", "", std::nullopt},
        {"https://api.vantorel.app/v1", "http://127.0.0.1:8123/v1", "http://127.0.0.1:8123/v1/product-usage"},
        {"https://api.vantorel.app/v1", "http://localhost:8123/v1", "http://localhost:8123/v1/product-usage"},
        {"", "http://[::1]:8123/v1", "http://[::1]:8123/v1/product-usage"},
        // An override that is not on this machine is ignored.
        {"https://api.vantorel.app/v1", "http://collector.example/v1", "https://api.vantorel.app/v1/product-usage"},
        {"https://api.vantorel.app/v1", "http://127.0.0.1.example/v1", "https://api.vantorel.app/v1/product-usage"},
        {"", "https://collector.example/v1", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.configured) + " | " + c.override);
        const std::optional<QUrl> endpoint = UsageServiceEndpoint::resolve(
            QUrl(QString::fromUtf8(c.configured)), QString::fromUtf8(c.override));
        ASSERT_EQ(endpoint.has_value(), c.expected.has_value());
        if (endpoint)
            EXPECT_EQ(endpoint->toString(), *c.expected);
    }
}

}  // namespace
