// The door that never closes, over real TCP on 127.0.0.1: clients that come
// while another is served wait for their turn in order, are greeted then, and
// are dropped, closed or refused as their case asks; the port is never free
// for another program while the server runs.
#include "tests/support/protocolclient.h"
#include "tests/support/serverfixture.h"
#include "tests/support/testfiles.h"

#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>
#include <vector>

#include <sys/socket.h>

namespace {

// The text of an entry behind its time stamp "dd/mm/yyyy hh:mm "; what a
// client sent is listed without one.
QByteArray text(const QByteArray &entry)
{
    static const QRegularExpression stamp(QStringLiteral("^\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d "));
    return stamp.match(QString::fromLatin1(entry)).hasMatch() ? entry.mid(17) : entry;
}

// The texts of the entries from index `from` on.
QList<QByteArray> textsFrom(const QList<QByteArray> &entries, qsizetype from)
{
    QList<QByteArray> texts;
    for (qsizetype i = from; i < entries.size(); ++i)
        texts.append(text(entries[i]));
    return texts;
}

// The request id of the connection that an entry such as "Waiting (12) from
// 127.0.0.1" names.
QByteArray requestIdIn(const QByteArray &entry)
{
    static const QRegularExpression id(QStringLiteral("\\((\\d+)\\)"));
    return id.match(QString::fromLatin1(entry)).captured(1).toLatin1();
}

// Drops the connection with a reset, as a host that vanished mid-way would
// be seen once it answers again.
bool resetConnection(ProtocolClient &client)
{
    const linger reset { 1, 0 };
    const bool set = ::setsockopt(int(client.socket.socketDescriptor()), SOL_SOCKET, SO_LINGER,
                         &reset, sizeof reset)
        == 0;
    client.socket.abort();
    return set;
}

// A program directory whose quordel.ini holds the given lines.
std::unique_ptr<QTemporaryDir> directoryWith(const QByteArray &ini)
{
    auto dir = std::make_unique<QTemporaryDir>();
    writeFile(dir->filePath(QStringLiteral("quordel.ini")), ini);
    return dir;
}

} // namespace

class TestWaiting : public QObject
{
    Q_OBJECT
private slots:
    void secondClientWaitsItsTurn();
    void waitingClientsAreGreetedInOrder_data();
    void waitingClientsAreGreetedInOrder();
    void waitingClientThatGoes_data();
    void waitingClientThatGoes();
    void waitingTooLongCloses();
    void refusedClientNeverWaits();
    void listenKeepsTheQueue();
    void servedPeerVanishing_data();
    void servedPeerVanishing();
    void portCannotBeTaken();
};

// What a client sends while it waits is answered after its greeting, and its
// Connected entry is made then.
void TestWaiting::secondClientWaitsItsTurn()
{
    ServerFixture f;
    ProtocolClient first;
    QVERIFY(f.connect(first));
    ProtocolClient second;
    const qsizetype before = f.entries.size();
    QVERIFY(second.connectTo(f.port()));
    QVERIFY(waitUntil([&] { return f.entries.size() > before; }));
    QVERIFY2(text(f.entries.last()).startsWith("Waiting ("), f.entries.last().constData());
    QVERIFY(text(f.entries.last()).endsWith(") from 127.0.0.1"));
    const QByteArray id = requestIdIn(f.entries.last());
    QVERIFY(second.send("startfile:"));
    QCOMPARE(second.readFor(300), QByteArray());

    // The first is served all along.
    QVERIFY(f.answersOk(first, "startfile:"));
    QVERIFY(f.send(first, "R1\n"));
    QVERIFY(f.answersOk(first, "endfile:"));
    const qsizetype ended = f.entries.size();
    QVERIFY(first.send("endoftrasmission") && first.waitForClosed());

    QCOMPARE(second.readMessage(), QByteArray("Welcome\r\n"));
    QCOMPARE(second.readMessage(), QByteArray("OK\r\n"));
    QVERIFY(waitUntil([&] { return f.entries.size() >= ended + 4; }));
    const QList<QByteArray> texts = textsFrom(f.entries, ended);
    QCOMPARE(texts.size(), 4);
    QCOMPARE(texts[0], QByteArray("endoftrasmission"));
    QVERIFY2(texts[1].startsWith("Listen at "), texts[1].constData());
    QCOMPARE(texts[2], "Connected (" + id + ") from 127.0.0.1");
    QCOMPARE(texts[3], QByteArray("startfile:"));
    QCOMPARE(f.server.state(), TransferServer::State::Connected);
}

void TestWaiting::waitingClientsAreGreetedInOrder_data()
{
    QTest::addColumn<int>("limit"); // waiting-clients

    QTest::newRow("none may wait") << 0;
    QTest::newRow("two may wait") << 2;
    QTest::newRow("the default, eight") << 8;
}

// Up to waiting-clients wait and are greeted in the order they came; the next
// one is closed at once, before any greeting, with an entry.
void TestWaiting::waitingClientsAreGreetedInOrder()
{
    QFETCH(int, limit);
    const auto dir = directoryWith(
        limit == 8 ? QByteArray() : "waiting-clients = " + QByteArray::number(limit) + "\n");
    ServerFixture f(dir->path());
    ProtocolClient served;
    QVERIFY(f.connect(served));

    std::vector<std::unique_ptr<ProtocolClient>> waiting;
    for (int i = 0; i < limit; ++i) {
        waiting.push_back(std::make_unique<ProtocolClient>());
        const qsizetype before = f.entries.size();
        QVERIFY(waiting.back()->connectTo(f.port()));
        QVERIFY(waitUntil([&] { return f.entries.size() > before; }));
    }
    QCOMPARE(f.server.waitingClients(), limit);
    ProtocolClient oneTooMany;
    const qsizetype before = f.entries.size();
    QVERIFY(oneTooMany.connectTo(f.port()));
    QVERIFY(oneTooMany.waitForClosed());
    QCOMPARE(oneTooMany.readFor(0), QByteArray());
    QVERIFY(waitUntil([&] { return f.entries.size() > before; }));
    const QByteArray closed = text(f.entries.last());
    QVERIFY2(closed.startsWith("Closed (")
            && closed.endsWith("): 127.0.0.1 cannot wait, " + QByteArray::number(limit)
                + " client(s) wait already"),
        closed.constData());

    // Each is greeted when the one before it leaves, and only then.
    ProtocolClient *current = &served;
    for (const auto &next : waiting) {
        QCOMPARE(next->readFor(0), QByteArray());
        QVERIFY(current->send("endoftrasmission") && current->waitForClosed());
        QCOMPARE(next->readMessage(), QByteArray("Welcome\r\n"));
        current = next.get();
    }
    QVERIFY(f.answersOk(*current, "startfile:"));
    QCOMPARE(f.server.waitingClients(), 0);
}

void TestWaiting::waitingClientThatGoes_data()
{
    QTest::addColumn<QByteArray>("sent");     // before it goes
    QTest::addColumn<bool>("reset");          // gone with a reset, not a close
    QTest::addColumn<QByteArray>("answered"); // at its turn; empty: dropped

    QTest::newRow("closes") << QByteArray() << false << QByteArray();
    QTest::newRow("resets") << QByteArray() << true << QByteArray();
    QTest::newRow("resets after a request") << QByteArray("startfile:") << true << QByteArray();
    // A client that half-closes after its request is answered, as always.
    QTest::newRow("half-closes after a request")
        << QByteArray("startfile:") << false << QByteArray("Welcome\r\nOK\r\n");
}

// A waiting client that goes away with nothing to answer is dropped without
// an entry, and the next in line is served in its place.
void TestWaiting::waitingClientThatGoes()
{
    QFETCH(QByteArray, sent);
    QFETCH(bool, reset);
    QFETCH(QByteArray, answered);
    ServerFixture f;
    ProtocolClient served;
    QVERIFY(f.connect(served));
    ProtocolClient going;
    QVERIFY(going.connectTo(f.port()));
    QVERIFY(waitUntil([&] { return f.server.waitingClients() == 1; }));
    ProtocolClient after;
    QVERIFY(after.connectTo(f.port()));
    QVERIFY(waitUntil([&] { return f.server.waitingClients() == 2; }));

    if (!sent.isEmpty())
        QVERIFY(going.send(sent));
    if (reset) {
        QVERIFY(resetConnection(going));
    } else if (!sent.isEmpty()) {
        QCOMPARE(::shutdown(int(going.socket.socketDescriptor()), SHUT_WR), 0);
    } else {
        going.socket.disconnectFromHost();
    }
    if (answered.isEmpty())
        QVERIFY(waitUntil([&] { return f.server.waitingClients() == 1; }));
    const qsizetype before = f.entries.size();
    QVERIFY(served.send("endoftrasmission") && served.waitForClosed());
    if (!answered.isEmpty()) {
        QCOMPARE(going.read(answered.size()), answered);
        QVERIFY(going.waitForClosed());
    }
    QCOMPARE(after.readMessage(), QByteArray("Welcome\r\n"));
    for (const QByteArray &entry : textsFrom(f.entries, before)) {
        QVERIFY2(!entry.startsWith("Closed") && !entry.startsWith("Refused"), entry.constData());
        if (answered.isEmpty())
            QVERIFY2(!entry.startsWith("Disconnected"), entry.constData());
    }
}

// One that waits longer than max-wait is closed with an entry; the client
// served is not disturbed.
void TestWaiting::waitingTooLongCloses()
{
    const auto dir = directoryWith("max-wait = 1\n");
    ServerFixture f(dir->path());
    ProtocolClient served;
    QVERIFY(f.connect(served));
    ProtocolClient patient;
    QVERIFY(patient.connectTo(f.port()));
    QVERIFY(waitUntil([&] { return f.server.waitingClients() == 1; }));
    const QByteArray id = requestIdIn(f.entries.last());
    QVERIFY(patient.waitForClosed(5000));
    QCOMPARE(patient.readFor(0), QByteArray());
    QCOMPARE(text(f.entries.last()), "Closed (" + id + "): 127.0.0.1 waited longer than 1 s");
    QCOMPARE(f.server.waitingClients(), 0);
    QVERIFY(f.answersOk(served, "startfile:"));
}

// The allow check is made as a client connects: one not let in is refused at
// once, also while another is served, and never takes a place in the line.
void TestWaiting::refusedClientNeverWaits()
{
    const auto dir = directoryWith("allow = ::1\n");
    ServerFixture f(dir->path());
    ProtocolClient served;
    served.socket.connectToHost(QHostAddress::LocalHostIPv6, f.port());
    QVERIFY(served.socket.waitForConnected(ProtocolClient::Timeout));
    QCOMPARE(served.readMessage(), QByteArray("Welcome\r\n"));

    ProtocolClient refused;
    const qsizetype before = f.entries.size();
    QVERIFY(refused.connectTo(f.port()));
    QVERIFY(refused.waitForClosed());
    QCOMPARE(refused.readFor(0), QByteArray());
    QVERIFY(waitUntil([&] { return f.entries.size() > before; }));
    QVERIFY2(text(f.entries.last()).endsWith("): 127.0.0.1 is not allowed"),
        f.entries.last().constData());
    QCOMPARE(f.server.waitingClients(), 0);
    // No Listen entry while a client is served: the server was not ready.
    QCOMPARE(f.entries.size(), before + 1);
    QCOMPARE(f.server.state(), TransferServer::State::Connected);
}

// "Listen" drops the client served; the next one waiting is greeted at once.
void TestWaiting::listenKeepsTheQueue()
{
    ServerFixture f;
    ProtocolClient served;
    QVERIFY(f.connect(served));
    ProtocolClient next;
    QVERIFY(next.connectTo(f.port()));
    QVERIFY(waitUntil([&] { return f.server.waitingClients() == 1; }));
    f.server.listen();
    QVERIFY(served.waitForClosed());
    QCOMPARE(next.readMessage(), QByteArray("Welcome\r\n"));
    QVERIFY(f.answersOk(next, "startfile:"));
}

void TestWaiting::servedPeerVanishing_data()
{
    QTest::addColumn<QByteArray>("request"); // before it vanishes
    QTest::addColumn<bool>("halfClose");     // it finished sending first
    QTest::addColumn<int>("exportSize");

    constexpr int Queued = 1 << 20; // queued whole, more than the system takes
    constexpr int Waits = 8 << 20;  // more than the session queues at once
    QTest::newRow("idle") << QByteArray() << false << 0;
    QTest::newRow("waiting for its export to drain")
        << QByteArray("startricfile:") << false << Waits;
    QTest::newRow("closing, its export unread") << QByteArray("startricfile:") << true << Queued;
    QTest::newRow("in an upload") << QByteArray("startfile:") << false << 0;
}

// The client served vanishes (a reset) in each phase of its session: it is
// let go with "Disconnected" and the one waiting is greeted.
void TestWaiting::servedPeerVanishing()
{
    QFETCH(QByteArray, request);
    QFETCH(bool, halfClose);
    QFETCH(int, exportSize);
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath(QStringLiteral("artwce.txt")), QByteArray(exportSize, 'x')));
    ServerFixture f(dir.path());
    ProtocolClient served;
    served.socket.setReadBufferSize(4096);
    QVERIFY(f.connect(served));
    ProtocolClient next;
    QVERIFY(next.connectTo(f.port()));
    QVERIFY(waitUntil([&] { return f.server.waitingClients() == 1; }));

    if (!request.isEmpty()) {
        const qsizetype sent = f.entries.size();
        QVERIFY(served.send(request));
        QVERIFY(waitUntil([&] { return textsFrom(f.entries, sent).contains(request); }));
    }
    const qsizetype before = f.entries.size();
    if (halfClose)
        QCOMPARE(::shutdown(int(served.socket.socketDescriptor()), SHUT_WR), 0);
    QTest::qWait(100);
    QVERIFY(resetConnection(served));

    QCOMPARE(next.readMessage(), QByteArray("Welcome\r\n"));
    const QList<QByteArray> texts = textsFrom(f.entries, before);
    // Once, whether the reset or the end of a closing session came first.
    QVERIFY2(texts.count("Disconnected from 127.0.0.1") == 1, texts.join(" | ").constData());
    QVERIFY(f.answersOk(next, "startfile:"));
}

// While the server runs, its port is its own: a program that tries to listen
// there fails, during a session and between sessions.
void TestWaiting::portCannotBeTaken()
{
    ServerFixture f;
    const quint16 port = f.port();
    const auto tryToTake = [port] {
        QTcpServer intruder;
        return intruder.listen(QHostAddress::Any, port)
            || intruder.listen(QHostAddress::AnyIPv4, port);
    };
    QVERIFY(!tryToTake());
    ProtocolClient client;
    QVERIFY(f.connect(client));
    QVERIFY(!tryToTake());
    QVERIFY(client.send("endoftrasmission") && client.waitForClosed());
    QVERIFY(waitUntil([&] { return f.server.state() == TransferServer::State::Listening; }));
    QVERIFY(!tryToTake());
    QCOMPARE(f.port(), port);
}

QTEST_GUILESS_MAIN(TestWaiting)
#include "tst_waiting.moc"
