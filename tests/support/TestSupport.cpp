#include "TestSupport.h"

#include <QByteArray>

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

}  // namespace TestSupport
