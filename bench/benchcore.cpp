// Benchmarks that run the core or the windows in this process.
//
//   benchcore list COUNT                COUNT entries into the transfer window's list
//   benchcore stall EXPORT SECONDS      an export to a client that reads nothing
#include "core/settingsfile.h"
#include "core/settingsstore.h"
#include "core/transferserver.h"
#include "gui/transferwindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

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
    SettingsStore store { ProgramFiles(dir.path()) };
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
    Settings settings = SettingsFile::defaults(dir.path());
    settings[Setting::ExportPath] = QFile::encodeName(exportPath);
    settings[Setting::LocalPort] = "0";
    QString error;
    SettingsFile::save(dir.path(), settings, &error);
    SettingsStore store { ProgramFiles(dir.path()) };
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
    std::fputs("usage: benchcore list COUNT | stall EXPORT SECONDS\n", stderr);
    return 2;
}
