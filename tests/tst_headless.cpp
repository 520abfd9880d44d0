// build/quordel --headless --dir DIR, driven as a user would: a real process,
// a real client, the escaped lines it prints, and how it ends.
#include "tests/support/headlessserver.h"
#include "tests/support/protocolclient.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

class TestHeadless : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void servesAndPrintsEscapedLines();
    void defaultPathsPointIntoItsDirectory();
    void signalsEndLikeFine_data();
    void signalsEndLikeFine();
    void commandLine_data();
    void commandLine();
    void windowsThatCannotStart_data();
    void windowsThatCannotStart();
    void createsAMissingProgramDirectory();
    void refusesAProgramDirectoryItCannotCreate_data();
    void refusesAProgramDirectoryItCannotCreate();

private:
    // Starts the server on a port the system chooses and returns that port.
    quint16 startServer();
    QByteArray waitForLine(const QByteArray &needle);

    std::unique_ptr<QTemporaryDir> m_dir;
    HeadlessServer m_server;
};

static QString binary()
{
    return HeadlessServer::binary();
}

void TestHeadless::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
}

void TestHeadless::cleanup()
{
    m_server.kill(5000);
}

quint16 TestHeadless::startServer()
{
    QFile settings(m_dir->filePath(QStringLiteral("parm01.txt")));
    if (!settings.exists() && settings.open(QIODevice::WriteOnly))
        settings.write("\r\n\r\n\r\n\r\n\r\n\r\n\r\n");
    settings.close();
    if (!m_server.start({ QStringLiteral("--dir"), m_dir->path() }))
        return 0;
    return m_server.waitForListening();
}

// The first line printed so far, or printed within the time, that contains the needle.
QByteArray TestHeadless::waitForLine(const QByteArray &needle)
{
    const qsizetype found = m_server.waitForOut(needle);
    return m_server.out().value(found);
}

void TestHeadless::servesAndPrintsEscapedLines()
{
    const quint16 port = startServer();
    QVERIFY(port != 0);
    ProtocolClient client;
    QVERIFY(client.connectTo(port));
    QCOMPARE(client.readMessage(), QByteArray("Welcome\r\n"));
    QVERIFY(!waitForLine(" Connected (").isEmpty());

    // Every byte of a chunk is on one line, escaped.
    QVERIFY(client.send(QByteArray("a\\b\r\n\t\x01\xe9\x7f", 9)));
    QCOMPARE(waitForLine("a\\\\b"), QByteArray("a\\\\b\\r\\n\\t\\x01\\xe9\\x7f"));

    // An error goes to standard error, with the program's name and the time,
    // and the handler goes on at once.
    QVERIFY(client.send("startricfile:"));
    static const QRegularExpression error(
        QStringLiteral("^quordel: \\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d Errore : 1 - "));
    QVERIFY(
        waitUntil([&] { return error.match(QString::fromLatin1(m_server.errText())).hasMatch(); }));
    QVERIFY(client.send("startfile:"));
    QCOMPARE(client.readMessage(), QByteArray("OK\r\n"));
    // One Listen entry while the client is served, and one more once it left.
    QCOMPARE(m_server.outText().count(" Listen at "), 1);
    QVERIFY(client.send("endoftrasmission"));
    QVERIFY(client.waitForClosed());
    QVERIFY(waitUntil([&] { return m_server.outText().count(" Listen at ") == 2; }));
}

// The settings leave the paths blank, so the export file is the default one
// in the directory given with --dir.
void TestHeadless::defaultPathsPointIntoItsDirectory()
{
    QFile exported(m_dir->filePath(QStringLiteral("artwce.txt")));
    QVERIFY(exported.open(QIODevice::WriteOnly));
    exported.write("line\r\n");
    exported.close();
    const quint16 port = startServer();
    QVERIFY(port != 0);
    ProtocolClient client;
    QVERIFY(client.connectTo(port));
    QCOMPARE(client.readMessage(), QByteArray("Welcome\r\n"));
    QVERIFY(client.send("startricfile:"));
    QCOMPARE(client.readMessage(), QByteArray("line\r\n"));
    QCOMPARE(client.readMessage(), QByteArray("fineinvio:1\r\n"));
}

void TestHeadless::signalsEndLikeFine_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

// The connection is closed, what the upload stored stays, and the exit status is 0.
void TestHeadless::signalsEndLikeFine()
{
    QFETCH(int, signal);
    const quint16 port = startServer();
    QVERIFY(port != 0);
    ProtocolClient client;
    QVERIFY(client.connectTo(port));
    QCOMPARE(client.readMessage(), QByteArray("Welcome\r\n"));
    QVERIFY(client.send("startfile:"));
    QCOMPARE(client.readMessage(), QByteArray("OK\r\n"));
    QVERIFY(client.send("kept\n"));
    QVERIFY(!waitForLine("kept").isEmpty());

    QVERIFY(m_server.signal(signal));
    QVERIFY(m_server.waitForEnd(5000));
    QCOMPARE(m_server.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_server.exitCode(), 0);
    QVERIFY(client.waitForClosed());
    QFile received(m_dir->filePath(QStringLiteral("app_quordel.txt")));
    QVERIFY(received.open(QIODevice::ReadOnly));
    QCOMPARE(received.readAll(), QByteArray("kept\n\r\n"));
}

void TestHeadless::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("stdoutPattern");
    QTest::addColumn<QString>("stderrPattern");

    // The program's own name whatever it was started as, where the settings
    // live, and every exit status.
    QTest::newRow("help") << QStringList { QStringLiteral("--help") } << 0
                          << QStringLiteral("^Usage: quordel \\[options\\]\\n[\\s\\S]*"
                                            "--headless[\\s\\S]*--dir[\\s\\S]*parm01\\.txt[\\s\\S]*"
                                            "Exit status:\\n"
                                            "  0  [^\\n]*SIGTERM\\n"
                                            "  1  [^\\n]*display[\\s\\S]*"
                                            "  2  [^\\n]*command line[^\\n]*\\n"
                                            "  3  [^\\n]*settings file[\\s\\S]*$")
                          << QStringLiteral("^$");
    QTest::newRow("version") << QStringList { QStringLiteral("--version") } << 0
                             << QStringLiteral("^quordel \\d+\\.\\d+\\.\\d+\\n$")
                             << QStringLiteral("^$");
    QTest::newRow("unknown option")
        << QStringList { QStringLiteral("--bogus") } << 2 << QStringLiteral("^$")
        << QStringLiteral("^quordel: [^\\n]*bogus[^\\n]*\\n$");
    QTest::newRow("stray argument")
        << QStringList { QStringLiteral("stray") } << 2 << QStringLiteral("^$")
        << QStringLiteral("^quordel: [^\\n]*stray[^\\n]*\\n$");
    QTest::newRow("dir without value")
        << QStringList { QStringLiteral("--dir") } << 2 << QStringLiteral("^$")
        << QStringLiteral("^quordel: [^\\n]*\\n$");
}

void TestHeadless::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, stdoutPattern);
    QFETCH(QString, stderrPattern);
    QProcess process;
    process.start(binary(), arguments);
    QVERIFY(process.waitForFinished(5000));
    QCOMPARE(process.exitCode(), status);
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    QVERIFY2(QRegularExpression(stdoutPattern).match(out).hasMatch(), qPrintable(out));
    QVERIFY2(QRegularExpression(stderrPattern).match(err).hasMatch(), qPrintable(err));
}

// A display number with no X server behind it: none of its sockets exists.
static QString displayWithoutServer()
{
    for (int number = 4711; number < 4721; ++number) {
        if (!QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)))
            return QStringLiteral(":%1").arg(number);
    }
    return {};
}

void TestHeadless::windowsThatCannotStart_data()
{
    QTest::addColumn<QString>("display");  // DISPLAY, or none when empty
    QTest::addColumn<QString>("platform"); // QT_QPA_PLATFORM, or none when empty
    QTest::addColumn<QString>("message");

    QTest::newRow("no display")
        << QString() << QString()
        << QStringLiteral("^quordel: no display to open the windows on; use --headless to serve "
                          "without them\\.\\n$");
    const QString display = displayWithoutServer();
    QTest::newRow("no server behind the display")
        << display << QString()
        << QStringLiteral("^quordel: cannot open the windows on display %1: [^\\n]*%1[^\\n]*; use "
                          "--headless to serve without them\\.\\n$")
               .arg(display);
    QTest::newRow("no such platform plugin")
        << QString() << QStringLiteral("nosuchplatform")
        << QStringLiteral("^quordel: cannot open the windows on platform nosuchplatform: "
                          "[^\\n]*nosuchplatform[^\\n]*; use --headless to serve without "
                          "them\\.\\n$");
}

// The windows that cannot open end the program at once, before the server
// starts, with one line that says why and status 1, not with Qt's abort.
void TestHeadless::windowsThatCannotStart()
{
    if (!QUORDEL_GUI)
        QSKIP("This build has no windows: it serves headless instead.");
    QFETCH(QString, display);
    QFETCH(QString, platform);
    QFETCH(QString, message);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE" })
        environment.remove(QString::fromLatin1(name));
    if (!display.isEmpty())
        environment.insert(QStringLiteral("DISPLAY"), display);
    if (!platform.isEmpty())
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(binary(), { QStringLiteral("--dir"), m_dir->path() });
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    const QByteArray err = process.readAllStandardError();
    QVERIFY2(
        QRegularExpression(message).match(QString::fromLocal8Bit(err)).hasMatch(), err.constData());
    QCOMPARE(process.readAllStandardOutput(), QByteArray());
    QVERIFY(!QFile::exists(m_dir->filePath(QStringLiteral("parm01.txt"))));
}

// A missing program directory is created with its parents, and the server
// writes its settings there.
void TestHeadless::createsAMissingProgramDirectory()
{
    const QString dir = m_dir->filePath(QStringLiteral("new/deeper"));
    // The command line as a user types it: no --port, as start() would add.
    QVERIFY(m_server.startPlain({ QStringLiteral("--headless"), QStringLiteral("--dir"), dir }));
    const QString settings = dir + QStringLiteral("/parm01.txt");
    QTRY_VERIFY(QFile::exists(settings));
    QVERIFY(m_server.signal(SIGTERM));
    QVERIFY(m_server.waitForEnd(5000));
    QCOMPARE(m_server.exitCode(), 0);
    const QByteArray err = m_server.errText();
    QCOMPARE(err.left(err.indexOf('\n') + 1),
        "quordel: created the program directory " + QFile::encodeName(dir) + '\n');
    QVERIFY(QFileInfo(settings).size() > 0);
}

void TestHeadless::refusesAProgramDirectoryItCannotCreate_data()
{
    QTest::addColumn<QString>("dir"); // inside the temporary directory, where "plain" is a file

    QTest::newRow("a regular file") << QStringLiteral("plain");
    QTest::newRow("under a regular file") << QStringLiteral("plain/sub");
}

// Status 2 and one line, before anything starts.
void TestHeadless::refusesAProgramDirectoryItCannotCreate()
{
    QFETCH(QString, dir);
    QFile plain(m_dir->filePath(QStringLiteral("plain")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    const QString path = m_dir->filePath(dir);
    QVERIFY(m_server.startPlain({ QStringLiteral("--headless"), QStringLiteral("--dir"), path }));
    QVERIFY(m_server.waitForEnd(5000));
    QCOMPARE(m_server.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_server.exitCode(), 2);
    QCOMPARE(m_server.errText(),
        "quordel: cannot create the program directory " + QFile::encodeName(path)
            + ": Not a directory.\n");
    QCOMPARE(m_server.outText(), QByteArray());
}

QTEST_GUILESS_MAIN(TestHeadless)
#include "tst_headless.moc"
