/*
 * Builds the errors of history operations, one factory per case, each filling just the fields its
 * case uses while the rest keep their defaults. The case picks the user's text. Together with
 * SQLite's code it also decides whether ConversationStore::withRecovery attempts a rebuild and a
 * second run.
 */
#include "conversation-store/ConversationStoreError.h"

#include "shell/LocalizedText.h"

ConversationStoreError ConversationStoreError::database(const QString& message, int resultCode)
{
    ConversationStoreError e;
    e.m_case = Case::database;
    e.m_detail = message;
    e.m_resultCode = resultCode;
    return e;
}

ConversationStoreError ConversationStoreError::unsupportedVersion(int version)
{
    ConversationStoreError e;
    e.m_case = Case::unsupportedVersion;
    e.m_version = version;
    return e;
}

ConversationStoreError ConversationStoreError::invalidRecord()
{
    ConversationStoreError e;
    e.m_case = Case::invalidRecord;
    return e;
}

ConversationStoreError ConversationStoreError::readOnly()
{
    ConversationStoreError e;
    e.m_case = Case::readOnly;
    return e;
}

// Matches primary codes exactly: an extended code such as 266 (10 + 256) answers false, as does
// the default 0.
bool ConversationStoreError::isUnreadableData() const
{
    // SQLITE_IOERR (10), SQLITE_CORRUPT (11), SQLITE_NOTADB (26); the numbers are SQLite's
    // stable result codes, kept here so that the error type needs no SQLite header.
    return m_case == Case::database && (m_resultCode == 10 || m_resultCode == 11 || m_resultCode == 26);
}

QString ConversationStoreError::localizedDescription() const
{
    switch (m_case) {
    case Case::database:
        return localizedText(QStringLiteral("无法读写本地 AI 历史记录（%@）。"), {m_detail});
    case Case::unsupportedVersion:
        return localizedText(QStringLiteral("这些 AI 历史记录由更新版本的软件创建，请更新后再打开。"));
    case Case::invalidRecord:
        return localizedText(QStringLiteral("一条本地 AI 历史记录无法读取，原始数据已保留。"));
    case Case::readOnly:
        return localizedText(QStringLiteral("本地 AI 历史记录文件只读，会话无法保存。"));
    }
    return {};
}

const char* ConversationStoreError::what() const noexcept
{
    // Stored in the object because the caller gets a bare pointer; it stays valid until the next
    // what() on this error or its destruction.
    m_what = localizedDescription().toStdString();
    return m_what.c_str();
}
