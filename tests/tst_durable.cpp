// What a stop, a full disk or a wrong clock cannot take away, on the real
// program run headless in a temporary directory: uploads
// answered "OK" and left unfinished are finished at the next start, step by
// step as recorded; an archive copy that cannot be written is tried again
// without holding anything up; a log that cannot be written never stops the
// server; the log's ceiling under a flood; an on-upload command that cannot
// start leaks nothing; and pruning never empties the archive or the log.
#include "tests/support/headlessserver.h"
#include "tests/support/protocolclient.h"
#include "tests/support/scratchmount.h"
#include "tests/support/testfiles.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/stat.h>

namespace {

QByteArray parm01(const QByteArray &importPath = {})
{
    return importPath + "\r\n\r\n\r\n\r\n\r\n\r\n0\r\n";
}

QString in(const QString &dir, const QString &name)
{
    return dir + QLatin1Char('/') + name;
}

qsizetype openDescriptors(qint64 pid)
{
    return QDir(QStringLiteral("/proc/%1/fd").arg(pid))
        .entryList(QDir::NoDotAndDotDot | QDir::System)
        .size();
}

QString logPath(const QString &dir, const QDate &day)
{
    return in(dir,
        QStringLiteral("log/quordel-") + day.toString(QStringLiteral("yyyy-MM-dd"))
            + QStringLiteral(".log"));
}

// The preloaded library that shows the program another clock; empty when
// it is not installed.
QString fakeTimeLibrary()
{
    for (const QString &dir : QDir(QStringLiteral("/usr/lib")).entryList(QDir::Dirs)) {
        const QString candidate = QStringLiteral("/usr/lib/%1/faketime/libfaketime.so.1").arg(dir);
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    return {};
}

// A program directory with an on-upload command that notes each run (its
// arguments, one line) in a file beside it.
struct ProgramDir
{
    ProgramDir()
    {
        writeFile(in(dir.path(), QStringLiteral("parm01.txt")), parm01());
        writeScript(script, "printf '%s|%s\\n' \"$1\" \"$2\" >> " + QFile::encodeName(runs) + "\n");
    }
    QString path(const char *name) const { return in(dir.path(), QLatin1String(name)); }
    QStringList arguments() const
    {
        return { QStringLiteral("--dir"), dir.path(), QStringLiteral("--on-upload"), script };
    }
    QList<QByteArray> commandRuns() const
    {
        QList<QByteArray> lines = readFile(runs).split('\n');
        lines.removeAll(QByteArray());
        lines.removeAll("<missing>");
        return lines;
    }

    QTemporaryDir dir;
    QTemporaryDir tools;
    const QString script = in(tools.path(), QStringLiteral("hook"));
    const QString runs = in(tools.path(), QStringLiteral("runs"));
};

} // namespace

class TestDurable : public QObject
{
    Q_OBJECT
private slots:
    void pendingUploadsAreFinishedAtStart_data();
    void pendingUploadsAreFinishedAtStart();
    void archiveCopyIsTriedAgainLater();
    void killedRightAfterOkLosesNothing();
    void logThatCannotBeWrittenStopsNothing_data();
    void logThatCannotBeWrittenStopsNothing();
    void floodStaysWithinTheLogsCeiling();
    void signalsForTheLog();
    void onUploadThatCannotStartLeaksNothing();
    void wrongClockEmptiesNothing_data();
    void wrongClockEmptiesNothing();
};

void TestDurable::pendingUploadsAreFinishedAtStart_data()
{
    QTest::addColumn<QByteArray>("stage"); // the extension a stop left
    QTest::addColumn<bool>("copied");      // its archive copy was made already
    QTest::addColumn<bool>("imports");     // the import file is written from it
    QTest::addColumn<bool>("runsCommand");

    QTest::newRow("acknowledged") << QByteArray("acked") << false << true << true;
    QTest::newRow("acknowledged, copy made") << QByteArray("acked") << true << true << true;
    QTest::newRow("imported") << QByteArray("imported") << false << false << true;
    QTest::newRow("command ran, copy missing") << QByteArray("done") << false << false << false;
}

// A stop left an acknowledged upload in pending/ at some step. The next start
// does what is left, and only that: an import file already written from it is
// not written again (a later upload may be there by now), a copy already made
// is not made twice; then the record goes. Its entry follows the first Listen.
void TestDurable::pendingUploadsAreFinishedAtStart()
{
    QFETCH(QByteArray, stage);
    QFETCH(bool, copied);
    QFETCH(bool, imports);
    QFETCH(bool, runsCommand);
    ProgramDir dir;
    const QString name = QStringLiteral("quordel-20261212-100000");
    QVERIFY(QDir(dir.dir.path()).mkpath(QStringLiteral("pending")));
    QVERIFY(QDir(dir.dir.path()).mkpath(QStringLiteral("archive")));
    QVERIFY(writeFile(in(dir.path("pending"), name + QLatin1Char('.') + QLatin1String(stage)),
        "R1\n\r\n R2\n\r\n"));
    const QString copy = in(dir.path("archive"), name + QStringLiteral(".txt"));
    if (copied)
        QVERIFY(writeFile(copy, "R1\r\nR2\r\n"));
    QVERIFY(writeFile(dir.path("quordel.txt"), "later\r\n"));

    HeadlessServer server;
    QVERIFY(server.start(dir.arguments()));
    const qsizetype finished = server.waitForOut(" An upload acknowledged before a stop was "
                                                 "finished now (archive/"
        + name.toLatin1() + ".txt)");
    QVERIFY2(finished > 0, server.out().join('|').constData());
    QVERIFY(HeadlessServer::stampedText(server.out()[0]).startsWith("Listen at "));
    QCOMPARE(readFile(copy), QByteArray("R1\r\nR2\r\n"));
    QCOMPARE(readFile(dir.path("quordel.txt")),
        imports ? QByteArray("R1\r\nR2\r\n") : QByteArray("later\r\n"));
    QVERIFY(waitUntil([&] { return dir.commandRuns().size() == (runsCommand ? 1 : 0); }));
    if (runsCommand)
        QCOMPARE(dir.commandRuns()[0],
            QFile::encodeName(dir.path("quordel.txt")) + '|' + QFile::encodeName(copy));
    QVERIFY(waitUntil([&] { return files(dir.path("pending")).isEmpty(); }));
    QCOMPARE(files(dir.path("archive")), QStringList { name + QStringLiteral(".txt") });
    QCOMPARE(server.err(), QList<QByteArray>());
    QVERIFY(server.signal(SIGTERM));
    QCOMPARE(server.waitForExit(), 0);

    // Nothing is done again at the next start.
    QVERIFY(server.start(dir.arguments()));
    QVERIFY(server.waitForListening() != 0);
    QTest::qWait(200);
    QCOMPARE(dir.commandRuns().size(), runsCommand ? 1 : 0);
    QCOMPARE(server.out().join('\n').count("finished now"), 0);
}

// archive/ cannot be written (a regular file stands there): the import file
// and the command go ahead, the error says where the records are, and only
// the copy is tried again, at every later "endfile:", oldest first.
void TestDurable::archiveCopyIsTriedAgainLater()
{
    ProgramDir dir;
    QVERIFY(writeFile(dir.path("archive"), "in the way"));
    HeadlessServer server;
    QVERIFY(server.start(dir.arguments()));
    ProtocolClient client;
    QVERIFY(server.connect(client));
    QVERIFY(server.upload(client, { "A1\n" }));
    const qsizetype error = server.waitForErr("Errore : 9 - cannot make the archive directory ");
    QVERIFY2(error >= 0, server.err().join('|').constData());
    QVERIFY2(server.err()[error].contains("; the records are kept in "),
        server.err()[error].constData());
    QVERIFY(waitUntil([&] { return readFile(dir.path("quordel.txt")) == "A1\r\n"; }));
    QVERIFY(waitUntil([&] { return dir.commandRuns().size() == 1; }));
    QVERIFY(dir.commandRuns()[0].endsWith('|')); // no copy to name
    QVERIFY(waitUntil([&] { return files(dir.path("pending")).size() == 1; }));

    QVERIFY(server.upload(client, { "B1\n" }));
    QVERIFY(server.waitForErr("Errore : 9 - ", error + 1) > error);
    QVERIFY(waitUntil([&] { return readFile(dir.path("quordel.txt")) == "B1\r\n"; }));
    QVERIFY(waitUntil([&] { return files(dir.path("pending")).size() == 2; }));

    QVERIFY(QFile::remove(dir.path("archive")));
    QVERIFY(server.upload(client, { "C1\n" }));
    QVERIFY(waitUntil([&] { return files(dir.path("archive")).size() == 3; }));
    QVERIFY(waitUntil([&] { return readFile(dir.path("quordel.txt")) == "C1\r\n"; }));
    const QStringList copies = files(dir.path("archive"));
    QCOMPARE(readFile(in(dir.path("archive"), copies[0])), QByteArray("A1\r\n"));
    QCOMPARE(readFile(in(dir.path("archive"), copies[1])), QByteArray("B1\r\n"));
    QCOMPARE(readFile(in(dir.path("archive"), copies[2])), QByteArray("C1\r\n"));
    QCOMPARE(readFile(dir.path("quordel.txt")), QByteArray("C1\r\n"));
    QVERIFY(waitUntil([&] { return files(dir.path("pending")).isEmpty(); }));
    QCOMPARE(dir.commandRuns().size(), 3);
}

// Killed as soon as the client has read "OK": the next start imports and
// archives the upload, and a new "startfile:" meanwhile cannot take its
// records.
void TestDurable::killedRightAfterOkLosesNothing()
{
    ProgramDir dir;
    QVERIFY(writeFile(dir.path("quordel.txt"), "previous\r\n"));
    HeadlessServer server;
    // Steps after "OK" are held up by a command that takes its time, so that
    // the kill comes before the upload is forgotten.
    const QString slow = in(dir.tools.path(), QStringLiteral("slow"));
    QVERIFY(writeScript(slow, "sleep 10\n"));
    QVERIFY(server.start(
        { QStringLiteral("--dir"), dir.dir.path(), QStringLiteral("--on-upload"), slow }));
    ProtocolClient client;
    QVERIFY(server.connect(client));
    QVERIFY(server.upload(client, { "K1\n", "K2\n" }));
    QVERIFY(server.signal(SIGKILL));
    server.waitForExit();
    QVERIFY(waitUntil([&] { return !server.running(); }));
    QCOMPARE(files(dir.path("pending")).size(), 1);

    QVERIFY(server.start(dir.arguments()));
    ProtocolClient next;
    QVERIFY(server.connect(next));
    QVERIFY(server.answersOk(next, "startfile:")); // replaces app_quordel.txt
    QVERIFY(server.waitForOut(" An upload acknowledged before a stop was finished now") > 0);
    QCOMPARE(readFile(dir.path("quordel.txt")), QByteArray("K1\r\nK2\r\n"));
    const QStringList copies = files(dir.path("archive"));
    QCOMPARE(copies.size(), 1);
    QCOMPARE(readFile(in(dir.path("archive"), copies[0])), QByteArray("K1\r\nK2\r\n"));
    QVERIFY(waitUntil([&] { return dir.commandRuns().size() == 1; }));
    QVERIFY(waitUntil([&] { return files(dir.path("pending")).isEmpty(); }));
}

void TestDurable::logThatCannotBeWrittenStopsNothing_data()
{
    QTest::addColumn<QByteArray>("fault");
    QTest::newRow("log/ is a regular file") << QByteArray("file");
    QTest::newRow("the day's log on a device that fails every write") << QByteArray("device");
    QTest::newRow("a full disk, no floor") << QByteArray("full");
}

// The server starts, listens, serves and ends cleanly whatever the log does;
// the failure is one line at err priority, never a loop. On a full disk the
// upload cannot be stored, so it gets no "OK" (the client keeps it).
void TestDurable::logThatCannotBeWrittenStopsNothing()
{
    QFETCH(QByteArray, fault);
    QTemporaryDir tmp;
    QString dir = tmp.path();
    ScratchMount mount;
    if (fault == "full") {
        dir = in(tmp.path(), QStringLiteral("small"));
        if (const QByteArray why = mount.mount(dir, "256k"); !why.isEmpty())
            QSKIP(QByteArray("a tmpfs is needed: " + why).constData());
    }
    QVERIFY(writeFile(in(dir, QStringLiteral("parm01.txt")), parm01()));
    QVERIFY(QDir(dir).mkpath(QStringLiteral("archive")));
    if (fault == "file") {
        QVERIFY(writeFile(in(dir, QStringLiteral("log")), "in the way"));
    } else if (fault == "device") {
        QVERIFY(QDir(dir).mkpath(QStringLiteral("log")));
        QVERIFY(QFile::link(QStringLiteral("/dev/full"), logPath(dir, QDate::currentDate())));
    } else {
        QVERIFY(QDir(dir).mkpath(QStringLiteral("log")));
        QFile filler(in(dir, QStringLiteral("filler")));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        while (filler.write(QByteArray(4096, 'f')) > 0 && filler.flush()) { }
    }
    HeadlessServer server;
    // With a floor, a full disk pauses the log instead (floodStaysWithinTheLogsCeiling).
    QVERIFY(server.start({ QStringLiteral("--dir"), dir, QStringLiteral("--log-min-free-mb=0") }));
    ProtocolClient client;
    QVERIFY(server.connect(client));
    QVERIFY(server.waitForErr(" Log: cannot write the log file ") >= 0);
    for (int i = 0; i < 50; ++i)
        QVERIFY(server.send(client, "chunk " + QByteArray::number(i)));
    if (fault == "full") {
        QVERIFY(server.answersOk(client, "startfile:"));
        QVERIFY(server.send(client, "R1\n"));
        QVERIFY(client.send("endfile:"));
        QVERIFY(client.waitForClosed());
        QVERIFY(server.waitForErr("the upload was not acknowledged") >= 0);
    } else {
        QVERIFY(server.upload(client, { "R1\n" }));
        QVERIFY(waitUntil(
            [&] { return readFile(in(dir, QStringLiteral("quordel.txt"))) == "R1\r\n"; }));
        QVERIFY(server.waitForOut(" Archived as archive/") >= 0);
    }
    QVERIFY(server.signal(SIGTERM));
    QCOMPARE(server.waitForExit(), 0);
    const QByteArray errors = server.err().join('\n');
    QCOMPARE(errors.count(" Log: cannot write the log file "), 1);
}

// A stranger floods the server with small chunks outside an upload and with
// connections that are refused, on a small disk: the day's log stays within
// its ceiling, and an upload afterwards is stored, imported and archived.
void TestDurable::floodStaysWithinTheLogsCeiling()
{
    QTemporaryDir tmp;
    const QString dir = in(tmp.path(), QStringLiteral("small"));
    ScratchMount mount;
    if (const QByteArray why = mount.mount(dir, "8m"); !why.isEmpty())
        QSKIP(QByteArray("a tmpfs is needed: " + why).constData());
    QVERIFY(writeFile(in(dir, QStringLiteral("parm01.txt")), parm01()));
    HeadlessServer server;
    QVERIFY(server.start({ QStringLiteral("--dir"), dir, QStringLiteral("--log-max-mb=1"),
        QStringLiteral("--log-min-free-mb=1"), QStringLiteral("--allow=127.0.0.1") }));
    ProtocolClient flood;
    QVERIFY(server.connect(flood));
    // Small chunks, each logged whole: 1.8 MB of entries for a 1 MB ceiling.
    const QByteArray chunk = QByteArray(900, 'x');
    for (int i = 0; i < 2000; ++i)
        QVERIFY(server.send(flood, chunk));
    QVERIFY(flood.send("endoftrasmission"));
    QVERIFY(flood.waitForClosed());
    // Refused: they come from another address than the one let in. The
    // server listens again after each (on a port of the system's choice).
    const auto listenEntries = [&] {
        QList<QByteArray> entries = server.out();
        entries.removeIf(
            [](const QByteArray &line) { return HeadlessServer::listenPort(line) == 0; });
        return entries;
    };
    int refused = 0;
    for (int i = 0; i < 400 && refused < 300; ++i) {
        const QList<QByteArray> before = listenEntries();
        const quint16 port = HeadlessServer::listenPort(before.last());
        QTcpSocket stranger;
        QVERIFY(stranger.bind(QHostAddress(QStringLiteral("127.0.0.2"))));
        stranger.connectToHost(QHostAddress::LocalHost, port);
        if (!stranger.waitForConnected(1000))
            continue;
        stranger.waitForDisconnected(1000);
        if (waitUntil([&] { return listenEntries().size() > before.size(); }))
            ++refused;
    }
    QVERIFY2(refused > 100, qPrintable(QString::number(refused)));
    ProtocolClient shop;
    QVERIFY(server.connect(shop));
    QVERIFY(server.upload(shop, { "R1\n" }));
    QVERIFY(
        waitUntil([&] { return readFile(in(dir, QStringLiteral("quordel.txt"))) == "R1\r\n"; }));
    QVERIFY(server.waitForOut(" Archived as archive/") >= 0);
    QVERIFY(server.signal(SIGTERM));
    QCOMPARE(server.waitForExit(), 0);

    const QString log = logPath(dir, QDate::currentDate());
    const qint64 size = QFileInfo(log).size();
    QVERIFY2(size > 0 && size <= 1024 * 1024, qPrintable(QString::number(size)));
    const QByteArray logged = readFile(log);
    QCOMPARE(logged.count("received data is no longer logged today"), 1);
    QVERIFY(logged.contains("Archived as archive/"));
    QVERIFY(logged.count("is not allowed") >= 1);
}

// SIGUSR1 reopens the log, as rotation tools expect: after the day's file
// was moved away the next entry starts a new one. SIGUSR2 ends nothing.
void TestDurable::signalsForTheLog()
{
    ProgramDir dir;
    HeadlessServer server;
    QVERIFY(server.start({ QStringLiteral("--dir"), dir.dir.path() }));
    QVERIFY(server.waitForListening() != 0);
    const QString log = logPath(dir.dir.path(), QDate::currentDate());
    QVERIFY(waitUntil([&] { return QFileInfo(log).size() > 0; }));
    QVERIFY(QFile::rename(log, log + QStringLiteral(".1")));
    QVERIFY(server.signal(SIGUSR2));
    QVERIFY(server.signal(SIGUSR1));
    QVERIFY(waitUntil([&] { return readFile(log).contains(" Log: reopened"); }));
    ProtocolClient client;
    QVERIFY(server.connect(client));
    QVERIFY(waitUntil([&] { return readFile(log).contains(" Connected ("); }));
    QVERIFY(!readFile(log + QStringLiteral(".1")).contains(" Connected ("));
    QVERIFY(server.running());
    QVERIFY(server.signal(SIGTERM));
    QCOMPARE(server.waitForExit(), 0);
}

// An on-upload program that is not there: each upload says so at err
// priority, and leaves no descriptor behind.
void TestDurable::onUploadThatCannotStartLeaksNothing()
{
    ProgramDir dir;
    HeadlessServer server;
    QVERIFY(server.start({ QStringLiteral("--dir"), dir.dir.path(), QStringLiteral("--on-upload"),
        in(dir.tools.path(), QStringLiteral("missing")) }));
    ProtocolClient client;
    QVERIFY(server.connect(client));
    QVERIFY(server.upload(client, { "R0\n" }));
    QVERIFY(server.waitForErr(" on-upload: cannot run ") >= 0);
    const qsizetype before = openDescriptors(server.processId());
    for (int i = 1; i <= 30; ++i)
        QVERIFY(server.upload(client, { "R" + QByteArray::number(i) + "\n" }));
    QVERIFY(waitUntil([&] { return server.err().size() == 31; }));
    QCOMPARE(openDescriptors(server.processId()), before);
    QVERIFY(waitUntil([&] { return files(dir.path("pending")).isEmpty(); }));
}

void TestDurable::wrongClockEmptiesNothing_data()
{
    QTest::addColumn<QByteArray>("offset"); // of the program's clock
    QTest::newRow("400 days ahead") << QByteArray("+400d");
    QTest::newRow("400 days behind") << QByteArray("-400d");
}

// Whatever the clock says, the newest 30 archive copies and the newest log
// file stay; each pruning says how many files went, and a clock earlier than
// the newest file says so.
void TestDurable::wrongClockEmptiesNothing()
{
    QFETCH(QByteArray, offset);
    const QString library = fakeTimeLibrary();
    if (library.isEmpty())
        QSKIP("libfaketime is needed (Debian's faketime)");
    ProgramDir dir;
    QVERIFY(QDir(dir.dir.path()).mkpath(QStringLiteral("archive")));
    QVERIFY(QDir(dir.dir.path()).mkpath(QStringLiteral("log")));
    const QDate today = QDate::currentDate();
    QStringList copies;
    for (int age = 39; age >= 0; --age)
        copies << QStringLiteral("quordel-%1-120000.txt")
                      .arg(today.addDays(-age).toString(QStringLiteral("yyyyMMdd")));
    for (const QString &copy : copies)
        QVERIFY(writeFile(in(dir.path("archive"), copy), "kept\r\n"));
    for (int age : { 2, 1, 0 })
        QVERIFY(writeFile(logPath(dir.dir.path(), today.addDays(-age)), "kept\n"));

    HeadlessServer server;
    // A sanitizer build wants its runtime first; the preloaded clock does not
    // touch memory, so that check may go.
    const QByteArray sanitizer = qgetenv("ASAN_OPTIONS");
    server.setEnvironment({ QStringLiteral("LD_PRELOAD=") + library,
        QStringLiteral("FAKETIME=") + QLatin1String(offset),
        QStringLiteral("ASAN_OPTIONS=") + QString::fromLocal8Bit(sanitizer)
            + QStringLiteral(":verify_asan_link_order=0") });
    QVERIFY(server.start({ QStringLiteral("--dir"), dir.dir.path() }));
    QVERIFY(server.waitForListening() != 0);
    if (offset.startsWith('+')) {
        // All 40 copies are too old for the clock; the newest 30 stay.
        QVERIFY(server.waitForOut(" Archive: removed 10 cop(ies) ") >= 0);
        QCOMPARE(files(dir.path("archive")), copies.mid(10));
        // The day's file of the clock's date is the newest now, and stays.
        QVERIFY(server.waitForOut(" Log: removed 3 log file(s) ") >= 0);
        QCOMPARE(files(dir.path("log")).size(), 1);
    } else {
        QVERIFY(server.waitForErr(", before the newest archive copy (") >= 0);
        QVERIFY(server.waitForErr(", before the newest log file (") >= 0);
        QCOMPARE(files(dir.path("archive")), copies);
    }
    ProtocolClient client;
    QVERIFY(server.connect(client));
    QVERIFY(server.upload(client, { "R1\n" }));
    QVERIFY(server.waitForOut(" Archived as archive/") >= 0);
    QVERIFY(files(dir.path("archive")).size() >= 30);
    // A server ended by a signal it handles exits normally, so the preloaded
    // clock removes what it keeps in /dev/shm; a killed one would leave it.
    QVERIFY(server.signal(SIGTERM));
    QCOMPARE(server.waitForExit(), 0);
}

QTEST_GUILESS_MAIN(TestDurable)
#include "tst_durable.moc"
