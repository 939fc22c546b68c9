/*
 * Turns a key code and its modifiers into a GNOME custom key binding kept in GSettings.
 * registerHotKeyFor checks the action's name, the schemas, the accelerator and possible conflicts
 * in that order, and only then lets writeBinding change the desktop's settings. The map of
 * registrations lives as long as the object, while the written bindings outlast it. Schemas are
 * looked up before a settings object is made from them, because GLib's g_settings_new ends the
 * program when a schema is not installed.
 */
#include "platform/wayland/gnome/GnomeHotKeyBackend.h"

#include <algorithm>
#include <memory>
#include <vector>

#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

#include "platform/wayland/DesktopAccelerator.h"

namespace {

// A unique_ptr calls its deleter only for a non-null pointer, so the empty results of the lookups
// below never reach GLib's release functions.
struct GObjectDeleter {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using Settings = std::unique_ptr<GSettings, GObjectDeleter>;

struct SchemaDeleter {
    void operator()(GSettingsSchema* schema) const { g_settings_schema_unref(schema); }
};
using Schema = std::unique_ptr<GSettingsSchema, SchemaDeleter>;

// Frees the strings along with the array, so it fits only lists that own their strings, as those
// of g_settings_get_strv and g_settings_schema_list_keys do.
struct StrvDeleter {
    void operator()(gchar** strings) const { g_strfreev(strings); }
};
using Strv = std::unique_ptr<gchar*, StrvDeleter>;

struct VariantDeleter {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using Variant = std::unique_ptr<GVariant, VariantDeleter>;

constexpr const char* kCustomBindingsKey = "custom-keybindings";
constexpr const char* kOwnPrefix = "vantorel-";

Schema lookupSchema(const char* id)
{
    // The default source can be null when no schemas are installed. TRUE extends the search to the
    // parent sources, so system-wide schemas are found behind a user's own.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    return Schema(source ? g_settings_schema_source_lookup(source, id, TRUE) : nullptr);
}

Settings settingsFor(const char* id)
{
    const Schema schema = lookupSchema(id);
    return Settings(schema ? g_settings_new_full(schema.get(), nullptr, nullptr) : nullptr);
}

Settings customBinding(const QString& path)
{
    const Schema schema = lookupSchema(GnomeHotKeyBackend::kCustomBindingSchema);
    if (!schema)
        return nullptr;
    // This schema is relocatable: it has no path of its own, so one must be given, and GSettings
    // demands that it begins and ends with a slash.
    return Settings(g_settings_new_full(schema.get(), nullptr, path.toUtf8().constData()));
}

QStringList stringList(GSettings* settings, const char* key)
{
    QStringList list;
    const Strv values(g_settings_get_strv(settings, key));
    for (gchar** value = values.get(); value && *value; ++value)
        list.append(QString::fromUtf8(*value));
    return list;
}

void setStringList(GSettings* settings, const char* key, const QStringList& list)
{
    // Owns the UTF-8 bytes that the pointers in `values` refer to, so it has to live until the
    // settings call is done.
    std::vector<QByteArray> encoded;
    for (const QString& entry : list)
        encoded.push_back(entry.toUtf8());
    std::vector<const gchar*> values;
    for (const QByteArray& entry : encoded)
        values.push_back(entry.constData());
    // GLib finds the end of the array by this null; for an empty list it is the only element,
    // which stores an empty array.
    values.push_back(nullptr);
    g_settings_set_strv(settings, key, values.data());
}

QString stringValue(GSettings* settings, const char* key)
{
    gchar* value = g_settings_get_string(settings, key);
    const QString text = QString::fromUtf8(value);
    g_free(value);
    return text;
}

bool isOwnPath(const QString& path)
{
    // The path alone tells the program's bindings from those of others, so this test and
    // bindingPath must keep using the same folder and prefix.
    return path.startsWith(QLatin1String(GnomeHotKeyBackend::kBindingFolder) + QLatin1String(kOwnPrefix));
}

}  // namespace

const QStringList& GnomeHotKeyBackend::desktopSchemas()
{
    static const QStringList schemas {
        QStringLiteral("org.gnome.desktop.wm.keybindings"),
        QStringLiteral("org.gnome.shell.keybindings"),
        QStringLiteral("org.gnome.mutter.keybindings"),
        QStringLiteral("org.gnome.mutter.wayland.keybindings"),
        QString::fromLatin1(kMediaKeysSchema),
    };
    return schemas;
}

GnomeHotKeyBackend::GnomeHotKeyBackend(QString programPath)
    : m_programPath(std::move(programPath))
{ }

bool GnomeHotKeyBackend::isAvailable() const
{
    return lookupSchema(kMediaKeysSchema) && lookupSchema(kCustomBindingSchema);
}

QString GnomeHotKeyBackend::bindingPath(const std::string& action)
{
    return QLatin1String(kBindingFolder) + QLatin1String(kOwnPrefix) + QString::fromStdString(action) + u'/';
}

QString GnomeHotKeyBackend::command(const std::string& action) const
{
    // Quoting keeps a program path with spaces one word when the command line is split: /opt/my
    // apps/x becomes '/opt/my apps/x'. The result is allocated by GLib and freed below.
    gchar* quoted = g_shell_quote(m_programPath.toUtf8().constData());
    const QString program = QString::fromUtf8(quoted);
    g_free(quoted);
    return program + QStringLiteral(" --") + QString::fromStdString(action);
}

std::optional<HotKeyBackend::RegistrationRef> GnomeHotKeyBackend::registerHotKey(uint16_t, uint32_t, HotKeyID)
{
    return std::nullopt;
}

std::optional<HotKeyBackend::RegistrationRef> GnomeHotKeyBackend::registerHotKeyFor(
    const Purpose& purpose, uint16_t keyCode, uint32_t modifiers, HotKeyID /*id*/)
{
    // The action's name becomes a settings path and a command-line option: letters only.
    if (purpose.action.empty()
        || !std::all_of(purpose.action.begin(), purpose.action.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
        return std::nullopt;
    if (!isAvailable())
        return std::nullopt;
    const std::optional<QString> accelerator = DesktopAccelerator::gnomeAccelerator(keyCode, modifiers);
    if (!accelerator)
        return std::nullopt;
    const QString normalized = DesktopAccelerator::normalizedGnomeAccelerator(*accelerator);
    // Both sides come from gnomeAccelerator, so they can be compared without normalizing. An
    // action registered again with its own combination passes; the same combination under another
    // action is refused.
    for (const auto& [ref, registration] : m_registrations) {
        if (registration.accelerator == *accelerator && registration.purpose.action != purpose.action)
            return std::nullopt;
    }
    if (desktopUses(normalized))
        return std::nullopt;
    writeBinding(purpose, *accelerator);
    const RegistrationRef ref = m_nextRef++;
    m_registrations[ref] = {purpose, *accelerator};
    return ref;
}

void GnomeHotKeyBackend::unregisterHotKey(RegistrationRef ref)
{
    // The binding stays: a later registration of the action rewrites it, and until then the
    // desktop starts the program for it.
    m_registrations.erase(ref);
}

void GnomeHotKeyBackend::retarget(RegistrationRef ref, const Purpose& purpose)
{
    const auto it = m_registrations.find(ref);
    // An unknown reference is ignored, and an unchanged purpose costs no write to the settings.
    if (it == m_registrations.end() || it->second.purpose == purpose)
        return;
    it->second.purpose = purpose;
    writeBinding(purpose, it->second.accelerator);
}

bool GnomeHotKeyBackend::desktopUses(const QString& normalizedAccelerator) const
{
    // An empty text would equal each binding that also normalizes to nothing, so it counts as
    // unused.
    if (normalizedAccelerator.isEmpty())
        return false;
    const auto matches = [&](const QString& binding) {
        return DesktopAccelerator::normalizedGnomeAccelerator(binding) == normalizedAccelerator;
    };
    for (const QString& id : desktopSchemas()) {
        const QByteArray encodedID = id.toUtf8();
        const Schema schema = lookupSchema(encodedID.constData());
        if (!schema)
            continue;
        const Settings settings(g_settings_new_full(schema.get(), nullptr, nullptr));
        const Strv keys(g_settings_schema_list_keys(schema.get()));
        for (gchar** key = keys.get(); key && *key; ++key) {
            // This key holds settings paths, not accelerators; the bindings behind them are
            // checked after this loop.
            if (g_strcmp0(*key, kCustomBindingsKey) == 0)
                continue;
            const Variant value(g_settings_get_value(settings.get(), *key));
            // Bindings are stored as one string or as a list of strings; keys of other types in
            // these schemas are passed over.
            if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING)) {
                if (matches(QString::fromUtf8(g_variant_get_string(value.get(), nullptr))))
                    return true;
            } else if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING_ARRAY)) {
                gsize count = 0;
                const gchar** strings = g_variant_get_strv(value.get(), &count);
                bool found = false;
                for (gsize i = 0; i < count && !found; ++i)
                    found = matches(QString::fromUtf8(strings[i]));
                // g_variant_get_strv allocates only the array, while the strings belong to the
                // variant. Hence g_free and not g_strfreev, and the result is returned only after
                // the array is freed.
                g_free(strings);
                if (found)
                    return true;
            }
        }
    }
    // stringList needs a settings object that is not null; registerHotKeyFor has passed
    // isAvailable before it asks here.
    const Settings mediaKeys = settingsFor(kMediaKeysSchema);
    for (const QString& path : stringList(mediaKeys.get(), kCustomBindingsKey)) {
        // The program's own bindings are skipped, or registering an action again would collide
        // with what it wrote earlier. Paths without the outer slashes are skipped because
        // GSettings does not accept them.
        if (isOwnPath(path) || !path.startsWith(u'/') || !path.endsWith(u'/'))
            continue;
        if (const Settings other = customBinding(path); other && matches(stringValue(other.get(), "binding")))
            return true;
    }
    return false;
}

void GnomeHotKeyBackend::writeBinding(const Purpose& purpose, const QString& accelerator)
{
    const QString path = bindingPath(purpose.action);
    const Settings binding = customBinding(path);
    const Settings mediaKeys = settingsFor(kMediaKeysSchema);
    if (!binding || !mediaKeys)
        return;
    // Holds the three changes back until g_settings_apply, so the desktop does not see a new
    // command with an old combination.
    g_settings_delay(binding.get());
    const QString title = purpose.title.empty() ? QString::fromStdString(purpose.action)
                                                : QString::fromStdString(purpose.title);
    g_settings_set_string(binding.get(), "name", title.toUtf8().constData());
    g_settings_set_string(binding.get(), "command", command(purpose.action).toUtf8().constData());
    g_settings_set_string(binding.get(), "binding", accelerator.toUtf8().constData());
    g_settings_apply(binding.get());
    QStringList paths = stringList(mediaKeys.get(), kCustomBindingsKey);
    // The path is listed only after the binding's contents are applied, so the desktop does not
    // find an empty binding there. An action registered again is already listed and is not added
    // twice.
    if (!paths.contains(path)) {
        paths.append(path);
        setStringList(mediaKeys.get(), kCustomBindingsKey, paths);
    }
    // GSettings writes asynchronously; this waits until the changes have been handed to the
    // settings storage, so they survive an early exit of the program.
    g_settings_sync();
}
