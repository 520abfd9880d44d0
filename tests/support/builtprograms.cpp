#include "tests/support/builtprograms.h"

// Both paths come from the build (tests/support/CMakeLists.txt).
QString BuiltPrograms::server()
{
    return QStringLiteral(QUORDEL_SERVER_PATH);
}

QString BuiltPrograms::client()
{
    return QStringLiteral(QUORDEL_CLIENT_PATH);
}
