// The server over real TCP on 127.0.0.1: the exchange byte for byte, the
// export, uploads and their conversion, and the listening lifecycle.
#include "tests/support/freeport.h"
#include "tests/support/protocolclient.h"
#include "tests/support/serverfixture.h"
#include "tests/support/testfiles.h"

#include <QDir>
#include <QEventLoop>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// The text of an entry behind its time stamp "dd/mm/yyyy hh:mm ", or
// "<no stamp>".
QString stampedText(const QByteArray &entry)
{
    static const QRegularExpression stamp(QStringLiteral("^\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d "));
    const QString s = QString::fromLatin1(entry);
    return stamp.match(s).hasMatch() ? s.mid(17) : QStringLiteral("<no stamp>");
}

// The entries as their texts: a stamped one behind its stamp, a chunk or an
// export's count as it is.
QStringList textsOf(const QList<QByteArray> &entries)
{
    QStringList texts;
    for (const QByteArray &entry : entries) {
        const QString text = stampedText(entry);
        texts.append(text == QStringLiteral("<no stamp>") ? QString::fromLatin1(entry) : text);
    }
    return texts;
}

bool isStamped(const QByteArray &entry, const QString &text)
{
    return stampedText(entry) == text;
}

QString listenEntry(const TransferServer &server)
{
    return QStringLiteral("Listen at %1 : %2")
        .arg(QString::fromLatin1(server.addressText()))
        .arg(server.localPort());
}

} // namespace

using Fixture = ServerFixture;

class TestProtocol : public QObject
{
    Q_OBJECT
private slots:
    void typicalExchange();
    void exportLines_data();
    void exportLines();
    void exportFailures_data();
    void exportFailures();
    void uploadChunks_data();
    void uploadChunks();
    void uploadGoesOnWithTheNextClient();
    void secondStartfileStartsAfresh();
    void endfileWithoutUpload();
    void receivedFileNotCreated();
    void importNotWritable();
    void chunksReachTheDiskAtOnce();
    void clientClosingIsNoticed();
    void listenDropsTheClient();
    void acceptRefusesNonNumericPort();
    void listenFailures_data();
    void listenFailures();
    void chunksWaitForAnExport();
    void queueHoldsTheClientBack();
    void queueCountsTheMemoryOfSmallChunks();
    void exportWaitsForASlowClient();
    void exportEndsWhenTheClientGoes_data();
    void exportEndsWhenTheClientGoes();
    void stopClosesEverything();
};

void TestProtocol::typicalExchange()
{
    Fixture f;
    QVERIFY(writeFile(f.exportPath(), "A1;10\r\nB2;20\r\nC3;30\r\n"));
    QCOMPARE(f.entries.size(), 1);
    QVERIFY(isStamped(f.entries[0], listenEntry(f.server)));

    ProtocolClient client;
    QVERIFY(f.connect(client));
    QVERIFY(QRegularExpression(QStringLiteral("^Connected \\(\\d+\\) from 127\\.0\\.0\\.1$"))
                .match(stampedText(f.entries[1]))
                .hasMatch());

    QVERIFY(client.send("startricfile:"));
    const QByteArray exported = "A1;10\r\nB2;20\r\nC3;30\r\nfineinvio:3\r\n";
    QCOMPARE(client.read(exported.size()), exported);
    QCOMPARE(f.server.linesSent(), 3);
    QCOMPARE(f.exportsFinished, 1);

    QVERIFY(f.answersOk(client, "startfile:"));
    QVERIFY(f.send(client, "R1;1\n"));
    QVERIFY(f.send(client, "R2;2\n"));
    QVERIFY(f.answersOk(client, "endfile:"));
    QVERIFY(waitUntil([&] { return readFile(f.importPath()) != "<missing>"; }));
    QCOMPARE(readFile(f.receivedPath()), QByteArray("R1;1\n\r\nR2;2\n\r\n"));
    QCOMPARE(readFile(f.importPath()), QByteArray("R1;1\r\nR2;2\r\n"));

    QVERIFY(client.send("endoftrasmission"));
    QVERIFY(client.waitForClosed());
    QCOMPARE(f.server.state(), TransferServer::State::Listening);
    QVERIFY(f.errors.isEmpty());

    // Each transfer ends with its summary: the client, and where the records
    // went.
    QCOMPARE(f.entries.size(), 12);
    QCOMPARE(textsOf(f.entries.mid(2, 9)),
        (QStringList { QStringLiteral("startricfile:"), QStringLiteral("Record(s) inviati : 3"),
            QStringLiteral("Export sent to 127.0.0.1"), QStringLiteral("startfile:"),
            QStringLiteral("R1;1\n"), QStringLiteral("R2;2\n"), QStringLiteral("endfile:"),
            QStringLiteral("Upload from 127.0.0.1: 2 records, 14 bytes -> ") + f.importPath(),
            QStringLiteral("endoftrasmission") }));
    QVERIFY(isStamped(f.entries[11], listenEntry(f.server)));

    // The next client is served.
    ProtocolClient next;
    QVERIFY(f.connect(next));
}

void TestProtocol::exportLines_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<int>("lines");

    QTest::newRow("last line unended") << QByteArray("a\r\nb") << QByteArray("a\r\nb\r\n") << 2;
    QTest::newRow("empty line inside")
        << QByteArray("a\r\n\r\nb\r\n") << QByteArray("a\r\n\r\nb\r\n") << 3;
    QTest::newRow("CR ends a line") << QByteArray("a\rb\r") << QByteArray("a\r\nb\r\n") << 2;
    QTest::newRow("lone LF stays") << QByteArray("a\nb\r\n") << QByteArray("a\nb\r\n") << 1;
    QTest::newRow("only a line end") << QByteArray("\r\n") << QByteArray("\r\n") << 1;
    QTest::newRow("bytes pass") << QByteArray("\0\x80\xff;\xe9\r\n", 7)
                                << QByteArray("\0\x80\xff;\xe9\r\n", 7) << 1;
}

void TestProtocol::exportLines()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, wire);
    QFETCH(int, lines);
    Fixture f;
    QVERIFY(writeFile(f.exportPath(), file));
    ProtocolClient client;
    QVERIFY(f.connect(client));
    QVERIFY(client.send("startricfile:"));
    const QByteArray end = "fineinvio:" + QByteArray::number(lines) + "\r\n";
    QCOMPARE(client.read(wire.size() + end.size()), wire + end);
    QCOMPARE(textsOf(f.entries.mid(2)),
        (QStringList { QStringLiteral("startricfile:"),
            QStringLiteral("Record(s) inviati : %1").arg(lines),
            QStringLiteral("Export sent to 127.0.0.1") }));
    QCOMPARE(f.exportsFinished, 1);
    QCOMPARE(f.progress.last(), qint64(lines));
    QVERIFY(f.errors.isEmpty());
}

void TestProtocol::exportFailures_data()
{
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<QByteArray>("error");

    QTest::newRow("missing") << QByteArray("missing") << QByteArray("Errore : 1 - cannot open");
    QTest::newRow("a directory") << QByteArray("directory")
                                 << QByteArray("Errore : 1 - cannot open");
    QTest::newRow("empty") << QByteArray("empty") << QByteArray("Errore : 2 - ");
}

// Nothing is sent, no "fineinvio:" follows, the error is reported once and
// the handler goes on: the next command is answered.
void TestProtocol::exportFailures()
{
    QFETCH(QByteArray, fault);
    QFETCH(QByteArray, error);
    Fixture f;
    if (fault == "directory")
        QVERIFY(QDir(f.dir.path()).mkdir(QStringLiteral("artwce.txt")));
    else if (fault == "empty")
        QVERIFY(writeFile(f.exportPath(), ""));
    ProtocolClient client;
    QVERIFY(f.connect(client));
    QVERIFY(f.send(client, "startricfile:"));
    QVERIFY(f.answersOk(client, "startfile:"));
    QCOMPARE(f.errors.size(), 1);
    QVERIFY2(f.errors[0].startsWith(error), f.errors[0].constData());
    QCOMPARE(f.server.linesSent(), 0);
    QVERIFY(f.progress.isEmpty());
    QCOMPARE(f.exportsFinished, 0);
    QCOMPARE(f.entries.mid(2), (QList<QByteArray> { "startricfile:", "startfile:" }));
}

void TestProtocol::uploadChunks_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks"); // between "startfile:" and "endfile:"
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<QByteArray>("import");

    QTest::newRow("record and LF")
        << QList<QByteArray> { "R\n" } << QByteArray("R\n\r\n") << QByteArray("R\r\n");
    QTest::newRow("two characters and CR LF")
        << QList<QByteArray> { "ab\r\n" } << QByteArray("ab\r\n\r\n") << QByteArray("a\r\n");
    QTest::newRow("one character")
        << QList<QByteArray> { "x" } << QByteArray("x\r\n") << QByteArray("\r\n");
    QTest::newRow("leading spaces keep the record")
        << QList<QByteArray> { "  AB\n" } << QByteArray("  AB\n\r\n") << QByteArray("AB\r\n");
    QTest::newRow("record then endfile: is data")
        << QList<QByteArray> { "R\nendfile:" } << QByteArray("R\nendfile:\r\n")
        << QByteArray("R\nendfile\r\n");
    QTest::newRow("capitals are not a command")
        << QList<QByteArray> { "ENDFILE:" } << QByteArray("ENDFILE:\r\n")
        << QByteArray("ENDFILE\r\n");
    QTest::newRow("bytes pass") << QList<QByteArray> { QByteArray("\0\xff\x80\n", 4) }
                                << QByteArray("\0\xff\x80\n\r\n", 6)
                                << QByteArray("\0\xff\x80\r\n", 5);
}

void TestProtocol::uploadChunks()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QByteArray, received);
    QFETCH(QByteArray, import);
    Fixture f;
    ProtocolClient client;
    QVERIFY(f.connect(client));
    // What follows "startfile:" in its chunk is not stored.
    QVERIFY(client.send("startfile:and more"));
    QCOMPARE(client.readMessage(), QByteArray("OK\r\n"));
    for (const QByteArray &chunk : chunks)
        QVERIFY(f.send(client, chunk));
    QVERIFY(f.server.receiving());
    QVERIFY(f.answersOk(client, "endfile:"));
    QVERIFY(!f.server.receiving());
    QCOMPARE(readFile(f.receivedPath()), received);
    QCOMPARE(readFile(f.importPath()), import);
    QCOMPARE(
        f.entries.mid(2, 1 + chunks.size()), QList<QByteArray> { "startfile:and more" } + chunks);
    QVERIFY(f.errors.isEmpty());
}

// The upload belongs to the server: "startricfile:" and "endoftrasmission"
// are stored while it is open, and it goes on with the next client.
void TestProtocol::uploadGoesOnWithTheNextClient()
{
    Fixture f;
    QVERIFY(writeFile(f.exportPath(), "E\r\n"));
    ProtocolClient first;
    QVERIFY(f.connect(first));
    QVERIFY(f.answersOk(first, "startfile:"));
    QVERIFY(first.send("startricfile:"));
    QCOMPARE(first.readMessage(), QByteArray("E\r\n"));
    QCOMPARE(first.readMessage(), QByteArray("fineinvio:1\r\n"));
    QVERIFY(first.send("endoftrasmission"));
    QVERIFY(first.waitForClosed());
    QVERIFY(f.server.receiving());

    ProtocolClient second;
    QVERIFY(f.connect(second));
    QVERIFY(f.send(second, "R\n"));
    QVERIFY(f.answersOk(second, "endfile:"));
    QCOMPARE(
        readFile(f.receivedPath()), QByteArray("startricfile:\r\nendoftrasmission\r\nR\n\r\n"));
    QCOMPARE(readFile(f.importPath()), QByteArray("startricfile\r\nendoftrasmissio\r\nR\r\n"));
}

void TestProtocol::secondStartfileStartsAfresh()
{
    Fixture f;
    ProtocolClient client;
    QVERIFY(f.connect(client));
    for (const QByteArray &record : { QByteArray("A\n"), QByteArray("B\n") }) {
        QVERIFY(client.send("startfile:"));
        QCOMPARE(client.readMessage(), QByteArray("OK\r\n"));
        QVERIFY(f.send(client, record));
    }
    QVERIFY(f.answersOk(client, "endfile:"));
    QCOMPARE(readFile(f.receivedPath()), QByteArray("B\n\r\n"));
    QCOMPARE(readFile(f.importPath()), QByteArray("B\r\n"));
    QVERIFY(f.errors.isEmpty());
}

void TestProtocol::endfileWithoutUpload()
{
    Fixture f;
    ProtocolClient client;
    QVERIFY(f.connect(client));
    // No upload was ever made: "OK", no error, and no import file.
    QVERIFY(f.answersOk(client, "endfile:"));
    QVERIFY(f.send(client, "x"));
    QVERIFY(f.errors.isEmpty());
    QVERIFY(!QFile::exists(f.importPath()));

    // Received data left by an earlier run is converted again.
    QVERIFY(writeFile(f.receivedPath(), "old\n\r\n"));
    QVERIFY(f.answersOk(client, "endfile:"));
    QVERIFY(waitUntil([&] { return readFile(f.importPath()) == "old\r\n"; }));
    QVERIFY(f.errors.isEmpty());
}

// One error at "startfile:", none per chunk; "OK" answers it all the same. At
// "endfile:" the lost chunks are counted, and the client is not told "OK" but
// dropped, so that it keeps its records; the import file is not replaced.
void TestProtocol::receivedFileNotCreated()
{
    Fixture f;
    QVERIFY(QDir(f.dir.path()).mkdir(QStringLiteral("app_quordel.txt")));
    QVERIFY(writeFile(f.importPath(), "previous\r\n"));
    ProtocolClient client;
    QVERIFY(f.connect(client));
    QVERIFY(f.answersOk(client, "startfile:"));
    for (const QByteArray &record : { QByteArray("A\n"), QByteArray("B\n"), QByteArray("C\n") })
        QVERIFY(f.send(client, record));
    QVERIFY(client.send("endfile:"));
    QVERIFY(client.waitForClosed());
    QCOMPARE(client.readFor(0), QByteArray());
    QVERIFY(waitUntil([&] { return f.errors.size() == 2; }));

    QVERIFY2(f.errors[0].startsWith("Errore : 5 - cannot create the received-data file"),
        f.errors[0].constData());
    QVERIFY2(f.errors[1].startsWith("Errore : 10 - 3 chunk(s) of this upload were not stored; "
                                    "the upload was not acknowledged"),
        f.errors[1].constData());
    QCOMPARE(readFile(f.importPath()), QByteArray("previous\r\n"));
}

// The import file cannot be replaced: one error, not one per record.
void TestProtocol::importNotWritable()
{
    Fixture f;
    QVERIFY(QDir(f.dir.path()).mkdir(QStringLiteral("quordel.txt")));
    ProtocolClient client;
    QVERIFY(f.connect(client));
    QVERIFY(f.answersOk(client, "startfile:"));
    for (const QByteArray &record : { QByteArray("A\n"), QByteArray("B\n") })
        QVERIFY(f.send(client, record));
    QVERIFY(f.answersOk(client, "endfile:"));
    QVERIFY(waitUntil([&] { return !f.errors.isEmpty(); }));
    QVERIFY(f.send(client, "x"));
    QCOMPARE(f.errors.size(), 1);
    QVERIFY2(f.errors[0].startsWith("Errore : 8 - cannot write the import file"),
        f.errors[0].constData());
    QVERIFY(QFileInfo(f.importPath()).isDir());
    QCOMPARE(readFile(f.receivedPath()), QByteArray("A\n\r\nB\n\r\n"));
}

// Each stored chunk is in the file, not in a buffer, as soon as it is handled.
void TestProtocol::chunksReachTheDiskAtOnce()
{
    Fixture f;
    ProtocolClient client;
    QVERIFY(f.connect(client));
    QVERIFY(f.answersOk(client, "startfile:"));
    QVERIFY(f.send(client, "first\n"));
    QCOMPARE(readFile(f.receivedPath()), QByteArray("first\n\r\n"));
    QVERIFY(f.send(client, "second\n"));
    QCOMPARE(readFile(f.receivedPath()), QByteArray("first\n\r\nsecond\n\r\n"));
}

void TestProtocol::clientClosingIsNoticed()
{
    Fixture f;
    ProtocolClient client;
    QVERIFY(f.connect(client));
    QVERIFY(f.answersOk(client, "startfile:"));
    // Sent just before closing: stored before the disconnection is handled.
    client.socket.write("last\n");
    client.socket.disconnectFromHost();
    QVERIFY(waitUntil([&] { return f.entries.size() == 6; }));
    QCOMPARE(f.entries[3], QByteArray("last\n"));
    QVERIFY(isStamped(f.entries[4], QStringLiteral("Disconnected from 127.0.0.1")));
    QVERIFY(isStamped(f.entries[5], listenEntry(f.server)));
    QCOMPARE(f.server.state(), TransferServer::State::Listening);
    QCOMPARE(readFile(f.receivedPath()), QByteArray("last\n\r\n"));

    ProtocolClient next;
    QVERIFY(f.connect(next));
    // Nothing followed "fineinvio:" before the connection closed.
    QCOMPARE(client.socket.readAll(), QByteArray());
}

void TestProtocol::listenDropsTheClient()
{
    Fixture f;
    ProtocolClient client;
    QVERIFY(f.connect(client));
    const qsizetype before = f.entries.size();
    f.server.listen();
    QVERIFY(client.waitForClosed());
    const QByteArray listen = f.entries.last();
    ProtocolClient next;
    QVERIFY(f.connect(next));
    // Only the Listen entry before the next client's: the server closed the
    // connection itself, so no "Disconnected".
    QCOMPARE(f.entries.size(), before + 2);
    QVERIFY(isStamped(listen, listenEntry(f.server)));
}

void TestProtocol::acceptRefusesNonNumericPort()
{
    // Listen reads "<port>x" leniently and listens on the port (a file edited
    // by hand: a save refuses such a value)...
    const quint16 port = freePort();
    Fixture f({},
        [&](Settings &settings) { settings[Setting::LocalPort] = QByteArray::number(port) + "x"; });
    QCOMPARE(f.port(), port);
    Settings params = f.server.settings();
    QString error;
    QVERIFY(!f.store.save(params, &error));
    QCOMPARE(error,
        QStringLiteral("the Local Port \"%1x\" is not a whole number: port %1 would be listened on "
                       "and every client refused")
            .arg(port));
    f.server.listen();
    QVERIFY(QString::fromLatin1(f.entries.last()).endsWith(QStringLiteral(" : %1").arg(port)));

    // ...but Accept reads it strictly, so the client is refused without a
    // greeting and the server listens again.
    ProtocolClient client;
    client.socket.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(client.waitForClosed());
    QCOMPARE(client.readFor(0), QByteArray());
    QVERIFY(waitUntil([&] { return f.entries.size() == 4; }));
    QVERIFY(QString::fromLatin1(f.entries[2])
                .contains(QStringLiteral("): the Local Port setting \"%1x\" is not a whole number")
                              .arg(port)));
    QVERIFY(QString::fromLatin1(f.entries[2]).contains(QStringLiteral(" Refused (")));
    QVERIFY(QString::fromLatin1(f.entries[3]).endsWith(QStringLiteral(" : %1").arg(port)));
    QCOMPARE(f.server.state(), TransferServer::State::Listening);
}

void TestProtocol::listenFailures_data()
{
    QTest::addColumn<QByteArray>("setting"); // "busy" for a port in use
    QTest::addColumn<QString>("shownPort");
    QTest::addColumn<QString>("reason");

    QTest::newRow("port in use") << QByteArray("busy") << QString() << QString();
    // None of these names a port a handheld could know: nothing is listened
    // on (the system's choice for 0 would be a port nobody chose).
    for (const char *bad : { "0", "70000", "-1", "abc", "x70000" }) {
        QTest::addRow("\"%s\"", bad)
            << QByteArray(bad) << QString()
            << QStringLiteral("Not listening: the Local Port \"%1\" is not a port from 1 to 65535; "
                              "nothing is listened on until a good port is saved or reloaded")
                   .arg(QLatin1String(bad));
    }
}

// A busy port: the Listen entry is still added, and one more says why
// listening failed. A value that names no port: one entry says so.
void TestProtocol::listenFailures()
{
    QFETCH(QByteArray, setting);
    QFETCH(QString, shownPort);
    QFETCH(QString, reason);
    QTcpServer occupier;
    if (setting == "busy") {
        QVERIFY(occupier.listen(QHostAddress::AnyIPv4));
        setting = QByteArray::number(occupier.serverPort());
        shownPort = QString::number(occupier.serverPort());
        Fixture f({}, [&](Settings &settings) { settings[Setting::LocalPort] = setting; });
        QCOMPARE(f.entries.size(), 2);
        QVERIFY(QString::fromLatin1(f.entries[0]).endsWith(QStringLiteral(" : ") + shownPort));
        QVERIFY(QString::fromLatin1(f.entries[1]).contains(QStringLiteral(" Listen failed: ")));
        QCOMPARE(f.server.state(), TransferServer::State::Closed);
        return;
    }
    Fixture f({}, [&](Settings &settings) { settings[Setting::LocalPort] = setting; });
    QCOMPARE(f.entries.size(), 1);
    QCOMPARE(stampedText(f.entries[0]), reason);
    QCOMPARE(f.server.state(), TransferServer::State::Closed);
    // A good port, once saved, is listened on at once.
    Settings params = f.server.settings();
    params[Setting::LocalPort] = QByteArray::number(freePort());
    QString error;
    QVERIFY2(f.store.save(params, &error), qPrintable(error));
    QCOMPARE(f.server.state(), TransferServer::State::Listening);
    QVERIFY(stampedText(f.entries.last())
                .endsWith(QStringLiteral(" : ") + QString::fromLatin1(params.localPort())));
}

// About 37 MB: an export that cannot all wait in the system's socket buffers.
constexpr int ExportLines = 600000;

// An export file of numbered lines.
QByteArray bigExport(int lines)
{
    QByteArray content;
    for (int i = 0; i < lines; ++i)
        content += "line " + QByteArray::number(i) + QByteArray(50, ';') + "\r\n";
    return content;
}

bool isOpenHere(const QString &path)
{
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QFileInfo &fd :
        fds.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        if (fd.symLinkTarget() == QFileInfo(path).canonicalFilePath())
            return true;
    }
    return false;
}

// The export is queued only as the client reads it: what waits in the
// server stays bounded, and a command sent during the export is answered
// after it, in order.
void TestProtocol::exportWaitsForASlowClient()
{
    Fixture f;
    // Far more than the system's socket buffers and the send limit together.
    const QByteArray content = bigExport(ExportLines);
    QVERIFY(writeFile(f.exportPath(), content));
    ProtocolClient client;
    client.socket.setReadBufferSize(64 * 1024); // reads only when asked to
    QVERIFY(f.connect(client));
    QVERIFY(client.send("startricfile:"));
    QVERIFY(client.send("startfile:"));
    // The system's buffers are full and the export waits, holding no more
    // than its block: what the connection did not take stays in the file.
    QVERIFY(waitUntil([&] { return !f.progress.isEmpty(); }));
    QVERIFY(f.server.bytesToSend() <= Session::SendLimit);
    QCOMPARE(f.entries.mid(2), QList<QByteArray> { "startricfile:" });
    QCOMPARE(f.exportsFinished, 0);

    client.socket.setReadBufferSize(0); // now the client reads at full speed
    const QByteArray expected
        = content + "fineinvio:" + QByteArray::number(ExportLines) + "\r\nOK\r\n";
    QCOMPARE(client.read(expected.size(), 30000), expected);
    QCOMPARE(textsOf(f.entries.mid(2)),
        (QStringList { QStringLiteral("startricfile:"),
            QStringLiteral("Record(s) inviati : %1").arg(ExportLines),
            QStringLiteral("Export sent to 127.0.0.1"), QStringLiteral("startfile:") }));
    QVERIFY(!isOpenHere(f.exportPath()));
}

void TestProtocol::exportEndsWhenTheClientGoes_data()
{
    QTest::addColumn<bool>("serverDrops"); // Listen pressed, rather than the client closing
    QTest::newRow("client closes") << false;
    QTest::newRow("Listen pressed") << true;
}

// The export ends where it is: no summary entry, no "fineinvio:", no error
// (the disconnection is logged; an error box would keep the server from
// listening), the file closed. The chunk is still stored while an upload is
// open, and the server serves the next client.
void TestProtocol::exportEndsWhenTheClientGoes()
{
    QFETCH(bool, serverDrops);
    Fixture f;
    QVERIFY(writeFile(f.exportPath(), bigExport(ExportLines)));
    ProtocolClient client;
    client.socket.setReadBufferSize(64 * 1024);
    QVERIFY(f.connect(client));
    QVERIFY(f.answersOk(client, "startfile:"));
    QVERIFY(f.send(client, "startricfile:"));
    QVERIFY(isOpenHere(f.exportPath()));

    if (serverDrops) {
        f.server.listen();
    } else {
        client.socket.abort();
        QVERIFY(waitUntil([&] { return f.server.state() == TransferServer::State::Listening; }));
    }
    QVERIFY(!isOpenHere(f.exportPath()));
    QVERIFY(!f.entries.contains("Record(s) inviati : " + QByteArray::number(ExportLines)));
    QVERIFY(f.errors.isEmpty());
    if (!serverDrops)
        QVERIFY(isStamped(
            f.entries[f.entries.size() - 2], QStringLiteral("Disconnected from 127.0.0.1")));
    QVERIFY(isStamped(f.entries.last(), listenEntry(f.server)));
    QCOMPARE(readFile(f.receivedPath()), QByteArray("startricfile:\r\n"));

    ProtocolClient next;
    QVERIFY(f.connect(next));
    QVERIFY(f.send(next, "R\n"));
    QVERIFY(f.answersOk(next, "endfile:"));
    QCOMPARE(readFile(f.importPath()), QByteArray("startricfile\r\nR\r\n"));
}

// Starts an upload, then an export that waits: the client reads no more than
// it must, so the export fills the system's buffers and the send limit and
// waits for the connection to drain. Whatever the client sends meanwhile
// waits for it.
bool startWaitingExport(Fixture &f, ProtocolClient &client, QByteArray *exportContent)
{
    *exportContent = bigExport(ExportLines);
    client.socket.setReadBufferSize(64 * 1024);
    return writeFile(f.exportPath(), *exportContent) && f.connect(client)
        && f.answersOk(client, "startfile:") && client.send("startricfile:")
        && waitUntil([&] { return !f.progress.isEmpty(); });
}

// The client reads at full speed now: the export ends.
bool readWaitingExport(ProtocolClient &client, const QByteArray &exportContent)
{
    client.socket.setReadBufferSize(0);
    const QByteArray expected
        = exportContent + "fineinvio:" + QByteArray::number(ExportLines) + "\r\n";
    return client.read(expected.size(), 30000) == expected;
}

// Chunks that arrive while an export waits for the client to read are
// handled afterwards, one at a time, in order, with their boundaries.
void TestProtocol::chunksWaitForAnExport()
{
    Fixture f;
    ProtocolClient client;
    QByteArray exportContent;
    QVERIFY(startWaitingExport(f, client, &exportContent));
    const qsizetype entriesBefore = f.entries.size();
    // Each write is taken by the server before the next is sent, so each is
    // a chunk of its own.
    for (const char *chunk : { "one\n", "two\n", "endfile:" }) {
        const qint64 before = f.server.queuedBytes();
        client.socket.write(chunk);
        QVERIFY(waitUntil([&] { return f.server.queuedBytes() > before; }));
    }
    QCOMPARE(f.entries.size(), entriesBefore); // nothing was handled while it waited

    QVERIFY(readWaitingExport(client, exportContent));
    QCOMPARE(client.readMessage(), QByteArray("OK\r\n"));
    QCOMPARE(textsOf(f.entries.mid(entriesBefore, 5)),
        (QStringList { QStringLiteral("Record(s) inviati : %1").arg(ExportLines),
            QStringLiteral("Export sent to 127.0.0.1"), QStringLiteral("one\n"),
            QStringLiteral("two\n"), QStringLiteral("endfile:") }));
    QCOMPARE(readFile(f.receivedPath()), QByteArray("startricfile:\r\none\n\r\ntwo\n\r\n"));
    QVERIFY(f.errors.isEmpty());
}

// While an export waits, what is queued is bounded: past the bound the server
// stops reading and TCP holds the client back. Nothing is lost: once the
// export is over, every byte is stored in order.
void TestProtocol::queueHoldsTheClientBack()
{
    Fixture f;
    ProtocolClient client;
    QByteArray exportContent;
    QVERIFY(startWaitingExport(f, client, &exportContent));

    const QByteArray data(64 * 1024 * 1024, 'x');
    client.socket.write(data);
    QVERIFY(waitUntil([&] { return f.server.queuedBytes() >= Session::QueueLimit; }));
    const qint64 unsentWhileWaiting = client.socket.bytesToWrite();
    QVERIFY2(unsentWhileWaiting > data.size() - 2 * Session::QueueLimit,
        qPrintable(QString::number(unsentWhileWaiting)));

    QVERIFY(readWaitingExport(client, exportContent));
    // Every data chunk is stored with its CR LF behind it; the entries before
    // them are Listen, Connected, "startfile:", "startricfile:" and the
    // export's count and summary.
    const auto dataChunks = [&] { return f.entries.size() - 6; };
    const auto dataStored
        = [&] { return QFileInfo(f.receivedPath()).size() - 2 * dataChunks() - 15; };
    QVERIFY(waitUntil([&] { return dataStored() == data.size(); }, 30000));
    const qsizetype chunks = dataChunks();
    QVERIFY(client.send("endfile:"));
    QCOMPARE(client.readMessage(30000), QByteArray("OK\r\n"));
    QByteArray stored = readFile(f.receivedPath());
    QVERIFY(stored.startsWith("startricfile:\r\n"));
    stored.remove(0, 15);
    QCOMPARE(stored.count("\r\n"), chunks);
    stored.replace("\r\n", "");
    QCOMPARE(stored.size(), data.size());
    QVERIFY(stored == data);
}

// A chunk of a few kilobytes shares the buffer it was read into (1 MiB): the
// queue's bound counts that memory, not the chunk's size, or thousands of
// small chunks queued behind a waiting export would hold gigabytes.
void TestProtocol::queueCountsTheMemoryOfSmallChunks()
{
    Fixture f;
    ProtocolClient client;
    QByteArray exportContent;
    QVERIFY(startWaitingExport(f, client, &exportContent));

    const QByteArray piece(5000, 'y'); // above the size that gets its own copy
    constexpr int MostPieces = 2000;
    int queued = 0;
    // Each piece is taken as a chunk of its own before the next is sent,
    // until the server stops reading.
    for (int i = 0; i < MostPieces; ++i) {
        const qint64 before = f.server.queuedBytes();
        client.socket.write(piece);
        if (!waitUntil([&] { return f.server.queuedBytes() > before; }, 500))
            break;
        ++queued;
    }
    // 16 MiB of buffers, not 16 MiB of pieces (3,355 of them).
    QVERIFY(queued > 0);
    QVERIFY2(
        queued <= Session::QueueLimit / (1024 * 1024) + 1, qPrintable(QString::number(queued)));

    // Nothing is lost: the pieces queued and the one held back are stored
    // once the export is over.
    QVERIFY(readWaitingExport(client, exportContent));
    const qsizetype sent = qsizetype(queued + 1) * piece.size();
    QVERIFY(waitUntil([&] { return readFile(f.receivedPath()).count('y') == sent; }, 30000));
}

void TestProtocol::stopClosesEverything()
{
    Fixture f;
    ProtocolClient client;
    QVERIFY(f.connect(client));
    QVERIFY(f.answersOk(client, "startfile:"));
    QVERIFY(f.send(client, "kept\n"));
    QVERIFY(f.server.stop());
    QVERIFY(client.waitForClosed());
    QCOMPARE(f.server.state(), TransferServer::State::Closed);
    QCOMPARE(readFile(f.receivedPath()), QByteArray("kept\n\r\n"));
    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, f.port());
    QVERIFY(!late.waitForConnected(1000));
}

QTEST_GUILESS_MAIN(TestProtocol)
#include "tst_protocol.moc"
