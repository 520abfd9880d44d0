#include "common/timestamp.h"

QByteArray timeStamp()
{
    return timeStamp(localNow());
}

QByteArray timeStamp(const QDateTime &time)
{
    return time.toString(QStringLiteral("dd/MM/yyyy hh:mm")).toLatin1();
}

QDateTime localNow()
{
    constexpr qint64 SecondsPerMinute = 60;
    thread_local qint64 offsetMinute = -1;
    thread_local int offset = 0;
    const QDateTime utc = QDateTime::currentDateTimeUtc();
    const qint64 minute = utc.toSecsSinceEpoch() / SecondsPerMinute;
    if (minute != offsetMinute) {
        offset = utc.toLocalTime().offsetFromUtc();
        offsetMinute = minute;
    }
    return utc.toOffsetFromUtc(offset);
}
