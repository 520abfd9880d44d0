// Soak run and stalled-reader measurement against the real program,
// build/quordel --headless, in a temporary program directory, over 127.0.0.1.
//
//   quordel_soak --binary PATH [--sessions N] [--seed S] [--export-mb M]
//   quordel_soak --binary PATH --stalled-reader M [--requests K]
//
// The soak runs N client sessions one after another: full exchanges, clients
// that break off in the middle of an upload or an export (closing or
// resetting the connection), clients that send random binary chunks, clients
// that connect and close at once, and clients that stay idle until the next
// one is due. After every session it checks that app_quordel.txt holds exactly
// what the rules say was stored; after every full exchange, that the import
// file holds every record acknowledged. At the end a new client must be
// greeted at once, and the server's open descriptors and resident memory must
// be back near where they started.
//
// The stalled reader asks K times for an export of M MiB and reads nothing,
// and reports how the server's resident memory grows meanwhile.
//
// Every wait is bounded; the whole run stops with a failure past
// --max-seconds. Exit status 0 when every check held.
#include "tests/support/headlessserver.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <optional>
#include <random>

namespace {

constexpr int WaitMs = 10000;
// How long a client waiting beside an idle one is watched for a greeting.
constexpr int IdleGreetingProbeMs = 100;

[[noreturn]] void fail(const QByteArray &what)
{
    std::fprintf(stderr, "FAILED: %s\n", what.constData());
    std::fflush(stderr);
    std::exit(1);
}

void check(bool holds, const QByteArray &what)
{
    if (!holds)
        fail(what);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// The program under test (HeadlessServer), its printed lines followed one
// after another, and its figures from /proc.
class Server
{
public:
    Server(const QString &binary, const QString &dir)
    {
        m_program.setProgram(binary);
        check(m_program.start({ QStringLiteral("--dir"), dir }), "the server did not start");
        check(waitForListens(1), "the server did not listen");
    }

    // Takes what the program printed, waiting up to ms for more.
    void pump(int ms = 0)
    {
        m_program.waitForMoreOutput(ms);
        check(m_program.running(), "the server is no longer running");
    }

    // Waits for a printed line, after the last one waited for, that matches.
    QByteArray waitFor(const std::function<bool(const QByteArray &)> &matches, int ms = WaitMs)
    {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            if (const std::optional<QByteArray> line = nextMatch(matches))
                return *line;
            if (timer.elapsed() > ms)
                return {};
            pump(20);
        }
    }

    bool waitForLine(const QByteArray &line)
    {
        return !waitFor([&](const QByteArray &l) { return l == line; }).isEmpty();
    }

    // Waits until the server has printed its n-th Listen line: one at start,
    // one more as each session ends.
    bool waitForListens(int n)
    {
        QElapsedTimer timer;
        timer.start();
        while (m_listens < n && timer.elapsed() < WaitMs)
            waitFor([](const QByteArray &l) { return HeadlessServer::listenPort(l) != 0; },
                WaitMs - int(timer.elapsed()));
        return m_listens >= n;
    }

    int descriptors() const
    {
        return int(QDir(QStringLiteral("/proc/%1/fd").arg(m_program.processId()))
                       .entryList(QDir::NoDotAndDotDot | QDir::System)
                       .size());
    }

    // Resident memory in KiB.
    qint64 rssKiB() const
    {
        const QByteArray status
            = readFile(QStringLiteral("/proc/%1/status").arg(m_program.processId()));
        const auto match = QRegularExpression(QStringLiteral("VmRSS:\\s+(\\d+) kB"))
                               .match(QString::fromLatin1(status));
        return match.hasMatch() ? match.captured(1).toLongLong() : -1;
    }

    bool terminate() { return m_program.signal(SIGTERM) && m_program.waitForExit(WaitMs) == 0; }

    QList<QByteArray> errorLines()
    {
        QList<QByteArray> lines = m_program.errText().split('\n');
        lines.removeAll(QByteArray());
        return lines;
    }
    // Port 0 in the settings: each Listen is on a port the system chooses,
    // which its line shows.
    quint16 port = 0;

private:
    // The first line past the cursor that matches, moving the cursor past
    // it; every Listen line passed on the way is noted.
    std::optional<QByteArray> nextMatch(const std::function<bool(const QByteArray &)> &matches)
    {
        // A copy shares the lines; it goes before more are taken.
        const QList<QByteArray> lines = m_program.out();
        for (; m_cursor < lines.size(); ++m_cursor) {
            noteListen(lines[m_cursor]);
            if (matches(lines[m_cursor]))
                return lines[m_cursor++];
        }
        return std::nullopt;
    }

    void noteListen(const QByteArray &line)
    {
        const quint16 listened = HeadlessServer::listenPort(line);
        if (listened == 0)
            return;
        ++m_listens;
        port = listened;
    }

    HeadlessServer m_program;
    qsizetype m_cursor = 0;
    int m_listens = 0;
};

// A client, in blocking calls with bounded waits; the server's output is taken
// meanwhile so that it never blocks on a full pipe.
class Client
{
public:
    explicit Client(Server &server)
        : m_server(server)
    {
    }

    bool connect()
    {
        m_socket.connectToHost(QHostAddress::LocalHost, m_server.port);
        return m_socket.waitForConnected(WaitMs);
    }

    bool send(const QByteArray &bytes)
    {
        if (m_socket.write(bytes) != bytes.size())
            return false;
        QElapsedTimer timer;
        timer.start();
        while (m_socket.bytesToWrite() > 0 && timer.elapsed() < WaitMs) {
            m_socket.waitForBytesWritten(20);
            m_server.pump();
        }
        return m_socket.bytesToWrite() == 0;
    }

    // Sends a chunk and waits until the server has logged it.
    bool sendChunk(const QByteArray &chunk)
    {
        return send(chunk) && m_server.waitForLine(HeadlessServer::printed(chunk));
    }

    // Reads until n bytes have come, or the time runs out.
    QByteArray read(qsizetype n, int ms = WaitMs)
    {
        QElapsedTimer timer;
        timer.start();
        while (m_pending.size() < n && timer.elapsed() < ms) {
            if (m_socket.bytesAvailable() == 0)
                m_socket.waitForReadyRead(20);
            m_pending += m_socket.read(n - m_pending.size());
            m_server.pump();
        }
        const QByteArray taken = m_pending.left(n);
        m_pending.remove(0, taken.size());
        return taken;
    }

    QByteArray readMessage(int ms = WaitMs)
    {
        QElapsedTimer timer;
        timer.start();
        qsizetype end;
        while ((end = m_pending.indexOf("\r\n")) < 0 && timer.elapsed() < ms) {
            if (m_socket.bytesAvailable() == 0)
                m_socket.waitForReadyRead(20);
            m_pending += m_socket.readAll();
            m_server.pump();
        }
        const QByteArray taken = m_pending.left(end >= 0 ? end + 2 : m_pending.size());
        m_pending.remove(0, taken.size());
        return taken;
    }

    bool waitForClosedByServer()
    {
        QElapsedTimer timer;
        timer.start();
        while (m_socket.state() != QAbstractSocket::UnconnectedState && timer.elapsed() < WaitMs) {
            m_socket.waitForDisconnected(20);
            m_socket.readAll();
            m_server.pump();
        }
        return m_socket.state() == QAbstractSocket::UnconnectedState;
    }

    QByteArray errorText() const { return m_socket.errorString().toLocal8Bit(); }
    void close() { m_socket.disconnectFromHost(); }
    void reset() { m_socket.abort(); }

private:
    Server &m_server;
    QTcpSocket m_socket;
    QByteArray m_pending;
};

enum class Kind {
    Full,
    UploadThenClose,
    UploadThenReset,
    ExportThenClose,
    ExportThenReset,
    RandomBinary,
    ConnectAndClose,
    Idle,
};

const char *kindName(Kind kind)
{
    switch (kind) {
    case Kind::Full: return "full exchange";
    case Kind::UploadThenClose: return "breaks off mid-upload (close)";
    case Kind::UploadThenReset: return "breaks off mid-upload (reset)";
    case Kind::ExportThenClose: return "breaks off mid-export (close)";
    case Kind::ExportThenReset: return "breaks off mid-export (reset)";
    case Kind::RandomBinary: return "random binary chunks";
    case Kind::ConnectAndClose: return "connects and closes at once";
    case Kind::Idle: return "idle until the next client is due";
    }
    return "?";
}

class Soak
{
public:
    Soak(Server &server, const QString &dir, const QByteArray &exportFile, quint32 seed)
        : m_server(server)
        , m_dir(dir)
        , m_export(exportFile)
        , m_random(seed)
    {
        m_exportLines = exportFile.count("\r\n");
    }

    void run(Kind kind, int session)
    {
        // Once the server listens again, it has handled all that the last
        // session sent: what it stored can be checked.
        m_session = session;
        check(m_server.waitForListens(session + waitedWhileIdle),
            "the server did not listen again after session " + QByteArray::number(session - 1));
        checkReceived();
        Client client(m_server);
        QElapsedTimer greeting;
        greeting.start();
        check(client.connect(), where("no connection: ") + client.errorText());
        if (kind == Kind::ConnectAndClose) {
            if (m_random() % 2)
                client.close();
            else
                client.reset();
            return;
        }
        check(client.readMessage() == "Welcome\r\n", where("no greeting"));
        maxGreetingMs = qMax(maxGreetingMs, greeting.elapsed());

        switch (kind) {
        case Kind::Full: full(client); break;
        case Kind::UploadThenClose:
        case Kind::UploadThenReset: {
            check(command(client, "startfile:"), where("no OK for startfile:"));
            const int records = 1 + int(m_random() % 20);
            for (int i = 0; i < records; ++i)
                chunk(client, record(i));
            kind == Kind::UploadThenClose ? client.close() : client.reset();
            break;
        }
        case Kind::ExportThenClose:
        case Kind::ExportThenReset: {
            chunk(client, "startricfile:");
            const qsizetype wanted = qsizetype(m_random() % (1024 * 1024));
            const QByteArray got = client.read(wanted);
            check(got == m_export.left(got.size()), where("the export does not match the file"));
            kind == Kind::ExportThenClose ? client.close() : client.reset();
            break;
        }
        case Kind::RandomBinary: {
            const int chunks = 1 + int(m_random() % 4);
            for (int i = 0; i < chunks; ++i)
                chunk(client, randomChunk());
            if (m_random() % 2) {
                chunk(client, "endoftrasmission");
                check(client.waitForClosedByServer(), where("not closed after endoftrasmission"));
            } else {
                client.close();
            }
            break;
        }
        case Kind::Idle: {
            // The server serves one client at a time and drops an idle one
            // only when keep-alive finds its host gone: meanwhile the next
            // client waits, connected but not greeted, and is greeted as soon
            // as the idle one leaves.
            Client next(m_server);
            check(next.connect(), where("a client was refused beside the idle one"));
            check(next.readMessage(IdleGreetingProbeMs).isEmpty(),
                where("a second client was greeted beside the idle one"));
            client.close();
            check(next.readMessage() == "Welcome\r\n",
                where("the waiting client was not greeted after the idle one left"));
            ++waitedWhileIdle;
            next.close();
            break;
        }
        case Kind::ConnectAndClose: break;
        }
    }

    // Every session's ending leaves the server listening again.
    void finish(int sessions)
    {
        m_session = sessions;
        check(m_server.waitForListens(sessions + 1 + waitedWhileIdle),
            "the server did not listen after the last session");
        checkReceived();
    }

    qint64 maxGreetingMs = 0;
    int waitedWhileIdle = 0; // each one more session, and one more Listen
    int fullExports = 0;
    int chunksSent = 0;
    qint64 bytesUploaded = 0;

private:
    QByteArray where(const QByteArray &what) const
    {
        return "session " + QByteArray::number(m_session) + ": " + what;
    }

    QByteArray record(int i)
    {
        return "R" + QByteArray::number(m_session) + "-" + QByteArray::number(i) + ";"
            + QByteArray::number(m_random() % 1000) + "\n";
    }

    // Random bytes that begin with no command.
    QByteArray randomChunk()
    {
        QByteArray bytes(1 + qsizetype(m_random() % 2000), Qt::Uninitialized);
        for (char &c : bytes)
            c = char(m_random());
        bytes[0] = char(0x80 | (uchar(bytes[0]) & 0x7f));
        return bytes;
    }

    // Sends a chunk, waits for the server to log it, and follows the rules
    // for what it stores.
    void chunk(Client &client, const QByteArray &bytes)
    {
        check(client.sendChunk(bytes),
            where("a chunk was not logged: " + HeadlessServer::escaped(bytes.left(60))));
        ++chunksSent;
        bytesUploaded += bytes.size();
        if (bytes.startsWith("startfile:")) {
            m_received = QByteArray();
            m_uploadOpen = true;
        } else if (bytes.startsWith("endfile:")) {
            m_uploadOpen = false;
        } else if (m_uploadOpen) {
            *m_received += bytes + "\r\n";
        }
    }

    bool command(Client &client, const QByteArray &text)
    {
        chunk(client, text);
        return client.readMessage() == "OK\r\n";
    }

    void checkReceived()
    {
        const QString path = m_dir + QStringLiteral("/app_quordel.txt");
        if (!m_received) {
            check(!QFile::exists(path), where("app_quordel.txt was made with no upload"));
            return;
        }
        check(
            readFile(path) == *m_received, where("app_quordel.txt does not hold what was stored"));
    }

    void full(Client &client)
    {
        // Every 25th full exchange reads the whole export.
        if (m_fulls++ % 25 == 0) {
            chunk(client, "startricfile:");
            const QByteArray expected
                = m_export + "fineinvio:" + QByteArray::number(m_exportLines) + "\r\n";
            const QByteArray got = client.read(expected.size(), 60000);
            check(got == expected, where("the export differs from the file"));
            ++fullExports;
        }
        check(command(client, "startfile:"), where("no OK for startfile:"));
        QByteArray import;
        const int records = 1 + int(m_random() % 20);
        for (int i = 0; i < records; ++i) {
            const QByteArray r = record(i);
            chunk(client, r);
            import += r.chopped(1) + "\r\n";
        }
        check(command(client, "endfile:"), where("no OK for endfile:"));
        checkReceived();
        // The OK comes before the conversion; the import file is replaced whole.
        const QString importPath = m_dir + QStringLiteral("/quordel.txt");
        QElapsedTimer timer;
        timer.start();
        while (readFile(importPath) != import && timer.elapsed() < WaitMs)
            m_server.pump(10);
        check(readFile(importPath) == import, where("the import file lacks acknowledged records"));
        chunk(client, "endoftrasmission");
        check(client.waitForClosedByServer(), where("not closed after endoftrasmission"));
    }

    Server &m_server;
    QString m_dir;
    QByteArray m_export;
    qsizetype m_exportLines = 0;
    std::mt19937 m_random;
    int m_session = 0;
    int m_fulls = 0;
    bool m_uploadOpen = false;
    std::optional<QByteArray> m_received; // app_quordel.txt, once an upload made it
};

QByteArray makeExport(qint64 bytes)
{
    QByteArray content;
    content.reserve(bytes + 64);
    for (int i = 0; content.size() < bytes; ++i)
        content += "A" + QByteArray::number(i).rightJustified(8, '0') + ";ARTICLE "
            + QByteArray::number(i % 977) + ";" + QByteArray::number(i % 100) + ","
            + QByteArray::number(i % 7) + "0\r\n";
    return content;
}

void printFigure(const char *name, const QByteArray &value)
{
    std::printf("  %-34s %s\n", name, value.constData());
}

QByteArray mib(qint64 kib)
{
    return QByteArray::number(double(kib) / 1024.0, 'f', 1) + " MiB";
}

// Settings for a port the system chooses, and an export file of the given size
// in the default place; returns the export file's content.
QByteArray prepareProgramDir(const QTemporaryDir &dir, int exportMiB)
{
    check(dir.isValid(), "no temporary directory");
    const QByteArray exportFile = makeExport(qint64(exportMiB) * 1024 * 1024);
    check(writeFile(dir.filePath(QStringLiteral("parm01.txt")), "\r\n\r\n\r\n\r\n\r\n\r\n\r\n"),
        "cannot write parm01.txt");
    check(writeFile(dir.filePath(QStringLiteral("artwce.txt")), exportFile),
        "cannot write the export file");
    return exportFile;
}

int runSoak(const QString &binary, int sessions, quint32 seed, int exportMiB, int rssMarginMiB,
    int maxSeconds)
{
    QTemporaryDir dir;
    const QByteArray exportFile = prepareProgramDir(dir, exportMiB);

    Server server(binary, dir.path());
    server.pump(100);
    const int fdStart = server.descriptors();
    const qint64 rssStart = server.rssKiB();

    // The mix: a third break off mid-upload or mid-export, the rest split
    // between full exchanges, random binary, connect-and-close and idle.
    // A full exchange first: its export is the warm-up. In the rest, a third
    // of all sessions break off mid-upload or mid-export; the others are
    // split between full exchanges, random binary, connect-and-close and idle.
    QList<Kind> kinds;
    const int breaks = sessions / 3;
    for (int i = 0; i < breaks; ++i)
        kinds.append(Kind(int(Kind::UploadThenClose) + i % 4));
    const int rest = sessions - 1 - breaks;
    for (int i = 0; i < rest; ++i) {
        const int slot = i % 10;
        kinds.append(slot < 4 ? Kind::Full
                : slot < 6    ? Kind::RandomBinary
                : slot < 8    ? Kind::ConnectAndClose
                              : Kind::Idle);
    }
    std::mt19937 shuffler(seed);
    std::shuffle(kinds.begin(), kinds.end(), shuffler);
    kinds.prepend(Kind::Full);

    std::printf("Soak: %d sessions against %s (export file %d MiB, seed %u)\n", sessions,
        qPrintable(binary), exportMiB, seed);
    std::fflush(stdout);
    Soak soak(server, dir.path(), exportFile, seed);
    QElapsedTimer timer;
    timer.start();
    qint64 rssWarm = -1;
    qint64 rssPeak = rssStart;
    QMap<Kind, int> counts;
    for (int s = 0; s < kinds.size(); ++s) {
        check(timer.elapsed() < qint64(maxSeconds) * 1000,
            "the run took longer than " + QByteArray::number(maxSeconds) + " s");
        soak.run(kinds[s], s + 1);
        ++counts[kinds[s]];
        rssPeak = qMax(rssPeak, server.rssKiB());
        if (s == 0)
            rssWarm = server.rssKiB();
        if ((s + 1) % 500 == 0) {
            std::printf("  ... %d sessions, %lld s\n", s + 1, timer.elapsed() / 1000);
            std::fflush(stdout);
        }
    }
    soak.finish(int(kinds.size()));
    const qint64 seconds = timer.elapsed() / 1000;

    // A new client is greeted at once and served.
    Client last(server);
    QElapsedTimer greeting;
    greeting.start();
    check(last.connect(), "the last client got no connection");
    check(last.readMessage(2000) == "Welcome\r\n", "the last client was not greeted within 2 s");
    const qint64 lastGreetingMs = greeting.elapsed();
    check(last.sendChunk("startfile:") && last.readMessage() == "OK\r\n",
        "the last client was not served");
    check(last.sendChunk("endoftrasmission") && last.waitForClosedByServer(),
        "the last client was not closed");
    server.pump(200);
    const int fdEnd = server.descriptors();
    const qint64 rssEnd = server.rssKiB();
    const QList<QByteArray> errorLines = server.errorLines();
    check(server.terminate(), "the server did not end cleanly on SIGTERM");

    std::printf("Soak finished in %lld s\n", seconds);
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        printFigure(kindName(it.key()), QByteArray::number(it.value()));
    printFigure("chunks sent and logged", QByteArray::number(soak.chunksSent));
    printFigure("bytes uploaded", QByteArray::number(soak.bytesUploaded));
    printFigure("whole exports read and checked", QByteArray::number(soak.fullExports));
    printFigure("waited while a client was idle", QByteArray::number(soak.waitedWhileIdle));
    printFigure("errors printed by the server", QByteArray::number(errorLines.size()));
    for (const QByteArray &line : errorLines)
        std::printf("    %s\n", line.constData());
    printFigure("slowest greeting", QByteArray::number(soak.maxGreetingMs) + " ms");
    printFigure("greeting after the run", QByteArray::number(lastGreetingMs) + " ms");
    printFigure(
        "descriptors: start, end", QByteArray::number(fdStart) + ", " + QByteArray::number(fdEnd));
    printFigure("VmRSS at start", mib(rssStart));
    printFigure("VmRSS after the first export", mib(rssWarm));
    printFigure("VmRSS peak (between sessions)", mib(rssPeak));
    printFigure("VmRSS at the end", mib(rssEnd));
    printFigure("lost records or stored chunks", "0 (every session checked)");
    std::fflush(stdout);

    check(fdEnd == fdStart, "descriptors leaked: " + QByteArray::number(fdEnd - fdStart));
    if (rssMarginMiB >= 0) {
        check(rssEnd <= qMax(rssStart, rssWarm) + qint64(rssMarginMiB) * 1024,
            "resident memory did not come back: " + mib(rssEnd) + " at the end against "
                + mib(qMax(rssStart, rssWarm)) + " plus the margin of "
                + QByteArray::number(rssMarginMiB) + " MiB");
    }
    std::printf("PASSED\n");
    return 0;
}

// A client asks for a large export, again and again, and reads nothing: how
// far does the server's memory grow, and does it come back once the client goes?
int runStalledReader(const QString &binary, int exportMiB, int requests, int maxSeconds)
{
    QTemporaryDir dir;
    const QByteArray exportFile = prepareProgramDir(dir, exportMiB);
    Server server(binary, dir.path());
    server.pump(100);
    const qint64 rssStart = server.rssKiB();

    std::printf("Stalled reader: exports of %d MiB to a client that reads nothing\n", exportMiB);
    std::fflush(stdout);
    Client client(server);
    check(client.connect(), "no connection");
    check(client.readMessage() == "Welcome\r\n", "no greeting");

    // The client asks again and again; after each request the server's
    // resident memory is sampled every 100 ms until it has not moved for 2 s.
    QElapsedTimer timer;
    timer.start();
    QList<qint64> rssAfterRequest;
    qint64 rssPeak = rssStart;
    for (int request = 0; request < requests; ++request) {
        // The first request starts the export; the next ones wait behind it,
        // unhandled, for the client to read it.
        check(request == 0 ? client.sendChunk("startricfile:") : client.send("startricfile:"),
            "startricfile: was not sent");
        qint64 last = -1;
        QElapsedTimer steady;
        steady.start();
        while (timer.elapsed() < qint64(maxSeconds) * 1000) {
            server.pump(100);
            const qint64 rss = server.rssKiB();
            rssPeak = qMax(rssPeak, rss);
            if (rss != last) {
                last = rss;
                steady.restart();
            } else if (steady.elapsed() >= 2000) {
                break;
            }
        }
        rssAfterRequest.append(last);
    }
    client.reset();
    check(
        !server.waitFor([](const QByteArray &l) { return l.contains(" Disconnected"); }).isEmpty(),
        "the reset client was not noticed");
    check(server.waitForListens(2), "the server did not listen again");
    server.pump(500);
    const qint64 rssAfter = server.rssKiB();

    Client next(server);
    check(next.connect() && next.readMessage(2000) == "Welcome\r\n",
        "the next client was not greeted");
    next.close();
    check(server.terminate(), "the server did not end cleanly on SIGTERM");

    printFigure("export file", QByteArray::number(exportFile.size()) + " bytes");
    printFigure("VmRSS before", mib(rssStart));
    for (int r = 0; r < rssAfterRequest.size(); ++r) {
        const QByteArray name = "VmRSS after request " + QByteArray::number(r + 1);
        printFigure(name.constData(),
            mib(rssAfterRequest[r]) + " (+" + mib(rssAfterRequest[r] - rssStart) + ")");
    }
    printFigure("VmRSS peak", mib(rssPeak));
    printFigure("VmRSS after the client reset", mib(rssAfter));
    std::printf("MEASURED\n");
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Soak run and stalled-reader measurement"));
    parser.addHelpOption();
    const QCommandLineOption binary(
        QStringLiteral("binary"), QStringLiteral("The program to run."), QStringLiteral("PATH"));
    const QCommandLineOption sessions(QStringLiteral("sessions"),
        QStringLiteral("Sessions in a row."), QStringLiteral("N"), QStringLiteral("2000"));
    const QCommandLineOption seed(QStringLiteral("seed"), QStringLiteral("Random seed."),
        QStringLiteral("S"), QStringLiteral("1"));
    const QCommandLineOption exportMiB(QStringLiteral("export-mb"),
        QStringLiteral("Size of the export file in MiB."), QStringLiteral("M"),
        QStringLiteral("16"));
    const QCommandLineOption rssMargin(QStringLiteral("rss-margin-mb"),
        QStringLiteral("How far above its start the resident memory may end; -1 only reports it."),
        QStringLiteral("M"), QStringLiteral("8"));
    const QCommandLineOption stalled(QStringLiteral("stalled-reader"),
        QStringLiteral("Measure an export of M MiB to a client that reads nothing."),
        QStringLiteral("M"));
    const QCommandLineOption maxSeconds(QStringLiteral("max-seconds"),
        QStringLiteral("Give up past this time."), QStringLiteral("S"), QStringLiteral("900"));
    const QCommandLineOption requests(QStringLiteral("requests"),
        QStringLiteral("With --stalled-reader: export requests, none of them read."),
        QStringLiteral("K"), QStringLiteral("3"));
    parser.addOptions(
        { binary, sessions, seed, exportMiB, rssMargin, stalled, requests, maxSeconds });
    parser.process(app);
    if (!parser.isSet(binary))
        fail("--binary is needed");
    if (parser.isSet(stalled))
        return runStalledReader(parser.value(binary), parser.value(stalled).toInt(),
            parser.value(requests).toInt(), parser.value(maxSeconds).toInt());
    return runSoak(parser.value(binary), parser.value(sessions).toInt(),
        parser.value(seed).toUInt(), parser.value(exportMiB).toInt(),
        parser.value(rssMargin).toInt(), parser.value(maxSeconds).toInt());
}
