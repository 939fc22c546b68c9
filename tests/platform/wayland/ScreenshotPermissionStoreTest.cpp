#include <gtest/gtest.h>

#include "platform/wayland/portal/ScreenshotPermissionStore.h"

namespace {

TEST(ScreenshotPermissionStore, GrantsOnlyTheProgramsOwnYes)
{
    using Table = ScreenshotPermissionStore::Table;
    struct Case {
        const char* name;
        Table table;
        QString app;
        bool granted;
    };
    const Case cases[] = {
        {"unsandboxed program allowed", {{QString(), {QStringLiteral("yes")}}}, QString(), true},
        {"unsandboxed program refused", {{QString(), {QStringLiteral("no")}}}, QString(), false},
        {"another program's yes", {{QStringLiteral("org.other.App"), {QStringLiteral("yes")}}}, QString(), false},
        {"sandboxed id allowed", {{QStringLiteral("dev.dorvik.vantorel"), {QStringLiteral("yes")}}},
            QStringLiteral("dev.dorvik.vantorel"), true},
        {"no answer yet", {}, QString(), false},
        {"empty answer", {{QString(), {}}}, QString(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ScreenshotPermissionStore::isGranted(c.table, c.app), c.granted);
    }
}

}  // namespace
