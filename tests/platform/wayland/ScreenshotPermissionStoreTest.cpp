/*
 * Runs a table of cases through the lookup of a stored screenshot answer. The row under the
 * caller's own app id decides: "yes" grants and "no" refuses. A table without that row, a row of
 * another program and a row whose list is empty all count as no answer yet.
 */
#include <gtest/gtest.h>

#include "platform/wayland/portal/ScreenshotPermissionStore.h"

namespace {

TEST(ScreenshotPermissionStore, ReadsOnlyTheProgramsOwnAnswer)
{
    using Table = ScreenshotPermissionStore::Table;
    using Answer = ScreenshotPermissionStore::Answer;
    struct Case {
        const char* name;
        Table table;
        QString app;
        Answer answer;
    };
    const Case cases[] = {
        {"unsandboxed program allowed", {{QString(), {QStringLiteral("yes")}}}, QString(), Answer::granted},
        {"unsandboxed program refused", {{QString(), {QStringLiteral("no")}}}, QString(), Answer::refused},
        {"another program's yes", {{QStringLiteral("org.other.App"), {QStringLiteral("yes")}}}, QString(),
            Answer::none},
        {"sandboxed id allowed", {{QStringLiteral("dev.dorvik.vantorel"), {QStringLiteral("yes")}}},
            QStringLiteral("dev.dorvik.vantorel"), Answer::granted},
        {"no answer yet", {}, QString(), Answer::none},
        {"empty answer (permission removed)", {{QString(), {}}}, QString(), Answer::none},
    };
    for (const Case& c : cases) {
        // All cases share one assertion, so a failure needs this name to tell which row broke.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ScreenshotPermissionStore::answer(c.table, c.app), c.answer);
    }
}

}  // namespace
