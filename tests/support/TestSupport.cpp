/*
 * Gives tests their directories and two pieces of set-up. The latter use ASSERT macros, which
 * leave only the helper: the failure is recorded, but the calling test runs on.
 */
#include "TestSupport.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <QByteArray>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace TestSupport {

QString homeDirectory()
{
    return qEnvironmentVariable("HOME");
}

QString sourceDirectory()
{
    return qEnvironmentVariable("VANTOREL_SOURCE_DIR", QStringLiteral(VANTOREL_TEST_SOURCE_DIR));
}

QString binaryDirectory()
{
    return qEnvironmentVariable("VANTOREL_BINARY_DIR", QStringLiteral(VANTOREL_TEST_BINARY_DIR));
}

void typeFileName(QFileDialog* dialog, const QString& name)
{
    // This is the object name inside Qt's own file dialog; a native dialog has no such child.
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(field, nullptr);
    dialog->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
    field->setFocus();
    field->setText(name);
}

void leaveStaleSocket(const QString& path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    // Strictly less, so that a zero byte from the cleared struct still ends the path.
    ASSERT_LT(size_t(encoded.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Closing does not unlink a bound Unix socket, so its file stays behind.
    close(fd);
    ASSERT_TRUE(QFileInfo::exists(path));
}

}  // namespace TestSupport
