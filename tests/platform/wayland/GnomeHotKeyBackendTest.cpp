#include <QStringList>

#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

#include <gtest/gtest.h>

#include "platform/wayland/gnome/GnomeHotKeyBackend.h"

namespace {

constexpr uint32_t kSuperShift = HotKeyBackend::kControlKey | HotKeyBackend::kShiftKey;
constexpr uint16_t kKeyS = 1;
constexpr uint16_t kKeyA = 0;
const QString kOtherPath = QStringLiteral("/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/");
const HotKeyBackend::Purpose kCapture {"capture", "Capture"};
const HotKeyBackend::Purpose kExplain {"explain", "Explain"};

GSettings* settings(const char* schema, const QString& path = QString())
{
    GSettingsSchema* found = g_settings_schema_source_lookup(g_settings_schema_source_get_default(), schema, TRUE);
    if (!found)
        return nullptr;
    GSettings* result = g_settings_new_full(found, nullptr, path.isEmpty() ? nullptr : path.toUtf8().constData());
    g_settings_schema_unref(found);
    return result;
}

QString text(const char* schema, const QString& path, const char* key)
{
    GSettings* s = settings(schema, path);
    gchar* value = g_settings_get_string(s, key);
    const QString result = QString::fromUtf8(value);
    g_free(value);
    g_object_unref(s);
    return result;
}

void setText(const char* schema, const QString& path, const char* key, const QString& value)
{
    GSettings* s = settings(schema, path);
    g_settings_set_string(s, key, value.toUtf8().constData());
    g_object_unref(s);
}

QStringList list(const char* schema, const char* key)
{
    GSettings* s = settings(schema);
    gchar** values = g_settings_get_strv(s, key);
    QStringList result;
    for (gchar** value = values; *value; ++value)
        result.append(QString::fromUtf8(*value));
    g_strfreev(values);
    g_object_unref(s);
    return result;
}

void setList(const char* schema, const char* key, const QStringList& values)
{
    GSettings* s = settings(schema);
    std::vector<QByteArray> encoded;
    std::vector<const gchar*> pointers;
    for (const QString& value : values)
        encoded.push_back(value.toUtf8());
    for (const QByteArray& value : encoded)
        pointers.push_back(value.constData());
    pointers.push_back(nullptr);
    g_settings_set_strv(s, key, pointers.data());
    g_object_unref(s);
}

void reset(const char* schema, const QString& path, const char* key)
{
    GSettings* s = settings(schema, path);
    g_settings_reset(s, key);
    g_object_unref(s);
}

class GnomeHotKeyBackendTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Settings in memory for this process only, read through the installed schemas.
        g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
    }

    void SetUp() override
    {
        if (!backend.isAvailable())
            GTEST_SKIP() << "GNOME's media-keys schemas are not installed";
        reset(GnomeHotKeyBackend::kMediaKeysSchema, {}, "custom-keybindings");
        reset("org.gnome.desktop.wm.keybindings", {}, "minimize");
        for (const QString& path :
            {GnomeHotKeyBackend::bindingPath("capture"), GnomeHotKeyBackend::bindingPath("explain"), kOtherPath}) {
            for (const char* key : {"name", "command", "binding"})
                reset(GnomeHotKeyBackend::kCustomBindingSchema, path, key);
        }
    }

    QString bindingOf(const std::string& action, const char* key = "binding") const
    {
        return text(GnomeHotKeyBackend::kCustomBindingSchema, GnomeHotKeyBackend::bindingPath(action), key);
    }
    QStringList customPaths() const { return list(GnomeHotKeyBackend::kMediaKeysSchema, "custom-keybindings"); }

    GnomeHotKeyBackend backend {QStringLiteral("/opt/my tools/vantorel")};
};

TEST_F(GnomeHotKeyBackendTest, EachHotKeyBecomesACustomBindingThatStartsTheProgramWithItsAction)
{
    // Someone else's binding is kept as it is.
    setList(GnomeHotKeyBackend::kMediaKeysSchema, "custom-keybindings", {kOtherPath});
    setText(GnomeHotKeyBackend::kCustomBindingSchema, kOtherPath, "binding", "<Control><Alt>t");

    ASSERT_TRUE(backend.registerHotKeyFor(kCapture, kKeyS, kSuperShift, {}));
    ASSERT_TRUE(backend.registerHotKeyFor(kExplain, kKeyA, kSuperShift, {}));
    EXPECT_EQ(bindingOf("capture"), "<Shift><Super>s");
    EXPECT_EQ(bindingOf("capture", "name"), "Capture");
    EXPECT_EQ(bindingOf("capture", "command"), "'/opt/my tools/vantorel' --capture");
    EXPECT_EQ(bindingOf("explain"), "<Shift><Super>a");
    EXPECT_EQ(bindingOf("explain", "command"), "'/opt/my tools/vantorel' --explain");
    EXPECT_EQ(customPaths(),
        QStringList(
            {kOtherPath, GnomeHotKeyBackend::bindingPath("capture"), GnomeHotKeyBackend::bindingPath("explain")}));
    EXPECT_EQ(text(GnomeHotKeyBackend::kCustomBindingSchema, kOtherPath, "binding"), "<Control><Alt>t");

    // Without an action there is nothing to run.
    EXPECT_FALSE(backend.registerHotKey(kKeyS, HotKeyBackend::kCommandKey, {}));
    EXPECT_FALSE(backend.registerHotKeyFor({"../x", ""}, kKeyS, HotKeyBackend::kCommandKey, {}));
}

TEST_F(GnomeHotKeyBackendTest, ACombinationTheDesktopUsesIsTaken)
{
    // The window manager's, in another spelling.
    setList("org.gnome.desktop.wm.keybindings", "minimize", {"<Alt>F9", "<Super><Shift>S"});
    EXPECT_FALSE(backend.registerHotKeyFor(kCapture, kKeyS, kSuperShift, {}));
    // Another program's custom binding.
    setList(GnomeHotKeyBackend::kMediaKeysSchema, "custom-keybindings", {kOtherPath});
    setText(GnomeHotKeyBackend::kCustomBindingSchema, kOtherPath, "binding", "<Super><Shift>a");
    EXPECT_FALSE(backend.registerHotKeyFor(kExplain, kKeyA, kSuperShift, {}));
    EXPECT_EQ(customPaths(), QStringList {kOtherPath});
    EXPECT_TRUE(bindingOf("capture").isEmpty());

    // A key with no binding in use is free; this program's other action holds it afterwards.
    ASSERT_TRUE(
        backend.registerHotKeyFor(kCapture, kKeyS, HotKeyBackend::kControlKey | HotKeyBackend::kCommandKey, {}));
    EXPECT_FALSE(
        backend.registerHotKeyFor(kExplain, kKeyS, HotKeyBackend::kControlKey | HotKeyBackend::kCommandKey, {}));
}

TEST_F(GnomeHotKeyBackendTest, AChangeRewritesTheProgramsOwnBindingAndAnEndLeavesIt)
{
    // What an earlier run wrote is this program's own: no conflict, and rewritten.
    setList(GnomeHotKeyBackend::kMediaKeysSchema, "custom-keybindings", {GnomeHotKeyBackend::bindingPath("explain")});
    setText(GnomeHotKeyBackend::kCustomBindingSchema, GnomeHotKeyBackend::bindingPath("explain"), "binding",
        "<Shift><Super>s");
    const auto first = backend.registerHotKeyFor(kCapture, kKeyS, kSuperShift, {});
    ASSERT_TRUE(first);
    const auto second = backend.registerHotKeyFor(kCapture, kKeyA, kSuperShift, {});
    ASSERT_TRUE(second);
    backend.unregisterHotKey(*first);
    EXPECT_EQ(bindingOf("capture"), "<Shift><Super>a");
    EXPECT_EQ(customPaths().count(GnomeHotKeyBackend::bindingPath("capture")), 1);
    // The ended registration's combination is free again.
    const auto explain = backend.registerHotKeyFor(kExplain, kKeyS, kSuperShift, {});
    ASSERT_TRUE(explain);
    EXPECT_EQ(bindingOf("explain"), "<Shift><Super>s");

    // The user swapped the two: each binding now runs the other action.
    backend.retarget(*second, kExplain);
    backend.retarget(*explain, kCapture);
    EXPECT_EQ(bindingOf("capture"), "<Shift><Super>s");
    EXPECT_EQ(bindingOf("explain"), "<Shift><Super>a");
    EXPECT_EQ(bindingOf("explain", "command"), "'/opt/my tools/vantorel' --explain");

    // The program ending leaves the bindings, so the desktop starts it.
    backend.unregisterHotKey(*second);
    backend.unregisterHotKey(*explain);
    EXPECT_EQ(bindingOf("capture"), "<Shift><Super>s");
    EXPECT_EQ(customPaths().size(), 2);
}

}  // namespace
