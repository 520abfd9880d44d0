#pragma once

#include "core/activitykind.h"
#include "core/programfiles.h"

#include <QByteArray>
#include <QDate>
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QTimer>

// log/quordel-YYYY-MM-DD.log in the program directory: every activity entry
// and every error, one line each as the headless output prints it, behind the
// local time "HH:MM:SS ", appended as it happens. Files of that name whose
// date is more than the days kept old are removed at start and at midnight,
// but never the newest; no other file there is touched.
//
// The log never stops the server, and no client can fill the disk through it:
// - a day's file has a ceiling. Received data stops being logged when the
//   file reaches the ceiling less a reserve kept for status entries (one
//   entry says so, then one summary per session of what was left out); status
//   entries stop at the ceiling, with one last entry saying so;
// - status entries that repeat are written once, then "... N more times";
// - nothing is written while the disk holding the log has less free space
//   than the floor; one entry says when that starts, one when it ends;
// - a write that fails is said once on the other outputs (never in the file),
//   and the file is tried again a minute later, at midnight, or when asked
//   to reopen; the first line written again says how many entries were lost.
class LogFile : public QObject
{
    Q_OBJECT
public:
    // The part of the ceiling, in percent, kept for status entries.
    static constexpr int StatusReservePercent = 10;
    static constexpr int RetrySeconds = 60;
    // Free space is looked up again after this much is written or this long.
    static constexpr qint64 FreeCheckBytes = 256 * 1024;
    static constexpr int FreeCheckMilliseconds = 1000;

    struct Limits
    {
        int days = 0;            // 0 writes no log and removes nothing
        qint64 maxBytes = 0;     // a day's file at most; 0: no ceiling
        qint64 minFreeBytes = 0; // free space below which nothing is written; 0: no floor
    };

    explicit LogFile(const ProgramFiles &files, QObject *parent = nullptr);
    ~LogFile() override;

    void setLimits(const Limits &limits);
    // An entry's text, without the date and minute the window shows: the
    // line gets the time of day, and the file name gives the day.
    void append(const QByteArray &entry, ActivityKind kind);
    // A client's session ended: what it sent that was not logged is summed up.
    void sessionEnded();
    // Closes the file and opens it again (after a rotation tool moved it),
    // with an entry saying so; a log that failed is tried again at once.
    void reopen();

signals:
    // What the log says of itself, without a time, for the other outputs (the
    // window, standard output and error, the journal). Whoever hands it on
    // marks it as the log file's (Activity::Origin), so that it is not
    // appended again.
    void notice(const QByteArray &text, ActivityKind kind);

private:
    void appendChunk(const QDateTime &now, const QByteArray &entry);
    void appendStatus(const QDateTime &now, const QByteArray &entry);
    void write(const QDateTime &now, const QByteArray &entry);
    void writeLine(const QDate &day, const QByteArray &line);
    bool roomOnDisk();
    void failed();
    void flushRepeats();
    void say(const QByteArray &text, ActivityKind kind, bool alsoInTheFile);
    void newDay(const QDate &day);
    bool openFor(const QDate &day);
    void pruneAtStart();
    void prune();
    void scheduleMidnight();
    qint64 chunkCeiling() const;

    const QString m_dir;
    Limits m_limits;
    QFile m_file;
    QDate m_fileDay;
    qint64 m_size = 0; // of the day's file
    QTimer m_midnight;
    QTimer m_repeatFlush;

    bool m_failing = false;
    QElapsedTimer m_failedAt;
    bool m_paused = false; // the disk is short of space
    QElapsedTimer m_freeChecked;
    qint64 m_writtenSinceFreeCheck = 0;
    qint64 m_unwritten = 0; // entries lost while failing or paused
    QByteArray m_resumeWhy; // what the first line written again says

    bool m_chunksStopped = false; // for the day
    bool m_statusStopped = false; // for the day
    qint64 m_skippedChunks = 0;   // in this session
    qint64 m_skippedBytes = 0;
    QByteArray m_lastText; // the last status entry, without its time stamp
    qint64 m_repeats = 0;
};
