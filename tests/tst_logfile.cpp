// The log file on its own: it never stops the server and no client can fill
// the disk through it. Its ceiling and the reserve kept for status entries,
// entries that repeat, a floor of free space, and writes that fail (a
// directory that is a file, a device that is always full), each said once
// and then tried again.
#include "core/log/logfile.h"
#include "tests/support/testfiles.h"

#include <QDate>
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr qint64 Ceiling = 20000;

QString todaysLog(const QString &dir)
{
    return dir + QStringLiteral("/log/quordel-")
        + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".log");
}

QByteArray status(const QByteArray &text)
{
    return text;
}

QList<QByteArray> loggedLines(const QString &dir)
{
    QList<QByteArray> lines = readFile(todaysLog(dir)).split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

qsizetype countContaining(const QList<QByteArray> &lines, QByteArrayView needle)
{
    return std::count_if(
        lines.begin(), lines.end(), [&](const QByteArray &line) { return line.contains(needle); });
}

// The notices the log makes of itself, as the other outputs get them.
struct Notices
{
    explicit Notices(LogFile &log)
    {
        QObject::connect(&log, &LogFile::notice, [this](const QByteArray &text, ActivityKind kind) {
            entries.append(text);
            kinds.append(kind);
        });
    }
    QList<QByteArray> entries;
    QList<ActivityKind> kinds;
};

} // namespace

class TestLogFile : public QObject
{
    Q_OBJECT
private slots:
    void receivedDataStopsFirstStatusAtTheCeiling();
    void repeatedEntriesAreSummedUp();
    void failingWritesAreSaidOnceAndTriedAgain_data();
    void failingWritesAreSaidOnceAndTriedAgain();
    void nothingIsWrittenBelowTheFloor();
};

// A flood of chunks fills the day's file up to the ceiling less the reserve:
// one entry says that received data is no longer logged, status entries go
// on, each session's left-out chunks are summed up, and at the ceiling itself
// a last entry says that nothing more is logged today. The file never passes
// the ceiling.
void TestLogFile::receivedDataStopsFirstStatusAtTheCeiling()
{
    QTemporaryDir dir;
    LogFile log { ProgramFiles(dir.path()) };
    Notices notices(log);
    log.setLimits({ 30, Ceiling, 0 });
    const QByteArray chunk(100, 'c');
    for (int i = 0; i < 400; ++i) {
        log.append(chunk, ActivityKind::Chunk);
        if (i % 50 == 49) {
            log.append(status("Disconnected " + QByteArray::number(i)), ActivityKind::Status);
            log.sessionEnded();
        }
    }
    QList<QByteArray> lines = loggedLines(dir.path());
    const qsizetype stopped = readFile(todaysLog(dir.path())).indexOf("received data is no longer");
    QVERIFY2(stopped > 0 && stopped <= Ceiling * (100 - LogFile::StatusReservePercent) / 100,
        qPrintable(QString::number(stopped)));
    QCOMPARE(countContaining(lines, QByteArray(100, 'c')) * 100 < stopped, true);
    QCOMPARE(countContaining(lines, "received data is no longer logged today"), 1);
    QVERIFY(countContaining(lines, "Disconnected 399") == 1);
    const qsizetype summaries = countContaining(lines, "were not logged");
    QVERIFY2(summaries >= 1, lines.join('\n').right(400).constData());
    QVERIFY(
        lines.last().contains("chunk(s), 5000 bytes, received in this session were not logged"));
    QVERIFY(notices.entries.size() == 1
        && notices.entries[0].contains("received data is no longer logged today"));

    // Status entries fill the reserve; the last one that fits says so.
    for (int i = 0; i < 200; ++i)
        log.append(status("Connected (" + QByteArray::number(i) + ")"), ActivityKind::Status);
    lines = loggedLines(dir.path());
    QVERIFY(QFileInfo(todaysLog(dir.path())).size() <= Ceiling);
    QVERIFY(QFileInfo(todaysLog(dir.path())).size() > Ceiling - 300);
    QVERIFY2(lines.last().contains("reached its ceiling of 0 MB (log-max-mb); nothing more is "
                                   "logged today"),
        lines.last().constData());
    QCOMPARE(countContaining(lines, "reached its ceiling"), 1);
    QCOMPARE(notices.entries.size(), 2);
}

// The same status entry again and again (a stranger refused over and over)
// is written once; the next different entry, or the end, says how often it
// came. Chunks between them change nothing.
void TestLogFile::repeatedEntriesAreSummedUp()
{
    QTemporaryDir dir;
    {
        LogFile log { ProgramFiles(dir.path()) };
        log.setLimits({ 30, 0, 0 });
        for (int i = 0; i < 1000; ++i) {
            log.append(status("Refused (9): 10.0.0.1 is not allowed"), ActivityKind::Status);
            log.append("junk", ActivityKind::Chunk);
        }
        log.append(status("Connected (9) from 127.0.0.1"), ActivityKind::Status);
        log.append(status("Errore : 1 - cannot open the export file"), ActivityKind::Problem);
        log.append(status("Errore : 1 - cannot open the export file"), ActivityKind::Problem);
    }
    const QList<QByteArray> lines = loggedLines(dir.path());
    QCOMPARE(countContaining(lines, "Refused (9)"), 1);
    QCOMPARE(countContaining(lines, "junk"), 1000);
    QCOMPARE(countContaining(lines, " ... 999 more times"), 1);
    QVERIFY(lines[lines.size() - 3].contains("Connected (9)"));
    QVERIFY(lines[lines.size() - 2].contains("Errore : 1"));
    QVERIFY2(lines.last().endsWith(" ... 1 more times"), lines.last().constData()); // at the end
    QVERIFY(lines[countContaining(lines, "") - 4].contains("... 999 more times"));
}

void TestLogFile::failingWritesAreSaidOnceAndTriedAgain_data()
{
    QTest::addColumn<bool>("device"); // the day's file a link to /dev/full, else log/ a file
    QTest::newRow("log/ is a regular file") << false;
    QTest::newRow("the day's file on a device that is always full") << true;
}

// Every write fails: one notice at err priority for the whole episode (and
// none of it in the file), no loop, nothing held up. Asked to reopen once it
// can be written, the first line says how many entries were lost.
void TestLogFile::failingWritesAreSaidOnceAndTriedAgain()
{
    QFETCH(bool, device);
    QTemporaryDir dir;
    const QString logDir = dir.filePath(QStringLiteral("log"));
    if (device) {
        QVERIFY(QDir().mkpath(logDir));
        QVERIFY(QFile::link(QStringLiteral("/dev/full"), todaysLog(dir.path())));
    } else {
        QVERIFY(writeFile(logDir, "a regular file"));
    }
    LogFile log { ProgramFiles(dir.path()) };
    Notices notices(log);
    log.setLimits({ 30, 0, 0 });
    for (int i = 0; i < 10000; ++i)
        log.append(status("Connected (" + QByteArray::number(i) + ")"), ActivityKind::Status);
    QCOMPARE(notices.entries.size(), 1);
    QVERIFY2(notices.entries[0].startsWith("Log: cannot write the log file "),
        notices.entries[0].constData());
    QVERIFY(notices.entries[0].contains(device ? "No space left on device" : "Not a directory"));
    QCOMPARE(notices.kinds[0], ActivityKind::Problem);

    // Mended; a retry is due only after a minute, or when asked.
    if (device)
        QVERIFY(QFile::remove(todaysLog(dir.path())));
    else
        QVERIFY(QFile::remove(logDir));
    log.append(status("still held back"), ActivityKind::Status);
    QVERIFY(!QFileInfo::exists(todaysLog(dir.path())));
    log.reopen();
    log.append(status("written again"), ActivityKind::Status);
    const QList<QByteArray> lines = loggedLines(dir.path());
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines[0].contains(" Log: the log file can be written again; 10001 entries were not "
                               "written meanwhile"),
        lines[0].constData());
    QVERIFY(lines[1].endsWith(" Log: reopened"));
    QVERIFY(lines[2].endsWith(" written again"));
    QCOMPARE(notices.entries.size(), 3);
    QCOMPARE(notices.kinds[1], ActivityKind::Status);
}

// Below the floor of free space nothing is written, said once; once there is
// room again, the first line says how many entries were not written.
void TestLogFile::nothingIsWrittenBelowTheFloor()
{
    QTemporaryDir dir;
    LogFile log { ProgramFiles(dir.path()) };
    Notices notices(log);
    constexpr qint64 MoreThanAnyDisk = qint64(1) << 60;
    log.setLimits({ 30, 0, MoreThanAnyDisk });
    for (int i = 0; i < 100; ++i)
        log.append(status("Connected (" + QByteArray::number(i) + ")"), ActivityKind::Status);
    QVERIFY(!QFileInfo::exists(todaysLog(dir.path())));
    QCOMPARE(notices.entries.size(), 1);
    QVERIFY2(notices.entries[0].startsWith("Log: paused: "), notices.entries[0].constData());
    QCOMPARE(notices.kinds[0], ActivityKind::Problem);

    log.setLimits({ 30, 0, 1 });
    QTest::qWait(LogFile::FreeCheckMilliseconds + 100);
    log.append(status("room again"), ActivityKind::Status);
    const QList<QByteArray> lines = loggedLines(dir.path());
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[0].contains("room again; 100 entries were not written meanwhile"),
        lines[0].constData());
}

QTEST_GUILESS_MAIN(TestLogFile)
#include "tst_logfile.moc"
