// build/quordel-client driven as a user would, against the real server in
// this process (over 127.0.0.1, on a port the system chooses) or against a
// scripted fake server for the answers the real one never gives.
#include "client/serverconnection.h"
#include "common/protocol.h"
#include "tests/support/builtprograms.h"
#include "tests/support/protocolclient.h"
#include "tests/support/serverfixture.h"
#include "tests/support/testfiles.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int ClientRunLimit = 30000; // ms a client run may take in a test
const QString ShortTimeout = QStringLiteral("0.5");

QByteArray highBytes()
{
    QByteArray bytes;
    for (int byte = 0x80; byte <= 0xff; ++byte)
        bytes += char(byte);
    return bytes;
}

// Many records of varied length and bytes, none holding a line end, none
// with spaces at either end, so that they come back unchanged.
QByteArray manyRecords(int count)
{
    QByteArray text;
    for (int i = 0; i < count; ++i) {
        QByteArray record = QByteArray::number(i) + ';';
        for (int j = 0; j < (i * 7) % 61; ++j) {
            const char c = char((i * 31 + j * 17) % 256);
            record += c == '\r' || c == '\n' ? 'r' : c;
        }
        text += record.replace(' ', '_') + "\r\n";
    }
    return text;
}

struct Run
{
    int status = -1;
    QByteArray out;
    QByteArray err;
};

void startClient(QProcess &client, const QStringList &arguments)
{
    client.start(BuiltPrograms::client(), arguments);
}

// Waits for a started client while this process's event loop keeps the
// server going.
Run finishClient(QProcess &client)
{
    Run run;
    if (!client.waitForStarted(5000))
        return run;
    if (!QTest::qWaitFor([&] { return client.state() == QProcess::NotRunning; }, ClientRunLimit)) {
        client.kill();
        client.waitForFinished(5000);
        return run;
    }
    run.status = client.exitStatus() == QProcess::NormalExit ? client.exitCode() : -1;
    run.out = client.readAllStandardOutput();
    run.err = client.readAllStandardError();
    return run;
}

Run runClient(const QStringList &arguments)
{
    QProcess client;
    startClient(client, arguments);
    return finishClient(client);
}

// The client with these bytes on its standard input, which then ends.
Run runClientWithInput(const QStringList &arguments, const QByteArray &input)
{
    QProcess client;
    startClient(client, arguments);
    if (client.waitForStarted(5000)) {
        client.write(input);
        client.closeWriteChannel();
    }
    return finishClient(client);
}

// The number of writes a put reports in its summary.
int writesIn(const QByteArray &summary)
{
    const auto match = QRegularExpression(QStringLiteral(" in (\\d+) writes "))
                           .match(QString::fromLocal8Bit(summary));
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

bool matches(const QString &pattern, const QByteArray &text)
{
    return QRegularExpression(pattern).match(QString::fromLocal8Bit(text)).hasMatch();
}

// Whether every count in the text agrees with its noun: "1 record",
// "2 records", never "1 records" or "2 record".
bool pluralsAgree(const QByteArray &text)
{
    static const QRegularExpression counted(
        QStringLiteral("\\b(\\d+) (record|line|write|byte)(s?)\\b"));
    auto found = counted.globalMatch(QString::fromLocal8Bit(text));
    while (found.hasNext()) {
        const auto match = found.next();
        if ((match.captured(1) == QLatin1String("1")) != match.captured(3).isEmpty())
            return false;
    }
    return true;
}

// The client with standard error on a terminal: `err` is what the terminal
// showed (where LF comes out as CR LF). Runs this process's events meanwhile.
Run runOnTerminal(const QStringList &arguments)
{
    Run run;
    int master = -1;
    int terminal = -1;
    if (::openpty(&master, &terminal, nullptr, nullptr, nullptr) != 0)
        return run;
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    const auto drain = [&] {
        char buffer[4096];
        for (int reads = 0; reads < 1000; ++reads) {
            const ssize_t got = ::read(master, buffer, sizeof buffer);
            if (got <= 0)
                break;
            run.err.append(buffer, got);
        }
    };
    QProcess client;
    client.setChildProcessModifier([terminal] { ::dup2(terminal, STDERR_FILENO); });
    startClient(client, arguments);
    // What the client wrote comes out of the terminal before this mark.
    const QByteArray EndMark = "<end of the client's output>";
    const bool ended = client.waitForStarted(5000)
        && QTest::qWaitFor(
            [&] {
                drain();
                return client.state() == QProcess::NotRunning;
            },
            ClientRunLimit)
        && ::write(terminal, EndMark.data(), size_t(EndMark.size())) == EndMark.size()
        && QTest::qWaitFor([&] {
               drain();
               return run.err.endsWith(EndMark);
           });
    ::close(terminal);
    ::close(master);
    if (!ended) {
        client.kill();
        client.waitForFinished(5000);
        return Run {};
    }
    run.err.chop(EndMark.size());
    run.status = client.exitStatus() == QProcess::NormalExit ? client.exitCode() : -1;
    run.out = client.readAllStandardOutput();
    return run;
}

// Waits until at least `bytes` have arrived unread on the socket, running no
// events meanwhile, so that a server in this process reads none of them.
bool waitForUnread(qintptr descriptor, int bytes)
{
    const int fd = int(descriptor);
    // poll() then reports the socket readable only once that much is there.
    ::setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes);
    const QDeadlineTimer deadline(ClientRunLimit);
    int unread = 0;
    for (int polls = 0; polls < 1000 && !deadline.hasExpired(); ++polls) {
        if (::ioctl(fd, FIONREAD, &unread) == 0 && unread >= bytes)
            break;
        pollfd readable = { fd, POLLIN, 0 };
        ::poll(&readable, 1, int(deadline.remainingTime()));
    }
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &one, sizeof one);
    return unread >= bytes;
}

// The peak memory of a running process, in KiB, or -1.
qint64 peakMemoryKib(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// The bytes that wait unread at the client's end of a loopback connection,
// as the system lists them (the rx_queue of /proc/net/tcp), or -1 when the
// connection is not listed.
qint64 unreadAtClient(quint16 clientPort, quint16 serverPort)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    const auto port = [](const QByteArray &address) {
        return address.mid(address.indexOf(':') + 1).toUInt(nullptr, 16);
    };
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 4 && port(fields[1]) == clientPort && port(fields[2]) == serverPort)
            return fields[4].mid(fields[4].indexOf(':') + 1).toLongLong(nullptr, 16);
    }
    return -1;
}

// Export lines of varied length, none holding a CR, numbered from `first`.
QByteArray exportLines(qint64 first, qint64 count)
{
    QByteArray lines;
    for (qint64 i = first; i < first + count; ++i)
        lines.append(QByteArray::number(i))
            .append(';')
            .append(int(i % 7), char('a' + i % 26))
            .append("\r\n");
    return lines;
}

} // namespace

// The real server, with what the client needs of it.
class ClientFixture : public ServerFixture
{
public:
    // The client's arguments for this server.
    QStringList args(const QStringList &more) const
    {
        return QStringList { QStringLiteral("--port"), QString::number(port()) } + more;
    }
    // After the client ended its session, the server listens again.
    bool sessionEnded() const
    {
        return QTest::qWaitFor([&] {
            return entries.contains("endoftrasmission")
                && server.state() == TransferServer::State::Listening;
        });
    }
};

// A server that plays a script: the first reply when a client connects, the
// next one each time data arrives; then it ends the connection as told. Like
// a server that serves another client first, it may greet late, or never;
// like one that is starting, it may listen late, or never.
class ScriptedServer
{
public:
    enum class Ending {
        StaysOpen,
        HangsUp, // closes the connection
        Resets,  // drops the connection at once, before reading what comes next
    };

    ScriptedServer(const QList<QByteArray> &script, Ending ending)
        : m_script(script)
        , m_ending(ending)
    {
        QObject::connect(&m_listener, &QTcpServer::newConnection, [this] { onConnection(); });
        m_listener.listen(QHostAddress::LocalHost);
        m_port = m_listener.serverPort();
    }

    QString port() const { return QString::number(m_port); }
    int connections() const { return m_connections; }

    // Stops listening, to listen on the same port again after `delay` ms;
    // never when it is negative.
    void listenAfter(int delay)
    {
        m_listener.close();
        if (delay >= 0)
            QTimer::singleShot(
                delay, &m_listener, [this] { m_listener.listen(QHostAddress::LocalHost, m_port); });
    }
    // The greeting, the script's first reply, goes out `delay` ms after a
    // client connects; never when it is negative.
    void greetAfter(int delay) { m_greetingDelay = delay; }
    // What clients sent before they were greeted.
    QByteArray sentEarly() const { return m_early; }

    // The client is stopped while the last reply goes out and the connection
    // ends, so that it finds both at once when it runs again.
    void holdWhileEnding(QProcess *client) { m_held = client; }

private:
    void onConnection()
    {
        QTcpSocket *socket = m_listener.nextPendingConnection();
        ++m_connections;
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            if (!m_greeted.contains(socket)) {
                m_early += socket->readAll();
                return;
            }
            socket->readAll();
            playNext(socket);
        });
        const auto greet = [this, socket] {
            m_greeted.insert(socket);
            playNext(socket);
        };
        if (m_greetingDelay == 0)
            greet();
        else if (m_greetingDelay > 0)
            QTimer::singleShot(m_greetingDelay, socket, greet);
    }

    void playNext(QTcpSocket *socket)
    {
        if (m_next + 1 < m_script.size()) {
            socket->write(m_script[m_next++]);
            return;
        }
        // The last reply, if any, then the ending.
        holdClient();
        if (m_next < m_script.size())
            socket->write(m_script[m_next++]);
        end(socket);
        releaseClient();
    }

    void end(QTcpSocket *socket)
    {
        socket->flush();
        if (m_ending == Ending::HangsUp) {
            socket->disconnectFromHost();
        } else if (m_ending == Ending::Resets) {
            // No lingering: the system answers with a reset at once.
            const linger none = { 1, 0 };
            ::setsockopt(
                int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &none, sizeof none);
            socket->abort();
        }
    }

    // Returns once the client has stopped (or ended), so that it cannot act
    // on anything sent meanwhile.
    void holdClient()
    {
        if (!m_held)
            return;
        const pid_t pid = pid_t(m_held->processId());
        ::kill(pid, SIGSTOP);
        siginfo_t info;
        ::waitid(P_PID, id_t(pid), &info, WSTOPPED | WEXITED | WNOWAIT);
    }

    void releaseClient()
    {
        if (m_held)
            ::kill(pid_t(m_held->processId()), SIGCONT);
    }

    QTcpServer m_listener;
    quint16 m_port = 0;
    QList<QByteArray> m_script;
    Ending m_ending;
    QProcess *m_held = nullptr;
    qsizetype m_next = 0;
    int m_connections = 0;
    int m_greetingDelay = 0; // ms
    QSet<QTcpSocket *> m_greeted;
    QByteArray m_early;
};

Q_DECLARE_METATYPE(ScriptedServer::Ending)

// The server's side of "get" played in pieces, each sent once the client has
// read everything before it, so that the client's reads end where the
// pieces end.
class PiecewiseServer
{
public:
    PiecewiseServer() { m_listener.listen(QHostAddress::LocalHost); }

    QString port() const { return QString::number(m_listener.serverPort()); }

    // Takes the client's connection, greets it and takes its request.
    bool start()
    {
        if (!QTest::qWaitFor([&] { return m_listener.hasPendingConnections(); }, ClientRunLimit))
            return false;
        m_socket = m_listener.nextPendingConnection();
        m_socket->write("Welcome\r\n");
        const QByteArrayView request = Protocol::StartExport;
        return QTest::qWaitFor(
                   [&] { return m_socket->bytesAvailable() >= request.size(); }, ClientRunLimit)
            && m_socket->readAll() == request;
    }

    // Hands the bytes to the system, leaving at most 1 MiB in the socket.
    bool send(QByteArrayView bytes)
    {
        m_socket->write(bytes.data(), bytes.size());
        for (int waits = 0; waits < 100000 && m_socket->bytesToWrite() > 1024 * 1024; ++waits) {
            if (!m_socket->waitForBytesWritten(ClientRunLimit))
                return false;
        }
        return m_socket->bytesToWrite() <= 1024 * 1024;
    }

    // Waits until the client has read everything sent.
    bool readByClient()
    {
        const int fd = int(m_socket->socketDescriptor());
        return QTest::qWaitFor(
            [&] {
                int unacknowledged = -1;
                return (m_socket->bytesToWrite() == 0 || m_socket->waitForBytesWritten(10))
                    && ::ioctl(fd, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0
                    && unreadAtClient(m_socket->peerPort(), m_socket->localPort()) == 0;
            },
            ClientRunLimit);
    }

private:
    QTcpServer m_listener;
    QTcpSocket *m_socket = nullptr;
};

class TestClient : public QObject
{
    Q_OBJECT
private slots:
    void getRoundTrip_data();
    void getRoundTrip();
    void putRoundTrip_data();
    void putRoundTrip();
    void getToStandardOutput_data();
    void getToStandardOutput();
    void putSurvivesMergedWrites();
    void getAcrossReads_data();
    void getAcrossReads();
    void getManyLinesInFlatMemory();
    void failuresWithTheServer_data();
    void failuresWithTheServer();
    void answersTheServerNeverGives_data();
    void answersTheServerNeverGives();
    void completeTransferOutlivesALostGoodbye_data();
    void completeTransferOutlivesALostGoodbye();
    void refusedConnection();
    void waitForATurn_data();
    void waitForATurn();
    void localFileFailures_data();
    void localFileFailures();
    void commandLine_data();
    void commandLine();
    void progressOnlyOnATerminal();
    void waitingOnATerminal();
};

void TestClient::getRoundTrip_data()
{
    QTest::addColumn<QByteArray>("exportFile");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<int>("lines");

    QTest::newRow("plain") << QByteArray("A1;10\r\nB2;20\r\n") << QByteArray("A1;10\r\nB2;20\r\n")
                           << 2;
    QTest::newRow("one line") << QByteArray("A1;10\r\n") << QByteArray("A1;10\r\n") << 1;
    const QByteArray bytes = highBytes() + "\r\n" + QByteArray("\0\x01\t\x7f", 4) + "\r\n";
    QTest::newRow("every kind of byte") << bytes << bytes << 2;
    QTest::newRow("LF inside, empty lines, spaces kept")
        << QByteArray("a\nb\r\n\r\n  c  \r\n") << QByteArray("a\nb\r\n\r\n  c  \r\n") << 3;
    QTest::newRow("CR alone and no last line end")
        << QByteArray("a\rb\r\nc") << QByteArray("a\r\nb\r\nc\r\n") << 3;
    const QByteArray many = manyRecords(5000);
    QTest::newRow("many lines") << many << many << 5000;
    const QByteArray longLine
        = "a\r\n" + QByteArray(3 * ServerConnection::ReadBlock + 5, 'L') + "\r\nb\r\n";
    QTest::newRow("a line longer than three reads") << longLine << longLine << 3;
}

// OUT holds the export lines byte for byte, each followed by CR LF, and the
// session ends with "endoftrasmission".
void TestClient::getRoundTrip()
{
    QFETCH(QByteArray, exportFile);
    QFETCH(QByteArray, out);
    QFETCH(int, lines);
    ClientFixture f;
    QVERIFY(writeFile(f.path("artwce.txt"), exportFile));
    const QString target = f.path("out.txt");
    QVERIFY(writeFile(target, "old\r\n"));
    const Run run = runClient(f.args({ QStringLiteral("get"), target }));
    QCOMPARE(run.status, 0);
    QCOMPARE(readFile(target), out);
    QVERIFY2(matches(QStringLiteral(
                         "^quordel-client: received %1 lines? \\(%2 bytes\\) into .*out\\.txt\\n$")
                         .arg(lines)
                         .arg(out.size()),
                 run.out),
        run.out.constData());
    QVERIFY2(pluralsAgree(run.out), run.out.constData());
    QCOMPARE(run.err, QByteArray());
    QVERIFY(f.sessionEnded());
    QCOMPARE(f.entries.size(), 7);
    QCOMPARE(f.entries.mid(2, 2),
        (QList<QByteArray> {
            "startricfile:", "Record(s) inviati : " + QByteArray::number(lines) }));
    QVERIFY(f.entries[4].endsWith(" Export sent to 127.0.0.1"));
    QCOMPARE(f.entries[5], QByteArray("endoftrasmission"));
    QVERIFY(f.errors.isEmpty());
}

void TestClient::putRoundTrip_data()
{
    QTest::addColumn<QStringList>("options"); // before "put"
    QTest::addColumn<bool>("standardInput");  // FILE is "-", the file given on standard input
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("import");
    QTest::addColumn<int>("records");
    QTest::addColumn<QString>("warning"); // a pattern for standard error

    const QString none = QStringLiteral("^$");
    const QStringList plain;
    const QStringList crOnly { QStringLiteral("--cr-only") };
    QTest::newRow("plain") << plain << false << QByteArray("R1;1\r\nR2;2\r\n")
                           << QByteArray("R1;1\r\nR2;2\r\n") << 2 << none;
    QTest::newRow("one record") << plain << false << QByteArray("R1;1\r\n")
                                << QByteArray("R1;1\r\n") << 1 << none;
    const QByteArray bytes = highBytes() + "\r\n" + QByteArray("\0\x01\t\x7f\xff", 5) + "\r\n";
    QTest::newRow("every kind of byte") << plain << false << bytes << bytes << 2 << none;
    // Every line end: LF, CR LF and CR, alone or mixed; a CR LF is one.
    const QByteArray abc("a\r\nb\r\nc\r\n");
    QTest::newRow("LF") << plain << false << QByteArray("a\nb\nc\n") << abc << 3 << none;
    QTest::newRow("CR") << plain << false << QByteArray("a\rb\rc\r") << abc << 3 << none;
    QTest::newRow("mixed") << plain << false << QByteArray("a\nb\r\nc\r\n\r\r\n")
                           << abc + "\r\n\r\n"
                           << 5 << none;
    QTest::newRow("no final line end")
        << plain << false << QByteArray("a\nb\rc") << abc << 3 << none;
    QTest::newRow("one record without a line end")
        << plain << false << QByteArray("only") << QByteArray("only\r\n") << 1 << none;
    QTest::newRow("empty file") << plain << false << QByteArray() << QByteArray() << 0 << none;
    // --cr-only reads as before: a lone LF is part of the record.
    const QByteArray odd("\r\n\n\r\nlead\r\nin\nside\r\nend\n\r\n\r\n");
    QTest::newRow("--cr-only: LFs inside records") << crOnly << false << odd << odd << 6 << none;
    QTest::newRow("--cr-only: LF only is one record")
        << crOnly << false << QByteArray("a\nb\n") << QByteArray("a\nb\n\r\n") << 1 << none;
    QTest::newRow("--cr-only: CR and no final line end")
        << crOnly << false << QByteArray("a\rb\r\nc") << abc << 3 << none;
    const QByteArray commands("endfile:\r\nstartfile:\r\nstartricfile:\r\nendoftrasmission\r\n");
    QTest::newRow("command texts as records")
        << plain << false << commands << commands << 4 << none;
    QTest::newRow("spaces at the ends are trimmed")
        << plain << false << QByteArray("  a  \r\n   \r\n\t b \t\r\n")
        << QByteArray("a\r\n\r\n\t b \t\r\n") << 3 << none;
    const QByteArray many = manyRecords(5000);
    QTest::newRow("many records, many writes") << plain << false << many << many << 5000 << none;
    // FILE is read in blocks, twice: once to check it, once as it is sent.
    const QByteArray more = manyRecords(40000);
    QTest::newRow("records across many blocks of FILE")
        << plain << false << more << more << 40000 << none;
    // Standard input is read once, as it is sent.
    QTest::newRow("standard input")
        << plain << true << QByteArray("a\nb\r\nc\r") << abc << 3 << none;
    QTest::newRow("standard input, across many blocks")
        << plain << true << more << more << 40000 << none;
    QTest::newRow("standard input, --cr-only") << crOnly << true << odd << odd << 6 << none;
    QTest::newRow("standard input, empty")
        << plain << true << QByteArray() << QByteArray() << 0 << none;
    const QByteArray longRecord = "x\r\n" + QByteArray(3000, 'L') + "\r\ny\r\n";
    QTest::newRow("a long record travels alone")
        << plain << false << longRecord << longRecord << 3
        << QStringLiteral("^quordel-client: warning: 1 record longer than one write \\(1397 bytes "
                          "at most, to fit one segment\\), on line 2 \\(3000 bytes\\); it was sent "
                          "alone [^\\n]*\\n$");
    const QByteArray longRecords = "x\n" + QByteArray(1398, 'L') + "\nyy\n" + QByteArray(5000, 'M')
        + "\n" + QByteArray(1397, 'N') + "\n";
    QTest::newRow("long records travel alone")
        << plain << false << longRecords << QByteArray(longRecords).replace("\n", "\r\n") << 5
        << QStringLiteral("^quordel-client: warning: 2 records longer than one write \\(1397 "
                          "bytes at most, to fit one segment\\), the first on line 2 \\(1398 "
                          "bytes\\); each was sent alone [^\\n]*\\n$");
}

// Each record of FILE comes out as one line of the import file.
void TestClient::putRoundTrip()
{
    QFETCH(QStringList, options);
    QFETCH(bool, standardInput);
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, import);
    QFETCH(int, records);
    QFETCH(QString, warning);
    ClientFixture f;
    const QString source = f.path("records.txt");
    QVERIFY(writeFile(source, file));
    const QStringList arguments = f.args(options + QStringList { QStringLiteral("put") });
    const Run run = standardInput
        ? runClientWithInput(arguments + QStringList { QStringLiteral("-") }, file)
        : runClient(arguments + QStringList { source });
    QCOMPARE(run.status, 0);
    QVERIFY(f.waitForFinishing());
    QCOMPARE(readFile(f.path("quordel.txt")), import);
    QVERIFY2(matches(QStringLiteral("^quordel-client: sent %1 records? \\(\\d+ bytes\\) in \\d+ "
                                    "writes? from %2\\n$")
                         .arg(records)
                         .arg(standardInput ? QStringLiteral("standard input")
                                            : QStringLiteral(".*records\\.txt")),
                 run.out),
        run.out.constData());
    QVERIFY2(pluralsAgree(run.out), run.out.constData());
    QVERIFY2(matches(warning, run.err), run.err.constData());
    QVERIFY(f.sessionEnded());
    QCOMPARE(f.entries[2], QByteArray("startfile:"));
    // After "endfile:", "endoftrasmission" and the upload's summary, which
    // the finishing of the upload makes when it is done.
    QVERIFY(f.waitForFinishing());
    const QList<QByteArray> after = f.entries.mid(f.entries.lastIndexOf("endfile:") + 1);
    QVERIFY(after.contains("endoftrasmission"));
    QCOMPARE(
        std::count_if(after.cbegin(), after.cend(),
            [](const QByteArray &entry) { return entry.contains(" Upload from 127.0.0.1: "); }),
        1);
    QVERIFY(f.errors.isEmpty());
}

void TestClient::getToStandardOutput_data()
{
    QTest::addColumn<QStringList>("options"); // before "get -"
    QTest::addColumn<QList<QByteArray>>("script");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QString>("err");

    const QList<QByteArray> exportScript { "Welcome\r\n", "a\r\nb\r\nfineinvio:2\r\n" };
    QTest::newRow("the export") << QStringList {} << exportScript << 0 << QByteArray("a\r\nb\r\n")
                                << QStringLiteral("^quordel-client: received 2 lines \\(6 bytes\\) "
                                                  "into standard output\\n$");
    QTest::newRow("quiet") << QStringList { QStringLiteral("--quiet") } << exportScript << 0
                           << QByteArray("a\r\nb\r\n") << QStringLiteral("^$");
    // Standard output has had the line by the time the count tells.
    QTest::newRow("count mismatch")
        << QStringList {} << QList<QByteArray> { "Welcome\r\n", "a\r\nfineinvio:2\r\n" } << 1
        << QByteArray("a\r\n")
        << QStringLiteral("^quordel-client: count mismatch: the server ended with \"fineinvio:2\" "
                          "after 1 line; what standard output got is not a checked export\\n$");
    QTest::newRow("more after the end")
        << QStringList {} << QList<QByteArray> { "Welcome\r\n", "a\r\nfineinvio:1\r\nb\r\n" } << 1
        << QByteArray("a\r\n")
        << QStringLiteral("^quordel-client: the server sent \"b\\\\r\\\\n\" after the end of the "
                          "export; what standard output got is not a checked export\\n$");
}

// `get -` writes the export, and nothing else, to standard output; the
// summary goes to standard error and no file named "-" is made.
void TestClient::getToStandardOutput()
{
    QFETCH(QStringList, options);
    QFETCH(QList<QByteArray>, script);
    QFETCH(int, status);
    QFETCH(QByteArray, out);
    QFETCH(QString, err);
    ScriptedServer server(script, ScriptedServer::Ending::StaysOpen);
    QTemporaryDir dir;
    QProcess client;
    client.setWorkingDirectory(dir.path());
    startClient(client,
        QStringList { QStringLiteral("--port"), server.port() } + options
            + QStringList { QStringLiteral("get"), QStringLiteral("-") });
    const Run run = finishClient(client);
    QCOMPARE(run.status, status);
    QCOMPARE(run.out, out);
    QVERIFY2(matches(err, run.err), run.err.constData());
    QVERIFY(QDir(dir.path()).isEmpty());
}

// The server is held up while the client sends, so that many writes arrive
// in one chunk; every record still comes out as one line.
void TestClient::putSurvivesMergedWrites()
{
    ClientFixture f;
    const QByteArray records = manyRecords(2000);
    const QString source = f.path("records.txt");
    QVERIFY(writeFile(source, records));
    QProcess client;
    startClient(client, f.args({ QStringLiteral("put"), source }));
    QVERIFY(QTest::qWaitFor([&] { return f.entries.contains("startfile:"); }));
    // Once the server's "OK" has gone out, this process runs no events, so
    // the server reads nothing, until most records wait unread.
    QVERIFY(QTest::qWaitFor([&] { return f.server.bytesToSend() == 0; }));
    // Each record travels as a space, the record, LF, CR instead of CR LF.
    const qsizetype framed = records.size() + records.count("\r\n");
    QVERIFY(waitForUnread(int(f.server.clientDescriptor()), int(framed * 3 / 4)));
    const Run run = finishClient(client);
    QCOMPARE(run.status, 0);
    QVERIFY(f.waitForFinishing());
    QCOMPARE(readFile(f.path("quordel.txt")), records);
    // Each stored chunk ends with the record's CR and the server's CR LF.
    const qsizetype chunks = readFile(f.path("app_quordel.txt")).count("\r\r\n");
    const int writes = writesIn(run.out);
    QVERIFY2(writes > 20 && chunks < writes / 2,
        qPrintable(QStringLiteral("%1 chunks, %2 writes").arg(chunks).arg(writes)));
}

void TestClient::getAcrossReads_data()
{
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<int>("lines");

    QTest::newRow("CR LF split between reads")
        << QList<QByteArray> { "a\r", "\nb\r\nfineinvio:2\r\n" } << QByteArray("a\r\nb\r\n") << 2;
    QTest::newRow("a read ends with a CR inside a line")
        << QList<QByteArray> { "a\r", "b\r\nfineinvio:1\r\n" } << QByteArray("a\rb\r\n") << 1;
    QTest::newRow("the end split over reads")
        << QList<QByteArray> { "a\r\nfine", "invio:", "1\r", "\n" } << QByteArray("a\r\n") << 1;
    QTest::newRow("a line that begins like the end, split")
        << QList<QByteArray> { "fineinv", "iox\r\nfineinvio:1\r\n" } << QByteArray("fineinviox\r\n")
        << 1;
    // The client may take the first piece in one read of a whole block.
    const QByteArray block = QByteArray(ServerConnection::ReadBlock - 1, 'x');
    QTest::newRow("a block that ends with a CR") << QList<QByteArray> { block + '\r',
        "\nfineinvio:1\r\n" } << block + "\r\n" << 1;
    const QByteArray longer = QByteArray(2 * ServerConnection::ReadBlock + 100, 'y');
    QTest::newRow("a line longer than a read")
        << QList<QByteArray> { "a\r\n" + longer, "z\r\nfineinvio:2\r\n" }
        << "a\r\n" + longer + "z\r\n"
        << 2;
}

// The export arrives in pieces that the client reads one by one; OUT holds
// the lines all the same, whatever ends a read.
void TestClient::getAcrossReads()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(QByteArray, out);
    QFETCH(int, lines);
    PiecewiseServer server;
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("out.txt"));
    QProcess client;
    startClient(client, { QStringLiteral("--port"), server.port(), QStringLiteral("get"), target });
    QVERIFY(server.start());
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        QVERIFY(server.send(pieces[i]));
        if (i + 1 < pieces.size())
            QVERIFY2(server.readByClient(), qPrintable(QStringLiteral("piece %1").arg(i)));
    }
    const Run run = finishClient(client);
    QCOMPARE(run.status, 0);
    QCOMPARE(readFile(target), out);
    QVERIFY2(matches(QStringLiteral("^quordel-client: received %1 lines? \\(%2 bytes\\) into ")
                         .arg(lines)
                         .arg(out.size()),
                 run.out),
        run.out.constData());
}

// Four million lines come through, and the client's memory does not grow
// with them: its peak after four million lines is that after one million.
void TestClient::getManyLinesInFlatMemory()
{
    constexpr qint64 Lines = 4000000;
    constexpr qint64 Batch = 20000;
    constexpr qint64 MemoryMarginKib = 8 * 1024;
    PiecewiseServer server;
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("out.txt"));
    QProcess client;
    startClient(client, { QStringLiteral("--port"), server.port(), QStringLiteral("get"), target });
    QVERIFY(server.start());
    QCryptographicHash sent(QCryptographicHash::Sha256);
    qint64 bytes = 0;
    QList<qint64> peaks;
    for (qint64 line = 0; line < Lines; line += Batch) {
        const QByteArray batch = exportLines(line, Batch);
        sent.addData(batch);
        bytes += batch.size();
        QVERIFY(server.send(batch));
        if (line + Batch == Lines / 4 || line + Batch == Lines) {
            QVERIFY(server.readByClient());
            peaks.append(peakMemoryKib(client.processId()));
        }
    }
    QVERIFY(server.send("fineinvio:" + QByteArray::number(Lines) + "\r\n"));
    const Run run = finishClient(client);
    QCOMPARE(run.status, 0);
    QVERIFY2(matches(QStringLiteral("^quordel-client: received %1 lines? \\(%2 bytes\\) into ")
                         .arg(Lines)
                         .arg(bytes),
                 run.out),
        run.out.constData());
    QFile out(target);
    QVERIFY(out.open(QIODevice::ReadOnly));
    QCryptographicHash written(QCryptographicHash::Sha256);
    QVERIFY(written.addData(&out));
    QCOMPARE(out.size(), bytes);
    QCOMPARE(written.result(), sent.result());
    QCOMPARE(peaks.size(), 2);
    QVERIFY2(peaks[0] > 0 && peaks[1] - peaks[0] < MemoryMarginKib,
        qPrintable(QStringLiteral("peak %1 KiB after a million lines, %2 KiB after four million")
                       .arg(peaks[0])
                       .arg(peaks[1])));
}

void TestClient::failuresWithTheServer_data()
{
    QTest::addColumn<QByteArray>("exportFile"); // "<none>" for no export file
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    QTest::newRow("empty export") << QByteArray() << 3
                                  << QStringLiteral("^quordel-client: timed out after 0.5 s while "
                                                    "waiting for the export \\(the server sends "
                                                    "nothing when its export file is missing or "
                                                    "empty\\)\\n$");
    QTest::newRow("no export file")
        << QByteArray("<none>") << 3
        << QStringLiteral("^quordel-client: timed out after 0.5 s while "
                          "waiting for the export [^\\n]*\\n$");
    // A line that begins like the end cannot be told from it; the count
    // gives it away.
    QTest::newRow("a line looks like the end") << QByteArray("fineinvio:x\r\nb\r\n") << 1
                                               << QStringLiteral("^quordel-client: count mismatch: "
                                                                 "the server ended with "
                                                                 "\"fineinvio:x\" after 0 lines; "
                                                                 "[^\\n]*out\\.txt was left as it "
                                                                 "was\\n$");
}

// The server sends nothing for an empty or missing export file: the client
// gives up after its timeout. OUT is left as it was.
void TestClient::failuresWithTheServer()
{
    QFETCH(QByteArray, exportFile);
    QFETCH(int, status);
    QFETCH(QString, message);
    ClientFixture f;
    if (exportFile != "<none>")
        QVERIFY(writeFile(f.path("artwce.txt"), exportFile));
    const QString target = f.path("out.txt");
    QVERIFY(writeFile(target, "old\r\n"));
    const Run run = runClient(
        f.args({ QStringLiteral("--timeout"), ShortTimeout, QStringLiteral("get"), target }));
    QCOMPARE(run.status, status);
    QVERIFY2(matches(message, run.err), run.err.constData());
    QCOMPARE(run.out, QByteArray());
    QCOMPARE(readFile(target), QByteArray("old\r\n"));
}

void TestClient::answersTheServerNeverGives_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QList<QByteArray>>("script");
    QTest::addColumn<ScriptedServer::Ending>("ending");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    const QString get = QStringLiteral("get");
    const QString put = QStringLiteral("put");
    const auto staysOpen = ScriptedServer::Ending::StaysOpen;
    const auto hangsUp = ScriptedServer::Ending::HangsUp;
    QTest::newRow("count too high")
        << get << QList<QByteArray> { "Welcome\r\n", "a\r\nfineinvio:2\r\n" } << staysOpen << 1
        << QStringLiteral("^quordel-client: count mismatch: the server ended with \"fineinvio:2\" "
                          "after 1 line; [^\\n]* was left as it was\\n$");
    QTest::newRow("count too low")
        << get << QList<QByteArray> { "Welcome\r\n", "a\r\nb\r\nfineinvio:1\r\n" } << staysOpen << 1
        << QStringLiteral("^quordel-client: count mismatch: [^\\n]*\"fineinvio:1\" after 2 lines");
    QTest::newRow("count not a number")
        << get << QList<QByteArray> { "Welcome\r\n", "a\r\nfineinvio: 1\r\n" } << staysOpen << 1
        << QStringLiteral("^quordel-client: count mismatch: [^\\n]*\"fineinvio: 1\" after 1 line;");
    QTest::newRow("more after the end")
        << get << QList<QByteArray> { "Welcome\r\n", "a\r\nfineinvio:1\r\nb\r\n" } << staysOpen << 1
        << QStringLiteral("^quordel-client: the server sent \"b\\\\r\\\\n\" after the end of the "
                          "export; [^\\n]* was left as it was\\n$");
    QTest::newRow("another greeting")
        << get << QList<QByteArray> { "Hello\r\n" } << staysOpen << 1
        << QStringLiteral("^quordel-client: expected \"Welcome\" from the server while waiting for "
                          "the greeting, got \"Hello\"\\n$");
    // Taken and not greeted: the server serves another client.
    QTest::newRow("silence") << get << QList<QByteArray> {} << staysOpen << 4
                             << QStringLiteral(
                                    "^quordel-client: 127\\.0\\.0\\.1:\\d+ took the connection "
                                    "but sent no greeting within 0.5 s: the server is serving "
                                    "another client; --wait SECONDS waits for its turn\\n$");
    QTest::newRow("half a greeting")
        << get << QList<QByteArray> { "Welc" } << staysOpen << 3
        << QStringLiteral(
               "^quordel-client: timed out after 0.5 s while waiting for the greeting\\n$");
    QTest::newRow("hangs up at once") << get << QList<QByteArray> {} << hangsUp << 3
                                      << QStringLiteral("^quordel-client: the connection to "
                                                        "127\\.0\\.0\\.1:\\d+ was closed while "
                                                        "waiting for the greeting\\n$");
    QTest::newRow("hangs up inside the export")
        << get << QList<QByteArray> { "Welcome\r\n", "a\r\n" } << hangsUp << 3
        << QStringLiteral("^quordel-client: the connection [^\\n]* was closed while receiving the "
                          "export after 1 line\\n$");
    QTest::newRow("startfile: not answered OK")
        << put << QList<QByteArray> { "Welcome\r\n", "NO\r\n" } << staysOpen << 1
        << QStringLiteral("^quordel-client: expected \"OK\" from the server while waiting for the "
                          "answer to startfile:, got \"NO\"\\n$");
    QTest::newRow("endfile: not answered")
        << put << QList<QByteArray> { "Welcome\r\n", "OK\r\n" } << staysOpen << 3
        << QStringLiteral("^quordel-client: timed out after 0.5 s while waiting for the answer to "
                          "endfile:\\n$");
}

void TestClient::answersTheServerNeverGives()
{
    QFETCH(QString, command);
    QFETCH(QList<QByteArray>, script);
    QFETCH(ScriptedServer::Ending, ending);
    QFETCH(int, status);
    QFETCH(QString, message);
    ScriptedServer server(script, ending);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("file.txt"));
    QVERIFY(writeFile(file, "old\r\n"));
    const Run run = runClient({ QStringLiteral("--port"), server.port(),
        QStringLiteral("--timeout"), ShortTimeout, command, file });
    QCOMPARE(run.status, status);
    QVERIFY2(matches(message, run.err), run.err.constData());
    QCOMPARE(run.out, QByteArray());
    QCOMPARE(readFile(file), QByteArray("old\r\n"));
    QCOMPARE(server.connections(), 1);
}

void TestClient::completeTransferOutlivesALostGoodbye_data()
{
    QTest::addColumn<QStringList>("arguments"); // the file's path follows
    QTest::addColumn<QList<QByteArray>>("script");
    QTest::addColumn<ScriptedServer::Ending>("ending");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");

    const QList<QByteArray> exportScript { "Welcome\r\n", "a\r\nb\r\nfineinvio:2\r\n" };
    const QString received = QStringLiteral("^quordel-client: received 2 lines \\(6 bytes\\) into "
                                            "[^\\n]*file\\.txt\\n$");
    // A reset, or a close that the client's goodbye runs into.
    const QList<std::pair<const char *, ScriptedServer::Ending>> endings {
        { "resets", ScriptedServer::Ending::Resets },
        { "hangs up", ScriptedServer::Ending::HangsUp },
    };
    for (const auto &[how, ending] : endings) {
        QTest::addRow("get, the server %s", how)
            << QStringList { QStringLiteral("get") } << exportScript << ending
            << QByteArray("old\r\n") << QByteArray("a\r\nb\r\n") << received
            << QStringLiteral("^quordel-client: warning: the connection to "
                              "127\\.0\\.0\\.1:\\d+ was closed while ending the "
                              "session; the export was received in full\\n$");
        // An empty FILE, so that only "startfile:" and "endfile:" draw replies.
        QTest::addRow("put, the server %s", how)
            << QStringList { QStringLiteral("put") }
            << QList<QByteArray> { "Welcome\r\n", "OK\r\n", "OK\r\n" } << ending << QByteArray()
            << QByteArray()
            << QStringLiteral("^quordel-client: sent 0 records \\(0 bytes\\) in 0 writes from "
                              "[^\\n]*file\\.txt\\n$")
            << QStringLiteral(
                   "^quordel-client: warning: the connection to 127\\.0\\.0\\.1:\\d+ was "
                   "closed while ending the session; the server had taken every record\\n$");
    }
    QTest::newRow("get, quiet") << QStringList { QStringLiteral("--quiet"), QStringLiteral("get") }
                                << exportScript << ScriptedServer::Ending::Resets
                                << QByteArray("old\r\n") << QByteArray("a\r\nb\r\n")
                                << QStringLiteral("^$") << QStringLiteral("^$");
}

// The server answers the last step of a transfer and drops or closes the
// connection before the client's "endoftrasmission". The transfer is complete (OUT is
// replaced, or the server has every record), so it succeeds, with a warning
// that the goodbye was lost.
void TestClient::completeTransferOutlivesALostGoodbye()
{
    QFETCH(QStringList, arguments);
    QFETCH(QList<QByteArray>, script);
    QFETCH(ScriptedServer::Ending, ending);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(QString, out);
    QFETCH(QString, err);
    ScriptedServer server(script, ending);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("file.txt"));
    QVERIFY(writeFile(file, before));
    QProcess client;
    server.holdWhileEnding(&client);
    const QStringList port { QStringLiteral("--port"), server.port() };
    startClient(client, port + arguments << file);
    const Run run = finishClient(client);
    QCOMPARE(run.status, 0);
    QCOMPARE(readFile(file), after);
    QVERIFY2(matches(out, run.out), run.out.constData());
    QVERIFY2(matches(err, run.err), run.err.constData());
    QCOMPARE(server.connections(), 1);
}

void TestClient::refusedConnection()
{
    quint16 port = 0;
    {
        QTcpServer closed; // a port that was free a moment ago and is closed again
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        port = closed.serverPort();
    }
    QTemporaryDir dir;
    const Run run = runClient({ QStringLiteral("--port"), QString::number(port),
        QStringLiteral("get"), dir.filePath(QStringLiteral("out.txt")) });
    QCOMPARE(run.status, 3);
    QVERIFY2(matches(QStringLiteral("^quordel-client: nothing listens at 127\\.0\\.0\\.1:%1 "
                                    "\\(connection refused\\): the server is not running or uses "
                                    "another port; --wait SECONDS waits for it to start\\n$")
                         .arg(port),
                 run.err),
        run.err.constData());
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("out.txt"))));
}

void TestClient::waitForATurn_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("wait");     // --wait
    QTest::addColumn<QString>("timeout");  // --timeout
    QTest::addColumn<int>("listensAfter"); // ms; -1: never
    QTest::addColumn<int>("greetsAfter");  // ms once connected; -1: never
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message"); // a pattern for standard error

    const QString done = QStringLiteral("^$");
    const QString busy = QStringLiteral(
        "^quordel-client: 127\\.0\\.0\\.1:\\d+ took the connection but sent no greeting "
        "within [\\d.]+ s: the server is serving another client; %1\\n$");
    const QString notRunning = QStringLiteral(
        "^quordel-client: nothing listened at 127\\.0\\.0\\.1:\\d+ in the 1 s of --wait "
        "\\(connection refused\\): the server is not running or uses another port\\n$");
    for (const char *command : { "get", "put" }) {
        const QString name = QLatin1String(command);
        // Connected and never greeted: busy, whether or not it waited.
        QTest::addRow("%s: never greeted, no wait", command)
            << name << QStringLiteral("0") << ShortTimeout << 0 << -1 << 4
            << busy.arg(QStringLiteral("--wait SECONDS waits for its turn"));
        QTest::addRow("%s: never greeted, waiting longer than the timeout", command)
            << name << QStringLiteral("1.5") << ShortTimeout << 0 << -1 << 4
            << busy.arg(QStringLiteral("a longer --wait waits longer for its turn"));
        // Greeted later than the timeout, within the wait: its turn came.
        QTest::addRow("%s: greeted after the timeout, within the wait", command)
            << name << QStringLiteral("20") << ShortTimeout << 0 << 1000 << 0 << done;
        // Refused at first: tried again until the server listens.
        QTest::addRow("%s: listening after the timeout, within the wait", command)
            << name << QStringLiteral("20") << ShortTimeout << 1000 << 0 << 0 << done;
        QTest::addRow("%s: never listening", command)
            << name << QStringLiteral("1") << ShortTimeout << -1 << 0 << 3 << notRunning;
    }
    // The greeting is awaited for the timeout when that is longer.
    QTest::newRow("get: greeted after the wait, within the timeout")
        << QStringLiteral("get") << QStringLiteral("0.2") << QStringLiteral("20") << 0 << 1000 << 0
        << done;
}

// A server that serves another client takes the connection and greets once
// it is this client's turn; one that is not running refuses it. With --wait
// the client waits for its turn, trying a refused connection again, and
// sends nothing before the greeting; when the wait is over it tells a busy
// server from one not running, within about the time it was given.
void TestClient::waitForATurn()
{
    QFETCH(QString, command);
    QFETCH(QString, wait);
    QFETCH(QString, timeout);
    QFETCH(int, listensAfter);
    QFETCH(int, greetsAfter);
    QFETCH(int, status);
    QFETCH(QString, message);
    // Generous: a loaded machine may be slow, but not this slow.
    constexpr qint64 MarginMs = 10000;
    const bool get = command == QLatin1String("get");
    ScriptedServer server(get ? QList<QByteArray> { "Welcome\r\n", "a\r\nfineinvio:1\r\n" }
                              : QList<QByteArray> { "Welcome\r\n", "OK\r\n", "OK\r\n" },
        ScriptedServer::Ending::StaysOpen);
    if (listensAfter != 0)
        server.listenAfter(listensAfter);
    server.greetAfter(greetsAfter);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("file.txt"));
    QVERIFY(writeFile(file, QByteArray())); // put: no records
    QElapsedTimer clock;
    clock.start();
    const Run run = runClient({ QStringLiteral("--port"), server.port(), QStringLiteral("--wait"),
        wait, QStringLiteral("--timeout"), timeout, command, file });
    const qint64 elapsed = clock.elapsed();
    QCOMPARE(run.status, status);
    QVERIFY2(matches(message, run.err), run.err.constData());
    QCOMPARE(server.sentEarly(), QByteArray());
    QCOMPARE(server.connections(), listensAfter < 0 ? 0 : 1);
    if (get)
        QCOMPARE(readFile(file), status == 0 ? QByteArray("a\r\n") : QByteArray());
    const qint64 allowedMs = qint64(qMax(wait.toDouble(), timeout.toDouble()) * 1000);
    QVERIFY2(elapsed < allowedMs + MarginMs, qPrintable(QString::number(elapsed)));
}

void TestClient::localFileFailures_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("file"); // inside the temporary directory
    QTest::addColumn<QString>("message");

    QTest::newRow("OUT under a regular file")
        << QStringLiteral("get") << QStringLiteral("plain/out.txt")
        << QStringLiteral(
               "^quordel-client: cannot write [^\\n]*plain/out\\.txt: [^\\n]*; nothing was "
               "fetched\\n$");
    QTest::newRow("OUT is a directory")
        << QStringLiteral("get") << QStringLiteral("folder")
        << QStringLiteral("^quordel-client: cannot write [^\\n]*folder: [^\\n]*\\n$");
    QTest::newRow("FILE missing") << QStringLiteral("put") << QStringLiteral("missing.txt")
                                  << QStringLiteral(
                                         "^quordel-client: cannot read [^\\n]*missing\\.txt: "
                                         "[^\\n]*; nothing was sent\\n$");
    QTest::newRow("FILE is a directory")
        << QStringLiteral("put") << QStringLiteral("folder")
        << QStringLiteral(
               "^quordel-client: cannot read [^\\n]*folder: [^\\n]*; nothing was sent\\n$");
}

// A local file that cannot be used ends the client with status 2; for FILE
// before it connects, for OUT without taking the export.
void TestClient::localFileFailures()
{
    QFETCH(QString, command);
    QFETCH(QString, file);
    QFETCH(QString, message);
    ClientFixture f;
    QVERIFY(writeFile(f.path("artwce.txt"), "line\r\n"));
    QVERIFY(writeFile(f.path("plain"), "a regular file\r\n"));
    QVERIFY(QDir(f.dir.path()).mkdir(QStringLiteral("folder")));
    const Run run = runClient(f.args({ command, f.dir.filePath(file) }));
    QCOMPARE(run.status, 2);
    QVERIFY2(matches(message, run.err), run.err.constData());
    QCOMPARE(run.out, QByteArray());
    // Connections are taken in order: had the client connected, the server
    // would have logged it before this one, or refused this one.
    ProtocolClient probe;
    QVERIFY(f.connect(probe));
    QCOMPARE(f.entries.size(), 2); // the server's Listen entry and the probe's connection
}

void TestClient::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("stdoutPattern");
    QTest::addColumn<QString>("stderrPattern");

    const QString silent = QStringLiteral("^$");
    const auto usage = [](const char *what) {
        return QStringLiteral("^quordel-client: [^\\n]*%1[^\\n]* Try --help\\.\\n$")
            .arg(QLatin1String(what));
    };
    // The program's own name, not the path it was started by, and every
    // exit status.
    QTest::newRow("help")
        << QStringList { QStringLiteral("--help") } << 0
        << QStringLiteral("^Usage: quordel-client \\[options\\] \\(get OUT \\| put FILE\\)\\n"
                          "[\\s\\S]*--timeout[\\s\\S]*--quiet[\\s\\S]*--cr-only[\\s\\S]*"
                          "Exit status:\\n  0  [\\s\\S]*\\n  1  [\\s\\S]*\\n  2  [\\s\\S]*\\n"
                          "  3  [^\\n]*\\n  4  [^\\n]*\\n$")
        << silent;
    QTest::newRow("version") << QStringList { QStringLiteral("--version") } << 0
                             << QStringLiteral("^quordel-client \\d+\\.\\d+\\.\\d+\\n$") << silent;
    QTest::newRow("no command") << QStringList {} << 2 << silent << usage("get OUT or put FILE");
    QTest::newRow("no file") << QStringList { QStringLiteral("get") } << 2 << silent
                             << usage("get OUT or put FILE");
    QTest::newRow("extra argument")
        << QStringList { QStringLiteral("put"), QStringLiteral("a"), QStringLiteral("b") } << 2
        << silent << usage("get OUT or put FILE");
    QTest::newRow("unknown command") << QStringList { QStringLiteral("fetch"), QStringLiteral("a") }
                                     << 2 << silent << usage("'fetch'");
    QTest::newRow("unknown option")
        << QStringList { QStringLiteral("--bogus"), QStringLiteral("get"), QStringLiteral("a") }
        << 2 << silent << usage("bogus");
    for (const char *port : { "0", "65536", "12ab", "" }) {
        QTest::addRow("port '%s'", port) << QStringList { QStringLiteral("--port"),
            QLatin1String(port), QStringLiteral("get"), QStringLiteral("a") }
                                         << 2 << silent << usage("port");
    }
    for (const char *timeout : { "0", "-1", "soon", "nan", "86401" }) {
        QTest::addRow("timeout '%s'", timeout) << QStringList { QStringLiteral("--timeout"),
            QLatin1String(timeout), QStringLiteral("get"), QStringLiteral("a") }
                                               << 2 << silent << usage("timeout");
    }
    for (const char *wait : { "-1", "soon", "nan", "86401", "" }) {
        QTest::addRow("wait '%s'", wait) << QStringList { QStringLiteral("--wait"),
            QLatin1String(wait), QStringLiteral("get"), QStringLiteral("a") }
                                         << 2 << silent << usage("wait");
    }
    QTest::newRow("--cr-only with get")
        << QStringList { QStringLiteral("--cr-only"), QStringLiteral("get"), QStringLiteral("a") }
        << 2 << silent << usage("--cr-only is for put only");
    QTest::newRow("empty host") << QStringList { QStringLiteral("--host="), QStringLiteral("get"),
        QStringLiteral("a") } << 2
                                << silent << usage("host");
}

void TestClient::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, stdoutPattern);
    QFETCH(QString, stderrPattern);
    QTemporaryDir dir;
    QProcess client;
    client.setWorkingDirectory(dir.path()); // where a stray "a" would go
    startClient(client, arguments);
    const Run run = finishClient(client);
    QCOMPARE(run.status, status);
    QVERIFY2(matches(stdoutPattern, run.out), run.out.constData());
    QVERIFY2(matches(stderrPattern, run.err), run.err.constData());
    QVERIFY(QDir(dir.path()).isEmpty());
}

// The progress line goes to standard error only when it is a terminal and
// --quiet is not given; --quiet also drops the warning and the summary.
void TestClient::progressOnlyOnATerminal()
{
    ClientFixture f;
    const QString source = f.path("records.txt");
    QVERIFY(writeFile(source, manyRecords(100) + QByteArray(2000, 'L') + "\r\n"));
    for (const bool quiet : { false, true }) {
        QStringList arguments = f.args({ QStringLiteral("put"), source });
        if (quiet)
            arguments.prepend(QStringLiteral("--quiet"));
        const Run run = runOnTerminal(arguments);
        QCOMPARE(run.status, 0);
        if (quiet) {
            QCOMPARE(run.err, QByteArray());
            QCOMPARE(run.out, QByteArray());
        } else {
            QVERIFY2(
                run.err.contains("warning: 1 record longer than one write"), run.err.constData());
            QVERIFY2(run.err.contains("\r[########################] 100%  101/101 records  "),
                run.err.constData());
            QVERIFY(run.out.startsWith("quordel-client: sent 101 records"));
        }
        QVERIFY(
            QTest::qWaitFor([&] { return f.server.state() == TransferServer::State::Listening; }));
    }

    // Not a terminal: the warning only.
    const Run run = runClient(f.args({ QStringLiteral("put"), source }));
    QCOMPARE(run.status, 0);
    QVERIFY2(matches(QStringLiteral("^quordel-client: warning: [^\\n]*\\n$"), run.err),
        run.err.constData());
}

// While it waits for its turn, a line on the terminal says so; it is taken
// away before the message that ends the wait. --quiet leaves the message only.
void TestClient::waitingOnATerminal()
{
    ScriptedServer server({}, ScriptedServer::Ending::StaysOpen); // takes and never greets
    QTemporaryDir dir;
    const QStringList arguments { QStringLiteral("--port"), server.port(),
        QStringLiteral("--timeout"), ShortTimeout, QStringLiteral("get"),
        dir.filePath(QStringLiteral("out.txt")) };
    const QString busy = QStringLiteral("quordel-client: 127\\.0\\.0\\.1:%1 took the connection "
                                        "but sent no greeting [^\\r\\n]*\\r\\n$")
                             .arg(server.port());
    const Run run = runOnTerminal(arguments);
    QCOMPARE(run.status, 4);
    QVERIFY2(matches(QStringLiteral("^\\rwaiting for the server at 127\\.0\\.0\\.1:%1 "
                                    "\\.\\.\\.\\x1b\\[K\\r\\x1b\\[K")
                         .arg(server.port())
                     + busy,
                 run.err),
        run.err.constData());
    const Run quiet = runOnTerminal(QStringList { QStringLiteral("--quiet") } + arguments);
    QCOMPARE(quiet.status, 4);
    QVERIFY2(matches(QLatin1Char('^') + busy, quiet.err), quiet.err.constData());
}

QTEST_GUILESS_MAIN(TestClient)
#include "tst_client.moc"
