#pragma once

#include <QString>

#include <gtest/gtest.h>
#include <sqlite3.h>

// The history file reached behind the store's back, on a connection of the test's own: to leave
// it as an older build or a fault would, and to read what is really stored.
namespace RawDatabase {

// Runs `sql` on the file; without `checkpointOnClose` the log keeps what it wrote.
inline void exec(const QString& path, const char* sql, bool checkpointOnClose = true)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    if (!checkpointOnClose)
        sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

// The first column of the first row `sql` gives, as text; empty when there is none.
inline QString text(const QString& path, const char* sql)
{
    sqlite3* db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    QString text;
    if (sqlite3_step(statement) == SQLITE_ROW)
        text = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return text;
}

}  // namespace RawDatabase
