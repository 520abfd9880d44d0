/*
 * Appends time-stamped entries to a file per day in the program's log directory, and removes files
 * older than the days kept when setDays() is called and a second past each midnight. append()
 * opens the day's file on demand and reports a failure through failed() once until a write
 * succeeds.
 */
#include "core/logfile.h"

#include "core/datedfiles.h"
#include "core/escaping.h"
#include "core/textfile.h"
#include "core/timestamp.h"

#include <QDateTime>
#include <QDir>
#include <QRegularExpression>

namespace {

QString fileName(const QDate &day)
{
    return QStringLiteral("quordel-%1.log").arg(day.toString(QStringLiteral("yyyy-MM-dd")));
}

} // namespace

LogFile::LogFile(const QString &programDir, QObject *parent)
    : QObject(parent)
    , m_dir(programDir + QLatin1Char('/') + QLatin1String(DirName))
{
    m_midnight.setSingleShot(true);
    connect(&m_midnight, &QTimer::timeout, this, [this] {
        prune();
        scheduleMidnight();
    });
}

void LogFile::setDays(int days)
{
    m_days = days;
    if (m_days == 0) {
        m_file.close();
        m_midnight.stop();
        return;
    }
    prune();
    scheduleMidnight();
}

void LogFile::append(const QByteArray &entry)
{
    if (m_days == 0)
        return;
    const QDateTime now = localNow();
    // The line is the local time of day, the entry as entryLine() renders it, and a newline; the
    // date lives in the file name.
    QByteArray line = now.time().toString(QStringLiteral("HH:mm:ss ")).toLatin1();
    line += entryLine(entry);
    line += '\n';
    const bool written = openFor(now.date()) && TextFile::writeAll(m_file, line);
    if (written) {
        m_failing = false;
        return;
    }
    // Only the first failure in a row is signalled; a later success clears m_failing, so a new
    // failure is said again.
    if (!m_failing)
        emit failed("cannot write the log file " + QFile::encodeName(m_file.fileName()) + ": "
            + m_file.errorString().toLocal8Bit());
    m_failing = true;
    m_file.close(); // tried afresh with the next entry
}

bool LogFile::openFor(const QDate &day)
{
    // A change of date closes the old day's file and opens the new one, so midnight needs no
    // action here.
    if (m_file.isOpen() && m_fileDay == day)
        return true;
    m_file.close();
    QDir().mkpath(m_dir);
    m_file.setFileName(m_dir + QLatin1Char('/') + fileName(day));
    m_fileDay = day;
    // Unbuffered: each line reaches the system as it is written.
    return m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered);
}

void LogFile::prune()
{
    static const QRegularExpression name(QStringLiteral("^quordel-(\\d{4}-\\d{2}-\\d{2})\\.log$"));
    // The cutoff comes from QDate::currentDate(), the local date, less the days kept.
    DatedFiles::removeOlderThan(
        m_dir, name, QStringLiteral("yyyy-MM-dd"), QDate::currentDate().addDays(-m_days));
}

void LogFile::scheduleMidnight()
{
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime midnight(now.date().addDays(1), QTime(0, 0));
    m_midnight.start(int(qMin<qint64>(now.msecsTo(midnight) + 1000, 24 * 3600 * 1000)));
}
