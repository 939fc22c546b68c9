// The history service's requests made before the coordinator exists: each waits for it and
// each ends, whether the coordinator comes or the service goes first.
#include <memory>
#include <optional>

#include <QCoreApplication>

#include <gtest/gtest.h>

#include "conversations/coordinator/ConversationHistoryService.h"

namespace {

// Runs `task` detached and records how it ended, without an event loop: whatever resumes it
// runs it to its end on the spot.
struct Outcome {
    bool finished = false;
    bool failed = false;
};

template <typename T>
QCoro::Task<> observe(QCoro::Task<T> task, std::shared_ptr<Outcome> outcome)
{
    try {
        co_await std::move(task);
    } catch (...) {
        outcome->failed = true;
    }
    outcome->finished = true;
}

}  // namespace

TEST(ConversationHistoryServiceTest, RequestsWaitingForTheCoordinatorEndWhenTheServiceGoes)
{
    auto service = std::make_unique<ConversationHistoryService>();
    const auto listing = std::make_shared<Outcome>();
    const auto deletion = std::make_shared<Outcome>();
    observe(ConversationHistoryService::page(service.get(), QString(), 50, 0), listing);
    observe(ConversationHistoryService::remove(service.get(), std::nullopt), deletion);
    QCoreApplication::processEvents();
    EXPECT_FALSE(listing->finished);
    EXPECT_FALSE(deletion->finished);
    EXPECT_EQ(service->waitingRequests(), 2);

    // The waiting frames end here, as failures; a frame left suspended is a leak.
    service.reset();
    EXPECT_TRUE(listing->finished && listing->failed);
    EXPECT_TRUE(deletion->finished && deletion->failed);
}

TEST(ConversationHistoryServiceTest, RequestsWaitingForTheCoordinatorGoOnWhenItIsAttached)
{
    ConversationHistoryService service;
    const auto early = std::make_shared<Outcome>();
    observe(ConversationHistoryService::page(&service, QString(), 50, 0), early);
    EXPECT_FALSE(early->finished);

    // A coordinator that is already gone when it is attached fails the request instead of
    // leaving it waiting, and so does every request after it.
    service.attach(nullptr);
    EXPECT_EQ(service.waitingRequests(), 0);
    EXPECT_TRUE(early->finished && early->failed);
    const auto late = std::make_shared<Outcome>();
    observe(ConversationHistoryService::page(&service, QString(), 50, 0), late);
    EXPECT_TRUE(late->finished && late->failed);
}
