// The entry of every GoogleTest program: a private home, the offscreen platform and a
// QApplication, then the tests.
#include <cstdlib>
#include <string>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/EventLoopDrain.h"

int main(int argc, char** argv)
{
    // Everything a test writes goes below a temporary home, removed at exit.
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/vantorel-test-XXXXXX"));
    if (!home.isValid())
        return 2;
    const QByteArray root = home.path().toUtf8();
    const auto sub = [&](const char* name) {
        const QByteArray path = root + "/" + name;
        QDir().mkpath(QString::fromUtf8(path));
        return path;
    };
    qputenv("HOME", root);
    qputenv("XDG_CONFIG_HOME", sub(".config"));
    qputenv("XDG_DATA_HOME", sub(".local/share"));
    qputenv("XDG_CACHE_HOME", sub(".cache"));
    qputenv("XDG_STATE_HOME", sub(".local/state"));
    const QByteArray runtime = sub("runtime");
    QFile::setPermissions(
        QString::fromUtf8(runtime), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");

    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // Let work a test cancelled on its way out end before the leak check at exit.
    letCancelledWorkEnd();
    return result;
}
