/*
 * Writes the day's log file and keeps it within its limits. append() sends received-data chunks
 * through appendChunk() and status entries through appendStatus(); both end in write() or
 * writeLine(), and writeLine() alone touches the disk, checking free space and retrying after a
 * failure. The log's own entries go through say(), which may write the line and always emits
 * notice() for the other outputs. A single-shot timer set just past each midnight flushes held
 * repeats, prunes old files and reopens a failing log. A second timer flushes repeats after
 * RetrySeconds.
 */
#include "core/log/logfile.h"

#include "common/escaping.h"
#include "common/textfile.h"
#include "common/timestamp.h"
#include "core/datedfiles.h"
#include "core/platform/filesync.h"

#include <QDateTime>
#include <QDir>
#include <QRegularExpression>

#include <utility>

namespace {

constexpr qint64 Megabyte = 1024 * 1024;

QString fileName(const QDate &day)
{
    return QStringLiteral("quordel-%1.log").arg(day.toString(QStringLiteral("yyyy-MM-dd")));
}

const QRegularExpression &logName()
{
    static const QRegularExpression name(QStringLiteral("^quordel-(\\d{4}-\\d{2}-\\d{2})\\.log$"));
    return name;
}

QByteArray line(const QDateTime &now, const QByteArray &entry)
{
    return clockTime(now.time()) + ' ' + entryLine(entry) + '\n';
}

QByteArray megabytes(qint64 bytes)
{
    return QByteArray::number(bytes / Megabyte) + " MB";
}

} // namespace

LogFile::LogFile(const ProgramFiles &files, QObject *parent)
    : QObject(parent)
    , m_dir(files.logDir())
{
    m_midnight.setSingleShot(true);
    // Held repeats are written first. A log that is failing is reopened here rather than waiting
    // out its retry, and the timer is then armed for the next midnight.
    connect(&m_midnight, &QTimer::timeout, this, [this] {
        flushRepeats();
        prune();
        if (m_failing)
            reopen();
        scheduleMidnight();
    });
    m_repeatFlush.setSingleShot(true);
    // Repeats of a status entry are summed up at most RetrySeconds after the first repeat, because
    // appendStatus() starts this timer only on the first one.
    m_repeatFlush.setInterval(RetrySeconds * 1000);
    connect(&m_repeatFlush, &QTimer::timeout, this, &LogFile::flushRepeats);
}

LogFile::~LogFile()
{
    // Repeats still held when the object goes would otherwise never reach the file.
    flushRepeats();
}

void LogFile::setLimits(const Limits &limits)
{
    // starting is true only when the log goes from off to on, so pruning at start is queued once,
    // not on every change of limits.
    const bool starting = m_limits.days == 0 && limits.days > 0;
    m_limits = limits;
    // Days of 0 turn the log off: the file closes and midnight pruning stops, and append() then
    // returns at once.
    if (m_limits.days == 0) {
        m_file.close();
        m_midnight.stop();
        return;
    }
    scheduleMidnight();
    // What pruning says comes after the server's first entries (its Listen),
    // once the event loop runs.
    if (starting)
        QMetaObject::invokeMethod(this, &LogFile::pruneAtStart, Qt::QueuedConnection);
}

void LogFile::pruneAtStart()
{
    if (m_limits.days == 0)
        return;
    const QDate today = localNow().date();
    const QDate newest = DatedFiles::newestDate(m_dir, logName(), QStringLiteral("yyyy-MM-dd"));
    // A newest file dated after today shows the clock is behind. The warning is written before
    // prune() runs, so the reader learns why that file stays.
    if (newest.isValid() && newest > today)
        say("The clock says " + today.toString(u"dd/MM/yyyy").toLatin1()
                + ", before the newest log file (" + fileName(newest).toLatin1()
                + "); the newest file is kept whatever its date",
            ActivityKind::Problem, true);
    prune();
}

void LogFile::append(const QByteArray &entry, ActivityKind kind)
{
    if (m_limits.days == 0)
        return;
    const QDateTime now = localNow();
    // A new date resets the day's size and stop flags; the file itself is opened by the first
    // write.
    if (now.date() != m_fileDay)
        newDay(now.date());
    if (kind == ActivityKind::Chunk)
        appendChunk(now, entry);
    else
        appendStatus(now, entry);
}

qint64 LogFile::chunkCeiling() const
{
    // With maxBytes 10485760 and the 10 percent reserve, chunks stop at 10485760 - 1048576 =
    // 9437184 bytes. Integer division rounds the reserve down.
    return m_limits.maxBytes - m_limits.maxBytes * StatusReservePercent / 100;
}

void LogFile::appendChunk(const QDateTime &now, const QByteArray &entry)
{
    const QByteArray text = line(now, entry);
    // The test runs until the first overflow: the chunk that would cross the ceiling is itself
    // skipped. The one-time notice goes through say() straight to writeLine(), so it lands in the
    // reserve.
    if (!m_chunksStopped && m_limits.maxBytes > 0 && m_size + text.size() > chunkCeiling()) {
        m_chunksStopped = true;
        say("Log: received data is no longer logged today: the day's file reached "
                + megabytes(chunkCeiling()) + " of its " + megabytes(m_limits.maxBytes)
                + " (log-max-mb); the rest is kept for status entries",
            ActivityKind::Status, true);
    }
    if (m_chunksStopped) {
        // Skipped chunks are only counted; sessionEnded() turns the counts into one line.
        ++m_skippedChunks;
        m_skippedBytes += entry.size();
        return;
    }
    writeLine(now.date(), text);
}

void LogFile::appendStatus(const QDateTime &now, const QByteArray &entry)
{
    if (entry == m_lastText) {
        // Entries A, A, A, B write A, then on B the line "... 2 more times", then B. The first
        // repeat starts the flush timer, and later ones only count.
        if (m_repeats++ == 0)
            m_repeatFlush.start();
        return;
    }
    flushRepeats();
    m_lastText = entry;
    write(now, entry);
}

void LogFile::sessionEnded()
{
    if (m_skippedChunks == 0)
        return;
    const QByteArray summary = "Log: " + QByteArray::number(m_skippedChunks) + " chunk(s), "
        + QByteArray::number(m_skippedBytes) + " bytes, received in this session were not logged";
    // The counts are cleared whether or not the summary can be written, so it never carries over
    // into the next session.
    m_skippedChunks = 0;
    m_skippedBytes = 0;
    write(localNow(), summary);
}

void LogFile::flushRepeats()
{
    m_repeatFlush.stop();
    if (m_repeats == 0)
        return;
    const QByteArray summary
        = "... " + QByteArray::number(std::exchange(m_repeats, 0)) + " more times";
    write(localNow(), summary);
}

// A status entry, within the ceiling: the last one that fits says that
// nothing more is logged today.
void LogFile::write(const QDateTime &now, const QByteArray &entry)
{
    // Once stopped, status entries are dropped until newDay() clears the flag.
    if (m_statusStopped)
        return;
    const QByteArray text = line(now, entry);
    if (m_limits.maxBytes > 0) {
        const QByteArray last = "Log: the day's file reached its ceiling of "
            + megabytes(m_limits.maxBytes) + " (log-max-mb); nothing more is logged today";
        const qint64 lastSize = line(now, last).size();
        // Room is kept for the closing line itself. With maxBytes 1000, m_size 900, an entry of 60
        // bytes and a closing line of 90: 900 + 60 + 90 = 1050 > 1000, so the entry is dropped.
        // The closing line, at 990, still fits.
        if (m_size + text.size() + lastSize > m_limits.maxBytes) {
            m_statusStopped = true;
            // The closing line goes into the file only if it fits on its own; otherwise it reaches
            // only the other outputs.
            say(last, ActivityKind::Status, m_size + lastSize <= m_limits.maxBytes);
            return;
        }
    }
    writeLine(now.date(), text);
}

// The bytes themselves, unless the log is failing or paused; the first line
// written after that says what was lost meanwhile.
void LogFile::writeLine(const QDate &day, const QByteArray &text)
{
    // A failing log is tried again only after RetrySeconds since the last failure. An invalid
    // m_failedAt, as after reopen(), makes the retry due at once, and free space is checked only
    // when a write is attempted.
    const bool retryDue = !m_failedAt.isValid() || m_failedAt.hasExpired(RetrySeconds * 1000);
    if ((m_failing && !retryDue) || !roomOnDisk()) {
        ++m_unwritten;
        return;
    }
    QByteArray bytes = text;
    QByteArray resumed;
    // After a failure or a pause, the first line written again is preceded by one saying why and
    // how many entries were lost. That state is cleared only after a successful write, so a failed
    // retry keeps the count growing.
    if (!m_resumeWhy.isEmpty()) {
        resumed = "Log: " + m_resumeWhy + "; " + QByteArray::number(m_unwritten)
            + " entries were not written meanwhile";
        bytes.prepend(line(localNow(), resumed));
    }
    if (!openFor(day) || !TextFile::writeAll(m_file, bytes)) {
        failed();
        return;
    }
    m_size += bytes.size();
    m_writtenSinceFreeCheck += bytes.size();
    m_failing = false;
    if (resumed.isEmpty())
        return;
    m_resumeWhy.clear();
    m_unwritten = 0;
    // The resume line is already in the file; notice() only carries it to the other outputs.
    emit notice(resumed, ActivityKind::Status);
}

bool LogFile::roomOnDisk()
{
    // Free space is looked up at most once per FreeCheckMilliseconds, or sooner after
    // FreeCheckBytes are written. While paused, only the time counts.
    if (m_limits.minFreeBytes == 0)
        return true;
    const bool checkedLately
        = m_freeChecked.isValid() && !m_freeChecked.hasExpired(FreeCheckMilliseconds);
    if (checkedLately && (m_paused || m_writtenSinceFreeCheck < FreeCheckBytes))
        return !m_paused;
    m_freeChecked.start();
    m_writtenSinceFreeCheck = 0;
    // If the log directory does not exist yet, the disk of its parent path is asked. A negative
    // result counts as room.
    const QString where = QFileInfo::exists(m_dir) ? m_dir : QFileInfo(m_dir).absolutePath();
    const qint64 free = FileSync::freeBytes(where);
    const bool room = free < 0 || free >= m_limits.minFreeBytes;
    // The pause is announced only on entering it, and only on the other outputs. A resume reason
    // already pending is kept.
    if (!room && !m_paused) {
        say("Log: paused: " + megabytes(free) + " free on the disk that holds "
                + ProgramFiles::LogName + "/, less than " + megabytes(m_limits.minFreeBytes)
                + " (log-min-free-mb); uploads go on",
            ActivityKind::Problem, false);
        if (m_resumeWhy.isEmpty())
            m_resumeWhy = "the disk that holds the log has room again";
    }
    m_paused = !room;
    return room;
}

void LogFile::failed()
{
    ++m_unwritten;
    const QByteArray reason
        = QFile::encodeName(m_file.fileName()) + ": " + m_file.errorString().toLocal8Bit();
    m_file.close(); // opened afresh when tried again
    m_failedAt.start();
    // Only the first failure in a row is announced; later ones just count and restart the retry
    // clock.
    if (std::exchange(m_failing, true))
        return;
    m_resumeWhy = "the log file can be written again";
    say("Log: cannot write the log file " + reason + "; it is tried again every "
            + QByteArray::number(RetrySeconds) + " s",
        ActivityKind::Problem, false);
}

// An entry of the log's own: in the file when asked and it can be, and on
// the other outputs, from which it does not come back here.
void LogFile::say(const QByteArray &text, ActivityKind kind, bool alsoInTheFile)
{
    // The line goes straight to writeLine(), past write()'s ceiling test and the folding of
    // repeats.
    if (alsoInTheFile) {
        const QDateTime now = localNow();
        writeLine(now.date(), line(now, text));
    }
    emit notice(text, kind);
}

void LogFile::newDay(const QDate &day)
{
    flushRepeats();
    m_file.close();
    m_fileDay = day;
    // Size and stop flags start again for the new day. openFor() later sets the size from the
    // file, so a file already on disk counts in full.
    m_size = 0;
    m_chunksStopped = false;
    m_statusStopped = false;
}

bool LogFile::openFor(const QDate &day)
{
    if (m_file.isOpen() && m_fileDay == day)
        return true;
    m_file.close();
    QString error;
    FileSync::makeDirectory(m_dir, &error); // a failure shows in the open that follows
    m_file.setFileName(m_dir + QLatin1Char('/') + fileName(day));
    m_fileDay = day;
    // Unbuffered: each line reaches the system as it is written.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return false;
    // An existing file's size counts toward the ceiling, as after a restart on the same day.
    m_size = m_file.size();
    return true;
}

void LogFile::reopen()
{
    if (m_limits.days == 0)
        return;
    m_file.close();
    // Invalidating the failure time makes writeLine() try at once.
    m_failedAt.invalidate();
    say("Log: reopened", ActivityKind::Status, true);
}

void LogFile::prune()
{
    // The cutoff passed is today less the days kept: the 3rd on the 10th with 7 days.
    const int removed = DatedFiles::removeOlderThan(m_dir, logName(), QStringLiteral("yyyy-MM-dd"),
        localNow().date().addDays(-m_limits.days), 1);
    if (removed > 0)
        say("Log: removed " + QByteArray::number(removed) + " log file(s) older than "
                + QByteArray::number(m_limits.days) + " days",
            ActivityKind::Status, true);
}

void LogFile::scheduleMidnight()
{
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime midnight(now.date().addDays(1), QTime(0, 0));
    // The timer fires a second past midnight, so the date has changed, and never waits more than a
    // day, which keeps the milliseconds within int. At 23:59:00 it waits 60000 + 1000 = 61000 ms.
    m_midnight.start(int(qMin<qint64>(now.msecsTo(midnight) + 1000, 24 * 3600 * 1000)));
}
