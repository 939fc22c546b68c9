#pragma once

#include <memory>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QProcess>
#include <QString>
#include <QVariant>

#include <gtest/gtest.h>

// A private session bus with the stand-in for KDE's global shortcut service on it
// (kglobalaccel_stub.py), and the test's own connection to it, which the code under test uses
// too. Skips when dbus-daemon does not start.
class KglobalaccelBusTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    QDBusConnection& connection() { return *m_connection; }

    QDBusMessage stub(const char* method, const QList<QVariant>& arguments);
    // The keys and the state of one of the program's shortcuts, as the service has them.
    QList<int> keys(const QString& action);
    bool active(const QString& action);
    // The service holds its calls of `method` unanswered until release(); held() counts them.
    void hold(const char* method);
    void release(const char* method);
    int held(const char* method);
    // Waits until `count` calls of `method` are held.
    bool waitUntilHeld(const char* method, int count = 1);

private:
    static QString connectionName() { return QStringLiteral("kglobalaccel-test"); }

    QProcess m_bus;
    QProcess m_stub;
    QString m_address;
    std::unique_ptr<QDBusConnection> m_connection;
};
