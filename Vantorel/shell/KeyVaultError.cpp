/*
 * Builds typed keychain errors and turns them into the text shown to the user. Errors come from
 * the named factories, since the constructor is private. The failure factory keeps the status it
 * is given, and the others store 0. The description is chosen from kind and status, and what()
 * hands the same text to code that catches std::exception.
 */
#include "shell/KeyVaultError.h"

#include "platform/KeychainBackend.h"
#include "shell/LocalizedText.h"

KeyVaultError::KeyVaultError(Kind kind, qint32 status)
    : m_kind(kind)
    , m_status(status)
{ }

KeyVaultError KeyVaultError::failure(qint32 status)
{
    return KeyVaultError(Kind::failure, status);
}

KeyVaultError KeyVaultError::authorizationRequired()
{
    return KeyVaultError(Kind::authorizationRequired, 0);
}

KeyVaultError KeyVaultError::cancelled()
{
    return KeyVaultError(Kind::cancelled, 0);
}

KeyVaultError KeyVaultError::invalidData()
{
    return KeyVaultError(Kind::invalidData, 0);
}

std::optional<qint32> KeyVaultError::status() const
{
    if (m_kind == Kind::failure)
        return m_status;
    return std::nullopt;
}

QString KeyVaultError::localizedDescription() const
{
    switch (m_kind) {
    case Kind::failure:
        // Without a Secret Service there is nothing to retry: say what is missing.
        if (m_status == KeychainStatus::kNotAvailable)
            return localizedText(
                QStringLiteral("未找到系统密钥环服务（Secret Service），无法安全保存登录信息。请安装并启动 GNOME "
                               "密钥环或 KWallet 后重试。"));
        return localizedText(
            QStringLiteral("密钥环操作失败（%d），请稍后重试。原有凭证未被替换。"), {qint64(m_status)});
    case Kind::authorizationRequired:
        return localizedText(QStringLiteral("暂时无法恢复这台电脑上的登录，请点击“恢复登录”重新连接。"));
    case Kind::cancelled:
        return localizedText(QStringLiteral("已取消恢复登录，原有登录信息仍保留。需要时可再次点击“恢复登录”。"));
    case Kind::invalidData:
        return localizedText(QStringLiteral("本机登录信息无法读取，请重新登录。"));
    }
    return {};
}

const char* KeyVaultError::what() const noexcept
{
    // Building the text can throw, for instance when memory runs out, and an exception leaving a
    // noexcept function would end the program.
    try {
        m_what = localizedDescription().toStdString();
    } catch (...) {
        return "keychain error";
    }
    // The pointer stays valid until the next call on this object rebuilds m_what.
    return m_what.c_str();
}

bool KeyVaultError::operator==(const KeyVaultError& other) const
{
    return m_kind == other.m_kind && m_status == other.m_status;
}
