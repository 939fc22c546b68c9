/*
 * Builds two messages through localizedText, the first with the host of the website address filled
 * in for %@.
 */
#include "shell/AppUpdating.h"

#include "platform/BuildInfo.h"
#include "shell/LocalizedText.h"

QString AppUpdating::noUpdateText()
{
    return localizedText(
        QStringLiteral("此构建未启用自动更新。请从 %@ 获取正式版本。"), {BuildInfo::websiteURL().host()});
}

QString AppUpdating::failedToStartText()
{
    return localizedText(QStringLiteral("更新服务未能启动，请重新打开 Vantorel 后重试。"));
}
