/*
 * Checks how the interface, translation and explanation languages are turned into stored strings
 * and back. Every test wraps a LanguagePreferences around its own UserDefaults, writes through one
 * and inspects the other, so both directions are covered. Each of the three settings has its own
 * key and its own word for "no particular language", and the translation setting also reads an
 * older key.
 */
#include <gtest/gtest.h>

#include "platform/UserDefaults.h"
#include "shell/LanguagePreferences.h"

namespace {

TEST(LanguagePreferencesTest, InterfaceLanguageWritesItsOwnPreferredLanguageEntry)
{
    UserDefaults defaults {QString()};
    LanguagePreferences preferences(defaults);
    EXPECT_EQ(preferences.interfaceLanguage(), AppLanguage::system);
    // A code that isn't known reads the same as a missing entry, so a damaged or foreign value
    // leads to the system language instead of an error.
    defaults.setString("language.interface", "xx");
    EXPECT_EQ(preferences.interfaceLanguage(), AppLanguage::system);

    // One call writes two entries that must agree: the setting's own code and a preferred-language
    // list holding just that code.
    preferences.setInterfaceLanguage(AppLanguage::german);
    EXPECT_EQ(defaults.string("language.interface"), QString("de"));
    EXPECT_EQ(defaults.stringList("AppleLanguages"), QStringList {"de"});
    EXPECT_EQ(preferences.interfaceLanguage(), AppLanguage::german);

    preferences.setInterfaceLanguage(AppLanguage::portugueseBrazil);
    EXPECT_EQ(defaults.stringList("AppleLanguages"), QStringList {"pt-BR"});

    // Going back to the system language removes the list instead of writing "system" into it. A
    // leftover {"pt-BR"} would keep overriding the language order set in the platform.
    preferences.setInterfaceLanguage(AppLanguage::system);
    EXPECT_EQ(defaults.string("language.interface"), QString("system"));
    EXPECT_FALSE(defaults.contains("AppleLanguages"));
}

TEST(LanguagePreferencesTest, TranslationLanguageFallsBackToTheLegacyKeyOnlyWhenAbsent)
{
    struct Case {
        const char* translation;
        const char* legacy;
        std::optional<ResultLanguage> expected;
    };
    // A null pointer means the key isn't written at all. The legacy key counts only in that case:
    // with "automatic" or the unknown "xx" under the new key, the legacy "ja" is ignored and the
    // result is none. The "de" row shows the new key winning over a valid legacy value.
    const Case cases[] = {
        {nullptr, nullptr, std::nullopt},
        {nullptr, "ja", ResultLanguage::japanese},
        {"automatic", "ja", std::nullopt},
        {"xx", "ja", std::nullopt},
        {"de", "ja", ResultLanguage::german},
        {nullptr, "automatic", std::nullopt},
    };
    for (const Case& c : cases) {
        UserDefaults defaults {QString()};
        if (c.translation)
            defaults.setString("language.translation", c.translation);
        if (c.legacy)
            defaults.setString("language.result", c.legacy);
        EXPECT_EQ(LanguagePreferences(defaults).translationLanguage(), c.expected)
            << (c.translation ? c.translation : "-") << " / " << (c.legacy ? c.legacy : "-");
    }

    UserDefaults defaults {QString()};
    defaults.setString("language.result", "ko");
    LanguagePreferences preferences(defaults);
    // Choosing none has to store the word "automatic" rather than remove the key. With the key
    // absent, the legacy "ko" would come back as Korean on the next read. The legacy entry itself
    // is left as it was.
    preferences.setTranslationLanguage(std::nullopt);
    EXPECT_EQ(defaults.string("language.translation"), QString("automatic"));
    EXPECT_EQ(defaults.string("language.result"), QString("ko"));
    preferences.setTranslationLanguage(ResultLanguage::traditionalChinese);
    EXPECT_EQ(defaults.string("language.translation"), QString("zh-Hant"));
}

TEST(LanguagePreferencesTest, ExplanationLanguageStoresSystemForNone)
{
    UserDefaults defaults {QString()};
    LanguagePreferences preferences(defaults);
    EXPECT_EQ(preferences.explanationLanguage(), std::nullopt);
    preferences.setExplanationLanguage(ResultLanguage::french);
    EXPECT_EQ(defaults.string("language.explanation"), QString("fr"));
    EXPECT_EQ(preferences.explanationLanguage(), ResultLanguage::french);
    // None is written as "system" here, while the translation setting writes "automatic"; the two
    // stored words belong to different keys and must not be swapped.
    preferences.setExplanationLanguage(std::nullopt);
    EXPECT_EQ(defaults.string("language.explanation"), QString("system"));
    EXPECT_EQ(preferences.explanationLanguage(), std::nullopt);
}

}  // namespace
