#include "TestSupport.h"

#include <QByteArray>
#include <QFileDialog>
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
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(field, nullptr);
    dialog->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
    field->setFocus();
    field->setText(name);
}

}  // namespace TestSupport
