// Several clients served at once (max-clients 4), over real TCP on 127.0.0.1
// against the real program: exports side by side are each byte-exact,
// uploads side by side are each archived whole and imported in the order of
// their "OK"s, a fifth client waits for a place, and every entry of a
// session carries its number.
#include "tests/support/headlessserver.h"
#include "tests/support/protocolclient.h"
#include "tests/support/testfiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <csignal>

namespace {

constexpr int Served = 4;

QStringList arguments(const QTemporaryDir &dir)
{
    return { QStringLiteral("--dir"), dir.path(), QStringLiteral("--max-clients"),
        QString::number(Served) };
}

// Sends one chunk of session `number` and waits until the server has shown
// it, so that the next chunk arrives on its own.
bool sendChunk(HeadlessServer &server, ProtocolClient &client, int number, const QByteArray &chunk)
{
    const QByteArray line
        = '[' + QByteArray::number(number) + "] " + HeadlessServer::printed(chunk);
    const qsizetype before = server.out().size();
    return client.send(chunk) && waitUntil([&] { return server.out().indexOf(line, before) >= 0; });
}

QStringList archiveCopies(const QTemporaryDir &dir)
{
    return QDir(dir.filePath(QStringLiteral("archive")))
        .entryList({ QStringLiteral("*.txt") }, QDir::Files, QDir::Name);
}

} // namespace

class TestManyClients : public QObject
{
    Q_OBJECT
private slots:
    void exportsSideBySide();
    void uploadsSideBySide();
    void fifthClientWaitsForAPlace();
    void vanishingMidUploadLosesNothingElse();
    void reloadDropsNoSession();
    void terminationWithClientsServed();
};

// Four exports read a little at a time, in turns: each gets the whole file
// and its own count.
void TestManyClients::exportsSideBySide()
{
    QTemporaryDir dir;
    QByteArray content;
    constexpr int Lines = 30000;
    for (int i = 0; i < Lines; ++i)
        content += "ART" + QByteArray::number(i) + ";" + QByteArray(i % 50, 'x') + "\r\n";
    QVERIFY(writeFile(dir.filePath(QStringLiteral("artwce.txt")), content));
    HeadlessServer server;
    QVERIFY(server.start(arguments(dir)));
    std::array<ProtocolClient, Served> clients;
    for (ProtocolClient &client : clients)
        QVERIFY(server.connect(client));
    for (ProtocolClient &client : clients)
        QVERIFY(client.send("startricfile:"));
    const QByteArray expected = content + "fineinvio:" + QByteArray::number(Lines) + "\r\n";
    std::array<QByteArray, Served> got;
    QVERIFY(waitUntil(
        [&] {
            bool all = true;
            for (int i = 0; i < Served; ++i) {
                got[i] += clients[i].socket.read(64 * 1024);
                all = all && got[i].size() >= expected.size();
            }
            return all;
        },
        60000));
    for (int i = 0; i < Served; ++i)
        QVERIFY2(got[i] == expected, qPrintable(QStringLiteral("client %1").arg(i)));
    const QByteArray out = server.out().join('\n');
    for (int number = 1; number <= Served; ++number) {
        const QByteArray tag = '[' + QByteArray::number(number) + "] ";
        QVERIFY2(out.contains(tag + "startricfile:"), tag.constData());
        QVERIFY2(out.contains(tag + "Record(s) inviati : " + QByteArray::number(Lines)),
            tag.constData());
    }
}

// Four uploads whose chunks interleave, acknowledged in another order than
// they started: each archive copy holds one upload whole, the copies are
// named in the order of the "OK"s, and the import file and app_quordel.txt
// hold the last one acknowledged.
void TestManyClients::uploadsSideBySide()
{
    QTemporaryDir dir;
    HeadlessServer server;
    QVERIFY(server.start(arguments(dir)));
    std::array<ProtocolClient, Served> clients;
    for (ProtocolClient &client : clients) {
        QVERIFY(server.connect(client));
        QVERIFY(client.send("startfile:"));
        QCOMPARE(client.readMessage(), QByteArray("OK\r\n"));
    }
    constexpr int Records = 20;
    std::array<QByteArray, Served> imports;
    for (int record = 1; record <= Records; ++record) {
        for (int i = 0; i < Served; ++i) {
            const QByteArray line = 'C' + QByteArray::number(i) + "-R" + QByteArray::number(record);
            QVERIFY(sendChunk(server, clients[i], i + 1, line + '\n'));
            imports[i] += line + "\r\n";
        }
    }
    const std::array<int, Served> okOrder { 2, 0, 3, 1 };
    for (int i : okOrder) {
        QVERIFY(clients[i].send("endfile:"));
        QCOMPARE(clients[i].readMessage(), QByteArray("OK\r\n"));
    }
    QVERIFY(server.waitForFinishing());
    const QStringList copies = archiveCopies(dir);
    QCOMPARE(copies.size(), Served);
    for (int k = 0; k < Served; ++k)
        QCOMPARE(
            readFile(dir.filePath(QStringLiteral("archive/") + copies[k])), imports[okOrder[k]]);
    QCOMPARE(readFile(dir.filePath(QStringLiteral("quordel.txt"))), imports[okOrder.back()]);
    const QByteArray last = readFile(dir.filePath(QStringLiteral("app_quordel.txt")));
    QVERIFY2(last.startsWith('C' + QByteArray::number(okOrder.back()) + "-R1\n\r\n"),
        last.left(40).constData());
    QCOMPARE(server.err(), QList<QByteArray>());
}

// With four served, a fifth is not greeted until one of them ends.
void TestManyClients::fifthClientWaitsForAPlace()
{
    QTemporaryDir dir;
    HeadlessServer server;
    QVERIFY(server.start(arguments(dir)));
    std::array<ProtocolClient, Served> clients;
    for (ProtocolClient &client : clients)
        QVERIFY(server.connect(client));
    ProtocolClient fifth;
    QVERIFY(fifth.connectTo(server.waitForListening()));
    QVERIFY(server.waitForOut("[5] Waiting (") >= 0);
    QCOMPARE(fifth.readFor(300), QByteArray());
    QVERIFY(clients[1].send("endoftrasmission") && clients[1].waitForClosed());
    QCOMPARE(fifth.readMessage(), QByteArray("Welcome\r\n"));
    QVERIFY(server.waitForOut("[5] Connected (") >= 0);
}

// A client that goes mid-upload leaves its records in its own file, named in
// an entry and never imported; the others' uploads are archived and imported
// whole.
void TestManyClients::vanishingMidUploadLosesNothingElse()
{
    QTemporaryDir dir;
    HeadlessServer server;
    QVERIFY(server.start(arguments(dir)));
    std::array<ProtocolClient, 3> clients;
    for (ProtocolClient &client : clients) {
        QVERIFY(server.connect(client));
        QVERIFY(client.send("startfile:"));
        QCOMPARE(client.readMessage(), QByteArray("OK\r\n"));
    }
    for (int i = 0; i < 3; ++i)
        QVERIFY(sendChunk(server, clients[i], i + 1, 'C' + QByteArray::number(i) + "-R1\n"));
    clients[1].socket.abort();
    QVERIFY(server.waitForOut("[2] The upload was not finished; its records stay in "
                              "app_quordel-2.txt and are not imported")
        >= 0);
    for (int i : { 0, 2 }) {
        QVERIFY(sendChunk(server, clients[i], i + 1, 'C' + QByteArray::number(i) + "-R2\n"));
        QVERIFY(clients[i].send("endfile:"));
        QCOMPARE(clients[i].readMessage(), QByteArray("OK\r\n"));
    }
    QVERIFY(server.waitForFinishing());
    const QStringList copies = archiveCopies(dir);
    QCOMPARE(copies.size(), 2);
    QCOMPARE(readFile(dir.filePath(QStringLiteral("archive/") + copies[0])),
        QByteArray("C0-R1\r\nC0-R2\r\n"));
    QCOMPARE(readFile(dir.filePath(QStringLiteral("archive/") + copies[1])),
        QByteArray("C2-R1\r\nC2-R2\r\n"));
    QCOMPARE(
        readFile(dir.filePath(QStringLiteral("quordel.txt"))), QByteArray("C2-R1\r\nC2-R2\r\n"));
    QCOMPARE(
        readFile(dir.filePath(QStringLiteral("app_quordel-2.txt"))), QByteArray("C1-R1\n\r\n"));
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("app_quordel-2.incomplete"))));
}

// SIGHUP while three uploads are open, one more client waits, and the
// settings change: every client is still served, each upload acknowledged
// and archived.
void TestManyClients::reloadDropsNoSession()
{
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("quordel.ini"));
    QVERIFY(writeFile(ini, "max-clients = 3\n"));
    HeadlessServer server;
    QVERIFY(server.start({ QStringLiteral("--dir"), dir.path() }));
    std::array<ProtocolClient, 3> clients;
    for (int i = 0; i < 3; ++i) {
        QVERIFY(server.connect(clients[i]));
        QVERIFY(clients[i].send("startfile:"));
        QCOMPARE(clients[i].readMessage(), QByteArray("OK\r\n"));
        QVERIFY(sendChunk(server, clients[i], i + 1, 'C' + QByteArray::number(i) + "-R1\n"));
    }
    ProtocolClient fourth;
    QVERIFY(fourth.connectTo(server.waitForListening()));
    QVERIFY(server.waitForOut("[4] Waiting (") >= 0);

    QVERIFY(writeFile(ini, "max-clients = 2\nidle-timeout = 600\n"));
    QVERIFY(server.signal(SIGHUP));
    QVERIFY(server.waitForOut(" Settings reloaded") >= 0);
    for (int i = 0; i < 3; ++i) {
        QVERIFY(sendChunk(server, clients[i], i + 1, 'C' + QByteArray::number(i) + "-R2\n"));
        QVERIFY(clients[i].send("endfile:"));
        QCOMPARE(clients[i].readMessage(), QByteArray("OK\r\n"));
        QVERIFY(clients[i].send("endoftrasmission") && clients[i].waitForClosed());
    }
    QCOMPARE(fourth.readMessage(), QByteArray("Welcome\r\n"));
    QVERIFY(server.waitForFinishing());
    QCOMPARE(archiveCopies(dir).size(), 3);
    QCOMPARE(server.out().join('\n').count(" Disconnected"), 0);
    QCOMPARE(server.err(), QList<QByteArray>());
}

// SIGTERM while two clients are served and one waits, with no upload in
// hand: status 0, and no wait for uploads is announced.
void TestManyClients::terminationWithClientsServed()
{
    QTemporaryDir dir;
    HeadlessServer server;
    QVERIFY(server.start({ QStringLiteral("--dir"), dir.path(), QStringLiteral("--max-clients"),
        QStringLiteral("2") }));
    std::array<ProtocolClient, 2> clients;
    for (ProtocolClient &client : clients)
        QVERIFY(server.connect(client));
    ProtocolClient third;
    QVERIFY(third.connectTo(server.waitForListening()));
    QVERIFY(server.waitForOut("[3] Waiting (") >= 0);
    QVERIFY(server.signal(SIGTERM));
    QCOMPARE(server.waitForExit(), 0);
    QCOMPARE(server.out().join('\n').count("Finishing the upload in hand"), 0);
    QCOMPARE(server.err(), QList<QByteArray>());
}

QTEST_GUILESS_MAIN(TestManyClients)
#include "tst_manyclients.moc"
