// The pool over the installed trained data: engines are started on demand, one per thread that
// needs one at the same time, and reused once given back.
#include "platform/TesseractEnginePool.h"

#include <gtest/gtest.h>

#include "platform/TesseractTextRecognitionEngine.h"

TEST(TesseractEnginePoolTest, StartsAnEngineOnlyWhenEveryStartedOneIsLeased)
{
    TesseractEnginePool pool(TesseractTextRecognitionEngine::defaultTessdataPath());
    const QString english = QStringLiteral("eng");
    {
        TesseractEnginePool::Lease first = pool.lease(english);
        TesseractEnginePool::Lease second = pool.lease(english);
        ASSERT_TRUE(first);
        ASSERT_TRUE(second);
        EXPECT_NE(&*first, &*second) << "one engine leased twice at once";
        EXPECT_EQ(pool.startedEngines(english), 2);
    }
    {
        // Both were given back: leasing again reuses them, whichever order.
        TesseractEnginePool::Lease again = pool.lease(english);
        TesseractEnginePool::Lease moved = std::move(again);
        EXPECT_FALSE(again);
        ASSERT_TRUE(moved);
        TesseractEnginePool::Lease other = pool.lease(english);
        EXPECT_TRUE(other);
        EXPECT_EQ(pool.startedEngines(english), 2);
    }
}

TEST(TesseractEnginePoolTest, GivesAnEmptyLeaseForDataTesseractCannotLoad)
{
    TesseractEnginePool pool(TesseractTextRecognitionEngine::defaultTessdataPath());
    EXPECT_FALSE(pool.lease(QStringLiteral("no_such_language")));
    EXPECT_EQ(pool.startedEngines(QStringLiteral("no_such_language")), 0);
    EXPECT_TRUE(pool.lease(QStringLiteral("eng"))) << "a failed start leaves the pool usable";
}

TEST(TesseractEnginePoolTest, ReleasesIdleSparesDownToOneEngineOfEachLanguageAndKeepsLeasedOnes)
{
    TesseractEnginePool pool(TesseractTextRecognitionEngine::defaultTessdataPath());
    const QString english = QStringLiteral("eng");
    {
        TesseractEnginePool::Lease a = pool.lease(english);
        TesseractEnginePool::Lease b = pool.lease(english);
        TesseractEnginePool::Lease c = pool.lease(english);
    }
    ASSERT_EQ(pool.startedEngines(english), 3);
    pool.releaseSpares();
    EXPECT_EQ(pool.startedEngines(english), 1);

    TesseractEnginePool::Lease kept = pool.lease(english);
    TesseractEnginePool::Lease started = pool.lease(english);
    ASSERT_TRUE(kept);
    ASSERT_TRUE(started);
    pool.releaseSpares();
    EXPECT_EQ(pool.startedEngines(english), 2) << "an engine in use was ended";
}
