// The headless program run as a service: clients that stay silent, addresses
// that are not let in, SIGHUP, a port that is busy, a second instance in the
// same directory, the systemd journal, hosts that vanish, clients that
// half-close, and output that nobody reads. Each is checked on the real
// program, run in a temporary directory and driven over real
// TCP: over loopback, or across a veth pair between two network namespaces.
#include "tests/support/headlessserver.h"
#include "tests/support/protocolclient.h"
#include "tests/support/testfiles.h"
#include "tests/support/vethlink.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <csignal>
#include <memory>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Lines = QList<QByteArray>;

// parm01.txt with the port and every other value left to its default (the
// export file is DIR/artwce.txt, the import file DIR/quordel.txt).
QByteArray parm01(quint16 port)
{
    return "\r\n\r\n\r\n\r\n\r\n\r\n" + QByteArray::number(port) + "\r\n";
}

// Ports nobody listens on now, on IPv4 or IPv6, all different.
QList<quint16> freePorts(int count)
{
    std::vector<std::unique_ptr<QTcpServer>> held;
    QList<quint16> ports;
    for (int i = 0; i < count; ++i) {
        held.push_back(std::make_unique<QTcpServer>());
        if (!held.back()->listen(QHostAddress::Any, 0))
            return {};
        ports.append(held.back()->serverPort());
    }
    return ports;
}

// An export file of numbered lines of 100 bytes each, CR LF included: what the
// client receives before "fineinvio:N".
QByteArray exportContent(int lines)
{
    QByteArray content;
    content.reserve(qsizetype(lines) * 100);
    for (int i = 0; i < lines; ++i)
        content += "ART" + QByteArray::number(i).rightJustified(8, '0') + ';' + QByteArray(87, 'x')
            + "\r\n";
    return content;
}

QByteArray exportEnd(int lines)
{
    return "fineinvio:" + QByteArray::number(lines) + "\r\n";
}

QByteArray joined(const Lines &lines)
{
    return lines.join('|');
}

// The index of the first line at or after `from` whose stamped text is
// `text` (or starts with it), waiting for it; -1 when none came in time.
enum class Match { Whole, Start };

qsizetype waitForEntry(HeadlessServer &server, QByteArrayView text, qsizetype from = 0,
    int timeout = HeadlessServer::Timeout, Match match = Match::Whole)
{
    qsizetype found = -1;
    waitUntil(
        [&] {
            const Lines lines = server.out();
            for (qsizetype i = from; i < lines.size(); ++i) {
                const QByteArray entry = HeadlessServer::stampedText(lines[i]);
                if (match == Match::Whole ? entry == text : entry.startsWith(text)) {
                    found = i;
                    return true;
                }
            }
            return false;
        },
        timeout);
    return found;
}

// The lines at or after `from` whose stamped text begins with the prefix.
qsizetype countEntries(HeadlessServer &server, QByteArrayView prefix, qsizetype from = 0)
{
    const Lines lines = server.out();
    qsizetype count = 0;
    for (qsizetype i = from; i < lines.size(); ++i) {
        if (HeadlessServer::stampedText(lines[i]).startsWith(prefix))
            ++count;
    }
    return count;
}

// The last lines printed, for a failed wait to show.
QByteArray lastPrinted(HeadlessServer &server)
{
    return "last printed: " + joined(server.out().mid(qMax(0, server.out().size() - 6)))
        + "; stderr: " + joined(server.err());
}

// Starts the server in DIR on a parm01.txt that names PORT, and waits until
// it listens there.
bool startOnSettingsPort(HeadlessServer &server, const QString &dir, quint16 port)
{
    server.portFromSettingsFile = true;
    return writeFile(dir + QStringLiteral("/parm01.txt"), parm01(port))
        && server.start({ QStringLiteral("--dir"), dir }) && server.waitForListening() == port;
}

// Connects over the given loopback address; false when no connection was made.
bool connectOver(ProtocolClient &client, const QHostAddress &address, quint16 port)
{
    client.socket.connectToHost(address, port);
    return waitUntil([&] {
        return client.socket.state() == QAbstractSocket::ConnectedState
            || client.socket.state() == QAbstractSocket::UnconnectedState;
    }) && client.socket.state() == QAbstractSocket::ConnectedState;
}

// Connects to 127.0.0.1 as soon as the server listens there again, for a
// server whose entries the test does not see.
bool connectWhenListening(
    ProtocolClient &client, quint16 port, int timeout = HeadlessServer::Timeout)
{
    return waitUntil(
        [&] {
            client.socket.abort();
            return connectOver(client, QHostAddress(QHostAddress::LocalHost), port);
        },
        timeout);
}

// A client over the loopback address given is served (greeted, and the
// Connected entry names the address) or refused (closed without a word, a
// Refused entry naming the address, and the server listening again). A
// served client then leaves with "endoftrasmission", or, when idleSeconds is
// set, stays silent until the server drops it for that. Empty when all went
// so, else what did not.
QByteArray admission(
    HeadlessServer &server, const QHostAddress &address, bool served, int idleSeconds = 0)
{
    static const QRegularExpression connected(QStringLiteral("^Connected \\(\\d+\\) from (.*)$"));
    static const QRegularExpression refused(
        QStringLiteral("^Refused \\(\\d+\\): (.*) is not allowed$"));
    const quint16 port = server.waitForListening();
    if (port == 0)
        return "<not listening> " + lastPrinted(server);
    const qsizetype from = server.out().size();
    const QString shown = address.toString();
    ProtocolClient client;
    if (!connectOver(client, address, port))
        return "<no connection from " + shown.toLatin1() + ">";
    if (!served) {
        if (!client.waitForClosed())
            return "<" + shown.toLatin1() + " was not closed> " + lastPrinted(server);
        if (const QByteArray sent = client.readFor(0); !sent.isEmpty())
            return "<" + shown.toLatin1() + " was sent " + HeadlessServer::escaped(sent) + ">";
        const qsizetype at = server.waitForOut(" Refused (", from);
        if (at < 0)
            return "<no Refused entry> " + lastPrinted(server);
        const QByteArray text = HeadlessServer::stampedText(server.out()[at]);
        if (refused.match(QString::fromLatin1(text)).captured(1) != shown)
            return "<" + text + ">";
        if (server.waitForListenEntry(at + 1) == 0)
            return "<not listening again after the refusal> " + lastPrinted(server);
        return {};
    }
    if (const QByteArray greeting = client.readMessage(); greeting != "Welcome\r\n")
        return "<" + shown.toLatin1() + " was greeted with " + HeadlessServer::escaped(greeting)
            + "> " + lastPrinted(server);
    const qsizetype at = server.waitForOut(" Connected (", from);
    if (at < 0)
        return "<no Connected entry> " + lastPrinted(server);
    const QByteArray text = HeadlessServer::stampedText(server.out()[at]);
    if (connected.match(QString::fromLatin1(text)).captured(1) != shown)
        return "<" + text + ">";
    if (idleSeconds == 0) {
        if (!client.send("endoftrasmission") || !client.waitForClosed())
            return "<not closed after endoftrasmission>";
        return {};
    }
    const QByteArray idle = "Idle for " + QByteArray::number(idleSeconds) + " s: disconnected from "
        + shown.toLatin1();
    if (waitForEntry(server, idle, at, (idleSeconds + 3) * 1000) < 0 || !client.waitForClosed())
        return "<not dropped as idle> " + lastPrinted(server);
    return {};
}

// Everything the server sends up to and including the "fineinvio:N" line.
QByteArray readExport(ProtocolClient &client, int timeout = 60000)
{
    QByteArray received = client.readFor(0); // what the client had already taken in
    waitUntil(
        [&] {
            received += client.socket.readAll();
            const QByteArray tail = received.right(32);
            const qsizetype end = tail.lastIndexOf("\r\nfineinvio:");
            return end >= 0 && tail.indexOf("\r\n", end + 2) == tail.size() - 2;
        },
        timeout);
    return received;
}

// Every line of the program's log files, oldest first, without its time.
Lines loggedTexts(const QString &dir)
{
    Lines texts;
    const QDir logs(dir + QStringLiteral("/log"));
    for (const QString &name : logs.entryList(QDir::Files, QDir::Name)) {
        Lines lines = readFile(logs.filePath(name)).split('\n');
        lines.removeLast(); // not ended yet, or empty
        for (const QByteArray &line : std::as_const(lines))
            texts.append(line.mid(9));
    }
    return texts;
}

// Waits until the log holds `count` lines containing the needle.
bool waitForLogged(const QString &dir, QByteArrayView needle, qsizetype count = 1)
{
    return waitUntil([&] {
        const Lines texts = loggedTexts(dir);
        return std::count_if(texts.begin(), texts.end(), [&](const QByteArray &text) {
            return text.contains(needle);
        }) >= count;
    });
}

// Sends a chunk and waits until the server has logged it, for a server whose
// output the test does not read.
bool sendLogged(const QString &dir, ProtocolClient &client, const QByteArray &chunk)
{
    const QByteArray line = HeadlessServer::printed(chunk);
    const qsizetype before = loggedTexts(dir).count(line);
    return client.send(chunk) && waitUntil([&] { return loggedTexts(dir).count(line) > before; });
}

QByteArray streamId(const QString &path)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return "<no such file>";
    return QByteArray::number(qulonglong(info.st_dev)) + ':'
        + QByteArray::number(qulonglong(info.st_ino));
}

// A FIFO that the program's output is sent to, held open for reading
// without ever blocking: the test reads it, stops reading, or closes it.
class Fifo
{
public:
    Fifo() = default;
    Fifo(const Fifo &) = delete;
    Fifo &operator=(const Fifo &) = delete;
    ~Fifo() { close(); }

    bool make(const QString &path)
    {
        m_path = path;
        const QByteArray name = QFile::encodeName(path);
        if (::mkfifo(name.constData(), 0600) != 0)
            return false;
        m_fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        return m_fd >= 0;
    }
    QString path() const { return m_path; }
    // Takes in what has arrived.
    void take()
    {
        char buffer[64 * 1024];
        for (int i = 0; i < 1024 && m_fd >= 0; ++i) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            m_text.append(buffer, n);
        }
    }
    // Bytes written and not taken yet.
    int unread() const
    {
        int bytes = -1;
        return m_fd >= 0 && ::ioctl(m_fd, FIONREAD, &bytes) == 0 ? bytes : -1;
    }
    Lines lines() const
    {
        Lines lines = m_text.split('\n');
        lines.removeLast();
        return lines;
    }
    // Waits until a complete line taken in contains the needle.
    bool waitForLine(QByteArrayView needle)
    {
        return waitUntil([&] {
            take();
            const Lines all = lines();
            return std::any_of(all.begin(), all.end(),
                [&](const QByteArray &line) { return line.contains(needle); });
        });
    }
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    QString m_path;
    int m_fd = -1;
    QByteArray m_text;
};

// Chunks that each begin an upload and carry 1,084 more bytes that are
// printed escaped, four characters each: every chunk is an entry of about
// 4 KiB, and is answered "OK" before the next one is sent, so that each
// arrives on its own. The socket's own waits keep each round trip short.
// False when an answer did not come.
bool sendPrintedChunks(QTcpSocket &socket, int count)
{
    for (int i = 0; i < count; ++i) {
        const QByteArray chunk
            = "startfile:" + QByteArray::number(100000 + i) + QByteArray(1084, '\x01');
        if (socket.write(chunk) != chunk.size() || !socket.waitForBytesWritten(5000))
            return false;
        QByteArray answer;
        for (int reads = 0; reads < 4 && answer.size() < 4; ++reads) {
            if (!socket.waitForReadyRead(5000))
                return false;
            answer += socket.read(4 - answer.size());
        }
        if (answer != "OK\r\n")
            return false;
    }
    return true;
}

// Whether `part` is `whole` with some lines left out, the others in order.
bool isSubsequence(const Lines &part, const Lines &whole)
{
    qsizetype at = 0;
    for (const QByteArray &line : part) {
        while (at < whole.size() && whole[at] != line)
            ++at;
        if (at == whole.size())
            return false;
        ++at;
    }
    return true;
}

// Another instance started on the directory ends at once with status 1 and
// one line that names the process running there; empty when so, else what it
// did instead.
QByteArray refusedBeside(const HeadlessServer &running, const QString &dir)
{
    HeadlessServer other;
    if (!other.start({ QStringLiteral("--dir"), dir }))
        return "<did not start>";
    const int status = other.waitForExit();
    const Lines out = other.out();
    const Lines err = other.err();
    const QRegularExpression pid(
        QStringLiteral("(?<!\\d)%1(?!\\d)").arg(QString::number(running.processId())));
    if (status == 1 && out.isEmpty() && err.size() == 1 && err[0].contains("already runs")
        && pid.match(QString::fromLatin1(err[0])).hasMatch())
        return {};
    return "status " + QByteArray::number(status) + ", standard output: " + joined(out)
        + ", standard error: " + joined(err) + " (first instance "
        + QByteArray::number(running.processId()) + ")";
}

QHostAddress ipv4()
{
    return QHostAddress(QHostAddress::LocalHost);
}

QHostAddress ipv6()
{
    return QHostAddress(QHostAddress::LocalHostIPv6);
}

} // namespace

class TestService : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();

    void silentClientIsDisconnected_data();
    void silentClientIsDisconnected();
    void clientThatKeepsSendingStays();
    void clientWithAnExportToReadIsNotIdle();

    void onlyAllowedAddressesAreServed_data();
    void onlyAllowedAddressesAreServed();

    void reloadListensOnTheNewPort_data();
    void reloadListensOnTheNewPort();
    void reloadRefusesAMisleadingFile_data();
    void reloadRefusesAMisleadingFile();
    void reloadTakesTheSettingsFile_data();
    void reloadTakesTheSettingsFile();
    void reloadWithoutTheNamedFileKeepsTheRunningSettings();
    void hangupsNeverEndTheProgram();
    void reloadToANewPortKeepsEveryClient();
    void reloadBurstDuringUploadsDropsNoClient();
    void terminationLeavesNoUploadBehind();

    void busyPortIsTriedAgain_data();
    void busyPortIsTriedAgain();

    void oneInstancePerDirectory_data();
    void oneInstancePerDirectory();
    void instancesInOtherDirectoriesRunSideBySide();

    void journalLinesCarryPriorities_data();
    void journalLinesCarryPriorities();

    void vanishedHostIsLetGo_data();
    void vanishedHostIsLetGo();

    void halfClosedClientIsAnswered_data();
    void halfClosedClientIsAnswered();

    void stalledReaderHoldsNothingUp();
    void droppedLinesAreCounted();
    void goneReaderKillsNothing_data();
    void goneReaderKillsNothing();
};

void TestService::initTestCase()
{
    QVERIFY2(QFileInfo(HeadlessServer::binary()).isExecutable(), "the program was not built");
}

void TestService::silentClientIsDisconnected_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("ini");     // quordel.ini, none when empty
    QTest::addColumn<QByteArray>("command"); // answered with OK before the silence
    QTest::addColumn<int>("seconds");

    QTest::newRow("after the greeting, from the option")
        << QStringList { QStringLiteral("--idle-timeout=1") } << QByteArray() << QByteArray() << 1;
    QTest::newRow("after the greeting, from quordel.ini")
        << QStringList() << QByteArray("idle-timeout = 2\n") << QByteArray() << 2;
    QTest::newRow("after an answer") << QStringList { QStringLiteral("--idle-timeout=1") }
                                     << QByteArray() << QByteArray("startfile:") << 1;
}

// A client that sends nothing for the timeout, with nothing left to read, is
// dropped with one entry, and the server listens again on its port.
void TestService::silentClientIsDisconnected()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, ini);
    QFETCH(QByteArray, command);
    QFETCH(int, seconds);
    const QList<quint16> ports = freePorts(1);
    QCOMPARE(ports.size(), 1);
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath(QStringLiteral("parm01.txt")), parm01(ports[0])));
    if (!ini.isEmpty())
        QVERIFY(writeFile(dir.filePath(QStringLiteral("quordel.ini")), ini));
    HeadlessServer server;
    server.portFromSettingsFile = true;
    QVERIFY(server.start(QStringList { QStringLiteral("--dir"), dir.path() } + options));
    const quint16 port = ports[0];
    QCOMPARE(server.waitForListening(), port);
    // Started before the server can start its own count: never behind it.
    QElapsedTimer clock;
    clock.start();
    ProtocolClient client;
    QVERIFY(server.connect(client));
    if (!command.isEmpty()) {
        clock.restart();
        QVERIFY(server.answersOk(client, command));
    }

    const QByteArray idle
        = "Idle for " + QByteArray::number(seconds) + " s: disconnected from 127.0.0.1";
    const qsizetype at = waitForEntry(server, idle, 0, (seconds + 3) * 1000);
    const qint64 elapsed = clock.elapsed();
    QVERIFY2(at >= 0, lastPrinted(server).constData());
    QVERIFY2(elapsed >= seconds * 900 && elapsed <= seconds * 1000 + 2000,
        qPrintable(QString::number(elapsed)));
    QVERIFY(client.waitForClosed());
    QCOMPARE(server.waitForListenEntry(at + 1), port);
    ProtocolClient next;
    QVERIFY(server.connect(next));
    QCOMPARE(server.err(), Lines());
}

// A client that sends something every 300 ms is kept for far longer than an
// idle timeout of 1 s; once it stops, it is dropped.
void TestService::clientThatKeepsSendingStays()
{
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath(QStringLiteral("parm01.txt")), parm01(0)));
    HeadlessServer server;
    QVERIFY(
        server.start({ QStringLiteral("--dir"), dir.path(), QStringLiteral("--idle-timeout=1") }));
    ProtocolClient client;
    QVERIFY(server.connect(client));
    for (int i = 0; i < 10; ++i) {
        QVERIFY(server.send(client, "still here " + QByteArray::number(i) + '\n'));
        // The next one goes 300 ms later, unless the client was dropped meanwhile.
        QVERIFY2(!waitUntil(
                     [&] { return client.socket.state() != QAbstractSocket::ConnectedState; }, 300),
            qPrintable(QString::number(i)));
    }
    QCOMPARE(countEntries(server, "Idle for "), 0);
    const qsizetype from = server.out().size();
    QVERIFY2(waitForEntry(server, "Idle for 1 s: disconnected from 127.0.0.1", from, 4000) >= 0,
        lastPrinted(server).constData());
    QVERIFY(client.waitForClosed());
}

// A client that has asked for an export and does not read it is not idle,
// however long the export waits for it; once it has read the whole export,
// its silence counts.
void TestService::clientWithAnExportToReadIsNotIdle()
{
    QTemporaryDir dir;
    const int lines = 200000; // 20 MB: more than every buffer on the way holds
    const QByteArray content = exportContent(lines);
    QVERIFY(writeFile(dir.filePath(QStringLiteral("artwce.txt")), content));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("parm01.txt")), parm01(0)));
    HeadlessServer server;
    QVERIFY(
        server.start({ QStringLiteral("--dir"), dir.path(), QStringLiteral("--idle-timeout=1") }));
    ProtocolClient client;
    // The client takes in no more than this while it does not read.
    client.socket.setReadBufferSize(64 * 1024);
    QVERIFY(server.connect(client));
    QVERIFY(client.send("startricfile:"));
    QByteArray received = client.read(100);
    QCOMPARE(received, content.left(100));

    // Three times the timeout without reading: still connected.
    const qsizetype from = server.out().size();
    QVERIFY2(!waitUntil(
                 [&] {
                     return countEntries(server, "Idle for ", from) > 0
                         || countEntries(server, "Listen at ", from) > 0;
                 },
                 3000),
        lastPrinted(server).constData());
    client.socket.setReadBufferSize(0);
    received += readExport(client);
    QCOMPARE(received.size(), content.size() + exportEnd(lines).size());
    QVERIFY(received == content + exportEnd(lines));
    QVERIFY(waitUntil([&] { return server.out().contains("Record(s) inviati : 200000"); }));

    QVERIFY2(waitForEntry(server, "Idle for 1 s: disconnected from 127.0.0.1", from, 4000) >= 0,
        lastPrinted(server).constData());
    QVERIFY(client.waitForClosed());
}

void TestService::onlyAllowedAddressesAreServed_data()
{
    QTest::addColumn<QByteArray>("allow");
    QTest::addColumn<bool>("inFile"); // in quordel.ini, else as --allow
    QTest::addColumn<bool>("ipv4In"); // a client from 127.0.0.1 is served
    QTest::addColumn<bool>("ipv6In"); // a client from ::1 is served

    QTest::newRow("127.0.0.1") << QByteArray("127.0.0.1") << false << true << false;
    QTest::newRow("::1") << QByteArray("::1") << false << false << true;
    QTest::newRow("127.0.0.0/8, in the file") << QByteArray("127.0.0.0/8") << true << true << false;
    QTest::newRow("10.0.0.0/8") << QByteArray("10.0.0.0/8") << false << false << false;
    QTest::newRow("a list with spaces, in the file")
        << QByteArray("10.0.0.0/8, ::1/128 , 127.0.0.1/32") << true << true << true;
    QTest::newRow("0.0.0.0/0: every IPv4 address")
        << QByteArray("0.0.0.0/0") << false << true << false;
    // An IPv4 client reaches the dual-stack socket as ::ffff:127.0.0.1: the
    // mapped forms name the same clients, an address as well as a prefix
    // (::ffff:127.0.0.0/104 is 127.0.0.0/8).
    QTest::newRow("::ffff:127.0.0.1") << QByteArray("::ffff:127.0.0.1") << false << true << false;
    QTest::newRow("::ffff:127.0.0.0/104")
        << QByteArray("::ffff:127.0.0.0/104") << false << true << false;
}

// A client from 127.0.0.1 and then one from ::1, each served or refused by
// the allow list; an IPv4 client is named 127.0.0.1, never ::ffff:127.0.0.1.
void TestService::onlyAllowedAddressesAreServed()
{
    QFETCH(QByteArray, allow);
    QFETCH(bool, inFile);
    QFETCH(bool, ipv4In);
    QFETCH(bool, ipv6In);
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath(QStringLiteral("parm01.txt")), parm01(0)));
    QStringList arguments { QStringLiteral("--dir"), dir.path() };
    if (inFile)
        QVERIFY(writeFile(dir.filePath(QStringLiteral("quordel.ini")), "allow = " + allow + "\n"));
    else
        arguments.append(QStringLiteral("--allow=") + QString::fromLatin1(allow));
    HeadlessServer server;
    QVERIFY(server.start(arguments));
    // Each twice: after a refusal the server listens again and refuses again.
    for (int round = 0; round < 2; ++round) {
        const QByteArray v4 = admission(server, ipv4(), ipv4In);
        QVERIFY2(v4.isEmpty(), v4.constData());
        const QByteArray v6 = admission(server, ipv6(), ipv6In);
        QVERIFY2(v6.isEmpty(), v6.constData());
    }
    QCOMPARE(server.err(), Lines());
}

void TestService::reloadListensOnTheNewPort_data()
{
    QTest::addColumn<QByteArray>("client"); // how a client connected at the reload leaves

    QTest::newRow("no client") << QByteArray();
    QTest::newRow("a client leaves with endoftrasmission") << QByteArray("endoftrasmission");
    QTest::newRow("a client closes the connection") << QByteArray("close");
}

// parm01.txt gets a new port and SIGHUP comes: the server listens there at
// once, or, with a client connected, goes on serving it and listens there
// when it leaves. The old port is closed.
void TestService::reloadListensOnTheNewPort()
{
    QFETCH(QByteArray, client);
    const QList<quint16> ports = freePorts(2);
    QCOMPARE(ports.size(), 2);
    QTemporaryDir dir;
    const QString settings = dir.filePath(QStringLiteral("parm01.txt"));
    HeadlessServer server;
    QVERIFY(startOnSettingsPort(server, dir.path(), ports[0]));
    ProtocolClient connected;
    if (!client.isEmpty())
        QVERIFY(server.connect(connected));

    QVERIFY(writeFile(settings, parm01(ports[1])));
    const qsizetype from = server.out().size();
    QVERIFY(server.signal(SIGHUP));
    const qsizetype reloaded = waitForEntry(server, "Settings reloaded", from);
    QVERIFY2(reloaded >= 0, lastPrinted(server).constData());
    if (!client.isEmpty()) {
        // The client is served as before, and nothing listens meanwhile.
        QVERIFY(server.upload(connected, { "R1\n" }));
        QCOMPARE(countEntries(server, "Listen at ", reloaded), 0);
        QCOMPARE(connected.socket.state(), QAbstractSocket::ConnectedState);
        const qsizetype before = server.out().size();
        if (client == "close")
            connected.socket.disconnectFromHost();
        else
            QVERIFY(connected.send(client));
        QVERIFY(connected.waitForClosed());
        if (client == "close")
            QVERIFY(waitForEntry(server, "Disconnected from 127.0.0.1", before) >= 0);
    }
    QCOMPARE(server.waitForListenEntry(reloaded + 1), ports[1]);
    QCOMPARE(countEntries(server, "Listen at ", reloaded), 1);
    ProtocolClient old;
    QVERIFY(!old.connectTo(ports[0]));
    ProtocolClient next;
    QVERIFY(next.connectTo(ports[1]));
    QCOMPARE(next.readMessage(), QByteArray("Welcome\r\n"));
    QVERIFY(server.running());
    QCOMPARE(server.err(), Lines());
}

void TestService::reloadRefusesAMisleadingFile_data()
{
    QTest::addColumn<QByteArray>("content"); // PORT stands for the new port
    QTest::addColumn<QByteArray>("refusal"); // what the error line says; empty when taken

    const QByteArray stays
        = "; the running settings stay, and the file is read again when it changes";
    QTest::newRow("emptied") << QByteArray() << "/parm01.txt: lines 1 to 7 missing" + stays;
    QTest::newRow("half written") << QByteArray("\r\n\r\nC:\\in")
                                  << "/parm01.txt: lines 4 to 7 missing" + stays;
    QTest::newRow("port abc") << QByteArray("\r\n\r\n\r\n\r\n\r\n\r\nabc\r\n")
                              << QByteArray("/parm01.txt: the Local Port \"abc\" is not a port "
                                            "from 1 to 65535 (line 7); port OLD stays");
    QTest::newRow("port 0") << QByteArray("\r\n\r\n\r\n\r\n\r\n\r\n0\r\n")
                            << QByteArray("/parm01.txt: the Local Port \"0\" is not a port from 1 "
                                          "to 65535 (line 7); port OLD stays");
    QTest::newRow("LF line ends are taken") << QByteArray("\n\n\n\n\n\nPORT\n") << QByteArray();
}

// A reload never moves the server to a port nobody chose, nor to the
// defaults of a file an editor is still writing: such a file is refused with
// an error, the server keeps its port, and a short file is read again as
// soon as it is whole.
void TestService::reloadRefusesAMisleadingFile()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, refusal);
    const QList<quint16> ports = freePorts(2);
    QCOMPARE(ports.size(), 2);
    const QByteArray oldPort = QByteArray::number(ports[0]);
    const QByteArray newPort = QByteArray::number(ports[1]);
    QTemporaryDir dir;
    const QString settings = dir.filePath(QStringLiteral("parm01.txt"));
    HeadlessServer server;
    QVERIFY(startOnSettingsPort(server, dir.path(), ports[0]));

    QVERIFY(writeFile(settings, content.replace("PORT", newPort)));
    const qsizetype from = server.out().size();
    QVERIFY(server.signal(SIGHUP));
    const qsizetype reloaded = waitForEntry(server, "Settings reloaded", from);
    QVERIFY2(reloaded >= 0, lastPrinted(server).constData());
    if (refusal.isEmpty()) {
        QCOMPARE(server.waitForListenEntry(reloaded + 1), ports[1]);
        QCOMPARE(server.err(), Lines());
        return;
    }
    const Lines err = server.err();
    QCOMPARE(err.size(), 1);
    QVERIFY2(err[0].endsWith(refusal.replace("OLD", oldPort)), err[0].constData());
    const qsizetype served = server.out().size();
    ProtocolClient client;
    QVERIFY(client.connectTo(ports[0]));
    QCOMPARE(client.readMessage(), QByteArray("Welcome\r\n"));
    client.socket.abort();
    QCOMPARE(server.waitForListenEntry(served), ports[0]);
    if (!refusal.contains("missing"))
        return;
    // Still short at the next change: refused again, and not called reloaded.
    const qsizetype shortAgain = server.out().size();
    QVERIFY(writeFile(settings, "\r\n"));
    QVERIFY(waitUntil([&] { return server.err().size() == 2; }, 5000));
    QVERIFY2(server.err()[1].contains("lines 2 to 7 missing"), server.err()[1].constData());
    // Whole again, without a SIGHUP.
    const qsizetype before = server.out().size();
    QVERIFY(writeFile(settings, parm01(ports[1])));
    QCOMPARE(server.waitForListenEntry(before), ports[1]);
    QCOMPARE(countEntries(server, "Settings reloaded", shortAgain), 1);
}

void TestService::reloadTakesTheSettingsFile_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("before"); // quordel.ini at start, none when empty
    QTest::addColumn<QByteArray>("after");  // quordel.ini at the reload
    QTest::addColumn<bool>("ipv4In");
    QTest::addColumn<bool>("ipv6In");
    QTest::addColumn<QList<int>>("badLines");

    QTest::newRow("a new file is taken")
        << QStringList() << QByteArray() << QByteArray("allow = ::1\nidle-timeout = 1\n") << false
        << true << QList<int>();
    QTest::newRow("bad values keep the running ones")
        << QStringList() << QByteArray("allow = 127.0.0.1\nidle-timeout = 1\n")
        << QByteArray("allow = 127.0.0.1/99\nidle-timeout = soon\n") << true << false
        << QList<int> { 1, 2 };
    // An allow line not read as written keeps the running list, and a file
    // that is not UTF-8 keeps every running value (line 0: the whole file).
    const QByteArray running = "allow = 127.0.0.1\nidle-timeout = 1\n";
    QTest::newRow("ALLOW keeps the running list")
        << QStringList() << running << QByteArray("ALLOW = ::1\nidle-timeout = 1\n") << true
        << false << QList<int> { 1 };
    QTest::newRow("an empty allow keeps the running list")
        << QStringList() << running << QByteArray("idle-timeout = 1\nallow =\n") << true << false
        << QList<int> { 2 };
    QTest::newRow("allow under a section keeps the running list")
        << QStringList() << running << QByteArray("idle-timeout = 1\n[net]\nallow = ::1\n") << true
        << false << QList<int> { 2, 3 };
    QTest::newRow("a bad allow line after a good one keeps the running list")
        << QStringList() << running << QByteArray("allow = ::1\nidle-timeout = 1\nallow = 1.2.3\n")
        << true << false << QList<int> { 3 };
    QTest::newRow("a file in UTF-16 keeps every running value")
        << QStringList() << running
        << reencoded("allow = ::1\nidle-timeout = 0\n", QStringConverter::Utf16LE, true) << true
        << false << QList<int> { 0 };
    QTest::newRow("the command line still beats the file")
        << QStringList { QStringLiteral("--allow=127.0.0.1"), QStringLiteral("--idle-timeout=1") }
        << QByteArray() << QByteArray("allow = ::1\nidle-timeout = 0\n") << true << false
        << QList<int>();
}

// After SIGHUP, quordel.ini decides who is let in and how long they may stay
// silent (1 s in every case here): a bad value is reported, on standard error
// and as an entry, and leaves the running value; even a bad allow list does
// not end the program then.
void TestService::reloadTakesTheSettingsFile()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(bool, ipv4In);
    QFETCH(bool, ipv6In);
    QFETCH(QList<int>, badLines);
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath(QStringLiteral("parm01.txt")), parm01(0)));
    const QString ini = dir.filePath(QStringLiteral("quordel.ini"));
    if (!before.isEmpty())
        QVERIFY(writeFile(ini, before));
    HeadlessServer server;
    QVERIFY(server.start(QStringList { QStringLiteral("--dir"), dir.path() } + options));
    QVERIFY(server.waitForListening() != 0);

    QVERIFY(writeFile(ini, after));
    QVERIFY(server.signal(SIGHUP));
    const qsizetype reloaded = waitForEntry(server, "Settings reloaded");
    QVERIFY2(reloaded >= 0, lastPrinted(server).constData());
    // It listens anew (on a new port of the system's choice) before a client
    // may come.
    QVERIFY(server.waitForListenEntry(reloaded + 1) != 0);
    const Lines err = server.err();
    QCOMPARE(err.size(), badLines.size());
    for (qsizetype i = 0; i < badLines.size(); ++i) {
        const QByteArray where = QFile::encodeName(ini)
            + (badLines[i] == 0 ? QByteArray(": ")
                                : ", line " + QByteArray::number(badLines[i]) + ": ");
        QVERIFY2(err[i].startsWith("quordel: " + where), err[i].constData());
        QCOMPARE(countEntries(server, "Settings: " + where), 1);
    }

    const QByteArray v4 = admission(server, ipv4(), ipv4In, 1);
    QVERIFY2(v4.isEmpty(), v4.constData());
    const QByteArray v6 = admission(server, ipv6(), ipv6In, 1);
    QVERIFY2(v6.isEmpty(), v6.constData());
    QVERIFY(server.running());
}

// A settings file named with --config that is gone at a reload keeps every
// running value: falling back to the defaults would let every address in.
void TestService::reloadWithoutTheNamedFileKeepsTheRunningSettings()
{
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath(QStringLiteral("parm01.txt")), parm01(0)));
    const QString ini = dir.filePath(QStringLiteral("named.ini"));
    QVERIFY(writeFile(ini, "allow = ::1\nidle-timeout = 1\n"));
    HeadlessServer server;
    QVERIFY(server.start({ QStringLiteral("--dir"), dir.path(), QStringLiteral("--config"), ini }));
    QVERIFY(server.waitForListening() != 0);

    QVERIFY(QFile::remove(ini));
    QVERIFY(server.signal(SIGHUP));
    const qsizetype reloaded = waitForEntry(server, "Settings reloaded");
    QVERIFY2(reloaded >= 0, lastPrinted(server).constData());
    // A client is let in only once the server listens anew after the reload.
    QVERIFY(server.waitForListenEntry(reloaded + 1) != 0);
    const Lines err = server.err();
    QCOMPARE(err.size(), 1);
    const QByteArray missing = QFile::encodeName(ini) + ": no such file; the running settings stay";
    QCOMPARE(err[0], "quordel: " + missing);
    QCOMPARE(countEntries(server, "Settings: " + missing), 1);

    const QByteArray v4 = admission(server, ipv4(), false, 1);
    QVERIFY2(v4.isEmpty(), v4.constData());
    const QByteArray v6 = admission(server, ipv6(), true, 1);
    QVERIFY2(v6.isEmpty(), v6.constData());
    QVERIFY(server.running());
}

// A reload to a new port while one client is served and two wait: none is
// dropped, the served one goes on, the Listen entry after it names the new
// port, those waiting are greeted in turn, and the old port is let go only
// once the new one listens.
void TestService::reloadToANewPortKeepsEveryClient()
{
    const QList<quint16> ports = freePorts(2);
    QCOMPARE(ports.size(), 2);
    QTemporaryDir dir;
    const QString settings = dir.filePath(QStringLiteral("parm01.txt"));
    HeadlessServer server;
    QVERIFY(startOnSettingsPort(server, dir.path(), ports[0]));
    ProtocolClient served;
    QVERIFY(server.connect(served));
    ProtocolClient waiting[2];
    for (ProtocolClient &client : waiting) {
        QVERIFY(client.connectTo(ports[0]));
        QVERIFY(server.waitForOut(" Waiting (") >= 0);
    }

    QVERIFY(writeFile(settings, parm01(ports[1])));
    QVERIFY(server.signal(SIGHUP));
    const qsizetype reloaded = waitForEntry(server, "Settings reloaded");
    QVERIFY2(reloaded >= 0, lastPrinted(server).constData());
    // Still on the old port while the client is served.
    ProtocolClient meanwhile;
    QVERIFY(meanwhile.connectTo(ports[0]));
    QVERIFY(server.upload(served, { "R1\n" }));
    QVERIFY(served.send("endoftrasmission") && served.waitForClosed());
    QCOMPARE(server.waitForListenEntry(reloaded + 1), ports[1]);
    for (ProtocolClient &client : waiting) {
        QCOMPARE(client.readMessage(), QByteArray("Welcome\r\n"));
        QVERIFY(server.answersOk(client, "startfile:"));
        QVERIFY(client.send("endoftrasmission") && client.waitForClosed());
    }
    QCOMPARE(meanwhile.readMessage(), QByteArray("Welcome\r\n"));
    QVERIFY(meanwhile.send("endoftrasmission") && meanwhile.waitForClosed());
    ProtocolClient old;
    QVERIFY(!old.connectTo(ports[0]));
    ProtocolClient next;
    QVERIFY(next.connectTo(ports[1]));
    QCOMPARE(next.readMessage(), QByteArray("Welcome\r\n"));
    QCOMPARE(countEntries(server, "Disconnected"), 0);
    QVERIFY(server.err().isEmpty());
}

// Reloads one after another while clients upload and wait their turn: each
// is greeted once, every upload is answered "OK", none is dropped or reset.
void TestService::reloadBurstDuringUploadsDropsNoClient()
{
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath(QStringLiteral("parm01.txt")), parm01(0)));
    HeadlessServer server;
    QVERIFY(server.start({ QStringLiteral("--dir"), dir.path() }));
    const quint16 port = server.waitForListening();
    QVERIFY(port != 0);
    constexpr int Clients = 4;
    ProtocolClient clients[Clients];
    for (ProtocolClient &client : clients)
        QVERIFY(client.connectTo(port));
    int hangups = 0;
    const auto hangUp = [&] {
        ++hangups;
        return server.signal(SIGHUP);
    };
    for (int i = 0; i < Clients; ++i) {
        ProtocolClient &client = clients[i];
        QVERIFY(hangUp());
        QCOMPARE(client.readMessage(), QByteArray("Welcome\r\n"));
        QVERIFY(hangUp());
        QVERIFY(server.answersOk(client, "startfile:"));
        QVERIFY(hangUp());
        QVERIFY(server.send(client, "C" + QByteArray::number(i) + "\n"));
        QVERIFY(hangUp());
        QVERIFY(server.answersOk(client, "endfile:"));
        QVERIFY(hangUp());
        QVERIFY(client.send("endoftrasmission") && client.waitForClosed());
        QCOMPARE(client.socket.error(), QAbstractSocket::RemoteHostClosedError);
    }
    QCOMPARE(countEntries(server, "Disconnected"), 0);
    QCOMPARE(countEntries(server, "Connected ("), Clients);
    QVERIFY(server.running());
}

// SIGTERM right after the "OK" of a large upload, while it is being archived
// and imported: the program ends cleanly, having finished it or left it to
// the next start, which finishes it. Nothing acknowledged is lost.
void TestService::terminationLeavesNoUploadBehind()
{
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath(QStringLiteral("parm01.txt")), parm01(0)));
    constexpr int Records = 400000;
    QByteArray records;
    for (int i = 0; i < Records; ++i)
        records += QByteArray::number(1000000 + i) + ";ARTICLE;000123;0000456\r\n";
    HeadlessServer server;
    QVERIFY(server.start({ QStringLiteral("--dir"), dir.path() }));
    ProtocolClient client;
    QVERIFY(server.connect(client));
    QVERIFY(server.answersOk(client, "startfile:"));
    // In as many chunks as it arrives in: "endfile:" must come on its own.
    QVERIFY(client.send(records));
    const QString received = dir.filePath(QStringLiteral("app_quordel.txt"));
    QVERIFY(waitUntil([&] { return QFileInfo(received).size() >= records.size(); }));
    QVERIFY(server.answersOk(client, "endfile:"));
    QVERIFY(server.signal(SIGTERM));
    QCOMPARE(server.waitForExit(20000), 0);

    const QString pending = dir.filePath(QStringLiteral("pending"));
    if (!QDir(pending).isEmpty()) {
        HeadlessServer again;
        QVERIFY(again.start({ QStringLiteral("--dir"), dir.path() }));
        QVERIFY(waitUntil([&] { return QDir(pending).isEmpty(); }));
        QVERIFY(again.signal(SIGTERM));
        QCOMPARE(again.waitForExit(), 0);
    }
    // The import file and the archive copy hold the whole upload (a record
    // split between two chunks makes two lines).
    const QByteArray imported = readFile(dir.filePath(QStringLiteral("quordel.txt")));
    QVERIFY2(imported.count("\r\n") >= Records, imported.left(200).constData());
    QVERIFY(imported.startsWith("1000000;ARTICLE;000123;000045\r\n"));
    const QDir archive(dir.filePath(QStringLiteral("archive")));
    const QStringList copies = archive.entryList(QDir::Files);
    QCOMPARE(copies.size(), 1);
    QVERIFY(readFile(archive.filePath(copies[0])) == imported);
}

// SIGHUP while listening, in the middle of an export that waits for the
// client, and during an upload: each is one "Settings reloaded", and
// nothing the client does is disturbed.
void TestService::hangupsNeverEndTheProgram()
{
    QTemporaryDir dir;
    const int lines = 50000;
    const QByteArray content = exportContent(lines);
    QVERIFY(writeFile(dir.filePath(QStringLiteral("artwce.txt")), content));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("parm01.txt")), parm01(0)));
    HeadlessServer server;
    QVERIFY(server.start({ QStringLiteral("--dir"), dir.path() }));
    QVERIFY(server.waitForListening() != 0);
    int hangups = 0;
    // One at a time: signals that arrive together may be taken as one.
    const auto hangUp = [&] {
        ++hangups;
        return server.signal(SIGHUP)
            && waitUntil([&] { return countEntries(server, "Settings reloaded") == hangups; });
    };
    QVERIFY(hangUp());
    QVERIFY(hangUp());
    // Each reload without a client listens anew: wait for the last of them.
    QVERIFY(waitUntil([&] { return countEntries(server, "Listen at ") == 1 + hangups; }));

    ProtocolClient client;
    client.socket.setReadBufferSize(64 * 1024);
    QVERIFY(server.connect(client));
    QVERIFY(client.send("startricfile:"));
    QByteArray received = client.read(1000);
    QCOMPARE(received, content.left(1000));
    QVERIFY(hangUp());
    QVERIFY(hangUp());
    client.socket.setReadBufferSize(0);
    received += readExport(client);
    QCOMPARE(received.size(), content.size() + exportEnd(lines).size());
    QVERIFY(received == content + exportEnd(lines));

    QVERIFY(server.answersOk(client, "startfile:"));
    QVERIFY(server.send(client, "R1\n"));
    QVERIFY(hangUp());
    QVERIFY(server.send(client, "R2\n"));
    QVERIFY(server.answersOk(client, "endfile:"));
    QVERIFY(waitUntil(
        [&] { return readFile(dir.filePath(QStringLiteral("quordel.txt"))) == "R1\r\nR2\r\n"; }));
    QVERIFY(client.send("endoftrasmission"));
    QVERIFY(client.waitForClosed());
    QVERIFY(hangUp());

    QVERIFY(server.running());
    QVERIFY(server.signal(SIGTERM));
    QCOMPARE(server.waitForExit(), 0);
    QCOMPARE(countEntries(server, "Settings reloaded"), 6);
    QCOMPARE(server.err(), Lines());
}

void TestService::busyPortIsTriedAgain_data()
{
    QTest::addColumn<bool>("atReload");

    QTest::newRow("at start") << false;
    QTest::newRow("at a reload") << true;
}

// Another program holds the port: the Listen entry and one failure entry,
// nothing more while the port stays busy (a reload included), and the port
// taken within a retry
// period of its being freed. At a reload the old port serves meanwhile, and
// is let go once the new one is taken.
void TestService::busyPortIsTriedAgain()
{
    QFETCH(bool, atReload);
    const QList<quint16> ports = freePorts(2);
    QCOMPARE(ports.size(), 2);
    const quint16 busy = ports[1];
    QTcpServer holder;
    // IPv4 and IPv6, as the server listens.
    QVERIFY(holder.listen(QHostAddress::Any, busy));
    QTemporaryDir dir;
    const QString settings = dir.filePath(QStringLiteral("parm01.txt"));
    QVERIFY(writeFile(settings, parm01(atReload ? ports[0] : busy)));
    HeadlessServer server;
    server.portFromSettingsFile = true;
    QVERIFY(server.start({ QStringLiteral("--dir"), dir.path() }));
    qsizetype from = 0;
    if (atReload) {
        QCOMPARE(server.waitForListening(), ports[0]);
        QVERIFY(writeFile(settings, parm01(busy)));
        QVERIFY(server.signal(SIGHUP));
        from = waitForEntry(server, "Settings reloaded");
        QVERIFY(from >= 0);
    }

    // A server that cannot listen cannot do its job: the entry goes to
    // standard error, at err priority in the journal.
    const qsizetype failed = server.waitForErr(" Listen failed: ");
    QVERIFY2(failed >= 0, lastPrinted(server).constData());
    const QByteArray failure = HeadlessServer::stampedText(server.err()[failed]);
    QVERIFY2(failure.endsWith("; trying again every 5 s")
            && failure.size() > QByteArray("Listen failed: ; trying again every 5 s").size(),
        failure.constData());
    const QByteArray stillOpen = " (port " + QByteArray::number(busy) + "); port "
        + QByteArray::number(ports[0]) + " stays open;";
    QCOMPARE(failure.contains(stillOpen), atReload);
    const qsizetype listenEntry = server.waitForOut(" Listen at ", from);
    QVERIFY(listenEntry >= from);
    QCOMPARE(HeadlessServer::listenPort(server.out()[listenEntry]), atReload ? ports[0] : busy);
    if (atReload) {
        ProtocolClient meanwhile;
        QVERIFY(meanwhile.connectTo(ports[0]));
        QCOMPARE(meanwhile.readMessage(), QByteArray("Welcome\r\n"));
        QVERIFY(meanwhile.send("endoftrasmission") && meanwhile.waitForClosed());
        QVERIFY(server.waitForListenEntry(listenEntry + 1) != 0);
    }
    if (!atReload) {
        // A reload with the port still busy leaves it to the retries.
        const qsizetype before = server.out().size();
        QVERIFY(server.signal(SIGHUP));
        QVERIFY(waitForEntry(server, "Settings reloaded", before) >= 0);
    }
    const qsizetype printed = server.out().size();
    // Longer than a retry period with the port still busy: nothing more.
    QVERIFY2(
        !waitUntil([&] { return server.out().size() > printed || server.err().size() > 1; }, 5500),
        lastPrinted(server).constData());

    holder.close();
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(server.waitForListenEntry(printed, 7000), busy);
    QVERIFY2(clock.elapsed() < 6000, qPrintable(QString::number(clock.elapsed())));
    ProtocolClient client;
    QVERIFY(server.connect(client));
    QCOMPARE(client.socket.peerPort(), busy);
    QCOMPARE(server.err().size(), 1);
    if (atReload) {
        ProtocolClient old;
        QVERIFY(!old.connectTo(ports[0]));
    }
}

void TestService::oneInstancePerDirectory_data()
{
    QTest::addColumn<bool>("throughLink"); // the others name the directory through a symbolic link

    QTest::newRow("the same path") << false;
    QTest::newRow("through a symbolic link") << true;
}

// A second instance on the directory says which process runs there and ends;
// the first goes on. Killed, the first leaves its lock behind, and the next
// instance takes it over and holds it in turn.
void TestService::oneInstancePerDirectory()
{
    QFETCH(bool, throughLink);
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath(QStringLiteral("parm01.txt")), parm01(0)));
    QTemporaryDir elsewhere;
    QString same = dir.path();
    if (throughLink) {
        same = elsewhere.filePath(QStringLiteral("link"));
        QVERIFY(QFile::link(dir.path(), same));
    }
    HeadlessServer first;
    QVERIFY(first.start({ QStringLiteral("--dir"), dir.path() }));
    QVERIFY(first.waitForListening() != 0);
    const QByteArray refused = refusedBeside(first, same);
    QVERIFY2(refused.isEmpty(), refused.constData());
    ProtocolClient client;
    QVERIFY(first.connect(client));
    QVERIFY(first.upload(client, { "R1\n" }));

    QVERIFY(first.signal(SIGKILL));
    QVERIFY(first.waitForExit() == -1 && !first.running());
    QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("quordel.lock"))));
    HeadlessServer next;
    QVERIFY(next.start({ QStringLiteral("--dir"), same }));
    QVERIFY2(next.waitForListening() != 0, lastPrinted(next).constData());
    ProtocolClient again;
    QVERIFY(next.connect(again));
    QVERIFY(next.upload(again, { "R2\n" }));
    QVERIFY(waitUntil(
        [&] { return readFile(dir.filePath(QStringLiteral("quordel.txt"))) == "R2\r\n"; }));
    const QByteArray refusedAgain = refusedBeside(next, dir.path());
    QVERIFY2(refusedAgain.isEmpty(), refusedAgain.constData());
    QCOMPARE(next.err(), Lines());
}

// The lock is the directory's own: instances in two directories both serve.
void TestService::instancesInOtherDirectoriesRunSideBySide()
{
    QTemporaryDir one;
    QTemporaryDir two;
    HeadlessServer servers[2];
    for (int i = 0; i < 2; ++i) {
        const QString dir = (i == 0 ? one : two).path();
        QVERIFY(writeFile(dir + QStringLiteral("/parm01.txt"), parm01(0)));
        QVERIFY(servers[i].start({ QStringLiteral("--dir"), dir }));
    }
    for (HeadlessServer &server : servers) {
        ProtocolClient client;
        QVERIFY2(server.connect(client), lastPrinted(server).constData());
        QVERIFY(server.answersOk(client, "startfile:"));
        QCOMPARE(server.err(), Lines());
    }
}

void TestService::journalLinesCarryPriorities_data()
{
    // Which stream JOURNAL_STREAM names: "out", "err", "both" (the two go to
    // one file), "other" (a third file on the same file system), "device"
    // (standard output's inode on another device) or "garbage".
    QTest::addColumn<QByteArray>("journal");
    QTest::addColumn<QByteArray>("ini"); // quordel.ini, none when empty
    QTest::addColumn<QByteArray>("outPrefix");
    QTest::addColumn<QByteArray>("errPrefix");
    QTest::addColumn<QByteArray>("warningPrefix"); // a settings problem worked around

    QTest::newRow("standard output is the journal")
        << QByteArray("out") << QByteArray() << QByteArray("<6>") << QByteArray() << QByteArray();
    QTest::newRow("standard error is the journal")
        << QByteArray("err") << QByteArray() << QByteArray() << QByteArray("<3>")
        << QByteArray("<4>");
    QTest::newRow("both go to the journal")
        << QByteArray("both") << QByteArray() << QByteArray("<6>") << QByteArray("<3>")
        << QByteArray("<4>");
    QTest::newRow("a problem at start-up, both going to the journal")
        << QByteArray("both") << QByteArray("log-days = soon\n") << QByteArray("<6>")
        << QByteArray("<3>") << QByteArray("<4>");
    QTest::newRow("another file") << QByteArray("other") << QByteArray() << QByteArray()
                                  << QByteArray() << QByteArray();
    QTest::newRow("the same inode on another device")
        << QByteArray("device") << QByteArray() << QByteArray() << QByteArray() << QByteArray();
    QTest::newRow("not DEVICE:INODE")
        << QByteArray("garbage") << QByteArray() << QByteArray() << QByteArray() << QByteArray();
}

// Standard output and standard error go to files; JOURNAL_STREAM names one of
// them (or neither) by device and inode, as systemd names the journal's
// stream. The stream it names, and only that one, carries the priority in
// front of every line: <6> for entries, <3> for errors, <4> for a settings
// problem the server works around.
void TestService::journalLinesCarryPriorities()
{
    QFETCH(QByteArray, journal);
    QFETCH(QByteArray, ini);
    QFETCH(QByteArray, outPrefix);
    QFETCH(QByteArray, errPrefix);
    QFETCH(QByteArray, warningPrefix);
    const QList<quint16> ports = freePorts(1);
    QCOMPARE(ports.size(), 1);
    QTemporaryDir dir;
    QTemporaryDir streams;
    QVERIFY(writeFile(dir.filePath(QStringLiteral("parm01.txt")), parm01(ports[0])));
    if (!ini.isEmpty())
        QVERIFY(writeFile(dir.filePath(QStringLiteral("quordel.ini")), ini));
    const QString outPath = streams.filePath(QStringLiteral("out"));
    const QString errPath = journal == "both" ? outPath : streams.filePath(QStringLiteral("err"));
    const QString otherPath = streams.filePath(QStringLiteral("other"));
    for (const QString &path : { outPath, errPath, otherPath })
        QVERIFY(writeFile(path, {}));
    QByteArray stream = "journal";
    if (journal == "out" || journal == "both")
        stream = streamId(outPath);
    else if (journal == "err")
        stream = streamId(errPath);
    else if (journal == "other")
        stream = streamId(otherPath);
    else if (journal == "device")
        stream = "1" + streamId(outPath);
    HeadlessServer server;
    server.portFromSettingsFile = true;
    server.setEnvironment({ QStringLiteral("JOURNAL_STREAM=") + QString::fromLatin1(stream) });
    server.setOutputFile(outPath);
    server.setErrorFile(errPath);
    QVERIFY(server.start({ QStringLiteral("--dir"), dir.path() }));

    // No export file: "startricfile:" is an error.
    QVERIFY(waitUntil([&] { return readFile(outPath).contains(" Listen at "); }));
    ProtocolClient client;
    QVERIFY(client.connectTo(ports[0]));
    QCOMPARE(client.readMessage(), QByteArray("Welcome\r\n"));
    QVERIFY(client.send("startricfile:"));
    QVERIFY(waitUntil([&] { return readFile(errPath).contains("Errore : 1 - "); }));
    QVERIFY(client.send("endoftrasmission"));
    QVERIFY(client.waitForClosed());
    QVERIFY(server.signal(SIGTERM));
    QCOMPARE(server.waitForExit(), 0);

    Lines lines = readFile(outPath).split('\n');
    if (errPath != outPath)
        lines += readFile(errPath).split('\n');
    lines.removeAll(QByteArray());
    Lines entries;
    Lines errors;
    for (const QByteArray &line : std::as_const(lines)) {
        const bool error = line.contains("Errore : ") || line.contains("quordel: ");
        const bool warning = line.contains("quordel: " + dir.path().toLocal8Bit());
        const QByteArray prefix = warning ? warningPrefix : error ? errPrefix : outPrefix;
        QVERIFY2(line.startsWith(prefix), line.constData());
        const QByteArray text = line.mid(prefix.size());
        QVERIFY2(!text.startsWith('<'), line.constData());
        (error ? errors : entries).append(text);
    }
    QVERIFY2(entries.contains("startricfile:"), joined(entries).constData());
    QVERIFY(std::any_of(entries.begin(), entries.end(),
        [](const QByteArray &text) { return HeadlessServer::listenPort(text) != 0; }));
    QCOMPARE(errors.size(), ini.isEmpty() ? 1 : 2);
    QVERIFY2(HeadlessServer::stampedText(errors.last()).startsWith("Errore : 1 - "),
        joined(errors).constData());
    if (!ini.isEmpty())
        QVERIFY2(errors.first().startsWith("quordel: "), joined(errors).constData());
}

void TestService::vanishedHostIsLetGo_data()
{
    QTest::addColumn<QByteArray>("state");

    QTest::newRow("idle after the greeting") << QByteArray("idle");
    QTest::newRow("mid-export, the client not reading") << QByteArray("unread");
    QTest::newRow("mid-export, the client reading") << QByteArray("reading");
}

// The server runs in a network namespace of its own and the client in
// another; the link between them is cut. With a dead-peer timeout of 3 s the
// client is let go within 15 s whatever was under way, and the server
// listens again.
void TestService::vanishedHostIsLetGo()
{
    QFETCH(QByteArray, state);
    VethLink link;
    if (const QByteArray why = link.setUp(); !why.isEmpty())
        QSKIP(QByteArray("a pair of network namespaces is needed: " + why).constData());
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath(QStringLiteral("artwce.txt")), exportContent(200000)));
    // The server's namespace starts with every port free.
    const quint16 port = 2000;
    QVERIFY(writeFile(dir.filePath(QStringLiteral("parm01.txt")), parm01(port)));
    HeadlessServer server;
    server.portFromSettingsFile = true;
    QVERIFY(server.start(
        { QStringLiteral("--dir"), dir.path(), QStringLiteral("--dead-peer-timeout=3") },
        { QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("exec"),
            QString::fromLatin1(link.serverSideName()) }));
    QVERIFY2(server.waitForListening() == port, lastPrinted(server).constData());

    int client = -1;
    QVERIFY(link.inClientSide([&] { client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }));
    const auto closeClient = qScopeGuard([client] { ::close(client); });
    QVERIFY(client >= 0);
    // A small receive buffer: a client that reads takes a while over the export.
    const int bufferSize = 64 * 1024;
    QCOMPARE(::setsockopt(client, SOL_SOCKET, SO_RCVBUF, &bufferSize, sizeof bufferSize), 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(link.serverAddress().toIPv4Address());
    QCOMPARE(::connect(client, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    QCOMPARE(::fcntl(client, F_SETFL, O_NONBLOCK), 0);
    qint64 received = 0;
    QByteArray greeting;
    QVERIFY(waitUntil([&] {
        char buffer[16];
        // No further than the greeting: what follows is the export's.
        const ssize_t n
            = ::recv(client, buffer, size_t(qMax<qsizetype>(0, 9 - greeting.size())), 0);
        greeting.append(buffer, qMax<ssize_t>(n, 0));
        return greeting.size() >= 9;
    }));
    QCOMPARE(greeting, QByteArray("Welcome\r\n"));
    QVERIFY(server.waitForOut(" Connected (") >= 0);

    std::atomic<bool> stop = false;
    std::thread reader;
    const auto stopReading = qScopeGuard([&] {
        stop = true;
        if (reader.joinable())
            reader.join();
    });
    if (state != "idle") {
        QCOMPARE(::send(client, "startricfile:", 13, MSG_NOSIGNAL), ssize_t(13));
        if (state == "unread") {
            // What arrives fills the client's buffer, and stays there.
            int queued = 0;
            QVERIFY(waitUntil(
                [&] { return ::ioctl(client, FIONREAD, &queued) == 0 && queued >= 32 * 1024; }));
        } else {
            // Read as it comes, on until the link is cut.
            QVERIFY(waitUntil([&] {
                char buffer[16 * 1024];
                const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                received += qMax<ssize_t>(n, 0);
                return received >= 1024 * 1024;
            }));
            reader = std::thread([client, &stop] {
                char buffer[16 * 1024];
                QElapsedTimer clock;
                clock.start();
                while (!stop && clock.elapsed() < 30000) {
                    pollfd readable { client, POLLIN, 0 };
                    if (::poll(&readable, 1, 100) > 0
                        && ::recv(client, buffer, sizeof buffer, 0) == 0)
                        break;
                }
            });
        }
    }
    const qsizetype from = server.out().size();
    QVERIFY(link.cut());
    QElapsedTimer clock;
    clock.start();
    const qsizetype gone = waitForEntry(server, "Disconnected from ", from, 20000, Match::Start);
    QVERIFY2(gone >= 0, lastPrinted(server).constData());
    QVERIFY2(clock.elapsed() < 15000, qPrintable(QString::number(clock.elapsed())));
    // The export was not all sent: it is not logged as sent.
    QVERIFY2(countEntries(server, "Record(s) inviati") == 0
            && !joined(server.out()).contains("Record(s) inviati"),
        lastPrinted(server).constData());
    QCOMPARE(server.waitForListenEntry(gone + 1), port);
    QVERIFY(server.running());
}

void TestService::halfClosedClientIsAnswered_data()
{
    QTest::addColumn<int>("exportLines"); // 0: an upload instead

    QTest::newRow("export of three lines") << 3;
    QTest::newRow("export larger than the socket buffers") << 100000;
    QTest::newRow("upload") << 0;
}

// A client sends its last request and shuts down its sending side at once:
// it is answered in full, and then the server closes the connection and
// listens again.
void TestService::halfClosedClientIsAnswered()
{
    QFETCH(int, exportLines);
    QTemporaryDir dir;
    const QByteArray content = exportContent(exportLines);
    if (exportLines > 0)
        QVERIFY(writeFile(dir.filePath(QStringLiteral("artwce.txt")), content));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("parm01.txt")), parm01(0)));
    HeadlessServer server;
    QVERIFY(server.start({ QStringLiteral("--dir"), dir.path() }));
    ProtocolClient client;
    QVERIFY(server.connect(client));
    const int fd = int(client.socket.socketDescriptor());
    const qsizetype from = server.out().size();
    if (exportLines > 0) {
        QVERIFY(client.send("startricfile:"));
        QCOMPARE(::shutdown(fd, SHUT_WR), 0);
        QVERIFY(client.waitForClosed(30000));
        const QByteArray received = client.readFor(0);
        QCOMPARE(received.size(), content.size() + exportEnd(exportLines).size());
        QVERIFY(received == content + exportEnd(exportLines));
        QVERIFY(server.out().indexOf("Record(s) inviati : " + QByteArray::number(exportLines), from)
            >= 0);
    } else {
        QVERIFY(server.answersOk(client, "startfile:"));
        QVERIFY(server.send(client, "R1\n"));
        QVERIFY(client.send("endfile:"));
        QCOMPARE(::shutdown(fd, SHUT_WR), 0);
        QCOMPARE(client.readMessage(), QByteArray("OK\r\n"));
        QVERIFY(client.waitForClosed());
        QCOMPARE(client.readFor(0), QByteArray());
        QVERIFY(waitUntil(
            [&] { return readFile(dir.filePath(QStringLiteral("quordel.txt"))) == "R1\r\n"; }));
    }
    const qsizetype gone
        = waitForEntry(server, "Disconnected from ", from, HeadlessServer::Timeout, Match::Start);
    QVERIFY2(gone >= 0, lastPrinted(server).constData());
    const qsizetype sent
        = server.out().indexOf("Record(s) inviati : " + QByteArray::number(exportLines));
    QVERIFY(exportLines == 0 || sent < gone);
    QVERIFY(server.waitForListenEntry(gone + 1) != 0);
    ProtocolClient next;
    QVERIFY(server.connect(next));
    QCOMPARE(server.err(), Lines());
}

// Standard output is a FIFO whose reader stops reading after the Listen
// entry. Far more than the pipe and the program's buffer hold is printed;
// the server goes on serving at full speed, and SIGTERM ends it at once.
void TestService::stalledReaderHoldsNothingUp()
{
    const QList<quint16> ports = freePorts(1);
    QCOMPARE(ports.size(), 1);
    QTemporaryDir dir;
    QTemporaryDir streams;
    QVERIFY(writeFile(dir.filePath(QStringLiteral("parm01.txt")), parm01(ports[0])));
    Fifo out;
    QVERIFY(out.make(streams.filePath(QStringLiteral("out"))));
    HeadlessServer server;
    server.portFromSettingsFile = true;
    server.setOutputFile(out.path());
    QVERIFY(server.start({ QStringLiteral("--dir"), dir.path() }));
    QVERIFY(out.waitForLine(" Listen at "));

    ProtocolClient client;
    QVERIFY(client.connectTo(ports[0]));
    QCOMPARE(client.readMessage(), QByteArray("Welcome\r\n"));
    // 400 entries of about 4 KiB: 1.6 MB.
    QVERIFY(sendPrintedChunks(client.socket, 400));
    QVERIFY2(out.unread() >= 60000, qPrintable(QString::number(out.unread())));
    QVERIFY(waitForLogged(dir.path(), "startfile:100399"));

    QVERIFY(client.send("endoftrasmission"));
    QVERIFY(client.waitForClosed());
    QElapsedTimer clock;
    clock.start();
    ProtocolClient next;
    QVERIFY(connectWhenListening(next, ports[0], 2000));
    QCOMPARE(next.readMessage(2000), QByteArray("Welcome\r\n"));
    QVERIFY(next.send("startfile:"));
    QCOMPARE(next.readMessage(2000), QByteArray("OK\r\n"));
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));

    clock.restart();
    QVERIFY(server.signal(SIGTERM));
    QCOMPARE(server.waitForExit(5000), 0);
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(server.err(), Lines());
}

// Lines the stalled reader missed are counted in one line once it reads
// again: with the lines it got, that accounts for every entry in the log.
void TestService::droppedLinesAreCounted()
{
    static const QRegularExpression dropped(
        QStringLiteral("^(\\d+) line\\(s\\) dropped: the reader of this output did not keep up$"));
    const QList<quint16> ports = freePorts(1);
    QCOMPARE(ports.size(), 1);
    QTemporaryDir dir;
    QTemporaryDir streams;
    QVERIFY(writeFile(dir.filePath(QStringLiteral("parm01.txt")), parm01(ports[0])));
    Fifo out;
    QVERIFY(out.make(streams.filePath(QStringLiteral("out"))));
    HeadlessServer server;
    server.portFromSettingsFile = true;
    server.setOutputFile(out.path());
    QVERIFY(server.start({ QStringLiteral("--dir"), dir.path() }));
    QVERIFY(out.waitForLine(" Listen at "));
    ProtocolClient client;
    QVERIFY(client.connectTo(ports[0]));
    QCOMPARE(client.readMessage(), QByteArray("Welcome\r\n"));
    QVERIFY(sendPrintedChunks(client.socket, 400));
    QVERIFY(waitForLogged(dir.path(), "startfile:100399"));

    // Reading again. The count comes before the first line printed once the
    // backlog is gone; a new line is made until one is.
    const auto countLines = [&] {
        const Lines lines = out.lines();
        return std::count_if(lines.begin(), lines.end(), [](const QByteArray &line) {
            return dropped.match(QString::fromLatin1(line)).hasMatch();
        });
    };
    for (int i = 0; i < 10 && countLines() == 0; ++i) {
        const QByteArray ping = "ping " + QByteArray::number(i) + '\n';
        QVERIFY(client.send(ping));
        QVERIFY(out.waitForLine(HeadlessServer::printed(ping)));
    }
    QCOMPARE(countLines(), 1);
    QVERIFY(client.send("endoftrasmission"));
    QVERIFY(client.waitForClosed());
    QVERIFY(server.signal(SIGTERM));
    QCOMPARE(server.waitForExit(), 0);
    out.take();

    Lines printed = out.lines();
    qsizetype missed = 0;
    for (qsizetype i = 0; i < printed.size(); ++i) {
        const auto match = dropped.match(QString::fromLatin1(printed[i]));
        if (match.hasMatch()) {
            missed = match.captured(1).toLongLong();
            QVERIFY2(i + 1 < printed.size() && printed[i + 1].startsWith("ping "),
                printed.value(i + 1).constData());
            printed.removeAt(i);
            break;
        }
    }
    const Lines logged = loggedTexts(dir.path());
    // The log has each entry's text behind the time of day only.
    for (QByteArray &line : printed) {
        if (const QByteArray text = HeadlessServer::stampedText(line); !text.isEmpty())
            line = text;
    }
    QVERIFY(missed > 0);
    QCOMPARE(printed.size() + missed, logged.size());
    QVERIFY(isSubsequence(printed, logged));
    QCOMPARE(server.err(), Lines());
}

void TestService::goneReaderKillsNothing_data()
{
    QTest::addColumn<bool>("errors"); // the reader of standard error goes, else of standard output

    QTest::newRow("standard output") << false;
    QTest::newRow("standard error") << true;
}

// The reader of the program's output closes its end: every later line
// meets a broken pipe. The server serves on (no export file: an error, then
// an upload) and ends with status 0 on SIGTERM.
void TestService::goneReaderKillsNothing()
{
    QFETCH(bool, errors);
    const QList<quint16> ports = freePorts(1);
    QCOMPARE(ports.size(), 1);
    QTemporaryDir dir;
    QTemporaryDir streams;
    QVERIFY(writeFile(dir.filePath(QStringLiteral("parm01.txt")), parm01(ports[0])));
    Fifo fifo;
    QVERIFY(fifo.make(streams.filePath(QStringLiteral("stream"))));
    HeadlessServer server;
    server.portFromSettingsFile = true;
    if (errors)
        server.setErrorFile(fifo.path());
    else
        server.setOutputFile(fifo.path());
    QVERIFY(server.start({ QStringLiteral("--dir"), dir.path() }));
    QVERIFY(waitForLogged(dir.path(), "Listen at "));
    fifo.close();

    ProtocolClient client;
    QVERIFY(connectWhenListening(client, ports[0]));
    QCOMPARE(client.readMessage(), QByteArray("Welcome\r\n"));
    // The same error twice: the log writes it once, then how often it came.
    for (int i = 1; i <= 2; ++i) {
        QVERIFY(sendLogged(dir.path(), client, "startricfile:"));
        QVERIFY(waitForLogged(dir.path(), "Errore : 1 - "));
    }
    QVERIFY(client.send("startfile:"));
    QCOMPARE(client.readMessage(), QByteArray("OK\r\n"));
    QVERIFY(sendLogged(dir.path(), client, "R1\n"));
    QVERIFY(client.send("endfile:"));
    QCOMPARE(client.readMessage(), QByteArray("OK\r\n"));
    QVERIFY(waitUntil(
        [&] { return readFile(dir.filePath(QStringLiteral("quordel.txt"))) == "R1\r\n"; }));
    QVERIFY(waitForLogged(dir.path(), "... 1 more times"));
    QVERIFY(client.send("endoftrasmission"));
    QVERIFY(client.waitForClosed());
    ProtocolClient next;
    QVERIFY(connectWhenListening(next, ports[0]));
    QCOMPARE(next.readMessage(), QByteArray("Welcome\r\n"));

    QVERIFY(server.running());
    QVERIFY(server.signal(SIGTERM));
    QCOMPARE(server.waitForExit(), 0);
}

QTEST_GUILESS_MAIN(TestService)
#include "tst_service.moc"
