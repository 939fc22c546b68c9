#pragma once

#include <optional>

#include <QImage>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include "shell/AppLanguage.h"

// What the About window shows of a build, read from its information file, and the maker's
// language-specific website and feedback page addresses.
struct AboutMetadata {
    QString name;
    // The marketing version, or "—".
    QString version;
    // The build number, or "—".
    QString build;
    // The store's product page, when the build carries a store id.
    std::optional<QUrl> storeURL;
    QImage icon;

    // A text entry counts when it is a text that is not blank; it is used trimmed.
    static AboutMetadata fromInfoDictionary(const QVariantMap& info, const QImage& icon = {});

    // "AppStoreID" when it is a non-empty text of ASCII digits that are not all zeros (not
    // trimmed). A build with a store id never updates itself.
    static std::optional<QString> storeID(const QVariantMap& info);
    // The website for an interface language: the website base with the language's prefix.
    static QUrl websiteURL(AppLanguage language, const QUrl& base);
    // The feedback page: the base ("zh/" for simplified Chinese) + "feedback/", with
    // "source=app" and, for a version of the form 1.2.3, "version".
    static QUrl feedbackURL(AppLanguage language, const QVariantMap& info, const QUrl& base);
};
