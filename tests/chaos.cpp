// Seeded chaos run against the real program: quordel --headless in a program
// directory on a small tmpfs of its own, over 127.0.0.1.
//
//   quordel_chaos --binary PATH [--seed S] [--sessions N] [--max-seconds T]
//                 [--scratch-mb M] [--leave-out FAULT,...] [--max-clients C]
//                 [--verbose]
//
// Client sessions run one after another, each with one fault drawn from the
// seed and the session's number:
// - a client that closes, resets or half-closes its connection mid-upload or
//   right after sending "endfile:";
// - the server killed with SIGKILL mid-upload, right after sending
//   "endfile:", right after "OK" is received or right after sending
//   "endoftrasmission", and started again in the same directory;
// - the disk filled (or all but a few pages) by a stranger's file before or
//   during an upload, and freed once the server is idle again;
// - the server's standard output (a FIFO) left unread while it works;
// - a stranger cutting app_quordel.txt short or deleting it mid-upload;
// - "endfile:" with no upload open, which makes the import file again;
// - or no fault at all.
// A client may go on with an upload that an earlier client left open, as the
// upload belongs to the server.
//
// With --max-clients above 1 the server serves that many clients at once,
// and each session is a crowd of 2 to C clients, greeted together, each with
// an upload of its own: their records interleave, every "endfile:" is sent
// before any answer is read, and the fault strikes the first client (a close,
// a reset or a half-close, its session's file cut short or deleted), the
// server (a kill) or the disk. A client gone mid-upload must leave every
// record it sent in its session's file, named in an entry; the others must
// not notice it. Where several "endfile:" were answered at once, the order
// of the "OK"s is that of the names the server gave the uploads.
//
// A model keeps what each client was told. After every session, once the
// server is idle, and again after a last restart:
// - every upload answered "OK" has exactly one archive copy, byte for byte its
//   conversion; while the disk was full, its records may wait in pending/
//   instead, until the next upload or start finishes them;
// - the import file holds the last acknowledged upload whole (or, where the
//   disk kept it from being written, an earlier acknowledged one, as the
//   server's error says);
// - no archive copy, import file or pending record holds anything but whole
//   acknowledged uploads: nothing that got no "OK" is there, except an upload
//   whose "endfile:" reached the server and whose "OK" did not reach the
//   client (the client closed, reset or the server was killed in between);
// - pending/ is empty, and the on-upload command ran for each upload (again
//   only for one pending when the server was killed);
// - an upload that was refused (no "OK", the connection closed) came with
//   "Errore : 10", 6 or 11, and no error shows where no fault could cause one.
//
// Each upload's records are numbered (upload, session, record), so that any
// mix-up shows. Every wait is bounded (10 s); no session starts after
// --max-seconds. Exit status 0 when every check held, 1 on a violation (with
// the seed and the session), 77 when the tmpfs cannot be mounted.
#include "tests/support/headlessserver.h"
#include "tests/support/scratchmount.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <random>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int WaitMs = 10000;
constexpr int SkipStatus = 77;
// Looks at the server's upload thread in a row that find it idle.
constexpr int IdleLooks = 3;

// What broke a rule; the run stops and says where.
struct Violation
{
    QByteArray what;
};

[[noreturn]] void fail(const QByteArray &what)
{
    throw Violation { what };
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

QByteArray shown(const QByteArray &bytes, qsizetype most = 80)
{
    return HeadlessServer::escaped(bytes.left(most)) + (bytes.size() > most ? "..." : "");
}

QByteArrayView trimSpaces(QByteArrayView text)
{
    while (!text.isEmpty() && text.front() == ' ')
        text = text.sliced(1);
    while (!text.isEmpty() && text.back() == ' ')
        text.chop(1);
    return text;
}

// The import file made from received data: each line (ended by CR or CR LF)
// trimmed of spaces, skipped when blank, without its last character, trimmed
// again and followed by CR LF.
QByteArray converted(const QByteArray &stored)
{
    QByteArray out;
    qsizetype start = 0;
    while (start < stored.size()) {
        qsizetype end = stored.indexOf('\r', start);
        qsizetype next = end + 1;
        if (end < 0)
            end = next = stored.size();
        else if (next < stored.size() && stored[next] == '\n')
            ++next;
        const QByteArrayView line = trimSpaces(QByteArrayView(stored).sliced(start, end - start));
        if (!line.isEmpty())
            out.append(trimSpaces(line.chopped(1))).append("\r\n");
        start = next;
    }
    return out;
}

// The uploads whose numbered records a file holds, to say what went wrong.
QByteArray recordsIn(const QByteArray &content)
{
    static const QRegularExpression numbered(QStringLiteral("U(\\d+)-S(\\d+)-R(\\d+);"));
    QMap<int, int> perUpload;
    auto it = numbered.globalMatch(QString::fromLatin1(content));
    while (it.hasNext())
        ++perUpload[it.next().captured(1).toInt()];
    QByteArray text;
    for (auto upload = perUpload.cbegin(); upload != perUpload.cend(); ++upload)
        text += (text.isEmpty() ? "" : ", ") + QByteArray::number(upload.value())
            + " record(s) of upload " + QByteArray::number(upload.key());
    if (content.contains('\0'))
        text += QByteArray(text.isEmpty() ? "" : ", ") + "NUL bytes";
    return text.isEmpty() ? "no numbered record" : text;
}

// The program under test (HeadlessServer). Its standard output goes to a FIFO
// that this program reads (or leaves unread, for a while); its standard error
// goes to a file. Both are read line by line, and the lines that say where it
// listens are followed.
class Server
{
public:
    Server(const QString &binary, const QStringList &arguments, const QString &fifoPath,
        const QString &errorPath)
        : m_arguments(arguments)
        , m_errorFile(errorPath)
    {
        check(::mkfifo(QFile::encodeName(fifoPath).constData(), 0600) == 0,
            "cannot make the FIFO for standard output");
        // Opened for reading first, so that the program's open for writing
        // does not wait; never handed on to the program.
        m_outFd
            = ::open(QFile::encodeName(fifoPath).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        check(m_outFd >= 0, "cannot open the FIFO for standard output");
        m_program.setProgram(binary);
        m_program.setOutputFile(fifoPath);
        m_program.setErrorFile(errorPath);
    }

    ~Server()
    {
        // Gone before its reader, so that it never writes into a closed FIFO.
        m_program.kill(WaitMs);
        ::close(m_outFd);
    }

    // Starts the program (again, after a kill or an end) and waits until it
    // listens.
    void start()
    {
        const int before = m_listens;
        check(m_program.start(m_arguments), "the server did not start");
        m_running = true;
        ++starts;
        greeted = 0;
        check(waitForListens(before + 1), "the server did not listen");
    }

    void kill()
    {
        m_running = false;
        check(m_program.kill(WaitMs), "the killed server did not end");
        readOutput(); // what it printed before it died
    }

    // SIGTERM: a clean end, with status 0.
    void terminate()
    {
        m_running = false;
        check(m_program.signal(SIGTERM) && m_program.waitForEnd(WaitMs),
            "the server did not end on SIGTERM");
        check(m_program.exitStatus() == QProcess::NormalExit && m_program.exitCode() == 0,
            "the server did not end with status 0 on SIGTERM");
        readOutput();
    }

    // Takes what the program printed, unless its output is left unread.
    void pump()
    {
        QCoreApplication::processEvents(); // QProcess notices an exit
        if (!stalled)
            readOutput();
        readErrors();
        if (m_running && !m_program.running())
            throw Violation { "the server ended by itself (status "
                + QByteArray::number(m_program.exitCode()) + ", "
                + (m_program.exitStatus() == QProcess::CrashExit ? "crashed" : "exited")
                + "); last error: " + m_errors.value(m_errors.size() - 1) };
    }

    // Spins until done() holds, for at most ms; wakes on output, and on fd
    // when one is given.
    bool waitUntil(const std::function<bool()> &done, int ms, int fd = -1)
    {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            pump();
            if (done())
                return true;
            if (timer.elapsed() >= ms)
                return false;
            pollfd fds[2];
            nfds_t count = 0;
            if (!stalled && m_running)
                fds[count++] = { m_outFd, POLLIN, 0 };
            if (fd >= 0)
                fds[count++] = { fd, POLLIN, 0 };
            ::poll(fds, count, 1);
        }
    }

    // The index of the first line at or after `from` that is exactly `line`
    // (with a time stamp before it, when stamped).
    qsizetype waitForLine(
        const QByteArray &line, qsizetype from, int ms = WaitMs, bool stamped = false)
    {
        qsizetype found = -1;
        waitUntil(
            [&] {
                for (qsizetype i = from; i < m_lines.size(); ++i) {
                    if ((stamped ? HeadlessServer::stampedText(m_lines[i]) : m_lines[i]) == line) {
                        found = i;
                        return true;
                    }
                }
                from = m_lines.size();
                return false;
            },
            ms);
        return found;
    }

    // Waits for the n-th Listen line since the first start: one at each
    // start, one more as each client leaves. Its port is the one to use.
    bool waitForListens(int n, int ms = WaitMs)
    {
        return waitUntil([&] { return m_listens >= n; }, ms);
    }

    bool uploadsThreadPolls() const
    {
        return m_program.running() && HeadlessServer::uploadsThreadPolls(m_program.processId());
    }

    // Waits until the server has finished what it acknowledged: it greets the
    // next client before that, and finishes uploads on a thread of its own,
    // which is idle when it sits in its event loop's poll, several looks in a
    // row.
    bool waitForIdle(int ms = WaitMs)
    {
        int idleLooks = 0;
        return waitUntil(
            [&] {
                idleLooks = uploadsThreadPolls() ? idleLooks + 1 : 0;
                return idleLooks >= IdleLooks;
            },
            ms);
    }
    int listens() const { return m_listens; }

    // Drains the output until nothing has come for a moment.
    bool drain(int quietMs)
    {
        QElapsedTimer quiet;
        quiet.start();
        qsizetype seen = m_lines.size();
        return waitUntil(
            [&] {
                if (m_lines.size() != seen || !m_partial.isEmpty()) {
                    seen = m_lines.size();
                    quiet.restart();
                }
                return quiet.elapsed() >= quietMs;
            },
            WaitMs);
    }

    const QList<QByteArray> &lines() const { return m_lines; }
    const QList<QByteArray> &errors() const { return m_errors; }
    quint16 port() const { return m_port; }

    bool stalled = false;
    int starts = 0;
    int greeted = 0;    // clients greeted since the start: the last one's session number
    int recoveries = 0; // "An upload acknowledged before a stop was finished now"
    int dropNotices = 0;
    qint64 droppedLines = 0;

private:
    void readOutput()
    {
        char buffer[65536];
        for (int i = 0; i < 64; ++i) { // 4 MiB at most, the rest next time
            const ssize_t got = ::read(m_outFd, buffer, sizeof buffer);
            if (got <= 0)
                break;
            m_partial.append(buffer, got);
        }
        qsizetype end;
        qsizetype start = 0;
        while ((end = m_partial.indexOf('\n', start)) >= 0) {
            takeLine(m_partial.mid(start, end - start));
            start = end + 1;
        }
        m_partial.remove(0, start);
    }

    void readErrors()
    {
        // The file is made when the program first starts, and only grows.
        if (!m_errorFile.isOpen() && !m_errorFile.open(QIODevice::ReadOnly))
            return;
        m_errorText += m_errorFile.readAll();
        qsizetype end;
        while ((end = m_errorText.indexOf('\n')) >= 0) {
            m_errors.append(m_errorText.left(end));
            m_errorText.remove(0, end + 1);
        }
    }

    void takeLine(const QByteArray &line)
    {
        static const QRegularExpression dropped(
            QStringLiteral("^(\\d+) line\\(s\\) dropped: the reader of this output"));
        const QByteArray text = HeadlessServer::stampedText(line);
        if (const quint16 port = HeadlessServer::listenPort(line); port != 0) {
            ++m_listens;
            m_port = port;
        } else if (text.startsWith("An upload acknowledged before a stop was finished now (")) {
            ++recoveries;
        } else if (const auto drop = dropped.match(QString::fromLatin1(line)); drop.hasMatch()) {
            ++dropNotices;
            droppedLines += drop.captured(1).toLongLong();
        }
        // The long entries of a flood are only counted.
        m_lines.append(line.size() > 2048 ? QByteArray("<long entry>") : line);
    }

    const QStringList m_arguments;
    QFile m_errorFile;
    HeadlessServer m_program;
    int m_outFd = -1;
    bool m_running = false;
    int m_listens = 0;
    quint16 m_port = 0;
    QByteArray m_partial;
    QList<QByteArray> m_lines;
    QByteArray m_errorText;
    QList<QByteArray> m_errors;
};

// A plain socket, so that the connection can be closed, reset (SO_LINGER 0)
// or half-closed exactly when the fault says. Every wait spins the server's
// output and is bounded.
class Client
{
public:
    explicit Client(Server &server)
        : m_server(server)
    {
    }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;
    ~Client() { close(); }

    bool connect(quint16 port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0)
            return false;
        const timeval bound { WaitMs / 1000, 0 };
        ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
        // Each write leaves at once, without waiting for the server's
        // acknowledgement of the one before.
        const int noDelay = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::connect(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    }

    bool send(QByteArrayView bytes)
    {
        qsizetype sent = 0;
        QElapsedTimer timer;
        timer.start();
        while (sent < bytes.size() && timer.elapsed() < WaitMs) {
            const ssize_t n = ::send(m_fd, bytes.data() + sent, size_t(bytes.size() - sent),
                MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                sent += n;
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                return false;
            } else {
                pollfd writable { m_fd, POLLOUT, 0 };
                ::poll(&writable, 1, 5);
                m_server.pump();
            }
        }
        return sent == bytes.size();
    }

    // The next message with its CR LF; empty when the server closed the
    // connection first (closed() then says so) or the time ran out.
    QByteArray readMessage(int ms = WaitMs)
    {
        qsizetype end = -1;
        m_server.waitUntil(
            [&] {
                receive();
                end = m_pending.indexOf("\r\n");
                return end >= 0 || m_closed;
            },
            ms, m_fd);
        if (end < 0)
            return {};
        const QByteArray message = m_pending.left(end + 2);
        m_pending.remove(0, end + 2);
        return message;
    }

    // Waits until the server has closed the connection.
    bool waitForClosed(int ms = WaitMs)
    {
        return m_server.waitUntil(
            [&] {
                receive();
                return m_closed;
            },
            ms, m_fd);
    }

    // Waits until the server has read all that was sent, as its side of the
    // connection in /proc/net says: what is sent next is a chunk of its own.
    bool waitUntilRead(int ms = WaitMs)
    {
        sockaddr_in local {};
        sockaddr_in peer {};
        socklen_t size = sizeof local;
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&local), &size);
        size = sizeof peer;
        ::getpeername(m_fd, reinterpret_cast<sockaddr *>(&peer), &size);
        // "local_address:port rem_address:port st tx_queue:rx_queue", in hex;
        // the server's side has the ports the other way round.
        const QByteArray ends = ':'
            + QByteArray::number(ntohs(peer.sin_port), 16).toUpper().rightJustified(4, '0') + " ";
        const QByteArray remote = ':'
            + QByteArray::number(ntohs(local.sin_port), 16).toUpper().rightJustified(4, '0') + " ";
        return m_server.waitUntil(
            [&] {
                for (const char *table : { "/proc/net/tcp6", "/proc/net/tcp" }) {
                    for (const QByteArray &line :
                        readFile(QString::fromLatin1(table)).split('\n')) {
                        const QList<QByteArray> fields = line.simplified().split(' ');
                        if (fields.size() > 4 && (fields[1] + ' ').endsWith(ends)
                            && (fields[2] + ' ').endsWith(remote))
                            return fields[4].endsWith(":00000000");
                    }
                }
                return false;
            },
            ms);
    }

    bool closed() const { return m_closed; }

    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    void reset()
    {
        const linger abort { 1, 0 };
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        close();
    }

    void halfClose() { ::shutdown(m_fd, SHUT_WR); }

private:
    void receive()
    {
        char buffer[4096];
        for (int i = 0; i < 256 && !m_closed; ++i) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0)
                m_pending.append(buffer, n);
            else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                m_closed = true; // an end or a reset
            else
                break;
        }
    }

    Server &m_server;
    int m_fd = -1;
    bool m_closed = false;
    QByteArray m_pending;
};

enum class Fault {
    None,
    Reimport,
    CloseMidUpload,
    ResetMidUpload,
    HalfCloseMidUpload,
    CloseAfterEndfile,
    ResetAfterEndfile,
    HalfCloseAfterEndfile,
    KillMidUpload,
    KillAfterEndfile,
    KillAfterOk,
    KillAfterEndOfTransmission,
    FullBeforeUpload,
    FullDuringUpload,
    StalledOutput,
    ReceivedCutShort,
    ReceivedDeleted,
};

struct FaultKind
{
    Fault fault;
    const char *name; // for --leave-out
    int weight;
    const char *description;
};

constexpr FaultKind FaultKinds[] = {
    { Fault::None, "none", 12, "none: a whole upload" },
    { Fault::Reimport, "reimport", 4, "\"endfile:\" with no upload open" },
    { Fault::CloseMidUpload, "close-mid-upload", 6, "close mid-upload" },
    { Fault::ResetMidUpload, "reset-mid-upload", 6, "reset mid-upload" },
    { Fault::HalfCloseMidUpload, "half-close-mid-upload", 6, "half-close mid-upload" },
    { Fault::CloseAfterEndfile, "close-after-endfile", 5, "close right after \"endfile:\"" },
    { Fault::ResetAfterEndfile, "reset-after-endfile", 5, "reset right after \"endfile:\"" },
    { Fault::HalfCloseAfterEndfile, "half-close-after-endfile", 5,
        "half-close right after \"endfile:\"" },
    { Fault::KillMidUpload, "kill-mid-upload", 6, "kill -9 mid-upload" },
    { Fault::KillAfterEndfile, "kill-after-endfile", 5, "kill -9 right after \"endfile:\"" },
    { Fault::KillAfterOk, "kill-after-ok", 6, "kill -9 right after \"OK\"" },
    { Fault::KillAfterEndOfTransmission, "kill-after-endoftrasmission", 4,
        "kill -9 right after \"endoftrasmission\"" },
    { Fault::FullBeforeUpload, "full-before-upload", 4, "disk filled before the upload" },
    { Fault::FullDuringUpload, "full-during-upload", 6, "disk filled during the upload" },
    { Fault::StalledOutput, "stalled-output", 2, "standard output left unread" },
    { Fault::ReceivedCutShort, "received-cut-short", 3, "app_quordel.txt cut short mid-upload" },
    { Fault::ReceivedDeleted, "received-deleted", 3, "app_quordel.txt deleted mid-upload" },
};

const FaultKind &kindOf(Fault fault)
{
    for (const FaultKind &kind : FaultKinds) {
        if (kind.fault == fault)
            return kind;
    }
    return FaultKinds[0];
}

bool isKill(Fault fault)
{
    return fault == Fault::KillMidUpload || fault == Fault::KillAfterEndfile
        || fault == Fault::KillAfterOk || fault == Fault::KillAfterEndOfTransmission;
}

// One upload as the server holds it: opened by "startfile:", perhaps gone on
// with by later clients, closed by "endfile:" or lost with the server.
struct Upload
{
    int id = 0;
    int records = 0;
    QByteArray stored; // each chunk sent, followed by the CR LF the server adds
    QByteArray fate;   // what became of it, for the reports
    bool acknowledged = false;
};

struct Options
{
    QString binary;
    quint32 seed = 1;
    int sessions = 1000;
    int maxSeconds = 100;
    int scratchMiB = 8;
    int maxClients = 1;
    bool verbose = false;
    QSet<Fault> leftOut;
};

class Chaos
{
public:
    explicit Chaos(const Options &options)
        : m_options(options)
    {
        for (const FaultKind &kind : FaultKinds) {
            if (!options.leftOut.contains(kind.fault))
                m_totalWeight += kind.weight;
        }
    }

    // Empty when ready, else why the run cannot be made here.
    QByteArray setUp()
    {
        if (!m_scratch.isValid())
            return "no temporary directory";
        m_programDir = m_scratch.filePath(QStringLiteral("program"));
        const QByteArray why
            = m_mount.mount(m_programDir, QByteArray::number(m_options.scratchMiB) + "m");
        if (!why.isEmpty())
            return why;
        check(writeFile(path("parm01.txt"), "\r\n\r\n\r\n\r\n\r\n\r\n\r\n"),
            "cannot write parm01.txt");
        // The on-upload command notes the archive copy it was given.
        m_commandLog = m_scratch.filePath(QStringLiteral("commands.txt"));
        const QString script = m_scratch.filePath(QStringLiteral("on-upload.sh"));
        check(writeFile(script,
                  "printf '%s\\n' \"${2##*/}\" >> '" + QFile::encodeName(m_commandLog) + "'\n"),
            "cannot write the on-upload script");
        // HeadlessServer::start() adds --headless and --port=0.
        QStringList arguments { QStringLiteral("--dir"), m_programDir,
            QStringLiteral("--on-upload=/bin/sh ") + script };
        if (crowds())
            arguments << QStringLiteral("--max-clients=%1").arg(m_options.maxClients);
        m_server = std::make_unique<Server>(m_options.binary, arguments,
            m_scratch.filePath(QStringLiteral("stdout.fifo")),
            m_scratch.filePath(QStringLiteral("stderr.txt")));
        return {};
    }

    void run()
    {
        m_timer.start();
        m_server->start();
        for (m_session = 1; m_session <= m_options.sessions; ++m_session) {
            if (m_timer.elapsed() >= qint64(m_options.maxSeconds) * 1000) {
                m_stoppedByTime = true;
                break;
            }
            runSession();
        }
        // A last clean stop and start: nothing may be left to finish.
        m_lastRestart = true;
        m_fault = Fault::None;
        m_diskWasFull = false;
        m_faultStruck = false;
        m_sessionErrors = m_server->errors().size();
        m_server->terminate();
        if (m_open) {
            m_uploads[*m_open].fate = "lost with the last stop";
            m_open.reset();
        }
        m_server->start();
        checkFiles(Strictness::Strict);
        checkErrors(false);
        m_server->terminate();
    }

    // Where the run was, for a violation.
    QByteArray where() const
    {
        if (m_lastRestart)
            return "seed " + QByteArray::number(m_options.seed) + ", after the last restart";
        return "seed " + QByteArray::number(m_options.seed) + ", session "
            + QByteArray::number(m_session) + " (" + kindOf(m_fault).description + ")";
    }

    // The server's last entries, to see a violation in its context.
    void printLastEntries(int most) const
    {
        if (!m_server)
            return;
        const QList<QByteArray> &lines = m_server->lines();
        std::fprintf(stderr, "The server's last entries:\n");
        for (qsizetype i = qMax<qsizetype>(0, lines.size() - most); i < lines.size(); ++i)
            std::fprintf(stderr, "  %s\n", shown(lines[i], 160).constData());
    }

    void printCounts() const
    {
        if (!m_server)
            return;
        const int sessions = m_lastRestart ? m_session - 1 : m_session;
        std::printf("Chaos ran %.1f s: %d session(s)%s (seed %u)\n",
            double(m_timer.elapsed()) / 1000.0, sessions,
            m_stoppedByTime ? ", stopped by --max-seconds" : "", m_options.seed);
        std::printf("  sessions by fault:\n");
        for (const FaultKind &kind : FaultKinds) {
            if (!m_options.leftOut.contains(kind.fault))
                std::printf("    %-42s %d\n", kind.description, m_bySession.value(kind.fault));
        }
        const auto figure
            = [](const char *name, qint64 value) { std::printf("  %-44s %lld\n", name, value); };
        figure("uploads gone on with by a later client", m_continued);
        figure("\"OK\" received for \"endfile:\"", m_oksReceived);
        figure("acknowledged, \"OK\" never reached the client", m_ackedUnseen);
        figure("\"endfile:\" sent, not acknowledged", m_inDoubtNotAcked);
        figure("uploads refused (no \"OK\", closed)", m_refused);
        figure("kills (SIGKILL)", m_kills);
        figure("server starts", m_server->starts);
        figure("uploads pending at a kill", m_pendingAtKills);
        figure("recoveries after a start", m_server->recoveries);
        figure("disk fills", m_fills);
        figure("acknowledged uploads", m_acknowledged.size());
        figure("archive copies checked", m_copiesChecked);
        figure("archive copies at the end", m_copiesAtEnd);
        figure("import file checks", m_importChecks);
        figure("on-upload runs", m_commandRuns);
        figure("on-upload runs again after a kill", m_commandRepeats);
        figure("dropped-lines notices", m_server->dropNotices);
        figure("lines dropped by the server", m_server->droppedLines);
        std::printf("  errors printed by the server:\n");
        for (auto it = m_errorCounts.cbegin(); it != m_errorCounts.cend(); ++it)
            std::printf("    %-42s %d\n", it.key().constData(), it.value());
        std::fflush(stdout);
    }

private:
    enum class Strictness { Strict, Relaxed };

    QString path(const char *name) const
    {
        return m_programDir + QLatin1Char('/') + QLatin1String(name);
    }

    Fault draw(std::mt19937 &random) const
    {
        quint32 pick = random() % quint32(m_totalWeight);
        for (const FaultKind &kind : FaultKinds) {
            if (m_options.leftOut.contains(kind.fault))
                continue;
            if (pick < quint32(kind.weight))
                return kind.fault;
            pick -= quint32(kind.weight);
        }
        return Fault::None;
    }

    // ---- the sessions ----

    void runSession()
    {
        // Each session draws from its own generator, so that a session plays
        // the same whatever the earlier ones found.
        std::seed_seq sequence { m_options.seed, quint32(m_session) };
        std::mt19937 random(sequence);
        m_fault = draw(random);
        if (m_fault == Fault::Reimport && m_open)
            m_fault = Fault::None; // with an upload open it would close it
        ++m_bySession[m_fault];
        m_sessionStart = m_server->lines().size();
        m_sessionErrors = m_server->errors().size();
        m_listensBefore = m_server->listens();
        m_finishingRan = false;
        m_diskWasFull = false;
        m_faultStruck = false;
        m_tampered = 0;
        m_ackedThisSession.clear();
        m_inDoubt.clear();

        m_crowdSize = 1;
        if (crowds())
            crowd(random);
        else if (m_fault == Fault::Reimport)
            reimport();
        else if (m_fault == Fault::StalledOutput)
            stalledOutput(random);
        else
            upload(random);

        // Each session's end makes a Listen entry; a kill's start makes one.
        if (!isKill(m_fault))
            check(m_server->waitForListens(m_listensBefore + m_crowdSize),
                "the server did not listen again");
        check(m_server->waitForIdle(), "the server did not finish what it acknowledged");
        // Freed once the server is idle, so that what it could finish does
        // not hang on the moment.
        if (m_full)
            freeTheDisk();
        resolveInDoubt();
        settleAcknowledged();
        checkErrors(m_faultStruck);
        const bool relaxed = m_diskWasFull || (m_owed && !m_finishingRan);
        checkFiles(relaxed ? Strictness::Relaxed : Strictness::Strict);
        if (m_options.verbose)
            trace(relaxed);
    }

    // One line per session: what happened, and the state of the files.
    void trace(bool relaxed)
    {
        QByteArray acked;
        for (const int id : std::as_const(m_ackedThisSession))
            acked += " " + QByteArray::number(id);
        std::printf("%5d %-28s open %-4s acked%-8s%s%s%s pending %lld archive %d\n", m_session,
            kindOf(m_fault).name, m_open ? QByteArray::number(*m_open).constData() : "-",
            acked.isEmpty() ? " -" : acked.constData(), m_faultStruck ? " struck" : "",
            relaxed ? " relaxed" : "", m_owed ? " owed" : "",
            qint64(QDir(path("pending")).entryList(QDir::Files).size()), m_copiesAtEnd);
        std::fflush(stdout);
    }

    Client &connect(std::unique_ptr<Client> &client)
    {
        client = std::make_unique<Client>(*m_server);
        check(client->connect(m_server->port()), "no connection");
        check(client->readMessage() == "Welcome\r\n", "no greeting");
        ++m_server->greeted;
        return *client;
    }

    QByteArray record(std::mt19937 &random, int upload, int index, bool large)
    {
        QByteArray text = "U" + QByteArray::number(upload) + "-S" + QByteArray::number(m_session)
            + "-R" + QByteArray::number(index) + ";";
        const int length = large ? 1000 + int(random() % 3000) : int(random() % 100);
        for (int i = 0; i < length; ++i) {
            const quint32 kind = random() % 10;
            char c = kind < 7 ? char(0x20 + random() % 95)
                : kind < 8    ? ' '
                              : char(1 + random() % 255);
            // A record holds no line end; no NUL either, so that one shows a
            // hole in a file.
            if (c == '\r' || c == '\n')
                c = '_';
            text += c;
        }
        // As the command-line client frames it.
        return " " + text + "\n\r";
    }

    // Sends a chunk and waits until the server has handled it (its entry is
    // printed, after the session's number when several are served), so that
    // the next one is a chunk of its own.
    void sendChunk(Client &client, const QByteArray &chunk, const QByteArray &prefix = {})
    {
        check(client.send(chunk), "a chunk could not be sent");
        const qsizetype line
            = m_server->waitForLine(HeadlessServer::printed(prefix + chunk), m_sessionStart);
        check(line >= 0, "the server did not log a chunk: " + shown(chunk));
        m_sessionStart = line + 1;
    }

    // The same with the output unread: the chunk is handled once it is in
    // app_quordel.txt.
    void sendChunkUnlogged(Client &client, const QByteArray &chunk)
    {
        check(client.send(chunk), "a chunk could not be sent");
        check(
            m_server->waitUntil(
                [&] { return readFile(path("app_quordel.txt")).endsWith(chunk + "\r\n"); }, WaitMs),
            "a chunk did not reach app_quordel.txt: " + shown(chunk));
    }

    // "startfile:" with its "OK", or going on with the upload the server has
    // open. Returns the upload.
    Upload &openUpload(Client &client, std::mt19937 &random, bool logged)
    {
        const bool goOn = m_open && random() % 2 == 0;
        if (goOn) {
            ++m_continued;
            return m_uploads[*m_open];
        }
        if (m_open)
            m_uploads[*m_open].fate
                = "replaced by a new upload in session " + QByteArray::number(m_session);
        check(client.send("startfile:"), "startfile: could not be sent");
        check(client.readMessage() == "OK\r\n", "no OK for startfile:");
        if (logged) {
            const qsizetype line = m_server->waitForLine("startfile:", m_sessionStart);
            check(line >= 0, "startfile: was not logged");
            m_sessionStart = line + 1;
        }
        const int id = ++m_lastUpload;
        m_uploads[id] = Upload { id, 0, {}, "open", false };
        m_open = id;
        m_received = id;
        return m_uploads[id];
    }

    void addRecord(Client &client, Upload &upload, const QByteArray &chunk, bool logged)
    {
        logged ? sendChunk(client, chunk) : sendChunkUnlogged(client, chunk);
        upload.stored += chunk + "\r\n";
        ++upload.records;
    }

    // The upload joins the model's acknowledged ones at the session's end,
    // in the order of the server's "OK"s (see settleAcknowledged()).
    void acknowledged(Upload &upload, const QByteArray &how)
    {
        upload.acknowledged = true;
        upload.fate = how;
        m_ackedThisSession.insert(upload.id);
        m_newlyAcked.append(upload.id);
        m_open.reset();
        m_finishingRan = true;
    }

    // The uploads acknowledged in the session, in the order of their "OK"s:
    // that of the names the server gave them at the "OK" (in archive/, or in
    // pending/ while they wait). Where several clients sent "endfile:" at
    // once, no client can tell that order; the import file must follow it.
    void settleAcknowledged()
    {
        QList<std::pair<QString, int>> named;
        for (const int id : std::as_const(m_newlyAcked))
            named.append({ nameGiven(converted(m_uploads.value(id).stored)), id });
        // One not found anywhere goes last; checkFiles() says it is missing.
        std::stable_sort(named.begin(), named.end(), [](const auto &a, const auto &b) {
            return !a.first.isEmpty() && (b.first.isEmpty() || a.first < b.first);
        });
        for (const auto &[name, id] : std::as_const(named)) {
            m_acknowledged.append(id);
            m_byConversion.insert(converted(m_uploads.value(id).stored), id);
        }
        m_newlyAcked.clear();
    }

    // The name of the archive copy, or of the pending record, that holds
    // this conversion; empty when none does.
    QString nameGiven(const QByteArray &conversion)
    {
        const QDir archive(path("archive"));
        for (const QString &name : archive.entryList(QDir::Files)) {
            if (!m_copies.contains(name) && readFile(archive.filePath(name)) == conversion)
                return name.chopped(4);
        }
        const QDir pending(path("pending"));
        for (const QString &name : pending.entryList(QDir::Files)) {
            if (converted(readFile(pending.filePath(name))) == conversion)
                return name.section(QLatin1Char('.'), 0, 0);
        }
        return {};
    }

    // The server answered "endfile:": "OK", or no "OK" and the connection
    // closed.
    void answered(Client &client, Upload &upload)
    {
        const QByteArray answer = client.readMessage();
        if (answer == "OK\r\n") {
            ++m_oksReceived;
            if (m_tampered == upload.id)
                fail("\"OK\" for upload " + QByteArray::number(upload.id) + " although "
                    + m_tampering + "; the import file then held: " + importAfterwards());
            acknowledged(upload, "acknowledged in session " + QByteArray::number(m_session));
            return;
        }
        check(answer.isEmpty() && client.closed(),
            "the answer to endfile: was " + shown(answer) + " instead of OK or a close");
        check(m_faultStruck,
            "upload " + QByteArray::number(upload.id) + " was refused with no fault to cause it");
        ++m_refused;
        upload.fate = "refused in session " + QByteArray::number(m_session);
        m_open.reset();
        m_refusalsToExplain = true;
    }

    void upload(std::mt19937 &random)
    {
        // Full, or nearly: a few pages left let a small file through where
        // a larger one fails.
        const int pagesLeft = random() % 2 == 0 ? 0 : 1 + int(random() % 4);
        if (m_fault == Fault::FullBeforeUpload)
            fillTheDisk(pagesLeft);
        std::unique_ptr<Client> connection;
        Client &client = connect(connection);
        Upload &upload = openUpload(client, random, true);
        const int count = 1 + int(random() % 8);
        // Where a mid-upload fault strikes: before record `breakAt`.
        const int breakAt = int(random() % quint32(count + 1));
        const bool largeAfterBreak = random() % 2 == 0;
        const bool killUnhandled = random() % 2 == 0;
        const int delayUs = int(random() % 1500);

        for (int i = 0; i <= count; ++i) {
            if (i == breakAt && midUpload(client, upload, random, killUnhandled, pagesLeft))
                return;
            if (i == count)
                break;
            const bool large = (largeAfterBreak && i >= breakAt) || random() % 16 == 0;
            addRecord(client, upload, record(random, upload.id, upload.records, large), true);
        }

        check(client.send("endfile:"), "endfile: could not be sent");
        switch (m_fault) {
        case Fault::CloseAfterEndfile:
        case Fault::ResetAfterEndfile:
            m_fault == Fault::CloseAfterEndfile ? client.close() : client.reset();
            m_inDoubt.append({ upload.id, "endfile:" });
            return;
        case Fault::HalfCloseAfterEndfile:
            client.halfClose();
            check(client.readMessage() == "OK\r\n", "no OK after a half-close");
            ++m_oksReceived;
            acknowledged(upload,
                "acknowledged after a half-close in session " + QByteArray::number(m_session));
            check(client.waitForClosed(), "not closed after a half-close");
            return;
        case Fault::KillAfterEndfile:
            ::usleep(useconds_t(delayUs));
            m_inDoubt.append({ upload.id, "endfile:" });
            killAndStart();
            return;
        default: break;
        }

        answered(client, upload);
        if (!upload.acknowledged)
            return;
        if (m_fault == Fault::KillAfterOk) {
            ::usleep(useconds_t(delayUs / 2));
            killAndStart();
            return;
        }
        if (m_fault == Fault::KillAfterEndOfTransmission) {
            check(client.send("endoftrasmission"), "endoftrasmission could not be sent");
            killAndStart();
        } else if (random() % 3 != 0) {
            check(client.send("endoftrasmission"), "endoftrasmission could not be sent");
            check(client.waitForClosed(), "not closed after endoftrasmission");
        } else {
            client.close();
        }
    }

    // What the import file holds a moment after an "OK" that should not have
    // come, for the report.
    QByteArray importAfterwards()
    {
        m_server->waitForListens(m_listensBefore + 1, 2000);
        return describe(readFile(path("quordel.txt")));
    }

    // The fault that strikes mid-upload; true when it ended the session.
    bool midUpload(
        Client &client, Upload &upload, std::mt19937 &random, bool killUnhandled, int pagesLeft)
    {
        switch (m_fault) {
        case Fault::CloseMidUpload: client.close(); return true;
        case Fault::ResetMidUpload: client.reset(); return true;
        case Fault::HalfCloseMidUpload:
            client.halfClose();
            check(client.waitForClosed(), "not closed after a half-close mid-upload");
            return true;
        case Fault::KillMidUpload:
            // Perhaps while a record is on its way or being stored.
            if (killUnhandled) {
                const QByteArray chunk = record(random, upload.id, upload.records, false);
                check(client.send(chunk), "a chunk could not be sent");
            }
            killAndStart();
            return true;
        case Fault::FullDuringUpload: fillTheDisk(pagesLeft); return false;
        case Fault::ReceivedCutShort:
        case Fault::ReceivedDeleted: tamperWith("app_quordel.txt", upload, random); return false;
        default: return false;
        }
    }

    // A stranger cuts short or deletes the file that receives the upload.
    void tamperWith(const QByteArray &name, const Upload &upload, std::mt19937 &random)
    {
        const QString received = path(name.constData());
        const QByteArray after = " after " + QByteArray::number(upload.records)
            + " record(s) of upload " + QByteArray::number(upload.id);
        if (m_fault == Fault::ReceivedDeleted) {
            if (QFile::remove(received))
                tampered(upload, name + " was deleted" + after);
            return;
        }
        const qint64 size = QFileInfo(received).size();
        if (size == 0)
            return;
        const qint64 cut = qint64(random() % quint64(size));
        check(::truncate(QFile::encodeName(received).constData(), off_t(cut)) == 0,
            "cannot cut " + name + " short");
        tampered(upload,
            name + " was cut from " + QByteArray::number(size) + " to " + QByteArray::number(cut)
                + " bytes" + after);
    }

    // "endfile:" with no upload open: "OK", and the import file made again
    // from the last upload, which must be the last acknowledged one.
    void reimport()
    {
        std::unique_ptr<Client> connection;
        Client &client = connect(connection);
        sendChunk(client, "endfile:");
        check(client.readMessage() == "OK\r\n", "no OK for endfile: with no upload open");
        m_finishingRan = true;
        // Made from app_quordel.txt: an acknowledged upload there is the
        // import file again, even one whose import the disk once kept out.
        if (m_received && m_uploads.value(*m_received).acknowledged)
            m_importSkippedCopies.remove(m_copyName.value(*m_received));
        check(client.send("endoftrasmission"), "endoftrasmission could not be sent");
        check(client.waitForClosed(), "not closed after endoftrasmission");
    }

    // Two uploads with the server's standard output unread, and between them
    // more entries than it keeps for a slow reader.
    void stalledOutput(std::mt19937 &random)
    {
        m_server->stalled = true;
        std::unique_ptr<Client> connection;
        Client &client = connect(connection);
        for (int round = 0; round < 2; ++round) {
            Upload &upload = openUpload(client, random, false);
            const int count = 1 + int(random() % 6);
            for (int i = 0; i < count; ++i)
                addRecord(client, upload, record(random, upload.id, upload.records, false), false);
            check(client.send("endfile:"), "endfile: could not be sent");
            check(client.readMessage() == "OK\r\n", "no OK while the output was unread");
            ++m_oksReceived;
            acknowledged(upload,
                "acknowledged with the output unread in session " + QByteArray::number(m_session));
            if (round == 1)
                break;
            // With no upload open these are only logged: each is 4 KiB or
            // more once escaped, 1.3 MiB in all.
            for (int i = 0; i < 320; ++i) {
                QByteArray junk(1024, Qt::Uninitialized);
                for (char &c : junk)
                    c = char(0x80 | (random() & 0x7f));
                check(client.send(junk) && client.waitUntilRead(), "a chunk could not be sent");
            }
        }
        m_server->stalled = false;
        const int noticesBefore = m_server->dropNotices;
        check(m_server->drain(150), "the output did not drain");

        sendChunk(client, "endoftrasmission");
        check(client.waitForClosed(), "not closed after endoftrasmission");
        check(m_server->dropNotices > noticesBefore,
            "no line says that lines were dropped while the output was unread");
    }

    // ---- several clients at once ----

    bool crowds() const { return m_options.maxClients > 1; }

    // A client of a crowd, with its session's number and the upload of its
    // own, which no other client can go on with.
    struct Member
    {
        std::unique_ptr<Client> client;
        int number = 0;
        QByteArray prefix; // "[N] " on its entries
        int upload = 0;
        bool gone = false; // closed by the fault before its "endfile:" was answered
        bool halfClosed = false;
        QByteArray receivedName() const
        {
            return "app_quordel-" + QByteArray::number(number) + ".txt";
        }
    };

    // 2 to max-clients clients, greeted at once, each opening an upload of
    // its own. Their records are interleaved, one chunk at a time; then every
    // "endfile:" goes before any answer is read, so that the syncs and the
    // finishing of the uploads overlap. The session's fault strikes the first
    // client, the server or the disk, at a point drawn among the records.
    void crowd(std::mt19937 &random)
    {
        const int pagesLeft = random() % 2 == 0 ? 0 : 1 + int(random() % 4);
        if (m_fault == Fault::FullBeforeUpload)
            fillTheDisk(pagesLeft);
        m_crowdSize = 2 + int(random() % quint32(m_options.maxClients - 1));
        std::vector<Member> members(static_cast<size_t>(m_crowdSize));
        QList<int> turns;
        for (size_t i = 0; i < members.size(); ++i) {
            Member &member = members[i];
            connect(member.client);
            member.number = m_server->greeted;
            member.prefix = '[' + QByteArray::number(member.number) + "] ";
            member.upload = openOwnUpload(member);
            const int count = 1 + int(random() % 6);
            for (int r = 0; r < count; ++r)
                turns.append(int(i));
        }
        std::shuffle(turns.begin(), turns.end(), random);
        const int breakAt = int(random() % quint32(turns.size() + 1));
        const bool killUnhandled = random() % 2 == 0;
        const int delayUs = int(random() % 1500);
        for (int step = 0; step <= turns.size(); ++step) {
            if (step == breakAt && crowdMidUpload(members, random, killUnhandled, pagesLeft))
                return;
            if (step == turns.size())
                break;
            Member &member = members[size_t(turns[step])];
            if (member.gone)
                continue;
            Upload &upload = m_uploads[member.upload];
            const QByteArray chunk = record(random, upload.id, upload.records, random() % 16 == 0);
            sendChunk(*member.client, chunk, member.prefix);
            upload.stored += chunk + "\r\n";
            ++upload.records;
        }

        std::vector<Member *> ending;
        for (Member &member : members) {
            if (!member.gone)
                ending.push_back(&member);
        }
        std::shuffle(ending.begin(), ending.end(), random);
        for (Member *member : ending)
            sendEndfile(*member, member == &members.front());
        if (m_fault == Fault::KillAfterEndfile) {
            ::usleep(useconds_t(delayUs));
            for (Member *member : ending)
                m_inDoubt.append({ member->upload, member->prefix + "endfile:" });
            crowdKilled(members);
            return;
        }
        for (Member *member : ending) {
            if (member->gone)
                continue;
            answered(*member->client, m_uploads[member->upload]);
            if (member->halfClosed)
                check(member->client->waitForClosed(), "not closed after a half-close");
        }
        if (m_fault == Fault::KillAfterOk) {
            ::usleep(useconds_t(delayUs / 2));
            crowdKilled(members);
            return;
        }
        const bool killAtEnd = m_fault == Fault::KillAfterEndOfTransmission;
        for (Member *member : ending) {
            Client &client = *member->client;
            if (member->gone || member->halfClosed || client.closed())
                continue;
            if (killAtEnd || random() % 3 != 0) {
                check(client.send("endoftrasmission"), "endoftrasmission could not be sent");
                check(killAtEnd || client.waitForClosed(), "not closed after endoftrasmission");
            } else {
                client.close();
            }
        }
        if (killAtEnd)
            crowdKilled(members);
    }

    // "startfile:" with its "OK", in a session of its own.
    int openOwnUpload(Member &member)
    {
        check(member.client->send("startfile:"), "startfile: could not be sent");
        check(member.client->readMessage() == "OK\r\n", "no OK for startfile:");
        const qsizetype line = m_server->waitForLine(member.prefix + "startfile:", m_sessionStart);
        check(line >= 0, member.prefix + "startfile: was not logged");
        m_sessionStart = line + 1;
        const int id = ++m_lastUpload;
        m_uploads[id] = Upload { id, 0, {}, "open in session " + member.prefix.trimmed(), false };
        return id;
    }

    // "endfile:", and for the first client the fault that follows it.
    void sendEndfile(Member &member, bool struck)
    {
        Client &client = *member.client;
        check(client.send("endfile:"), "endfile: could not be sent");
        if (!struck)
            return;
        switch (m_fault) {
        case Fault::CloseAfterEndfile:
        case Fault::ResetAfterEndfile:
            m_fault == Fault::CloseAfterEndfile ? client.close() : client.reset();
            member.gone = true;
            m_inDoubt.append({ member.upload, member.prefix + "endfile:" });
            break;
        case Fault::HalfCloseAfterEndfile:
            client.halfClose();
            member.halfClosed = true;
            break;
        default: break;
        }
    }

    // The fault that strikes among the records; true when it ended the
    // session (the server was killed).
    bool crowdMidUpload(
        std::vector<Member> &members, std::mt19937 &random, bool killUnhandled, int pagesLeft)
    {
        Member &victim = members.front();
        Upload &upload = m_uploads[victim.upload];
        switch (m_fault) {
        case Fault::CloseMidUpload:
        case Fault::ResetMidUpload:
        case Fault::HalfCloseMidUpload:
            if (m_fault == Fault::HalfCloseMidUpload) {
                victim.client->halfClose();
                check(victim.client->waitForClosed(), "not closed after a half-close mid-upload");
            } else {
                m_fault == Fault::CloseMidUpload ? victim.client->close() : victim.client->reset();
            }
            victim.gone = true;
            leftInItsFile(victim, upload);
            return false;
        case Fault::KillMidUpload:
            // Perhaps while a record is on its way or being stored.
            if (killUnhandled) {
                Member &sender = members[random() % members.size()];
                if (!sender.gone)
                    check(sender.client->send(record(
                              random, sender.upload, m_uploads[sender.upload].records, false)),
                        "a chunk could not be sent");
            }
            crowdKilled(members);
            return true;
        case Fault::FullDuringUpload: fillTheDisk(pagesLeft); return false;
        case Fault::ReceivedCutShort:
        case Fault::ReceivedDeleted:
            tamperWith(victim.receivedName(), upload, random);
            return false;
        default: return false;
        }
    }

    // A client gone with its upload open: an entry names the file that keeps
    // its records, every one of them, and nothing converts it.
    void leftInItsFile(const Member &member, Upload &upload)
    {
        const QByteArray entry = member.prefix + "The upload was not finished; its records stay in "
            + member.receivedName() + " and are not imported";
        check(m_server->waitForLine(entry, m_sessionStart, WaitMs, true) >= 0,
            "no entry says where the records of the client gone are: " + entry);
        const QByteArray kept = readFile(path(member.receivedName().constData()));
        check(kept == upload.stored,
            member.receivedName() + " " + describe(kept) + " instead of the "
                + QByteArray::number(upload.records) + " record(s) of upload "
                + QByteArray::number(upload.id));
        upload.fate = "left in " + member.receivedName() + " by a client gone";
    }

    // The server killed: every upload still open in it is lost.
    void crowdKilled(const std::vector<Member> &members)
    {
        for (const Member &member : members) {
            Upload &upload = m_uploads[member.upload];
            if (!upload.acknowledged && upload.fate.startsWith("open"))
                upload.fate
                    = "lost with the server, killed in session " + QByteArray::number(m_session);
        }
        killAndStart();
    }

    // ---- faults from outside ----

    void tampered(const Upload &upload, const QByteArray &how)
    {
        m_tampered = upload.id;
        m_faultStruck = true;
        m_tampering = how;
    }

    void killAndStart()
    {
        m_server->kill();
        ++m_kills;
        // What the killed server left to finish: each is finished at the
        // start, its on-upload command perhaps once more.
        const QStringList pending = QDir(path("pending")).entryList(QDir::Files);
        for (const QString &file : pending)
            m_pendingAtKill.insert(file.section(QLatin1Char('.'), 0, 0));
        m_pendingAtKills += int(pending.size());
        if (m_open) {
            m_uploads[*m_open].fate
                = "lost with the server, killed in session " + QByteArray::number(m_session);
            m_open.reset();
        }
        const int recoveriesBefore = m_server->recoveries;
        m_server->start();
        m_finishingRan = true;
        check(
            m_server->waitUntil(
                [&] { return m_server->recoveries - recoveriesBefore == pending.size(); }, WaitMs),
            QByteArray::number(pending.size()) + " upload(s) were pending at the kill, "
                + QByteArray::number(m_server->recoveries - recoveriesBefore)
                + " recovered at the start");
    }

    // A stranger's file takes every free byte of the program's disk, but
    // for the pages asked for.
    void fillTheDisk(int pagesLeft)
    {
        ++m_fills;
        m_full = true;
        m_diskWasFull = true;
        m_faultStruck = true;
        const QByteArray name = QFile::encodeName(path("stranger.bin"));
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        check(fd >= 0, "cannot make the stranger's file");
        static const QByteArray block(65536, 'z');
        for (qsizetype size = block.size(); size > 0; size /= 16) {
            while (::write(fd, block.constData(), size_t(size)) > 0) { }
        }
        struct stat status;
        if (pagesLeft > 0 && ::fstat(fd, &status) == 0)
            check(::ftruncate(fd, qMax<off_t>(0, status.st_size - pagesLeft * 4096)) == 0,
                "cannot give pages back");
        ::close(fd);
    }

    void freeTheDisk()
    {
        check(QFile::remove(path("stranger.bin")), "cannot remove the stranger's file");
        m_full = false;
    }

    // ---- what the client was told, against the files ----

    // Uploads whose "endfile:" was sent and whose answer was not read: the
    // server acknowledged each that is archived now.
    void resolveInDoubt()
    {
        for (const InDoubt &inDoubt : std::as_const(m_inDoubt))
            resolve(m_uploads[inDoubt.upload], inDoubt.endfileEntry);
    }

    void resolve(Upload &upload, const QByteArray &endfileEntry)
    {
        const QByteArray conversion = converted(upload.stored);
        // The server listens again (or has recovered what a kill left) only
        // once it has written the archive copy of what it acknowledged.
        if (findCopy(conversion)) {
            ++m_ackedUnseen;
            acknowledged(upload,
                "acknowledged in session " + QByteArray::number(m_session)
                    + ", \"OK\" not received");
            return;
        }
        ++m_inDoubtNotAcked;
        // The server may not have read "endfile:" before a reset: the upload
        // is then still open, as its log says.
        const bool endfileHandled
            = !isKill(m_fault) && m_server->waitForLine(endfileEntry, m_sessionStart, 0) >= 0;
        check(!endfileHandled || m_faultStruck,
            "\"endfile:\" for upload " + QByteArray::number(upload.id)
                + " was handled, yet the upload was neither archived nor refused");
        // A close delivers what was sent before it; only a reset may lose it.
        check(endfileHandled || m_fault != Fault::CloseAfterEndfile,
            "\"endfile:\" sent before a close was never handled");
        if (isKill(m_fault) || endfileHandled) {
            upload.fate = "not acknowledged: \"endfile:\" in session "
                + QByteArray::number(m_session) + " and then " + kindOf(m_fault).description;
            m_open.reset();
        }
    }

    bool findCopy(const QByteArray &conversion)
    {
        const QDir archive(path("archive"));
        for (const QString &name : archive.entryList(QDir::Files)) {
            if (readFile(archive.filePath(name)) == conversion)
                return true;
        }
        return false;
    }

    QByteArray describe(const QByteArray &content) const
    {
        QByteArray text = "holds " + recordsIn(content);
        static const QRegularExpression first(QStringLiteral("U(\\d+)-S"));
        const auto match = first.match(QString::fromLatin1(content));
        if (match.hasMatch()) {
            const int id = match.captured(1).toInt();
            if (m_uploads.contains(id))
                text += "; upload " + QByteArray::number(id) + " was " + m_uploads.value(id).fate
                    + " (" + QByteArray::number(m_uploads.value(id).records) + " record(s) sent)";
        }
        return text + ": " + shown(content, 60);
    }

    // Errors printed during the session: a refusal says why, and nothing is
    // reported where no fault could cause it.
    void checkErrors(bool faultMayFail)
    {
        m_server->pump();
        const QList<QByteArray> &errors = m_server->errors();
        static const QRegularExpression numbered(QStringLiteral("Errore : (\\d+) - "));
        bool refusalExplained = false;
        for (qsizetype i = m_sessionErrors; i < errors.size(); ++i) {
            const auto match = numbered.match(QString::fromLatin1(errors[i]));
            const QByteArray key
                = match.hasMatch() ? "Errore : " + match.captured(1).toLatin1() : "other lines";
            ++m_errorCounts[key];
            if (match.hasMatch() && errors[i].contains("the upload was not acknowledged")) {
                const int number = match.captured(1).toInt();
                check(number == 10 || number == 6 || number == 11,
                    "a refusal reported as " + shown(errors[i], 200));
                refusalExplained = true;
            }
            if (match.hasMatch()) {
                static const QRegularExpression notImported(
                    QStringLiteral("the records are in archive/(\\S+)\\.txt"));
                const auto skipped = notImported.match(QString::fromLatin1(errors[i]));
                if (match.captured(1) == QStringLiteral("8") && skipped.hasMatch())
                    m_importSkippedCopies.insert(skipped.captured(1));
            }
            check(faultMayFail || !match.hasMatch(),
                "an error with no fault to cause it: " + shown(errors[i], 300));
        }
        check(!m_refusalsToExplain || refusalExplained,
            "an upload was refused with no \"Errore : 10\", 6 or 11 saying why");
        m_refusalsToExplain = false;
        m_sessionErrors = errors.size();
    }

    // The files against the model. Strict once the server could finish
    // everything: pending/ empty, one archive copy per acknowledged upload,
    // the import file the last one. Relaxed while the disk kept it from doing
    // so: acknowledged records are in archive/ or pending/, and nothing else
    // is anywhere.
    void checkFiles(Strictness strictness)
    {
        const bool strict = strictness == Strictness::Strict;
        if (strict) {
            check(m_server->waitUntil(
                      [&] { return QDir(path("pending")).isEmpty(QDir::Files); }, WaitMs),
                "pending/ still holds "
                    + QDir(path("pending"))
                          .entryList(QDir::Files)
                          .join(QLatin1Char(' '))
                          .toLocal8Bit()
                    + " with the server idle");
        }

        // pending/: the received data of acknowledged uploads only. A file
        // may move on to its next stage while it is read (an on-upload
        // command ends): the directory is then read again.
        QSet<int> pending;
        const QDir pendingDir(path("pending"));
        bool moved = true;
        for (int attempt = 0; moved && attempt < 100; ++attempt) {
            moved = false;
            pending.clear();
            for (const QString &name : pendingDir.entryList(QDir::Files)) {
                QFile file(pendingDir.filePath(name));
                if (!file.open(QIODevice::ReadOnly)) {
                    moved = true;
                    m_server->waitUntil([] { return false; }, 10);
                    break;
                }
                const QByteArray content = file.readAll();
                const int id = m_byConversion.value(converted(content), 0);
                if (id == 0)
                    fail("pending/" + name.toLocal8Bit() + " " + describe(content));
                pending.insert(id);
            }
        }
        check(!moved, "pending/ kept changing");

        // archive/: whole acknowledged uploads, each once.
        QMap<int, QStringList> copies;
        QHash<QString, int> copyOf;
        const QDir archive(path("archive"));
        QHash<QString, Copy> seen;
        for (const QString &name : archive.entryList(QDir::Files)) {
            // A copy is read again only when it is another file than before.
            struct stat status;
            if (::stat(QFile::encodeName(archive.filePath(name)).constData(), &status) != 0)
                continue;
            Copy copy { status.st_ino, status.st_size,
                status.st_mtim.tv_sec * 1000000000 + status.st_mtim.tv_nsec, 0 };
            const Copy known = m_copies.value(name);
            if (known.id != 0 && known.inode == copy.inode && known.size == copy.size
                && known.modified == copy.modified) {
                copy.id = known.id;
            } else {
                const QByteArray content = readFile(archive.filePath(name));
                copy.id = m_byConversion.value(content, 0);
                if (copy.id == 0)
                    fail("archive/" + name.toLocal8Bit() + " " + describe(content));
            }
            seen.insert(name, copy);
            const int id = copy.id;
            copies[id].append(name);
            copyOf.insert(name.chopped(4), id);
            m_copyName.insert(id, name.chopped(4));
            ++m_copiesChecked;
        }
        m_copies = seen;
        m_copiesAtEnd = int(copyOf.size());
        m_owed = false;
        for (const int id : std::as_const(m_acknowledged)) {
            const QStringList &names = copies.value(id);
            if (names.size() > 1)
                fail("upload " + QByteArray::number(id) + " has " + QByteArray::number(names.size())
                    + " archive copies: " + names.join(QLatin1Char(' ')).toLocal8Bit());
            if (names.isEmpty()) {
                if (strict || !pending.contains(id))
                    fail("upload " + QByteArray::number(id) + " (" + m_uploads.value(id).fate
                        + ") has no archive copy"
                        + (strict ? QByteArray() : QByteArray(" and is not in pending/")));
                m_owed = true;
                m_commandExempt.insert(id);
            }
            if (m_diskWasFull && m_ackedThisSession.contains(id))
                m_commandExempt.insert(id);
        }
        QSet<int> importSkipped;
        for (const QString &name : std::as_const(m_importSkippedCopies)) {
            if (copyOf.contains(name))
                importSkipped.insert(copyOf.value(name));
        }

        // The import file: the last acknowledged upload that could be
        // imported; while the disk is in the way, any acknowledged one.
        ++m_importChecks;
        const QString importPath = path("quordel.txt");
        const bool importExists = QFileInfo::exists(importPath);
        const QByteArray import = readFile(importPath);
        if (strict) {
            int expected = 0;
            for (auto it = m_acknowledged.crbegin(); it != m_acknowledged.crend(); ++it) {
                if (!importSkipped.contains(*it)) {
                    expected = *it;
                    break;
                }
            }
            if (expected == 0 && importExists)
                fail("an import file with nothing acknowledged: " + describe(import));
            if (expected != 0 && import != converted(m_uploads.value(expected).stored))
                fail("the import file should hold upload " + QByteArray::number(expected) + " and "
                    + describe(import));
        } else if (importExists && !m_byConversion.contains(import)) {
            fail("the import file " + describe(import));
        }

        checkCommands(copyOf, strict);
    }

    // The on-upload command ran for acknowledged uploads only, once each
    // (again only for an upload pending at a kill).
    void checkCommands(const QHash<QString, int> &copyOf, bool strict)
    {
        const QList<QByteArray> runs = readFile(m_commandLog).split('\n');
        QHash<QString, int> times;
        m_commandRuns = 0;
        m_commandRepeats = 0;
        for (const QByteArray &run : runs.mid(0, runs.size() - 1)) {
            ++m_commandRuns;
            const QString name = QString::fromLocal8Bit(run).chopped(run.endsWith(".txt") ? 4 : 0);
            if (name.isEmpty()) {
                // Run while the archive copy could not be written.
                check(!m_commandExempt.isEmpty(),
                    "on-upload ran without an archive copy, with the disk never full");
                continue;
            }
            if (!copyOf.contains(name))
                fail("on-upload ran for " + run + ", no archive copy of an acknowledged upload");
            if (++times[name] > 1) {
                if (!m_pendingAtKill.contains(name))
                    fail("on-upload ran again for " + run + ", which no kill interrupted");
                ++m_commandRepeats;
            }
        }
        if (!strict)
            return;
        for (auto it = copyOf.cbegin(); it != copyOf.cend(); ++it) {
            if (!times.contains(it.key()) && !m_commandExempt.contains(it.value()))
                fail("on-upload did not run for upload " + QByteArray::number(it.value())
                    + " (archive/" + it.key().toLocal8Bit() + ".txt)");
        }
    }

    const Options m_options;
    int m_totalWeight = 0;
    QTemporaryDir m_scratch;
    QString m_programDir;
    ScratchMount m_mount;             // goes before the directory it is mounted on
    std::unique_ptr<Server> m_server; // goes before the mount
    QString m_commandLog;

    QElapsedTimer m_timer;
    int m_session = 0;
    bool m_lastRestart = false;
    Fault m_fault = Fault::None;
    qsizetype m_sessionStart = 0;  // the first output line of the session not yet matched
    qsizetype m_sessionErrors = 0; // the first error line of the session
    int m_listensBefore = 0;       // Listen lines before the session
    bool m_finishingRan = false;   // an acknowledgement or a start finished what was pending
    bool m_full = false;
    bool m_diskWasFull = false;
    bool m_owed = false; // acknowledged uploads wait in pending/ for the next finishing
    bool m_refusalsToExplain = false;
    int m_crowdSize = 1;        // clients in the session
    bool m_faultStruck = false; // the disk was full, or app_quordel.txt was changed
    int m_tampered = 0;         // the upload whose received data was cut short or deleted
    QByteArray m_tampering;     // how
    // Uploads whose "endfile:" was sent and whose answer was never read, with
    // the entry that shows "endfile:" handled.
    struct InDoubt
    {
        int upload;
        QByteArray endfileEntry;
    };
    QList<InDoubt> m_inDoubt;

    // The model.
    QMap<int, Upload> m_uploads;
    int m_lastUpload = 0;
    std::optional<int> m_open;             // the upload the server has open
    std::optional<int> m_received;         // the upload app_quordel.txt was made for
    QList<int> m_acknowledged;             // in the order of their "OK"s
    QHash<QByteArray, int> m_byConversion; // acknowledged uploads by their conversion
    QSet<QString> m_pendingAtKill;         // archive names of uploads pending at a kill
    QSet<QString> m_importSkippedCopies;   // archive names the import file never got
    QHash<int, QString> m_copyName;        // acknowledged uploads' archive names
    struct Copy
    {
        ino_t inode = 0;
        qint64 size = 0;
        qint64 modified = 0;
        int id = 0; // the upload it holds
    };
    QHash<QString, Copy> m_copies; // archive/ as last checked
    QSet<int> m_commandExempt;     // finished while the disk was full
    QSet<int> m_ackedThisSession;
    QList<int> m_newlyAcked; // in the session, until settled in the order of the "OK"s

    // The counts.
    QMap<Fault, int> m_bySession;
    int m_continued = 0;
    int m_oksReceived = 0;
    int m_ackedUnseen = 0;
    int m_inDoubtNotAcked = 0;
    int m_refused = 0;
    int m_kills = 0;
    int m_pendingAtKills = 0;
    int m_fills = 0;
    qint64 m_copiesChecked = 0;
    int m_copiesAtEnd = 0;
    int m_importChecks = 0;
    int m_commandRuns = 0;
    int m_commandRepeats = 0;
    QMap<QByteArray, int> m_errorCounts;
    bool m_stoppedByTime = false;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Seeded chaos run against the real program"));
    parser.addHelpOption();
    const QCommandLineOption binary(
        QStringLiteral("binary"), QStringLiteral("The program to run."), QStringLiteral("PATH"));
    const QCommandLineOption seed(QStringLiteral("seed"), QStringLiteral("Random seed."),
        QStringLiteral("S"), QStringLiteral("1"));
    const QCommandLineOption sessions(QStringLiteral("sessions"),
        QStringLiteral("Sessions at most."), QStringLiteral("N"), QStringLiteral("1000"));
    const QCommandLineOption maxSeconds(QStringLiteral("max-seconds"),
        QStringLiteral("No session starts after this time."), QStringLiteral("T"),
        QStringLiteral("100"));
    const QCommandLineOption scratch(QStringLiteral("scratch-mb"),
        QStringLiteral("Size of the program directory's tmpfs in MiB."), QStringLiteral("M"),
        QStringLiteral("8"));
    const QCommandLineOption leaveOut(QStringLiteral("leave-out"),
        QStringLiteral("Faults never drawn, comma-separated."), QStringLiteral("FAULTS"));
    const QCommandLineOption maxClients(QStringLiteral("max-clients"),
        QStringLiteral("Clients the server serves at once; above 1, each session is a crowd of "
                       "2 to N clients uploading side by side."),
        QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption verbose(
        QStringLiteral("verbose"), QStringLiteral("One line per session."));
    parser.addOptions(
        { binary, seed, sessions, maxSeconds, scratch, leaveOut, maxClients, verbose });
    parser.process(app);

    Options options;
    options.binary = parser.value(binary);
    options.seed = parser.value(seed).toUInt();
    options.sessions = parser.value(sessions).toInt();
    options.maxSeconds = parser.value(maxSeconds).toInt();
    options.scratchMiB = parser.value(scratch).toInt();
    options.maxClients = qBound(1, parser.value(maxClients).toInt(), 64);
    options.verbose = parser.isSet(verbose);
    // A crowd's uploads are each a client's own: no "endfile:" without one,
    // and the unread output is left to the single client's runs.
    if (options.maxClients > 1)
        options.leftOut.unite({ Fault::Reimport, Fault::StalledOutput });
    for (const QString &name : parser.value(leaveOut).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool known = false;
        for (const FaultKind &kind : FaultKinds) {
            if (name == QLatin1String(kind.name)) {
                options.leftOut.insert(kind.fault);
                known = true;
            }
        }
        if (!known) {
            std::fprintf(stderr, "unknown fault: %s\n", qPrintable(name));
            return 2;
        }
    }
    if (options.binary.isEmpty()) {
        std::fprintf(stderr, "--binary is needed\n");
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);

    std::printf("Chaos: seed %u, at most %d sessions and %d s, against %s\n", options.seed,
        options.sessions, options.maxSeconds, qPrintable(options.binary));
    std::fflush(stdout);
    Chaos chaos(options);
    try {
        if (const QByteArray why = chaos.setUp(); !why.isEmpty()) {
            std::printf("SKIPPED: %s\n", why.constData());
            return SkipStatus;
        }
        chaos.run();
    } catch (const Violation &violation) {
        chaos.printCounts();
        chaos.printLastEntries(30);
        std::fprintf(
            stderr, "FAILED: %s: %s\n", chaos.where().constData(), violation.what.constData());
        return 1;
    }
    chaos.printCounts();
    std::printf("PASSED\n");
    return 0;
}
