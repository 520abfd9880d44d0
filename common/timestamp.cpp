#include "common/timestamp.h"

namespace {

// Appends value in as many digits, with leading zeros. Written out by hand:
// Qt's format strings go through the locale and the calendar, thousands of
// instructions for every entry.
QByteArray &append(QByteArray &out, int value, int digits)
{
    out.resize(out.size() + digits);
    for (qsizetype at = out.size() - 1; digits > 0; --digits, --at, value /= 10)
        out[at] = char('0' + value % 10);
    return out;
}

} // namespace

QByteArray timeStamp()
{
    return timeStamp(localNow());
}

QByteArray timeStamp(const QDateTime &time)
{
    const QDate date = time.date();
    const QTime clock = time.time();
    QByteArray stamp;
    stamp.reserve(16);
    append(stamp, date.day(), 2) += '/';
    append(stamp, date.month(), 2) += '/';
    append(stamp, date.year(), 4) += ' ';
    append(stamp, clock.hour(), 2) += ':';
    return append(stamp, clock.minute(), 2);
}

QByteArray clockTime(const QTime &time)
{
    QByteArray shown;
    shown.reserve(8);
    append(shown, time.hour(), 2) += ':';
    append(shown, time.minute(), 2) += ':';
    return append(shown, time.second(), 2);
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
