// Benchmarks that run the core or the windows in this process.
//
//   benchcore list COUNT                COUNT entries into the transfer window's list
//   benchcore stall EXPORT SECONDS      an export to a client that reads nothing
//   benchcore importstall CLIENT RECORDS
//       RECORDS put by CLIENT (quordel-client, a process of its own); the
//       event loop's longest stall from the "endfile:" until the import file
//       is written, as a timer in this process sees it late
#include "core/server/transferserver.h"
#include "core/settings/settingsfile.h"
#include "core/settings/settingsstore.h"
#include "gui/transferwindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

long statusKb(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

int list(int count)
{
    QTemporaryDir dir;
    SettingsStore store { ProgramFiles(dir.path()), { {}, {}, 0 } };
    store.load();
    TransferServer server { store };
    TransferWindow window(server, store);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;
    constexpr int Sample = 1024;
    const QByteArray entry = "Connected (12)"; // shown behind its time stamp
    QElapsedTimer timer;
    qint64 first = 0;
    qint64 last = 0;
    for (int i = 0; i < count; ++i) {
        if (i == 0 || i == count - Sample)
            timer.start();
        emit server.activityAdded(
            Activity::now(ActivityKind::Status, entry + QByteArray::number(i)));
        QCoreApplication::processEvents(); // paints, as the event loop would
        if (i == Sample - 1)
            first = timer.nsecsElapsed();
        if (i == count - 1)
            last = timer.nsecsElapsed();
    }
    std::printf("first_ms %.2f last_ms %.2f ratio %.2f\n", first / 1e6, last / 1e6,
        double(last) / double(first));
    return 0;
}

// The settings in DIR: the defaults and the export file. Each store here
// listens on a port the system chooses, as with --port 0.
void saveSettings(const QString &dir, const QByteArray &exportPath = {})
{
    Settings settings = SettingsFile::defaults(dir);
    if (!exportPath.isEmpty())
        settings[Setting::ExportPath] = exportPath;
    QString error;
    SettingsFile::save(dir, settings, &error);
}

// A raw socket that is never read: what the server queues for it stays in the
// server (or in the kernel), not in this side's buffers.
int connectStalled(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 ? fd : -1;
}

int stall(const QString &exportPath, int seconds)
{
    QTemporaryDir dir;
    saveSettings(dir.path(), QFile::encodeName(exportPath));
    SettingsStore store { ProgramFiles(dir.path()), { {}, {}, 0 } };
    store.load();
    TransferServer server { store };
    server.start();
    QTest::qWait(200);
    resetPeak();
    const long idle = statusKb("VmHWM:");

    const int fd = connectStalled(quint16(server.localPort()));
    if (fd < 0 || ::send(fd, "startricfile:", 13, 0) != 13)
        return 1;
    QTest::qWait(seconds * 1000);
    const long stalled = statusKb("VmHWM:");
    // "Listen" drops the client that reads nothing: the next one is greeted.
    server.listen();
    QTcpSocket next;
    next.connectToHost(QHostAddress::LocalHost, quint16(server.localPort()));
    const bool dropped = QTest::qWaitFor([&] { return next.bytesAvailable() >= 9; }, 5000)
        && next.readAll() == "Welcome\r\n";
    ::close(fd);
    std::printf("idle_kb %ld stalled_kb %ld dropped %s\n", idle, stalled, dropped ? "yes" : "no");
    return dropped ? 0 : 1;
}

// How late the event loop runs a timer due every IntervalMs: the longest gap
// between two firings beyond the interval, counted from start() until the
// first firing after finish(). That firing ends the stall that finish() was
// part of, and one that began before start() counts whole.
class LatenessProbe
{
public:
    static constexpr int IntervalMs = 1;

    LatenessProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(IntervalMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { fired(); });
        m_clock.start();
        m_timer.start();
    }
    void start()
    {
        m_worstNs = 0;
        m_phase = Phase::Counting;
    }
    void finish() { m_phase = Phase::Finishing; }
    bool done() const { return m_phase == Phase::Done; }
    double worstMs() const { return double(m_worstNs) / 1e6; }

private:
    enum class Phase { Idle, Counting, Finishing, Done };

    void fired()
    {
        const qint64 at = m_clock.nsecsElapsed();
        if (m_phase == Phase::Counting || m_phase == Phase::Finishing)
            m_worstNs = std::max(m_worstNs, at - m_lastNs - qint64(IntervalMs) * 1000000);
        if (m_phase == Phase::Finishing)
            m_phase = Phase::Done;
        m_lastNs = at;
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_lastNs = 0;
    qint64 m_worstNs = 0;
    Phase m_phase = Phase::Idle;
};

// The longest stall while an upload is finished, from its "endfile:" entry
// (shown once the handler has returned, so in the turn that handled it) to
// the report that its import file is written.
void watchUploadEnd(TransferServer &server, LatenessProbe &probe)
{
    QObject::connect(&server, &TransferServer::activityAdded, [&probe](const Activity &activity) {
        if (activity.kind == ActivityKind::Chunk && activity.text.startsWith("endfile:"))
            probe.start();
    });
    QObject::connect(&server, &TransferServer::importRewritten,
        [&](const QString &, const QString &, const QString &) { probe.finish(); });
}

// Runs the event loop until the put has ended and, when it succeeded, its
// import file is written; at most LimitMs. Not QTest::qWaitFor: that sleeps
// between turns, which the probe would take for stalls and the client for a
// slow server.
bool runUntilImported(const QProcess &put, const LatenessProbe &probe)
{
    constexpr int LimitMs = 600 * 1000; // for the whole upload
    constexpr int CheckMs = 50;
    QEventLoop loop;
    QTimer check;
    check.callOnTimeout([&] {
        const bool failed = put.error() == QProcess::FailedToStart
            || put.exitStatus() != QProcess::NormalExit || put.exitCode() != 0;
        if (put.state() == QProcess::NotRunning && (failed || probe.done()))
            loop.exit(failed ? 1 : 0);
    });
    check.start(CheckMs);
    QTimer::singleShot(LimitMs, &loop, [&loop] { loop.exit(1); });
    return loop.exec() == 0;
}

// A server with its defaults (archive on) on a port the system chooses, and
// an on-upload command, so that it reports each import file it has written
// (the command, true, ends at once).
int importStall(const QString &client, const QString &records)
{
    QTemporaryDir dir;
    saveSettings(dir.path());
    SettingsStore store { ProgramFiles(dir.path()), { {}, { { u"on-upload"_s, u"true"_s } }, 0 } };
    store.load();
    TransferServer server { store };
    server.start();
    LatenessProbe probe;
    watchUploadEnd(server, probe);

    QProcess put; // not on this event loop
    put.setProcessChannelMode(QProcess::ForwardedChannels);
    put.start(client,
        { u"--port"_s, QString::number(server.localPort()), u"--quiet"_s, u"put"_s, records });
    if (!runUntilImported(put, probe))
        return 1;
    std::printf("stall_ms %.1f\n", probe.worstMs());
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString mode = args.value(1);
    if (mode == QLatin1String("list") && args.size() == 3)
        return list(args[2].toInt());
    if (mode == QLatin1String("stall") && args.size() == 4)
        return stall(args[2], args[3].toInt());
    if (mode == QLatin1String("importstall") && args.size() == 4)
        return importStall(args[2], args[3]);
    std::fputs("usage: benchcore list COUNT | stall EXPORT SECONDS | importstall CLIENT RECORDS\n",
        stderr);
    return 2;
}
