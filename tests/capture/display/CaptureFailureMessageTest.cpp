/*
 * Checks how captureFailureMessage turns an error into the title and text shown to the user. A
 * refused screen capture is looked for down the chain of underlying errors and gets its own title;
 * other failures are described by the top error's description, domain and code. Both forms of the
 * call are covered, one taking a PlatformError and one taking an exception pointer. The helpers
 * build the error chains and the expected text.
 */
#include <memory>

#include <gtest/gtest.h>

#include "ai/AIError.h"
#include "capture-core/SnapshotError.h"
#include "capture/display/DisplayCapture.h"
#include "platform/CancellationToken.h"
#include "shell/LocalizedText.h"

namespace {

const PlatformError kNotPermitted(
    PlatformError::kScreenCaptureDomain, PlatformError::kScreenCaptureNotPermitted, QStringLiteral("refused"));

// An error chain `depth` errors long whose last error is `last` and whose others are plain
// failures; the top error is "outer 1".
PlatformError chain(int depth, const PlatformError& last)
{
    // The chain is built from the inside out, since each error is given its underlying one on
    // construction. For depth 3, `last` goes under "outer 2", which then goes under "outer 1".
    std::shared_ptr<const PlatformError> current = std::make_shared<PlatformError>(last);
    for (int level = depth - 1; level >= 2; --level) {
        current = std::make_shared<PlatformError>(
            QStringLiteral("Wrapper"), level, QStringLiteral("outer %1").arg(level), current);
    }
    // Depth 1 has to return the bare error, because the line below would put a wrapper on it and
    // make the chain two long.
    if (depth == 1)
        return last;
    return PlatformError(QStringLiteral("Wrapper"), 1, QStringLiteral("outer 1"), current);
}

QString failureMessage(const QString& description, const QString& domain, qint64 code)
{
    // The expected text goes through the same lookup as the real one, so no translation is fixed
    // in the tests.
    return localizedText(
        QStringLiteral("%@\n\n请重试截图；若刚连接或断开显示器，请等显示器就绪后再试。\n错误：%@ (%d)"),
        {description, domain, code});
}

}  // namespace

TEST(CaptureFailureMessageTest, FindsTheNotPermittedCodeWithinEightErrors)
{
    struct Case {
        int depth;  // the position of the not-permitted error in the chain, the top error being 1
        bool isPermission;
    };
    // Depths 8 and 9 mark the limit: the eighth error is the last one looked at.
    const Case cases[] = {{1, true}, {3, true}, {8, true}, {9, false}};
    for (const Case& c : cases) {
        const PlatformError error = chain(c.depth, kNotPermitted);
        const CaptureFailureDescription description = captureFailureMessage(error);
        EXPECT_EQ(description.isPermission, c.isPermission) << "depth " << c.depth;
        if (c.isPermission) {
            EXPECT_EQ(description.title, localizedText(QStringLiteral("系统尚未允许当前版本截图")));
            EXPECT_FALSE(description.message.isEmpty());
            // A remaining "%@" would mean that a placeholder was never filled in.
            EXPECT_FALSE(description.message.contains(QStringLiteral("%@")));
        } else {
            // The top error's description, domain and code, not those of the error deep inside.
            EXPECT_EQ(description.title, localizedText(QStringLiteral("暂时无法截图")));
            EXPECT_EQ(description.message, failureMessage(QStringLiteral("outer 1"), QStringLiteral("Wrapper"), 1));
        }
    }
}

TEST(CaptureFailureMessageTest, OnlyTheScreenCaptureDomainCountsForPermission)
{
    // Neither half is enough alone: this error has the right code in another domain, the next one
    // the right domain with another code.
    const PlatformError sameCodeElsewhere(
        QStringLiteral("OtherDomain"), PlatformError::kScreenCaptureNotPermitted, QStringLiteral("other"));
    const PlatformError otherCode(PlatformError::kScreenCaptureDomain, -3802, QStringLiteral("failed to start"));
    for (const PlatformError& error : {sameCodeElsewhere, otherCode}) {
        const CaptureFailureDescription description = captureFailureMessage(error);
        EXPECT_FALSE(description.isPermission);
        EXPECT_EQ(description.message, failureMessage(error.localizedDescription(), error.domain(), error.code()));
    }
    EXPECT_TRUE(captureFailureMessage(chain(2, kNotPermitted)).isPermission);
}

TEST(CaptureFailureMessageTest, BridgesTheProgramsOwnErrors)
{
    struct Case {
        std::exception_ptr error;
        QString domain;
        int code;
        QString description;
    };
    // Exceptions that are not PlatformErrors get a domain and code of their own. A thrown int and
    // a null pointer both become the unknown error with an empty description. Null has to be
    // caught before any rethrow, since std::rethrow_exception must not be given a null pointer.
    const Case cases[] = {
        {std::make_exception_ptr(CaptureCore::SnapshotError::empty()), QStringLiteral("CaptureCore.SnapshotError"), 0,
            QStringLiteral("选区没有覆盖可用屏幕。")},
        {std::make_exception_ptr(CaptureCore::SnapshotError::allocation()), QStringLiteral("CaptureCore.SnapshotError"),
            2, QStringLiteral("无法分配截图内存。")},
        {std::make_exception_ptr(AIError(QStringLiteral("boom"))), QStringLiteral("Vantorel.AIError"), 1,
            QStringLiteral("boom")},
        {std::make_exception_ptr(std::runtime_error("plain")), QStringLiteral("std.runtime_error"), 1,
            QStringLiteral("plain")},
        {std::make_exception_ptr(42), QStringLiteral("Vantorel.UnknownError"), 1, QString()},
        {std::exception_ptr(), QStringLiteral("Vantorel.UnknownError"), 1, QString()},
    };
    for (const Case& c : cases) {
        const CaptureFailureDescription description = captureFailureMessage(c.error);
        EXPECT_FALSE(description.isPermission) << c.domain.toStdString();
        EXPECT_EQ(description.message, failureMessage(c.description, c.domain, c.code)) << c.domain.toStdString();
    }
    // The refusal is already the eighth error here, so bridging must not add a level: one more
    // wrapper would push it out of reach.
    EXPECT_TRUE(captureFailureMessage(std::make_exception_ptr(chain(8, kNotPermitted))).isPermission);
}
