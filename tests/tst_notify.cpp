// The headless program started by systemd as a Type=notify service: what it
// tells the service manager through NOTIFY_SOCKET. The test plays systemd's
// part with a datagram socket of its own in a temporary directory and runs
// the real program with NOTIFY_SOCKET and WATCHDOG_USEC.
#include "core/net/localhost.h"
#include "tests/support/freeport.h"
#include "tests/support/headlessserver.h"
#include "tests/support/networkcommand.h"
#include "tests/support/protocolclient.h"
#include "tests/support/testfiles.h"
#include "tests/support/vethlink.h"

#include <QFileInfo>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <csignal>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using Messages = QList<QByteArray>;

// parm01.txt with the port and every other value left to its default.
QByteArray parm01(const QByteArray &port)
{
    return "\r\n\r\n\r\n\r\n\r\n\r\n" + port + "\r\n";
}

// The status of a server listening on the port: the port and the addresses
// it is reached at.
QByteArray listeningStatus(const QByteArray &port)
{
    return "Listening on port " + port + " at " + LocalHost::addresses().join(", ");
}

QByteArray listeningStatus(quint16 port)
{
    return listeningStatus(QByteArray::number(port));
}

// The service manager's end: each datagram the program sends is one message
// of "NAME=VALUE" lines.
class NotifySocket
{
public:
    explicit NotifySocket(const QString &path)
        : m_path(path)
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const QByteArray native = QFile::encodeName(path);
        if (size_t(native.size()) >= sizeof(address.sun_path))
            return;
        qstrcpy(address.sun_path, native.constData());
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (m_fd >= 0
            && ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~NotifySocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    NotifySocket(const NotifySocket &) = delete;
    NotifySocket &operator=(const NotifySocket &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    QString environment() const { return QStringLiteral("NOTIFY_SOCKET=") + m_path; }

    // Every message received so far, oldest first.
    Messages messages()
    {
        char buffer[4096];
        ssize_t n;
        while ((n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT)) >= 0)
            m_messages.append(QByteArray(buffer, n));
        return m_messages;
    }

    // The index of the first message at or after `from` holding the line,
    // waiting for it; -1 when none came in time.
    qsizetype waitFor(const QByteArray &line, qsizetype from = 0, int timeout = 10000)
    {
        qsizetype found = -1;
        waitUntil(
            [&] {
                const Messages all = messages();
                for (qsizetype i = from; i < all.size() && found < 0; ++i) {
                    if (all[i].split('\n').contains(line))
                        found = i;
                }
                return found >= 0;
            },
            timeout);
        return found;
    }

    qsizetype count(const QByteArray &line)
    {
        qsizetype counted = 0;
        for (const QByteArray &message : messages())
            counted += message.split('\n').count(line);
        return counted;
    }

    // The value of the last NAME= line received, or "<none>".
    QByteArray last(const QByteArray &name)
    {
        QByteArray value = "<none>";
        for (const QByteArray &message : messages()) {
            for (const QByteArray &line : message.split('\n')) {
                if (line.startsWith(name + '='))
                    value = line.mid(name.size() + 1);
            }
        }
        return value;
    }

    QByteArray dump() { return messages().join(" | "); }

private:
    QString m_path;
    int m_fd = -1;
    Messages m_messages;
};

// A server in its own directory, started as systemd starts the service.
struct NotifiedServer
{
    QTemporaryDir dir;
    NotifySocket socket { dir.filePath(QStringLiteral("notify")) };
    HeadlessServer server;

    bool start(const QByteArray &port, const QStringList &environment = {},
        const QStringList &wrapper = {})
    {
        if (!socket.isOpen()
            || !writeFile(dir.filePath(QStringLiteral("parm01.txt")), parm01(port)))
            return false;
        server.setEnvironment(QStringList { socket.environment() } + environment);
        server.portFromSettingsFile = true;
        return server.start({ QStringLiteral("--dir"), dir.path() }, wrapper);
    }
};

} // namespace

class TestNotify : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();

    void readyOnceListeningWithWatchdogAndStop();
    void reloadIsAnnounced();
    void statusSaysWhyListeningFails_data();
    void statusSaysWhyListeningFails();
    void statusCountsTheClients();
    void refusedReloadStaysInTheStatus();
    void statusFollowsTheAddresses();
};

void TestNotify::initTestCase()
{
    QVERIFY2(QFileInfo(HeadlessServer::binary()).isExecutable(), "the program was not built");
}

// READY=1 once, with the port in the status; the watchdog fed again and again
// at half the interval; STOPPING=1 at SIGTERM, which still ends with status 0.
void TestNotify::readyOnceListeningWithWatchdogAndStop()
{
    const quint16 port = freePort();
    QVERIFY(port != 0);
    NotifiedServer run;
    QVERIFY(run.start(QByteArray::number(port), { QStringLiteral("WATCHDOG_USEC=200000") }));

    const qsizetype ready = run.socket.waitFor("READY=1");
    QVERIFY2(ready >= 0, run.socket.dump().constData());
    QCOMPARE(run.socket.last("STATUS"), listeningStatus(port));
    QVERIFY(run.server.waitForListening() == port);
    constexpr qsizetype Feeds = 5;
    QVERIFY2(waitUntil([&] { return run.socket.count("WATCHDOG=1") >= Feeds; }),
        run.socket.dump().constData());
    QCOMPARE(run.socket.count("READY=1"), 1);

    QVERIFY(run.server.signal(SIGTERM));
    QCOMPARE(run.server.waitForExit(), 0);
    QVERIFY2(run.socket.waitFor("STOPPING=1", ready) > ready, run.socket.dump().constData());
    QCOMPARE(run.server.err(), QList<QByteArray>());
}

// SIGHUP: RELOADING=1, then READY=1 with the status of the new settings.
void TestNotify::reloadIsAnnounced()
{
    const quint16 first = freePort();
    QVERIFY(first != 0);
    NotifiedServer run;
    QVERIFY(run.start(QByteArray::number(first)));
    const qsizetype ready = run.socket.waitFor("READY=1");
    QVERIFY2(ready >= 0, run.socket.dump().constData());

    const quint16 second = freePort();
    QVERIFY(second != 0 && second != first);
    QVERIFY(writeFile(
        run.dir.filePath(QStringLiteral("parm01.txt")), parm01(QByteArray::number(second))));
    QVERIFY(run.server.signal(SIGHUP));
    const qsizetype reloading = run.socket.waitFor("RELOADING=1", ready + 1);
    QVERIFY2(reloading > ready, run.socket.dump().constData());
    QVERIFY(run.socket.messages()[reloading].contains("\nMONOTONIC_USEC="));
    const qsizetype readyAgain = run.socket.waitFor("READY=1", reloading + 1);
    QVERIFY2(readyAgain > reloading, run.socket.dump().constData());
    QCOMPARE(run.socket.last("STATUS"), listeningStatus(second));
    QVERIFY(run.server.signal(SIGTERM));
    QCOMPARE(run.server.waitForExit(), 0);
}

void TestNotify::statusSaysWhyListeningFails_data()
{
    QTest::addColumn<bool>("busy");
    QTest::addColumn<QByteArray>("why"); // the end of the status; empty: any reason
    QTest::newRow("port taken, then freed") << true << QByteArray();
    QTest::newRow("port out of range")
        << false << QByteArray("the Local Port \"70000\" is not a port from 1 to 65535");
}

// Start-up is not over while the server cannot listen, even after a reload:
// no READY=1, and the status says why; a busy port that comes free makes it
// ready.
void TestNotify::statusSaysWhyListeningFails()
{
    QFETCH(bool, busy);
    QFETCH(QByteArray, why);
    QTcpServer holder;
    QVERIFY(!busy || holder.listen(QHostAddress::Any, 0));
    const QByteArray port = busy ? QByteArray::number(holder.serverPort()) : "70000";
    NotifiedServer run;
    QVERIFY(run.start(port));

    const QByteArray failing = busy ? "Cannot listen on port " + port + ": " : "Not listening: ";
    QVERIFY2(waitUntil([&] { return run.socket.last("STATUS").startsWith(failing); }),
        run.socket.dump().constData());
    const QByteArray reason = run.socket.last("STATUS").mid(failing.size());
    QVERIFY2(why.isEmpty() ? !reason.isEmpty() : reason == why, reason.constData());
    QCOMPARE(run.socket.count("READY=1"), 0);
    // A reload meanwhile does not end start-up either: it says how it went.
    const qsizetype before = run.socket.messages().size();
    QVERIFY(run.server.signal(SIGHUP));
    QVERIFY2(waitUntil([&] { return run.socket.messages().size() >= before + 1; }),
        run.socket.dump().constData());
    QVERIFY2(run.socket.count("READY=1") == 0 && run.socket.count("RELOADING=1") == 0,
        run.socket.dump().constData());
    QVERIFY(run.socket.last("STATUS").startsWith(failing));

    if (busy) {
        holder.close();
        // The server tries again every 5 s.
        QVERIFY2(run.socket.waitFor("READY=1", 0, 15000) >= 0, run.socket.dump().constData());
        QCOMPARE(run.socket.last("STATUS"), listeningStatus(port));
    }
    QVERIFY(run.server.signal(SIGTERM));
    QCOMPARE(run.server.waitForExit(), 0);
}

// With two served at once, the status says how many are served and wait, as
// they come and go, and is the plain port again once none is left.
void TestNotify::statusCountsTheClients()
{
    const quint16 port = freePort();
    QVERIFY(port != 0);
    NotifiedServer run;
    QVERIFY(writeFile(run.dir.filePath(QStringLiteral("quordel.ini")), "max-clients = 2\n"));
    QVERIFY(run.start(QByteArray::number(port)));
    QVERIFY2(run.socket.waitFor("READY=1") >= 0, run.socket.dump().constData());
    const QByteArray listening = listeningStatus(port);
    const auto statusBecomes = [&](const QByteArray &status) {
        return waitUntil([&] { return run.socket.last("STATUS") == status; });
    };
    std::array<ProtocolClient, 3> clients;
    for (ProtocolClient &client : clients)
        QVERIFY(client.connectTo(port));
    QVERIFY2(statusBecomes(listening + "; serving 2 client(s), 1 waiting"),
        run.socket.dump().constData());
    QVERIFY(clients[0].send("endoftrasmission"));
    QVERIFY2(statusBecomes(listening + "; serving 2 client(s), 0 waiting"),
        run.socket.dump().constData());
    clients[1].socket.abort();
    clients[2].socket.abort();
    QVERIFY2(statusBecomes(listening), run.socket.dump().constData());
    QVERIFY(run.server.signal(SIGTERM));
    QCOMPARE(run.server.waitForExit(), 0);
}

// A reload that keeps a running value says so in the status until a good
// one: the file still holds the bad value, and the next start would take
// the default for it.
void TestNotify::refusedReloadStaysInTheStatus()
{
    const quint16 port = freePort();
    QVERIFY(port != 0);
    NotifiedServer run;
    const QString ini = run.dir.filePath(QStringLiteral("quordel.ini"));
    QVERIFY(writeFile(ini, "idle-timeout = 300\n"));
    QVERIFY(run.start(QByteArray::number(port)));
    QVERIFY2(run.socket.waitFor("READY=1") >= 0, run.socket.dump().constData());
    const auto reload = [&] {
        const qsizetype from = run.socket.messages().size();
        return run.server.signal(SIGHUP) && run.socket.waitFor("READY=1", from) >= 0;
    };

    QVERIFY(writeFile(ini, "idle-timeout = soon\narchive-days = never\n"));
    QVERIFY(reload());
    const QByteArray refused = run.socket.last("STATUS");
    QVERIFY2(refused.startsWith(listeningStatus(port)
                 + "; the last reload was refused (2 problems; "
                   "the first: "
                 + QFile::encodeName(ini)),
        refused.constData());
    // Refused again while the file still holds them.
    QVERIFY(reload());
    QVERIFY(run.socket.last("STATUS").contains("; the last reload was refused"));
    QVERIFY(writeFile(ini, "idle-timeout = 600\n"));
    QVERIFY(reload());
    QCOMPARE(run.socket.last("STATUS"), listeningStatus(port));
    QVERIFY(run.server.signal(SIGTERM));
    QCOMPARE(run.server.waitForExit(), 0);
}

// A service may start before the network is up, and a workstation's address
// may change: the status follows the addresses as they come and go, and the
// Listen entry reads the address again each time. The server runs in a
// network namespace of its own, where addresses can be added.
void TestNotify::statusFollowsTheAddresses()
{
    VethLink link;
    if (const QByteArray why = link.setUp(); !why.isEmpty())
        QSKIP(QByteArray("a pair of network namespaces is needed: " + why).constData());
    const QByteArray side = link.serverSideName();
    NotifiedServer run;
    QVERIFY(run.start("2000", {},
        { QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("exec"),
            QString::fromLatin1(side) }));
    QVERIFY2(run.socket.waitFor("READY=1") >= 0, run.socket.dump().constData());
    const QByteArray listening = "Listening on port 2000 at ";
    QCOMPARE(run.socket.last("STATUS"), listening + "10.213.0.1");
    QVERIFY(run.server.waitForOut(" Listen at 10.213.0.1 : 2000") >= 0);

    // An address comes, and the first one goes: the status takes each
    // change within a check, and the next Listen entry names the new one.
    const auto address = [&](const char *change, const QByteArray &which) {
        return runIp({ "-n", side, "address", change, which + "/32", "dev", "qserver" });
    };
    const auto statusBecomes = [&](const QByteArray &status) {
        return waitUntil([&] { return run.socket.last("STATUS") == status; }, 12000);
    };
    const QByteArray added = address("add", "10.213.7.1");
    QVERIFY2(added.isEmpty(), added.constData());
    QVERIFY2(statusBecomes(listening + "10.213.0.1, 10.213.7.1"), run.socket.dump().constData());
    const QByteArray gone
        = runIp({ "-n", side, "address", "del", "10.213.0.1/24", "dev", "qserver" });
    QVERIFY2(gone.isEmpty(), gone.constData());
    QVERIFY2(statusBecomes(listening + "10.213.7.1"), run.socket.dump().constData());
    const qsizetype before = run.server.out().size();
    QVERIFY(run.server.signal(SIGHUP));
    QVERIFY2(run.server.waitForOut(" Listen at 10.213.7.1 : 2000", before) >= 0,
        run.server.out().join('|').constData());
    QVERIFY(run.server.signal(SIGTERM));
    QCOMPARE(run.server.waitForExit(), 0);
}

QTEST_GUILESS_MAIN(TestNotify)
#include "tst_notify.moc"
