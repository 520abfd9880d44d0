/*
 * Current local time in a fixed pattern, whatever the locale.
 */
#include "core/timestamp.h"

#include <QDateTime>

QByteArray timeStamp()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("dd/MM/yyyy hh:mm")).toLatin1();
}
