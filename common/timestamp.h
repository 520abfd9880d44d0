#pragma once

#include <QByteArray>
#include <QDateTime>

// "dd/mm/yyyy hh:mm" of the current local time, always with "/" and ":",
// whatever the user's locale: every activity entry starts with it.
QByteArray timeStamp();
// The same of the given time.
QByteArray timeStamp(const QDateTime &time);
// "hh:mm:ss" of the given time, as each line of the log starts.
QByteArray clockTime(const QTime &time);

// The current local time. The local offset from UTC is looked up once per
// minute of UTC rather than at every call: Qt has the C library read the
// time zone again each time, a system call for every activity entry logged.
// An offset changes (summer time, a new zone) only on a whole minute, so the
// time is never wrong by it.
QDateTime localNow();
