// The server left to run on its own: its settings file and options, the
// archive of every import, the log files and how long both are kept, the
// command run after each upload, long entries, and uploads that cannot be
// converted whole. Each is checked on the real program, run
// headless in a temporary directory and driven over loopback.
#include "tests/support/headlessserver.h"
#include "tests/support/protocolclient.h"
#include "tests/support/scratchmount.h"
#include "tests/support/testfiles.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// parm01.txt: the import path (the default when empty) and the port, the
// system's choice unless given.
QByteArray parm01(const QByteArray &importPath = {}, const QByteArray &port = "0")
{
    return importPath + "\r\n\r\n\r\n\r\n\r\n\r\n" + port + "\r\n";
}

QString in(const QTemporaryDir &dir, const QString &name)
{
    return dir.filePath(name);
}

QString in(const QString &dir, const QString &name)
{
    return dir + QLatin1Char('/') + name;
}

bool setMode(const QString &path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

struct stat statOf(const QString &path)
{
    struct stat info = {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info;
}

// An archive copy's name: quordel-YYYYMMDD-HHMMSS.txt, perhaps with -N before .txt.
const QRegularExpression &archiveName()
{
    static const QRegularExpression name(
        QStringLiteral("^quordel-(\\d{8}-\\d{6})(_[\\d_]+)?\\.txt$"));
    return name;
}

// The name in the first "Archived as archive/NAME" entry printed at or after
// line `from`; empty when none came in time.
QByteArray waitForArchived(HeadlessServer &server, qsizetype from = 0)
{
    const qsizetype at = server.waitForOut(" Archived as archive/", from);
    if (at < 0)
        return {};
    const QByteArray text = HeadlessServer::stampedText(server.out()[at]);
    return text.startsWith("Archived as archive/") ? text.mid(20) : QByteArray("<no stamp>");
}

// The lines of standard output whose stamped text begins with the prefix.
qsizetype countEntries(HeadlessServer &server, QByteArrayView prefix)
{
    qsizetype count = 0;
    for (const QByteArray &line : server.out()) {
        if (HeadlessServer::stampedText(line).startsWith(prefix))
            ++count;
    }
    return count;
}

// The problem reported about a line of a settings file: once on standard
// error as "quordel: FILE, line N: WHY" and as the entry "Settings: FILE,
// line N: WHY". Returns WHY, or what is wrong with the report.
QByteArray reportedProblem(HeadlessServer &server, const QString &file, int line)
{
    const QByteArray where = QFile::encodeName(file) + ", line " + QByteArray::number(line) + ": ";
    const qsizetype at = server.waitForErr("quordel: " + where);
    if (at < 0)
        return "<no line on standard error about " + where + ">";
    const QByteArray errorLine = server.err()[at];
    if (!errorLine.startsWith("quordel: " + where))
        return "<standard error: " + errorLine + ">";
    const QByteArray why = errorLine.mid(9 + where.size());
    const qsizetype entry = server.waitForOut(" Settings: " + where);
    if (entry < 0 || HeadlessServer::stampedText(server.out()[entry]) != "Settings: " + where + why)
        return "<no matching Settings entry for: " + errorLine + ">";
    return why;
}

// Ends with status 3 having printed one line for each pattern, in order, each
// "quordel: FILE" followed by a match of its pattern, and never listened.
// Returns what went wrong, or nothing.
QByteArray refusedToStart(HeadlessServer &server, const QString &file, const QStringList &patterns)
{
    const int status = server.waitForExit();
    const QList<QByteArray> err = server.err();
    if (status != 3 || err.size() != patterns.size())
        return "status " + QByteArray::number(status) + ", standard error: " + err.join('|');
    const QString prefix = QStringLiteral("^quordel: ") + QRegularExpression::escape(file);
    for (qsizetype i = 0; i < err.size(); ++i) {
        if (!QRegularExpression(prefix + patterns[i]).match(QString::fromUtf8(err[i])).hasMatch())
            return "not matching " + patterns[i].toUtf8() + ": " + err[i];
    }
    for (const QByteArray &line : server.out()) {
        if (line.contains(" Listen at "))
            return "it listened: " + line;
    }
    return {};
}

// The end of the last line printed, every byte made visible: what a failed
// wait for a long entry saw instead.
QByteArray lastPrinted(HeadlessServer &server)
{
    const QList<QByteArray> out = server.out();
    return "last printed: ..." + HeadlessServer::escaped(out.isEmpty() ? "" : out.last().right(48));
}

bool processGone(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    // "pid (name) S ...": a zombie has ended.
    const QByteArray fields = stat.readAll();
    const qsizetype close = fields.lastIndexOf(')');
    return close < 0 || fields.mid(close + 2, 1) == "Z";
}

// The command that runs the program as nobody; empty when that cannot be done.
QStringList asNobody()
{
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty() || ::geteuid() != 0)
        return {};
    return { setpriv, QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
        QStringLiteral("--clear-groups") };
}

bool chownPath(const QString &path, uid_t owner)
{
    return ::chown(QFile::encodeName(path).constData(), owner, gid_t(owner)) == 0;
}

// The day's log file.
QString logPath(const QString &dir, const QDate &day)
{
    return in(dir,
        QStringLiteral("log/quordel-") + day.toString(QStringLiteral("yyyy-MM-dd"))
            + QStringLiteral(".log"));
}

} // namespace

class TestUnattended : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();

    void settingsTakeEffect_data();
    void settingsTakeEffect();
    void badCommandLineValues_data();
    void badCommandLineValues();
    void badFileValuesLeaveTheDefault_data();
    void badFileValuesLeaveTheDefault();
    void fileProblemsNameTheirLines();
    void badAllowInTheFileRefusesToStart_data();
    void badAllowInTheFileRefusesToStart();
    void unreadAllowRefusesToStart_data();
    void unreadAllowRefusesToStart();
    void unreadableFileRefusesToStart_data();
    void unreadableFileRefusesToStart();
    void missingNamedFileStartsOnTheDefaults();
    void check_data();
    void check();

    void eachUploadIsArchived();
    void takenArchiveNamesGetANumber();
    void unwritableImportLeavesTheRecordsInTheArchive();
    void importWrittenInPlaceByAnUnprivilegedUser();
    void oldFilesGoOthersStay_data();
    void oldFilesGoOthersStay();

    void onUploadGetsBothPaths_data();
    void onUploadGetsBothPaths();
    void onUploadRunsOneAtATimeBesideTheServer();
    void hangingOnUploadIsEnded_data();
    void hangingOnUploadIsEnded();
    void onUploadNotTakenFromAnUnsafeFile_data();
    void onUploadNotTakenFromAnUnsafeFile();
    void onUploadTakenFromAFileOfRootOrItsUser_data();
    void onUploadTakenFromAFileOfRootOrItsUser();

    void longEntriesAreCut_data();
    void longEntriesAreCut();
    void logHoldsEveryEntryWithItsTime();

    void storageFillsUpMidChunk_data();
    void storageFillsUpMidChunk();
    void missingReceivedFileLeavesTheImport();
};

void TestUnattended::initTestCase()
{
    QVERIFY2(QFileInfo(HeadlessServer::binary()).isExecutable(), "the program was not built");
}

void TestUnattended::settingsTakeEffect_data()
{
    QTest::addColumn<QByteArray>("ini");    // DIR/quordel.ini, none when empty
    QTest::addColumn<QByteArray>("config"); // a file given with --config, none when empty
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("archives");
    QTest::addColumn<bool>("logs");
    QTest::addColumn<int>("problems"); // lines on standard error

    QTest::newRow("defaults") << QByteArray() << QByteArray() << QStringList() << true << true << 0;
    QTest::newRow("every key good") << QByteArray("archive-days = 7\nlog-days = 7\n"
                                                  "on-upload-timeout = 86400\nidle-timeout = 300\n"
                                                  "dead-peer-timeout = 60\n"
                                                  "allow = 192.168.1.0/24,10.0.0.7,::1,127.0.0.1\n")
                                    << QByteArray() << QStringList() << true << true << 0;
    QTest::newRow("no archive in the file")
        << QByteArray("archive-days = 0\n") << QByteArray() << QStringList() << false << true << 0;
    QTest::newRow("no log in the file")
        << QByteArray("log-days = 0\n") << QByteArray() << QStringList() << true << false << 0;
    QTest::newRow("no spaces around =") << QByteArray("archive-days=0\nlog-days=0\n")
                                        << QByteArray() << QStringList() << false << false << 0;
    QTest::newRow("CR LF line ends") << QByteArray("archive-days = 0\r\nlog-days = 0\r\n")
                                     << QByteArray() << QStringList() << false << false << 0;
    QTest::newRow("UTF-8 with a byte order mark")
        << QByteArray("\xEF\xBB\xBF"
                      "archive-days = 0\nlog-days = 0\n")
        << QByteArray() << QStringList() << false << false << 0;
    QTest::newRow("UTF-8 beyond ASCII in a comment")
        << QByteArray("; caf\xC3\xA9 \xE2\x98\x95\narchive-days = 0\n") << QByteArray()
        << QStringList() << false << true << 0;
    QTest::newRow("lone CR line ends") << QByteArray("archive-days = 0\rlog-days = 0\r")
                                       << QByteArray() << QStringList() << false << false << 0;
    // Only allow fails closed: these are reported, and a client of any
    // address is served.
    QTest::newRow("a key that is not a setting")
        << QByteArray("allowed = 10.0.0.7\narchive-days = 0\n") << QByteArray() << QStringList()
        << false << true << 1;
    QTest::newRow("a section's keys are not read")
        << QByteArray("archive-days = 0\n[more]\nlog-days = 0\n") << QByteArray() << QStringList()
        << false << true << 1;
    QTest::newRow("off on the command line")
        << QByteArray() << QByteArray()
        << QStringList { QStringLiteral("--archive-days=0"), QStringLiteral("--log-days=0") }
        << false << false << 0;
    QTest::newRow("the command line beats the file")
        << QByteArray("archive-days = 0\nlog-days = 0\n") << QByteArray()
        << QStringList { QStringLiteral("--archive-days=5"), QStringLiteral("--log-days"),
               QStringLiteral("7") }
        << true << true << 0;
    QTest::newRow("the command line beats a bad value in the file")
        << QByteArray("archive-days = never\n") << QByteArray()
        << QStringList { QStringLiteral("--archive-days"), QStringLiteral("0") } << false << true
        << 1;
    QTest::newRow("--config is read instead of the directory's file")
        << QByteArray("log-days = 0\n") << QByteArray("archive-days = 0\n") << QStringList()
        << false << true << 0;
}

// One upload: whether it is archived and whether the day's log is written
// follow the file, the file given with --config and the options over both.
void TestUnattended::settingsTakeEffect()
{
    QFETCH(QByteArray, ini);
    QFETCH(QByteArray, config);
    QFETCH(QStringList, options);
    QFETCH(bool, archives);
    QFETCH(bool, logs);
    QFETCH(int, problems);
    QTemporaryDir dir;
    QVERIFY(writeFile(in(dir, QStringLiteral("parm01.txt")), parm01()));
    if (!ini.isEmpty())
        QVERIFY(writeFile(in(dir, QStringLiteral("quordel.ini")), ini));
    QTemporaryDir elsewhere;
    if (!config.isEmpty()) {
        const QString path = in(elsewhere, QStringLiteral("settings.ini"));
        QVERIFY(writeFile(path, config));
        options += { QStringLiteral("--config"), path };
    }
    HeadlessServer server;
    QVERIFY(server.start(QStringList { QStringLiteral("--dir"), dir.path() } + options));
    ProtocolClient client;
    QVERIFY(server.connect(client));
    QVERIFY(server.upload(client, { "R1\n" }));
    const QString importPath = in(dir, QStringLiteral("quordel.txt"));
    QVERIFY(waitUntil([&] { return readFile(importPath) == "R1\r\n"; }));
    // The archive copy is written before the import file.
    const QStringList archive = files(in(dir, QStringLiteral("archive")));
    if (archives) {
        QCOMPARE(archive.size(), 1);
        QCOMPARE(readFile(in(dir, QStringLiteral("archive/") + archive[0])), QByteArray("R1\r\n"));
    } else {
        QCOMPARE(archive, QStringList());
        QCOMPARE(countEntries(server, "Archived as "), 0);
    }
    QVERIFY(client.send("endoftrasmission"));
    QVERIFY(client.waitForClosed());
    QVERIFY(server.signal(SIGTERM));
    QCOMPARE(server.waitForExit(), 0);
    QCOMPARE(files(in(dir, QStringLiteral("log"))).isEmpty(), !logs);
    QVERIFY2(server.err().size() == problems, server.err().join('|').constData());
}

void TestUnattended::badCommandLineValues_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("value"); // named on the line unless empty

    const auto row
        = [](const char *name, const QString &option, const char *key, const char *value) {
              QTest::newRow(name) << QStringList { option } << QByteArray(key) << QByteArray(value);
          };
    row("archive-days not a number", QStringLiteral("--archive-days=ten"), "archive-days", "ten");
    row("archive-days below 0", QStringLiteral("--archive-days=-1"), "archive-days", "-1");
    row("archive-days over 36500", QStringLiteral("--archive-days=36501"), "archive-days", "36501");
    row("archive-days with a unit", QStringLiteral("--archive-days=5d"), "archive-days", "5d");
    row("log-days with a fraction", QStringLiteral("--log-days=1.5"), "log-days", "1.5");
    row("log-days over 36500", QStringLiteral("--log-days=99999"), "log-days", "99999");
    row("on-upload-timeout 0", QStringLiteral("--on-upload-timeout=0"), "on-upload-timeout", "0");
    row("on-upload-timeout over a day", QStringLiteral("--on-upload-timeout=86401"),
        "on-upload-timeout", "86401");
    row("idle-timeout not a number", QStringLiteral("--idle-timeout=soon"), "idle-timeout", "soon");
    row("dead-peer-timeout below 0", QStringLiteral("--dead-peer-timeout=-3"), "dead-peer-timeout",
        "-3");
    row("allow: IPv4 prefix over 32", QStringLiteral("--allow=10.0.0.0/33"), "allow",
        "10.0.0.0/33");
    row("allow: IPv4 octet over 255", QStringLiteral("--allow=10.0.0.256"), "allow", "10.0.0.256");
    row("allow: IPv6 prefix over 128", QStringLiteral("--allow=::1/129"), "allow", "::1/129");
    row("allow: a host name in the list", QStringLiteral("--allow=192.168.1.0/24,gateway"), "allow",
        "gateway");
    row("allow: IPv4 in three parts", QStringLiteral("--allow=1.2.3"), "allow", "1.2.3");
    row("allow: IPv4 as one number", QStringLiteral("--allow=16909060"), "allow", "16909060");
    row("allow: IPv4 in hexadecimal", QStringLiteral("--allow=0x01020304"), "allow", "0x01020304");
    row("allow: a leading zero", QStringLiteral("--allow=127.0.0.01"), "allow", "127.0.0.01");
    row("allow: a netmask for a prefix length", QStringLiteral("--allow=10.0.0.0/255.0.0.0"),
        "allow", "10.0.0.0/255.0.0.0");
    QTest::newRow("allow empty") << QStringList { QStringLiteral("--allow=") }
                                 << QByteArray("allow is empty") << QByteArray();
    QTest::newRow("archive-days without a value")
        << QStringList { QStringLiteral("--archive-days") } << QByteArray("archive-days")
        << QByteArray();
    QTest::newRow("a bad value as the next argument")
        << QStringList { QStringLiteral("--log-days"), QStringLiteral("-7") }
        << QByteArray("log-days") << QByteArray("-7");
}

// Status 2 and one line naming the option and its value; nothing is served.
void TestUnattended::badCommandLineValues()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, value);
    QTemporaryDir dir;
    QVERIFY(writeFile(in(dir, QStringLiteral("parm01.txt")), parm01()));
    HeadlessServer server;
    QVERIFY(server.start(QStringList { QStringLiteral("--dir"), dir.path() } + options));
    QCOMPARE(server.waitForExit(), 2);
    const QList<QByteArray> err = server.err();
    QVERIFY2(err.size() == 1, err.join('|').constData());
    QVERIFY2(err[0].contains(key), err[0].constData());
    QVERIFY2(err[0].contains(value), err[0].constData());
    QCOMPARE(server.out(), QList<QByteArray>());
}

void TestUnattended::badFileValuesLeaveTheDefault_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("value");

    const auto row = [](const char *key, const char *value) {
        QTest::addRow("%s = %s", key, value) << QByteArray(key) << QByteArray(value);
    };
    row("archive-days", "abc");
    row("archive-days", "-1");
    row("archive-days", "36501");
    row("archive-days", "12abc");
    row("log-days", "1.5");
    row("log-days", "40000");
    row("on-upload-timeout", "0");
    row("on-upload-timeout", "86401");
    row("idle-timeout", "soon");
    row("dead-peer-timeout", "-3");
}

// A bad value on line 2 of the file is reported with the file, the line, the
// key and the value, and the server goes on with the default: it serves, and
// archives and logs the upload (30 days each).
void TestUnattended::badFileValuesLeaveTheDefault()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, value);
    QTemporaryDir dir;
    QVERIFY(writeFile(in(dir, QStringLiteral("parm01.txt")), parm01()));
    const QString ini = in(dir, QStringLiteral("quordel.ini"));
    QVERIFY(writeFile(ini, "dead-peer-timeout = 60\n" + key + " = " + value + "\n"));
    HeadlessServer server;
    QVERIFY(server.start({ QStringLiteral("--dir"), dir.path() }));
    const QByteArray why = reportedProblem(server, ini, 2);
    QVERIFY2(why.contains(key) && why.contains(value), why.constData());

    ProtocolClient client;
    QVERIFY(server.connect(client));
    QVERIFY(server.upload(client, { "R1\n" }));
    QVERIFY(!waitForArchived(server).isEmpty());
    QVERIFY(server.signal(SIGTERM));
    QCOMPARE(server.waitForExit(), 0);
    QCOMPARE(server.err().size(), 1);
    QCOMPARE(files(in(dir, QStringLiteral("log"))).size(), 1);
}

// Each bad line is reported with its own number; the good lines around them
// are taken (here: no log).
void TestUnattended::fileProblemsNameTheirLines()
{
    QTemporaryDir dir;
    QVERIFY(writeFile(in(dir, QStringLiteral("parm01.txt")), parm01()));
    const QString ini = in(dir, QStringLiteral("quordel.ini"));
    QVERIFY(writeFile(ini,
        "log-days = 0\n"
        "archive-days = xyz\n"
        "on-upload-timeout = 99999\n"
        "archive-days = 3\n"));
    HeadlessServer server;
    QVERIFY(server.start({ QStringLiteral("--dir"), dir.path() }));
    QByteArray why = reportedProblem(server, ini, 2);
    QVERIFY2(why.contains("archive-days") && why.contains("xyz"), why.constData());
    why = reportedProblem(server, ini, 3);
    QVERIFY2(why.contains("on-upload-timeout") && why.contains("99999"), why.constData());
    ProtocolClient client;
    QVERIFY(server.connect(client));
    QVERIFY(server.upload(client, { "R1\n" }));
    QVERIFY(!waitForArchived(server).isEmpty());
    QVERIFY(server.signal(SIGTERM));
    QCOMPARE(server.waitForExit(), 0);
    QCOMPARE(server.err().size(), 2);
    QCOMPARE(files(in(dir, QStringLiteral("log"))), QStringList());
}

void TestUnattended::badAllowInTheFileRefusesToStart_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("named"); // the bad address, which the line names
    QTest::addColumn<bool>("viaConfig");

    QTest::newRow("IPv4 prefix over 32")
        << QByteArray("10.0.0.0/33") << QByteArray("10.0.0.0/33") << false;
    QTest::newRow("IPv4 octet over 255")
        << QByteArray("192.168.1.300") << QByteArray("192.168.1.300") << false;
    QTest::newRow("IPv6 prefix over 128")
        << QByteArray("::1/129") << QByteArray("::1/129") << false;
    QTest::newRow("a host name after a good address")
        << QByteArray("10.0.0.7,localhost") << QByteArray("localhost") << false;
    QTest::newRow("in the file given with --config")
        << QByteArray("10.0.0.0/x") << QByteArray("10.0.0.0/x") << true;
    // QHostAddress reads these as addresses nobody wrote (1.2.3 as 1.2.0.3,
    // 010.0.0.1 as 8.0.0.1) or takes them in spite of a stray character.
    const auto shorthand = [](const char *name, const char *value) {
        QTest::newRow(name) << QByteArray(value) << QByteArray(value) << false;
    };
    shorthand("IPv4 in three parts", "1.2.3");
    shorthand("IPv4 in two parts", "1.2");
    shorthand("IPv4 as one number", "16909060");
    shorthand("IPv4 in hexadecimal", "0x01020304");
    shorthand("a leading zero", "01.2.3.4");
    shorthand("a leading zero read as octal", "010.0.0.1");
    shorthand("five parts", "1.2.3.4.5");
    shorthand("a plus sign", "+1.2.3.4");
    shorthand("a space inside", "1. 2.3.4");
    shorthand("a prefix of one part", "10/8");
    shorthand("a prefix of three parts", "1.2.3/24");
    shorthand("a netmask for a prefix length", "10.0.0.0/255.0.0.0");
    shorthand("a prefix length with a sign", "10.0.0.0/+8");
    shorthand("no prefix length after the slash", "10.0.0.0/");
    shorthand("IPv6 with a short IPv4 part", "::ffff:1.2.3");
    shorthand("only commas", ", ,");
}

// A list of addresses let in that cannot be read is not replaced by a default
// that would let everyone in: the program does not start.
void TestUnattended::badAllowInTheFileRefusesToStart()
{
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, named);
    QFETCH(bool, viaConfig);
    QTemporaryDir dir;
    QVERIFY(writeFile(in(dir, QStringLiteral("parm01.txt")), parm01()));
    const QString ini
        = viaConfig ? in(dir, QStringLiteral("other.ini")) : in(dir, QStringLiteral("quordel.ini"));
    QVERIFY(writeFile(ini, "archive-days = 3\nallow = " + value + "\n"));
    QStringList arguments { QStringLiteral("--dir"), dir.path() };
    if (viaConfig)
        arguments += { QStringLiteral("--config"), ini };
    HeadlessServer server;
    QVERIFY(server.start(arguments));
    QCOMPARE(server.waitForExit(), 3);
    const QList<QByteArray> err = server.err();
    QVERIFY2(err.size() == 1, err.join('|').constData());
    QVERIFY2(
        err[0].startsWith("quordel: " + QFile::encodeName(ini) + ", line 2: "), err[0].constData());
    QVERIFY2(err[0].contains("allow") && err[0].contains(named), err[0].constData());
    for (const QByteArray &line : server.out())
        QVERIFY2(!line.contains(" Listen at "), line.constData());
}

void TestUnattended::unreadAllowRefusesToStart_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QStringList>("problems"); // a pattern for each line, after the file

    const QByteArray text = "archive-days = 3\nallow = 127.0.0.1\n";
    const QString notUtf8
        = QStringLiteral(": is not UTF-8 text \\(%1\\), so nothing in it is read; "
                         "save it as UTF-8 or ASCII$");
    const QString bom
        = notUtf8.arg(QStringLiteral("it begins with a UTF-16 or UTF-32 byte order mark"));
    QTest::newRow("ALLOW") << QByteArray("archive-days = 3\nALLOW = 127.0.0.1\n")
                           << QStringList { QStringLiteral(
                                  ", line 2: ALLOW: keys are lower case; did you mean allow\\?$") };
    QTest::newRow("Allow") << QByteArray(
        "Allow = ::1\n") << QStringList { QStringLiteral(", line 1: Allow: keys are lower case") };
    QTest::newRow("allow under a section")
        << QByteArray("archive-days = 3\n[network]\nallow = ::1\n")
        << QStringList { QStringLiteral(", line 2: sections are not read"),
               QStringLiteral(", line 3: allow under a section is not read; put it at the top, "
                              "before the first \\[section\\]$") };
    QTest::newRow("aLLow under a section")
        << QByteArray("[network]\naLLow = ::1\n")
        << QStringList { QStringLiteral(", line 1: sections are not read"),
               QStringLiteral(", line 2: aLLow under a section is not read") };
    QTest::newRow("allow empty") << QByteArray("allow =\narchive-days = 3\n")
                                 << QStringList { QStringLiteral(
                                        ", line 1: allow is empty: remove the line to let every "
                                        "address in, or list the addresses and prefixes to let "
                                        "in$") };
    QTest::newRow("allow of blanks") << QByteArray("allow = \t \n")
                                     << QStringList { QStringLiteral(", line 1: allow is empty") };
    QTest::newRow("allow without =")
        << QByteArray("allow 127.0.0.1\n")
        << QStringList { QStringLiteral(
               ", line 1: \"allow 127\\.0\\.0\\.1\" is not a key = value line; write allow = ") };
    QTest::newRow("UTF-16 LE with a byte order mark")
        << reencoded(text, QStringConverter::Utf16LE, true) << QStringList { bom };
    QTest::newRow("UTF-16 BE with a byte order mark")
        << reencoded(text, QStringConverter::Utf16BE, true) << QStringList { bom };
    QTest::newRow("UTF-32 LE with a byte order mark")
        << reencoded(text, QStringConverter::Utf32LE, true) << QStringList { bom };
    QTest::newRow("UTF-16 LE without one") << reencoded(text, QStringConverter::Utf16LE,
        false) << QStringList { notUtf8.arg(QStringLiteral("line 1 holds a NUL byte")) };
    QTest::newRow("Latin-1") << QByteArray("; caf\xE9\n")
            + text << QStringList { notUtf8.arg(QStringLiteral("line 1 is not valid UTF-8")) };
    QTest::newRow("UTF-8 cut short")
        << text + "; \xE2\x82\n"
        << QStringList { notUtf8.arg(QStringLiteral("line 3 is not valid UTF-8")) };
    QTest::newRow("an overlong UTF-8 form")
        << text + "; \xC0\xAF\n"
        << QStringList { notUtf8.arg(QStringLiteral("line 3 is not valid UTF-8")) };
}

// An allow line that is not read as written, or a file that may hold one
// unseen, would leave every address let in: the program does not start.
void TestUnattended::unreadAllowRefusesToStart()
{
    QFETCH(QByteArray, ini);
    QFETCH(QStringList, problems);
    QTemporaryDir dir;
    QVERIFY(writeFile(in(dir, QStringLiteral("parm01.txt")), parm01()));
    const QString path = in(dir, QStringLiteral("quordel.ini"));
    QVERIFY(writeFile(path, ini));
    HeadlessServer server;
    QVERIFY(server.start({ QStringLiteral("--dir"), dir.path() }));
    const QByteArray wrong = refusedToStart(server, path, problems);
    QVERIFY2(wrong.isEmpty(), wrong.constData());
}

void TestUnattended::unreadableFileRefusesToStart_data()
{
    QTest::addColumn<bool>("directory"); // else a link to nothing
    QTest::addColumn<bool>("viaConfig");

    QTest::newRow("a directory") << true << false;
    QTest::newRow("a directory given with --config") << true << true;
    QTest::newRow("a link to nothing") << false << false;
}

// A settings file that exists but cannot be read may hold an allow line.
void TestUnattended::unreadableFileRefusesToStart()
{
    QFETCH(bool, directory);
    QFETCH(bool, viaConfig);
    QTemporaryDir dir;
    QVERIFY(writeFile(in(dir, QStringLiteral("parm01.txt")), parm01()));
    const QString path = in(dir, QStringLiteral("quordel.ini"));
    if (directory)
        QVERIFY(QDir().mkdir(path));
    else
        QVERIFY(QFile::link(in(dir, QStringLiteral("gone.ini")), path));
    QStringList arguments { QStringLiteral("--dir"), dir.path() };
    if (viaConfig)
        arguments += { QStringLiteral("--config"), path };
    HeadlessServer server;
    QVERIFY(server.start(arguments));
    const QByteArray wrong = refusedToStart(server, path,
        { directory ? QStringLiteral(": cannot be read: it is a directory$")
                    : QStringLiteral(": cannot be read: ") });
    QVERIFY2(wrong.isEmpty(), wrong.constData());
}

// A settings file named with --config that is not there (a package removed,
// a mistyped name) is said once, as a warning, and the server serves on the
// program's defaults: a service that failed instead would be restarted in a
// loop.
void TestUnattended::missingNamedFileStartsOnTheDefaults()
{
    QTemporaryDir dir;
    QVERIFY(writeFile(in(dir, QStringLiteral("parm01.txt")), parm01()));
    const QString path = in(dir, QStringLiteral("gone.ini"));
    HeadlessServer server;
    QVERIFY(
        server.start({ QStringLiteral("--dir"), dir.path(), QStringLiteral("--config"), path }));
    QVERIFY(server.waitForListening() != 0);
    const QByteArray missing
        = QFile::encodeName(path) + ": no such file; the program's defaults are used";
    QCOMPARE(server.err(), QList<QByteArray> { "quordel: " + missing });
    QVERIFY(server.waitForOut(" Settings: " + missing) >= 0);
    ProtocolClient client;
    QVERIFY(server.connect(client));
}

void TestUnattended::check_data()
{
    QTest::addColumn<QByteArray>("localPort"); // the seventh line of parm01.txt
    QTest::addColumn<QByteArray>("ini");       // DIR/quordel.ini, none when empty
    QTest::addColumn<QByteArray>("config");    // given with --config, none when empty
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("problems"); // a pattern for each line

    const QByteArray good = "archive-days = 0\nlog-days = 36500\non-upload = /bin/true\n"
                            "on-upload-timeout = 1\nidle-timeout = 300\ndead-peer-timeout = 60\n"
                            "allow = 192.168.1.0/24,10.0.0.7,::1\n";
    QTest::newRow("all good") << QByteArray("2000") << good << QByteArray() << 0 << QStringList();
    QTest::newRow("no INI file") << QByteArray("2001") << QByteArray() << QByteArray() << 0
                                 << QStringList();
    QTest::newRow("port 0") << QByteArray("0") << QByteArray() << QByteArray() << 1
                            << QStringList { QStringLiteral("parm01\\.txt: the Local Port \"0\" "
                                                            "is not a port from 1 to 65535") };
    QTest::newRow("parm01.txt of four lines")
        << QByteArray("<four lines>") << QByteArray() << QByteArray() << 1
        << QStringList { QStringLiteral(
               "parm01\\.txt: lines 5 to 7 missing: port 2000 would be used$") };
    QTest::newRow("port 65535") << QByteArray("65535") << QByteArray() << QByteArray() << 0
                                << QStringList();
    QTest::newRow("port 65536") << QByteArray("65536") << QByteArray() << QByteArray() << 1
                                << QStringList { QStringLiteral("65536") };
    QTest::newRow("port with text behind") << QByteArray("2000abc") << QByteArray() << QByteArray()
                                           << 1 << QStringList { QStringLiteral("2000abc") };
    QTest::newRow("port below 0") << QByteArray("-1") << QByteArray() << QByteArray() << 1
                                  << QStringList { QStringLiteral("-1") };
    QTest::newRow("every bad INI line")
        << QByteArray("2000")
        << QByteArray("archive-days = 36501\nlog-days = 30\nallow = 10.0.0.0/33\n"
                      "on-upload-timeout = 0\n")
        << QByteArray() << 1
        << QStringList { QStringLiteral("quordel\\.ini, line 1: .*archive-days.*36501"),
               QStringLiteral("quordel\\.ini, line 3: .*allow.*10\\.0\\.0\\.0/33"),
               QStringLiteral("quordel\\.ini, line 4: .*on-upload-timeout.*0") };
    QTest::newRow("a bad port and a bad INI line")
        << QByteArray("99999") << QByteArray("idle-timeout = soon\n") << QByteArray() << 1
        << QStringList { QStringLiteral("99999"),
               QStringLiteral("quordel\\.ini, line 1: .*idle-timeout.*soon") };
    QTest::newRow("allow: full forms at the edges")
        << QByteArray("2000")
        << QByteArray("allow = 0.0.0.0,255.255.255.255,10.0.0.0/0,10.0.0.1/32,10.0.0.0/08,"
                      "::/0,::1/128,fe80::1,::ffff:10.0.0.1,1:2:3:4:5:6:1.2.3.4\n")
        << QByteArray() << 0 << QStringList();
    QTest::newRow("every allow line not read as written")
        << QByteArray("2000")
        << QByteArray("ALLOW = ::1\nallow =\n[more]\nallow = ::1\nallow 10.0.0.7\n") << QByteArray()
        << 1
        << QStringList { QStringLiteral("quordel\\.ini, line 1: ALLOW: keys are lower case"),
               QStringLiteral("quordel\\.ini, line 2: allow is empty"),
               QStringLiteral("quordel\\.ini, line 3: sections are not read"),
               QStringLiteral("quordel\\.ini, line 4: allow under a section"),
               QStringLiteral("quordel\\.ini, line 5: .*not a key = value line") };
    QTest::newRow("a file in UTF-16")
        << QByteArray("2000") << reencoded("allow = ::1\n", QStringConverter::Utf16LE, true)
        << QByteArray() << 1 << QStringList { QStringLiteral("quordel\\.ini: is not UTF-8 text") };
    QTest::newRow("--config: its file is checked")
        << QByteArray("2000") << good << QByteArray("log-days = -2\n") << 1
        << QStringList { QStringLiteral("other\\.ini, line 1: .*log-days.*-2") };
    QTest::newRow("--config: the directory's file is not read")
        << QByteArray("2000") << QByteArray("log-days = -2\n") << good << 0 << QStringList();
    // As a start goes on with the defaults, so that a reload can be checked.
    QTest::newRow("--config: a missing file is only warned of")
        << QByteArray("2000") << QByteArray("log-days = -2\n") << QByteArray("<missing>") << 0
        << QStringList { QStringLiteral(
               "quordel: .*other\\.ini: no such file; a start uses the program's defaults") };
}

// --check reads the settings, says what is wrong, one line each, and ends
// without serving: 0 when all is good, 1 otherwise. A config of "<missing>"
// names a file that is not there.
void TestUnattended::check()
{
    QFETCH(QByteArray, localPort);
    QFETCH(QByteArray, ini);
    QFETCH(QByteArray, config);
    QFETCH(int, status);
    QFETCH(QStringList, problems);
    QTemporaryDir dir;
    QVERIFY(writeFile(in(dir, QStringLiteral("parm01.txt")),
        localPort == "<four lines>" ? QByteArray("a\r\nb\r\nc\r\nd\r\n") : parm01({}, localPort)));
    if (!ini.isEmpty()) {
        QVERIFY(writeFile(in(dir, QStringLiteral("quordel.ini")), ini));
        QVERIFY(setMode(in(dir, QStringLiteral("quordel.ini")), 0644));
    }
    QStringList arguments { QStringLiteral("--check"), QStringLiteral("--dir"), dir.path() };
    if (!config.isEmpty()) {
        const QString path = in(dir, QStringLiteral("other.ini"));
        if (config != "<missing>") {
            QVERIFY(writeFile(path, config));
            QVERIFY(setMode(path, 0644));
        }
        arguments = QStringList { QStringLiteral("--check"), QStringLiteral("--config"), path,
            QStringLiteral("--dir"), dir.path() };
    }
    HeadlessServer server;
    QVERIFY(server.startPlain(arguments));
    QCOMPARE(server.waitForExit(), status);
    QList<QByteArray> err = server.err();
    const QByteArray all = err.join('|');
    QVERIFY2(err.size() == problems.size(), all.constData());
    for (const QString &problem : problems) {
        const auto line = std::find_if(err.begin(), err.end(), [&](const QByteArray &l) {
            return QRegularExpression(problem).match(QString::fromLocal8Bit(l)).hasMatch();
        });
        QVERIFY2(line != err.end(),
            qPrintable(problem + QStringLiteral(" in ") + QString::fromLocal8Bit(all)));
        err.erase(line);
    }
    for (const QByteArray &line : server.out())
        QVERIFY2(!line.contains(" Listen at "), line.constData());
}

// Two uploads give two archive copies, each holding exactly what its import
// file held, named after the local time it was made.
void TestUnattended::eachUploadIsArchived()
{
    QTemporaryDir dir;
    QVERIFY(writeFile(in(dir, QStringLiteral("parm01.txt")), parm01()));
    const QString importPath = in(dir, QStringLiteral("quordel.txt"));
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    HeadlessServer server;
    QVERIFY(server.start({ QStringLiteral("--dir"), dir.path() }));
    ProtocolClient client;
    QVERIFY(server.connect(client));

    QList<QByteArray> names;
    const QList<QList<QByteArray>> uploads { { "R1\n", "  R2\n" }, { "S1\n" } };
    const QList<QByteArray> imports { "R1\r\nR2\r\n", "S1\r\n" };
    for (qsizetype i = 0; i < uploads.size(); ++i) {
        const qsizetype from = server.out().size();
        QVERIFY(server.upload(client, uploads[i]));
        const QByteArray name = waitForArchived(server, from);
        QVERIFY(!name.isEmpty());
        names.append(name);
        QVERIFY(waitUntil([&] { return readFile(importPath) == imports[i]; }));
        QCOMPARE(
            readFile(in(dir, QStringLiteral("archive/") + QString::fromLatin1(name))), imports[i]);
    }
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);
    QVERIFY(names[0] != names[1]);
    QStringList archived = files(in(dir, QStringLiteral("archive")));
    archived.sort();
    QStringList expected { QString::fromLatin1(names[0]), QString::fromLatin1(names[1]) };
    expected.sort();
    QCOMPARE(archived, expected);
    QCOMPARE(
        readFile(in(dir, QStringLiteral("archive/") + QString::fromLatin1(names[0]))), imports[0]);
    for (const QByteArray &name : names) {
        const auto match = archiveName().match(QString::fromLatin1(name));
        QVERIFY2(match.hasMatch(), name.constData());
        const QDateTime made
            = QDateTime::fromString(match.captured(1), QStringLiteral("yyyyMMdd-HHmmss"));
        QVERIFY2(made >= before && made <= after, name.constData());
    }
}

// Copies made in the same second do not overwrite one another, and their
// names sort in the order of the uploads: the first keeps the plain name, the
// later ones get _02, _03 ... (the old "-2" names are taken too). Every name
// of the coming minute is taken up to _10, so the upload's copy is the 11th of
// its second, and sorts after all of them.
void TestUnattended::takenArchiveNamesGetANumber()
{
    QTemporaryDir dir;
    QVERIFY(writeFile(in(dir, QStringLiteral("parm01.txt")), parm01()));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("archive")));
    const QDateTime now = QDateTime::currentDateTime();
    QStringList taken;
    for (int second = -1; second <= 60; ++second) {
        const QString stamp = QStringLiteral("quordel-")
            + now.addSecs(second).toString(QStringLiteral("yyyyMMdd-HHmmss"));
        taken << stamp + QStringLiteral(".txt") << stamp + QStringLiteral("-2.txt");
        for (int n = 2; n <= 10; ++n)
            taken << stamp + QStringLiteral("_%1.txt").arg(n, 2, 10, QLatin1Char('0'));
    }
    for (const QString &name : taken)
        QVERIFY(writeFile(in(dir, QStringLiteral("archive/") + name), "taken\r\n"));
    HeadlessServer server;
    QVERIFY(server.start({ QStringLiteral("--dir"), dir.path() }));
    ProtocolClient client;
    QVERIFY(server.connect(client));
    QVERIFY(server.upload(client, { "R1\n" }));
    const QString name = QString::fromLatin1(waitForArchived(server));
    QVERIFY2(name.endsWith(QStringLiteral("_11.txt")), qPrintable(name));
    const QString plain = name.chopped(7) + QStringLiteral(".txt");
    QVERIFY2(taken.contains(plain), qPrintable(name));
    QStringList sameSecond = files(in(dir, QStringLiteral("archive")))
                                 .filter(plain.chopped(4))
                                 .filter(QRegularExpression(QStringLiteral("_\\d+\\.txt$")));
    sameSecond.prepend(plain);
    QStringList sorted = sameSecond;
    sorted.sort();
    QCOMPARE(sorted, sameSecond); // the plain name first, _11 last
    QCOMPARE(sameSecond.last(), name);
    QCOMPARE(readFile(in(dir, QStringLiteral("archive/") + name)), QByteArray("R1\r\n"));
    for (const QString &other : taken)
        QCOMPARE(readFile(in(dir, QStringLiteral("archive/") + other)), QByteArray("taken\r\n"));
}

// The import file's place is under a regular file: the error says so and
// where the records are, and the archive copy holds them.
void TestUnattended::unwritableImportLeavesTheRecordsInTheArchive()
{
    QTemporaryDir dir;
    QVERIFY(writeFile(in(dir, QStringLiteral("blocker")), "a regular file"));
    const QString importPath = in(dir, QStringLiteral("blocker/quordel.txt"));
    QVERIFY(
        writeFile(in(dir, QStringLiteral("parm01.txt")), parm01(QFile::encodeName(importPath))));
    HeadlessServer server;
    QVERIFY(server.start({ QStringLiteral("--dir"), dir.path() }));
    ProtocolClient client;
    QVERIFY(server.connect(client));
    QVERIFY(server.upload(client, { "R1\n", "R2\n" }));
    const qsizetype at = server.waitForErr("Errore : 8 - ");
    QVERIFY(at >= 0);
    const QByteArray error = HeadlessServer::stampedText(server.err()[at]);
    const auto match
        = QRegularExpression(QStringLiteral("^Errore : 8 - cannot write the import file (.*): "
                                            "(.*); it was left as it was; the records are in "
                                            "archive/(.*)$"))
              .match(QString::fromLocal8Bit(error));
    QVERIFY2(match.hasMatch(), error.constData());
    QCOMPARE(match.captured(1), importPath);
    QVERIFY2(match.captured(2).contains(QStringLiteral("Not a directory")), error.constData());
    const QString name = match.captured(3);
    QVERIFY2(archiveName().match(name).hasMatch(), error.constData());
    QCOMPARE(readFile(in(dir, QStringLiteral("archive/") + name)), QByteArray("R1\r\nR2\r\n"));
    QCOMPARE(waitForArchived(server), name.toLatin1());
    QCOMPARE(readFile(in(dir, QStringLiteral("blocker"))), QByteArray("a regular file"));
}

// The server runs as nobody; the import file lies in a directory only root
// may write to, and the file itself may be written by anyone. It cannot be
// replaced, so it is rewritten where it is: the new records, nothing of the
// longer old content, the same file with its owner and mode.
void TestUnattended::importWrittenInPlaceByAnUnprivilegedUser()
{
    const QStringList nobody = asNobody();
    if (nobody.isEmpty())
        QSKIP("running as another user needs root and setpriv (util-linux)");
    QTemporaryDir tmp;
    QVERIFY(setMode(tmp.path(), 0755));
    const QString program = in(tmp, QStringLiteral("program"));
    const QString imports = in(tmp, QStringLiteral("imports"));
    QVERIFY(QDir(tmp.path()).mkdir(QStringLiteral("program")));
    QVERIFY(QDir(tmp.path()).mkdir(QStringLiteral("imports")));
    QVERIFY(setMode(imports, 0755));
    const QString importPath = in(imports, QStringLiteral("quordel.txt"));
    QVERIFY(writeFile(importPath, QByteArray(5000, 'o') + "\r\nold\r\n"));
    QVERIFY(setMode(importPath, 0666));
    const QString settings = in(program, QStringLiteral("parm01.txt"));
    QVERIFY(writeFile(settings, parm01(QFile::encodeName(importPath))));
    for (const QString &path : { program, settings })
        QVERIFY(chownPath(path, 65534));
    const struct stat old = statOf(importPath);

    HeadlessServer server;
    QVERIFY(server.start({ QStringLiteral("--dir"), program }, nobody));
    ProtocolClient client;
    QVERIFY2(server.connect(client), server.err().join('|').constData());
    QVERIFY(server.upload(client, { "R1\n", "R2\n" }));
    QVERIFY2(waitUntil([&] { return readFile(importPath) == "R1\r\nR2\r\n"; }),
        server.err().join('|').constData());
    const struct stat now = statOf(importPath);
    QCOMPARE(now.st_ino, old.st_ino);
    QCOMPARE(now.st_mode & 07777, mode_t(0666));
    QCOMPARE(now.st_uid, uid_t(0));
    QCOMPARE(files(imports), QStringList { QStringLiteral("quordel.txt") });
    QCOMPARE(server.err(), QList<QByteArray>());
    // Its archive copy is in the program directory, which it owns.
    QCOMPARE(files(in(program, QStringLiteral("archive"))).size(), 1);
}

void TestUnattended::oldFilesGoOthersStay_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("archiveDays");
    QTest::addColumn<int>("logDays");

    QTest::newRow("30 days by default") << QStringList() << 30 << 30;
    QTest::newRow("5 days") << QStringList { QStringLiteral("--archive-days=5"),
        QStringLiteral("--log-days=5") }
                            << 5 << 5;
    QTest::newRow("a year") << QStringList { QStringLiteral("--archive-days=365"),
        QStringLiteral("--log-days=365") }
                            << 365 << 365;
    QTest::newRow("archive off: its files are left alone")
        << QStringList { QStringLiteral("--archive-days=0") } << 0 << 30;
}

// Archive copies and logs dated more days back than they are kept for are
// removed at start, and archive copies again after each new copy; files of
// other names in the same directories stay, and so does today's log, which is
// appended to.
void TestUnattended::oldFilesGoOthersStay()
{
    QFETCH(QStringList, options);
    QFETCH(int, archiveDays);
    QFETCH(int, logDays);
    QTemporaryDir dir;
    QVERIFY(writeFile(in(dir, QStringLiteral("parm01.txt")), parm01()));
    const QString archive = in(dir, QStringLiteral("archive"));
    const QString log = in(dir, QStringLiteral("log"));
    QVERIFY(QDir().mkpath(archive) && QDir().mkpath(log));
    const QDate today = QDate::currentDate();

    QStringList dated; // the file and how many days old its name says it is
    QList<int> ages;
    const auto archived = [&](int age, const char *rest) {
        return QStringLiteral("archive/quordel-")
            + today.addDays(-age).toString(QStringLiteral("yyyyMMdd")) + QLatin1String(rest);
    };
    for (const int age : { 1000, 40, 10, 0 }) {
        dated << archived(age, "-120000.txt") << archived(age, "-235959-2.txt")
              << QStringLiteral("log/quordel-")
                + today.addDays(-age).toString(QStringLiteral("yyyy-MM-dd"))
                + QStringLiteral(".log");
        ages << age << age << age;
    }
    // The newest archive copies are kept whatever their date: with this many
    // of today, the old ones above are not among them.
    for (int n = 0; n < 30; ++n) {
        const QString recent = archived(0, "-000000")
            + QStringLiteral("_%1.txt").arg(n + 2, 2, 10, QLatin1Char('0'));
        dated << recent;
        ages << 0;
    }
    const QStringList others { QStringLiteral("archive/notes.txt"),
        QStringLiteral("archive/quordel-20000101-120000.txt.bak"),
        QStringLiteral("archive/quordel-2000-01-01.txt"),
        QStringLiteral("archive/old-quordel-20000101-120000.txt"),
        QStringLiteral("archive/quordel-20000101-1200.txt"),
        QStringLiteral("archive/quordel-20000101-120000-x.txt"),
        QStringLiteral("archive/quordel-20000101-120000.log"), QStringLiteral("log/notes.log"),
        QStringLiteral("log/quordel-2000-01-01.log.1"), QStringLiteral("log/quordel-20000101.log"),
        QStringLiteral("log/quordel-2000-01-01.txt"), QStringLiteral("log/quordel-2000-1-1.log") };
    for (const QString &name : dated + others)
        QVERIFY(writeFile(in(dir, name), "kept\n"));

    HeadlessServer server;
    QVERIFY(server.start(QStringList { QStringLiteral("--dir"), dir.path() } + options));
    QVERIFY(server.waitForListening() != 0);
    // A copy that is old by its name, put there after start: the next copy
    // made removes it.
    const QString late = archived(1000, "-000000.txt");
    QVERIFY(writeFile(in(dir, late), "kept\n"));
    dated << late;
    ages << 1000;
    ProtocolClient client;
    QVERIFY(server.connect(client));
    QVERIFY(server.upload(client, { "R1\n" }));
    QVERIFY(
        waitUntil([&] { return readFile(in(dir, QStringLiteral("quordel.txt"))) == "R1\r\n"; }));

    const auto removed = [&](qsizetype i) {
        const int days = dated[i].startsWith(QLatin1String("archive/")) ? archiveDays : logDays;
        return days > 0 && ages[i] > days;
    };
    QVERIFY(waitUntil([&] {
        for (qsizetype i = 0; i < dated.size(); ++i) {
            if (removed(i) && QFileInfo::exists(in(dir, dated[i])))
                return false;
        }
        return true;
    }));
    for (qsizetype i = 0; i < dated.size(); ++i) {
        if (!removed(i))
            QVERIFY2(readFile(in(dir, dated[i])).startsWith("kept\n"), qPrintable(dated[i]));
        else
            QVERIFY2(!QFileInfo::exists(in(dir, dated[i])), qPrintable(dated[i]));
    }
    for (const QString &name : others)
        QVERIFY2(readFile(in(dir, name)) == "kept\n", qPrintable(name));
    QVERIFY(server.signal(SIGTERM));
    QCOMPARE(server.waitForExit(), 0);
    if (logDays > 0 && QDate::currentDate() == today)
        QVERIFY(readFile(logPath(dir.path(), today)).size() > 5);
}

void TestUnattended::onUploadGetsBothPaths_data()
{
    QTest::addColumn<QByteArray>("ini"); // DIR/quordel.ini, none when empty; @ stands for a script
    QTest::addColumn<QStringList>("options"); // @ stands for the script
    QTest::addColumn<bool>("archive");

    const QByteArray command = "@ \"first arg\" second";
    QTest::newRow("from the command line")
        << QByteArray() << QStringList { QStringLiteral("--on-upload=") + QLatin1String(command) }
        << true;
    QTest::newRow("from the command line, archive off")
        << QByteArray()
        << QStringList { QStringLiteral("--on-upload"), QLatin1String(command),
               QStringLiteral("--archive-days=0") }
        << false;
    QTest::newRow("from the file")
        << QByteArray("archive-days = 9\non-upload = " + command + "\n") << QStringList() << true;
    QTest::newRow("the command line beats the file")
        << QByteArray("on-upload = @decoy\n")
        << QStringList { QStringLiteral("--on-upload=") + QLatin1String(command) } << true;
}

// After each rewrite of the import file the command runs with its own
// arguments and two more: the import file and the archive copy (an empty
// argument when there is none). Both can be read then, and its exit status is
// logged.
void TestUnattended::onUploadGetsBothPaths()
{
    QFETCH(QByteArray, ini);
    QFETCH(QStringList, options);
    QFETCH(bool, archive);
    QTemporaryDir dir;
    QTemporaryDir tools;
    const QString script = in(tools, QStringLiteral("hook"));
    const QString seen = in(tools, QStringLiteral("seen"));
    QVERIFY(writeScript(script,
        "printf '%s\\n' \"$@\" > " + QFile::encodeName(seen)
            + ".args\n"
              "cat \"$3\" > "
            + QFile::encodeName(seen)
            + ".import\n"
              "if [ -n \"$4\" ]; then cat \"$4\" > "
            + QFile::encodeName(seen)
            + ".archive; fi\n"
              "exit 3\n"));
    QVERIFY(writeScript(
        script + QStringLiteral("decoy"), "echo ran > " + QFile::encodeName(seen) + ".decoy\n"));
    const QString importPath = in(dir, QStringLiteral("imported.txt"));
    QVERIFY(
        writeFile(in(dir, QStringLiteral("parm01.txt")), parm01(QFile::encodeName(importPath))));
    if (!ini.isEmpty()) {
        const QString path = in(dir, QStringLiteral("quordel.ini"));
        QVERIFY(writeFile(path, ini.replace('@', QFile::encodeName(script))));
        QVERIFY(setMode(path, 0644));
    }
    for (QString &option : options)
        option.replace(QLatin1Char('@'), script);
    HeadlessServer server;
    QVERIFY(server.start(QStringList { QStringLiteral("--dir"), dir.path() } + options));
    ProtocolClient client;
    QVERIFY(server.connect(client));
    QVERIFY(server.upload(client, { "R1\n", "R2\n" }));
    QVERIFY(server.waitForOut(" on-upload: ") >= 0);
    const QByteArray name = archive ? waitForArchived(server) : QByteArray();
    const QByteArray archivePath = archive
        ? QFile::encodeName(in(dir, QStringLiteral("archive/") + QString::fromLatin1(name)))
        : QByteArray();
    const QByteArray ended
        = HeadlessServer::stampedText(server.out()[server.waitForOut(" on-upload: ")]);
    QCOMPARE(ended, "on-upload: " + QFile::encodeName(script) + " exited with status 3");
    QCOMPARE(readFile(seen + QStringLiteral(".args")),
        "first arg\nsecond\n" + QFile::encodeName(importPath) + "\n" + archivePath + "\n");
    QCOMPARE(readFile(seen + QStringLiteral(".import")), QByteArray("R1\r\nR2\r\n"));
    QCOMPARE(readFile(seen + QStringLiteral(".archive")),
        archive ? QByteArray("R1\r\nR2\r\n") : QByteArray("<missing>"));
    QVERIFY(!QFileInfo::exists(seen + QStringLiteral(".decoy")));
    QCOMPARE(server.err(), QList<QByteArray>());
}

// The command runs while the server goes on serving, and a second one waits
// for the first to end: the commands' own record of starts and ends never
// interleaves.
void TestUnattended::onUploadRunsOneAtATimeBesideTheServer()
{
    QTemporaryDir dir;
    QTemporaryDir tools;
    const QByteArray script = QFile::encodeName(in(tools, QStringLiteral("hook")));
    const QString record = in(tools, QStringLiteral("record"));
    const QString release = in(tools, QStringLiteral("release"));
    QVERIFY(writeScript(QFile::decodeName(script),
        "echo start >> " + QFile::encodeName(record)
            + "\n"
              "i=0\n"
              "while [ ! -e "
            + QFile::encodeName(release)
            + " ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n"
              "echo end >> "
            + QFile::encodeName(record) + "\n"));
    QVERIFY(writeFile(in(dir, QStringLiteral("parm01.txt")), parm01()));
    const QString importPath = in(dir, QStringLiteral("quordel.txt"));
    HeadlessServer server;
    QVERIFY(server.start({ QStringLiteral("--dir"), dir.path(),
        QStringLiteral("--on-upload=") + QFile::decodeName(script) }));
    ProtocolClient client;
    QVERIFY(server.connect(client));
    QVERIFY(server.upload(client, { "R1\n" }));
    QVERIFY(waitUntil([&] { return readFile(record) == "start\n"; }));

    // The first command is still running: the server serves a whole upload.
    QVERIFY(server.upload(client, { "R2\n" }));
    QVERIFY(waitUntil([&] { return readFile(importPath) == "R2\r\n"; }));
    QCOMPARE(files(in(dir, QStringLiteral("archive"))).size(), 2);
    QCOMPARE(readFile(record), QByteArray("start\n"));

    QVERIFY(writeFile(release, ""));
    QVERIFY(waitUntil([&] { return countEntries(server, "on-upload: ") == 2; }, 20000));
    QCOMPARE(readFile(record), QByteArray("start\nend\nstart\nend\n"));
    for (const QByteArray &line : server.out()) {
        const QByteArray text = HeadlessServer::stampedText(line);
        if (text.startsWith("on-upload: "))
            QCOMPARE(text, "on-upload: " + script + " exited with status 0");
    }
}

void TestUnattended::hangingOnUploadIsEnded_data()
{
    QTest::addColumn<QByteArray>("prologue");
    QTest::addColumn<int>("atLeastMs"); // from its start until the entry
    QTest::addColumn<int>("atMostMs");

    QTest::newRow("ends on SIGTERM") << QByteArray() << 700 << 4500;
    // The shell and its child both ignore SIGTERM; SIGKILL comes 5 s later.
    QTest::newRow("ignores SIGTERM") << QByteArray("trap '' TERM\n") << 5500 << 12000;
}

// A command still running after on-upload-timeout is ended with its whole
// process group (here a shell waiting for a child), and the entry says so.
void TestUnattended::hangingOnUploadIsEnded()
{
    QFETCH(QByteArray, prologue);
    QFETCH(int, atLeastMs);
    QFETCH(int, atMostMs);
    QTemporaryDir dir;
    QTemporaryDir tools;
    const QByteArray script = QFile::encodeName(in(tools, QStringLiteral("hang")));
    const QString pids = in(tools, QStringLiteral("pids"));
    QVERIFY(writeScript(QFile::decodeName(script),
        prologue + "sleep 60 &\necho $$ $! > " + QFile::encodeName(pids) + "\nwait\n"));
    QVERIFY(writeFile(in(dir, QStringLiteral("parm01.txt")), parm01()));
    HeadlessServer server;
    QVERIFY(server.start({ QStringLiteral("--dir"), dir.path(),
        QStringLiteral("--on-upload=") + QFile::decodeName(script),
        QStringLiteral("--on-upload-timeout"), QStringLiteral("1") }));
    ProtocolClient client;
    QVERIFY(server.connect(client));
    QVERIFY(server.upload(client, { "R1\n" }));
    QList<QByteArray> started;
    QVERIFY(waitUntil([&] {
        started = readFile(pids).trimmed().split(' ');
        return started.size() == 2;
    }));
    QElapsedTimer clock;
    clock.start();
    const qsizetype at = server.waitForOut(" on-upload: ", 0, 15000);
    const qint64 elapsed = clock.elapsed();
    QVERIFY(at >= 0);
    const QByteArray text = HeadlessServer::stampedText(server.out()[at]);
    if (prologue.isEmpty())
        QCOMPARE(text, "on-upload: " + script + " was ended after 1 s");
    else
        QVERIFY2(text.startsWith("on-upload: " + script + " was ended after "), text.constData());
    QVERIFY2(elapsed >= atLeastMs && elapsed <= atMostMs, qPrintable(QString::number(elapsed)));
    for (const QByteArray &pid : started)
        QVERIFY2(waitUntil([&] { return processGone(pid.toLongLong()); }), pid.constData());
}

void TestUnattended::onUploadNotTakenFromAnUnsafeFile_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("owner");
    QTest::addColumn<bool>("viaConfig");

    QTest::newRow("group-writable") << 0664 << 0 << false;
    QTest::newRow("writable by others") << 0646 << 0 << false;
    QTest::newRow("owned by another user") << 0644 << 4242 << false;
    QTest::newRow("group-writable, given with --config") << 0620 << 0 << true;
}

// A command taken from a file that someone else could change is not run: the
// problem is reported with the file and the line, and uploads go on.
void TestUnattended::onUploadNotTakenFromAnUnsafeFile()
{
    QFETCH(int, mode);
    QFETCH(int, owner);
    QFETCH(bool, viaConfig);
    QTemporaryDir dir;
    QTemporaryDir tools;
    const QString script = in(tools, QStringLiteral("hook"));
    const QString ran = in(tools, QStringLiteral("ran"));
    QVERIFY(writeScript(script, "echo ran >> " + QFile::encodeName(ran) + "\n"));
    QVERIFY(writeFile(in(dir, QStringLiteral("parm01.txt")), parm01()));
    const QString ini
        = in(dir, viaConfig ? QStringLiteral("other.ini") : QStringLiteral("quordel.ini"));
    QVERIFY(writeFile(ini, "archive-days = 30\non-upload = " + QFile::encodeName(script) + "\n"));
    QVERIFY(chownPath(ini, uid_t(owner)));
    QVERIFY(setMode(ini, mode_t(mode)));
    QStringList arguments { QStringLiteral("--dir"), dir.path() };
    if (viaConfig)
        arguments += { QStringLiteral("--config"), ini };
    HeadlessServer server;
    QVERIFY(server.start(arguments));
    const QByteArray why = reportedProblem(server, ini, 2);
    QVERIFY2(why.startsWith("on-upload is not taken from this file: "), why.constData());

    ProtocolClient client;
    QVERIFY(server.connect(client));
    // Two uploads: had the first run the command, it would have been started
    // before the second was converted.
    for (const QByteArray &record : { QByteArray("R1\n"), QByteArray("R2\n") }) {
        const qsizetype from = server.out().size();
        QVERIFY(server.upload(client, { record }));
        QVERIFY(!waitForArchived(server, from).isEmpty());
    }
    QVERIFY(
        waitUntil([&] { return readFile(in(dir, QStringLiteral("quordel.txt"))) == "R2\r\n"; }));
    QCOMPARE(countEntries(server, "on-upload: "), 0);
    QVERIFY(!QFileInfo::exists(ran));
    QCOMPARE(server.err().size(), 1);
}

void TestUnattended::onUploadTakenFromAFileOfRootOrItsUser_data()
{
    QTest::addColumn<int>("owner");

    QTest::newRow("the server's user") << 65534;
    QTest::newRow("root") << 0;
}

// The server runs as nobody: a file only root or nobody can change is trusted
// with the command, which then runs as nobody too.
void TestUnattended::onUploadTakenFromAFileOfRootOrItsUser()
{
    QFETCH(int, owner);
    const QStringList nobody = asNobody();
    if (nobody.isEmpty())
        QSKIP("running as another user needs root and setpriv (util-linux)");
    QTemporaryDir dir;
    QVERIFY(setMode(dir.path(), 0755) && chownPath(dir.path(), 65534));
    const QString settings = in(dir, QStringLiteral("parm01.txt"));
    QVERIFY(writeFile(settings, parm01()) && chownPath(settings, 65534));
    const QString script = in(dir, QStringLiteral("hook"));
    const QString seen = in(dir, QStringLiteral("seen"));
    QVERIFY(writeScript(
        script, "printf '%s\\n' \"$1\" \"$(id -u)\" > " + QFile::encodeName(seen) + "\n"));
    const QString ini = in(dir, QStringLiteral("quordel.ini"));
    QVERIFY(writeFile(ini, "on-upload = " + QFile::encodeName(script) + "\n"));
    QVERIFY(chownPath(ini, uid_t(owner)) && setMode(ini, 0644));
    HeadlessServer server;
    QVERIFY(server.start({ QStringLiteral("--dir"), dir.path() }, nobody));
    ProtocolClient client;
    QVERIFY2(server.connect(client), server.err().join('|').constData());
    QVERIFY(server.upload(client, { "R1\n" }));
    const qsizetype at = server.waitForOut(" on-upload: ");
    QVERIFY(at >= 0);
    QCOMPARE(HeadlessServer::stampedText(server.out()[at]),
        "on-upload: " + QFile::encodeName(script) + " exited with status 0");
    QCOMPARE(
        readFile(seen), QFile::encodeName(in(dir, QStringLiteral("quordel.txt"))) + "\n65534\n");
    QCOMPARE(server.err(), QList<QByteArray>());
}

void TestUnattended::longEntriesAreCut_data()
{
    QTest::addColumn<QByteArray>("chunk");

    QTest::newRow("1,024 bytes: whole") << QByteArray(1023, 'a') + '\n';
    QTest::newRow("1,025 bytes: cut") << QByteArray(1024, 'b') + '\n';
    // The cut counts the bytes received, not the characters printed for them.
    QTest::newRow("escaped bytes") << QByteArray("\x01\\\t\xff", 4).repeated(750) + '\n';
    QTest::newRow("20,000 bytes") << QByteArray("R;").repeated(10000).chopped(1) + '\n';
}

// An entry over 1,024 bytes is printed and logged as its first 1,024 bytes
// and its size; what is stored and converted is the whole chunk.
void TestUnattended::longEntriesAreCut()
{
    QFETCH(QByteArray, chunk);
    QTemporaryDir dir;
    QVERIFY(writeFile(in(dir, QStringLiteral("parm01.txt")), parm01()));
    const QDate today = QDate::currentDate();
    HeadlessServer server;
    QVERIFY(server.start({ QStringLiteral("--dir"), dir.path() }));
    ProtocolClient client;
    QVERIFY(server.connect(client));
    QVERIFY(server.answersOk(client, "startfile:"));
    QVERIFY2(server.send(client, chunk), lastPrinted(server).constData());
    const QByteArray line = HeadlessServer::printed(chunk);
    if (chunk.size() > 1024) {
        QVERIFY(line.endsWith(" \xe2\x80\xa6 (" + QByteArray::number(chunk.size()) + " bytes)"));
        QVERIFY(!server.out().contains(HeadlessServer::escaped(chunk)));
    }
    QVERIFY(waitUntil(
        [&] { return readFile(in(dir, QStringLiteral("app_quordel.txt"))) == chunk + "\r\n"; }));
    QVERIFY(server.answersOk(client, "endfile:"));
    QVERIFY(waitUntil([&] {
        return readFile(in(dir, QStringLiteral("quordel.txt"))) == chunk.chopped(1) + "\r\n";
    }));
    QVERIFY(server.signal(SIGTERM));
    QCOMPARE(server.waitForExit(), 0);
    if (QDate::currentDate() != today)
        QSKIP("the day changed during the test");
    const QList<QByteArray> logged = readFile(logPath(dir.path(), today)).split('\n');
    QVERIFY(std::any_of(logged.begin(), logged.end(),
        [&](const QByteArray &entry) { return entry.mid(9) == line; }));
}

// Every entry printed and every error reported is in the day's log, in order,
// each behind the local time it was made; a second run appends to it.
void TestUnattended::logHoldsEveryEntryWithItsTime()
{
    QTemporaryDir dir;
    QVERIFY(writeFile(in(dir, QStringLiteral("parm01.txt")), parm01()));
    const QDate today = QDate::currentDate();
    const QTime from = QTime::currentTime().addSecs(-1);
    HeadlessServer server;
    QList<QByteArray> printed;
    QList<QByteArray> errors;
    for (int run = 0; run < 2; ++run) {
        QVERIFY(server.start({ QStringLiteral("--dir"), dir.path() }));
        ProtocolClient client;
        QVERIFY(server.connect(client));
        if (run == 0) {
            QVERIFY(server.send(client, QByteArray("a\\b\t\x01\xe9 \r\n", 10)));
            // No export file: an error.
            QVERIFY(server.send(client, "startricfile:"));
            QVERIFY(server.waitForErr("Errore : 1 - ") >= 0);
            QVERIFY(server.upload(client, { "R1\n" }));
            QVERIFY(!waitForArchived(server).isEmpty());
        }
        QVERIFY(client.send("endoftrasmission"));
        QVERIFY(client.waitForClosed());
        QVERIFY(server.waitForListening() != 0);
        QVERIFY(server.signal(SIGTERM));
        QCOMPARE(server.waitForExit(), 0);
        printed += server.out();
        errors += server.err();
    }
    const QTime until = QTime::currentTime().addSecs(1);
    if (QDate::currentDate() != today || until < from)
        QSKIP("the day changed during the test");
    QCOMPARE(errors.size(), 1);
    QVERIFY(std::any_of(printed.begin(), printed.end(), [](const QByteArray &line) {
        return QRegularExpression(QStringLiteral(" Connected \\(\\d+\\) from 127\\.0\\.0\\.1$"))
            .match(QString::fromLatin1(line))
            .hasMatch();
    }));

    QList<QByteArray> logged = readFile(logPath(dir.path(), today)).split('\n');
    QCOMPARE(logged.takeLast(), QByteArray()); // every line ended
    QList<QByteArray> texts;
    for (const QByteArray &line : logged) {
        const QTime time
            = QTime::fromString(QString::fromLatin1(line.left(8)), QStringLiteral("HH:mm:ss"));
        QVERIFY2(line.size() > 8 && line[8] == ' ' && time.isValid(), line.constData());
        QVERIFY2(time >= from && time <= until, line.constData());
        texts.append(line.mid(9));
    }
    // The printed entries in their order, with the error among them; the
    // time once, without the date and minute the entries show (the file's
    // name has the day).
    QList<QByteArray> printedTexts;
    for (const QByteArray &line : std::as_const(printed)) {
        const QByteArray text = HeadlessServer::stampedText(line);
        printedTexts.append(text.isEmpty() ? line : text);
    }
    QCOMPARE(texts.size(), printed.size() + errors.size());
    const QByteArray error = HeadlessServer::stampedText(errors[0]);
    QVERIFY(texts.contains(error));
    texts.removeOne(error);
    QCOMPARE(texts, printedTexts);
}

void TestUnattended::storageFillsUpMidChunk_data()
{
    QTest::addColumn<int>("chunkSize");
    QTest::addColumn<int>("chunkCount");

    QTest::newRow("chunks of 32 KiB") << 32 * 1024 << 48;
    QTest::newRow("chunks of 4000 bytes") << 4000 << 300;
}

// The program directory is a 1 MiB tmpfs that fills up during an upload.
// app_quordel.txt keeps whole chunks only; the "endfile:" of that upload gets
// no "OK" but a closed connection and an error at err priority; every later
// "endfile:", from the next client and after a restart, leaves the import file
// as it was, until a "startfile:" begins a clean upload.
void TestUnattended::storageFillsUpMidChunk()
{
    QFETCH(int, chunkSize);
    QFETCH(int, chunkCount);
    QTemporaryDir tmp;
    const QString dir = in(tmp, QStringLiteral("small"));
    ScratchMount mount;
    if (const QByteArray why = mount.mount(dir, "1m"); !why.isEmpty())
        QSKIP(QByteArray("a 1 MiB tmpfs is needed: " + why).constData());
    const QString importPath = in(tmp, QStringLiteral("quordel.txt"));
    const QString receivedPath = in(dir, QStringLiteral("app_quordel.txt"));
    QVERIFY(writeFile(importPath, "previous\r\n"));
    QVERIFY(
        writeFile(in(dir, QStringLiteral("parm01.txt")), parm01(QFile::encodeName(importPath))));
    // The log would be on the full disk too.
    const QStringList arguments { QStringLiteral("--dir"), dir, QStringLiteral("--log-days=0") };
    HeadlessServer server;
    QVERIFY(server.start(arguments));
    ProtocolClient client;
    QVERIFY(server.connect(client));

    QList<QByteArray> chunks;
    QVERIFY(server.answersOk(client, "startfile:"));
    for (int i = 0; i < chunkCount; ++i) {
        QByteArray chunk(chunkSize, char('a' + i % 26));
        chunk.replace(0, 6, QByteArray::number(100000 + i));
        chunk.back() = '\n';
        chunks.append(chunk);
        QVERIFY2(server.send(client, chunk),
            (QByteArray::number(i) + ": " + lastPrinted(server)).constData());
    }
    QVERIFY(client.send("endfile:"));
    QVERIFY(client.waitForClosed());
    QCOMPARE(client.readFor(0), QByteArray());
    const qsizetype at = server.waitForErr("Errore : 10 - ");
    QVERIFY(at >= 0);

    const QByteArray stored = readFile(receivedPath);
    QVERIFY2(stored.size() % (chunkSize + 2) == 0, qPrintable(QString::number(stored.size())));
    const qsizetype whole = stored.size() / (chunkSize + 2);
    QVERIFY(whole > 0 && whole < chunkCount);
    for (qsizetype i = 0; i < whole; ++i)
        QVERIFY(stored.mid(i * (chunkSize + 2), chunkSize + 2) == chunks[i] + "\r\n");
    QCOMPARE(HeadlessServer::stampedText(server.err()[at]),
        "Errore : 10 - " + QByteArray::number(chunkCount - whole)
            + " chunk(s) of this upload were not stored; the upload was not acknowledged: the "
              "connection is closed, so that the client keeps its records and can send them "
              "again");
    QCOMPARE(readFile(importPath), QByteArray("previous\r\n"));
    const QList<QByteArray> errors = server.err();
    QVERIFY2(
        errors.size() == 2 && HeadlessServer::stampedText(errors[0]).startsWith("Errore : 6 - "),
        errors.join('|').constData());

    // Every later "endfile:" leaves the import file.
    const auto endfileLeavesTheImport = [&](ProtocolClient &c) {
        const qsizetype from = server.out().size();
        return server.answersOk(c, "endfile:")
            && server.waitForOut("the import file was left as it was", from) >= 0
            && readFile(importPath) == "previous\r\n";
    };
    ProtocolClient next;
    QVERIFY(server.connect(next));
    QVERIFY(endfileLeavesTheImport(next));
    QVERIFY(server.signal(SIGTERM));
    QCOMPARE(server.waitForExit(), 0);
    QVERIFY(server.start(arguments));
    ProtocolClient afterRestart;
    QVERIFY(server.connect(afterRestart));
    QVERIFY(endfileLeavesTheImport(afterRestart));
    QCOMPARE(countEntries(server, "Archived as "), 0);

    // A new upload is clean again.
    QVERIFY(server.upload(afterRestart, { "R9\n" }));
    QVERIFY(waitUntil([&] { return readFile(importPath) == "R9\r\n"; }));
    QVERIFY(!waitForArchived(server).isEmpty());
}

// app_quordel.txt removed during an upload: "endfile:" has nothing it could
// trust: no "OK", an error, the connection closed and the import file left;
// the next upload is converted.
void TestUnattended::missingReceivedFileLeavesTheImport()
{
    QTemporaryDir dir;
    QVERIFY(writeFile(in(dir, QStringLiteral("parm01.txt")), parm01()));
    const QString importPath = in(dir, QStringLiteral("quordel.txt"));
    QVERIFY(writeFile(importPath, "previous\r\n"));
    HeadlessServer server;
    QVERIFY(server.start({ QStringLiteral("--dir"), dir.path() }));
    ProtocolClient client;
    QVERIFY(server.connect(client));
    QVERIFY(server.answersOk(client, "startfile:"));
    QVERIFY(server.send(client, "R1\n"));
    QVERIFY(QFile::remove(in(dir, QStringLiteral("app_quordel.txt"))));
    QVERIFY(client.send("endfile:"));
    QVERIFY(client.waitForClosed());
    QCOMPARE(client.readFor(0), QByteArray());
    const qsizetype at = server.waitForErr("Errore : 6 - ");
    QVERIFY(at >= 0);
    QVERIFY2(server.err()[at].contains("was deleted, replaced or cut short during the upload; the "
                                       "upload was not acknowledged"),
        server.err()[at].constData());
    QCOMPARE(readFile(importPath), QByteArray("previous\r\n"));
    QCOMPARE(countEntries(server, "Archived as "), 0);

    ProtocolClient again;
    QVERIFY(server.connect(again));
    QVERIFY(server.upload(again, { "R2\n" }));
    QVERIFY(waitUntil([&] { return readFile(importPath) == "R2\r\n"; }));
}

QTEST_GUILESS_MAIN(TestUnattended)
#include "tst_unattended.moc"
