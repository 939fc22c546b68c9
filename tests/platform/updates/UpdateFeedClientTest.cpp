#include <gtest/gtest.h>

#include "HttpStubServer.h"
#include "TaskResult.h"
#include "platform/UpdateFeedClient.h"

namespace {

UpdateFeedClient::Failure::Kind failureOf(UpdateFeedClient& client, const QUrl& url, qsizetype maxBytes = 1024)
{
    try {
        taskResult(client.fetch(url, maxBytes));
    } catch (const UpdateFeedClient::Failure& failure) {
        return failure.kind();
    }
    ADD_FAILURE() << "the fetch succeeded: " << url.toString().toStdString();
    return UpdateFeedClient::Failure::Kind::network;
}

}  // namespace

TEST(UpdateFeedClientTest, OnlyHTTPSOrAnAllowedLoopbackAddressIsFetched)
{
    struct Case {
        const char* url;
        bool allowLoopback;
        bool allowed;
    };
    const Case cases[] = {
        {"https://vantorel.example/updates/appcast.xml", false, true},
        {"http://vantorel.example/updates/appcast.xml", false, false},
        {"http://vantorel.example/updates/appcast.xml", true, false},
        {"http://127.0.0.1:8080/appcast.xml", false, false},
        {"http://127.0.0.1:8080/appcast.xml", true, true},
        {"http://[::1]:8080/appcast.xml", true, true},
        {"http://localhost.example.com/appcast.xml", true, false},
        {"https://user:secret@vantorel.example/appcast.xml", false, false},
        {"file:///etc/passwd", true, false},
        {"appcast.xml", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(UpdateFeedClient::isAllowedAddress(QUrl(c.url), c.allowLoopback), c.allowed);
    }
    UpdateFeedClient strict;
    HttpStubServer server;
    server.setResponse("/appcast.xml", {200, {}, "<rss/>"});
    EXPECT_EQ(failureOf(strict, server.url("/appcast.xml")), UpdateFeedClient::Failure::Kind::insecureAddress);
    EXPECT_EQ(server.requestCount("/appcast.xml"), 0);
}

TEST(UpdateFeedClientTest, FetchesWithinTheLimitAndRefusesRedirectsErrorsAndExcess)
{
    HttpStubServer server;
    server.setResponse("/appcast.xml", {200, {}, "<rss>feed</rss>"});
    server.setResponse("/moved", {302, {{"Location", "/appcast.xml"}}, ""});
    server.setResponse("/missing", {404, {}, "gone"});
    server.setResponse("/big", {200, {}, QByteArray(4096, 'x')});
    server.setResponse("/big-unannounced", {200, {}, QByteArray(4096, 'x'), true});
    UpdateFeedClient client(true);

    EXPECT_EQ(taskResult(client.fetch(server.url("/appcast.xml"), 1024)), "<rss>feed</rss>");
    EXPECT_EQ(failureOf(client, server.url("/moved")), UpdateFeedClient::Failure::Kind::redirected);
    EXPECT_EQ(server.requestCount("/appcast.xml"), 1);
    EXPECT_EQ(failureOf(client, server.url("/missing")), UpdateFeedClient::Failure::Kind::httpStatus);
    EXPECT_EQ(failureOf(client, server.url("/big")), UpdateFeedClient::Failure::Kind::tooLarge);
    EXPECT_EQ(failureOf(client, server.url("/big-unannounced")), UpdateFeedClient::Failure::Kind::tooLarge);
}
