// Faults around the server, each forced for real: files that cannot be read
// or written, a file system that fills up or is read-only, a program
// directory that cannot be used, the server killed in the middle of an
// upload, and a client whose host vanishes. Under each the server says what went wrong, keeps what
// it stored, leaks no descriptor and goes on serving.
//
// The tests run as root, where file permissions stop nothing, so a failure is
// forced by a path under a regular file, a device that fails, or a small
// tmpfs mounted for the test (skipped when mounting is not possible).
#include "common/escaping.h"
#include "core/server/transferserver.h"
#include "core/settings/settingsfile.h"
#include "core/settings/settingsstore.h"
#include "tests/support/freeport.h"
#include "tests/support/headlessserver.h"
#include "tests/support/protocolclient.h"
#include "tests/support/scratchmount.h"
#include "tests/support/serverfixture.h"
#include "tests/support/testfiles.h"
#include "tests/support/vethlink.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd"))
                   .entryList(QDir::NoDotAndDotDot | QDir::System)
                   .size());
}

// The text of an entry behind its "dd/mm/yyyy hh:mm " time stamp.
QByteArray stampedText(const QByteArray &entry)
{
    static const QRegularExpression stamp(QStringLiteral("^\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d "));
    return stamp.match(QString::fromLatin1(entry)).hasMatch() ? entry.mid(17) : "<no stamp>";
}

// The server, with one more step of a conversation.
class Fixture : public ServerFixture
{
public:
    using ServerFixture::ServerFixture;

    // An upload that stores and converts: the server is still serving.
    bool servesAnUpload(ProtocolClient &client, const QString &importPath)
    {
        return answersOk(client, "startfile:") && send(client, "again\n")
            && answersOk(client, "endfile:")
            && waitUntil([&] { return readFile(importPath) == "again\r\n"; });
    }
};

} // namespace

class TestFaults : public QObject
{
    Q_OBJECT
private slots:
    void exportFaults_data();
    void exportFaults();
    void importFaults_data();
    void importFaults();
    void storageFillsUp_data();
    void storageFillsUp();
    void programDirUnusable_data();
    void programDirUnusable();
    void killedInAnUpload_data();
    void killedInAnUpload();
    void connectionFailsWhileSending();
    void vanishedClientIsLetGo();
};

void TestFaults::exportFaults_data()
{
    QTest::addColumn<QByteArray>("exportPath"); // relative to the program directory, or absolute
    QTest::addColumn<QByteArray>("error");

    QTest::newRow("under a regular file") << QByteArray(
        "blocker/artwce.txt") << QByteArray("Errore : 1 - cannot open the export file ");
    // Opening would wait for a writer that never comes.
    QTest::newRow("a FIFO with no writer")
        << QByteArray("fifo") << QByteArray("Errore : 1 - cannot open the export file ");
    QTest::newRow("a directory") << QByteArray("blocker-dir")
                                 << QByteArray("Errore : 1 - cannot open the export file ");
    // Opens, then every read fails with EIO.
    QTest::newRow("a device that fails to read")
        << QByteArray("/proc/self/mem") << QByteArray("Errore : 3 - cannot read the export file ");
}

// One error naming the file and the system's reason, nothing of the file
// sent, no "fineinvio:", no descriptor left open, and the next command served.
void TestFaults::exportFaults()
{
    QFETCH(QByteArray, exportPath);
    QFETCH(QByteArray, error);
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath(QStringLiteral("blocker")), "a regular file"));
    QVERIFY(
        ::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("fifo"))).constData(), 0600) == 0);
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("blocker-dir")));
    const QByteArray path = exportPath.startsWith('/')
        ? exportPath
        : QFile::encodeName(dir.filePath(QString::fromLatin1(exportPath)));
    Fixture f(dir.path(), [&](Settings &s) { s[Setting::ExportPath] = path; });
    ProtocolClient client;
    QVERIFY(f.connect(client));
    const int descriptors = openDescriptors();

    QVERIFY(f.send(client, "startricfile:"));
    QCOMPARE(f.errors.size(), 1);
    QVERIFY2(f.errors[0].startsWith(error + path + ": "), f.errors[0].constData());
    // "OK" is the first thing the client reads: no line was sent before it.
    QVERIFY(f.answersOk(client, "startfile:"));
    QCOMPARE(f.server.linesSent(), 0);
    // None left open. (Fewer is no leak: the first test of the run once saw
    // a descriptor Qt had open for a moment close meanwhile.)
    QVERIFY2(openDescriptors() <= descriptors, qPrintable(QString::number(openDescriptors())));
    QVERIFY(f.servesAnUpload(client, dir.filePath(QStringLiteral("quordel.txt"))));
    QCOMPARE(f.errors.size(), 1);
}

void TestFaults::importFaults_data()
{
    QTest::addColumn<QByteArray>("importPath"); // relative to the program directory
    QTest::addColumn<QByteArray>("reason");

    QTest::newRow("missing directory")
        << QByteArray("nodir/quordel.txt") << QByteArray("No such file or directory");
    QTest::newRow("under a regular file")
        << QByteArray("blocker/quordel.txt") << QByteArray("Not a directory");
    QTest::newRow("read-only mount")
        << QByteArray("ro/quordel.txt") << QByteArray("is not writable");
    QTest::newRow("full mount") << QByteArray("full/quordel.txt")
                                << QByteArray("No space left on device");
}

// The upload is stored and answered; the import file cannot be replaced: one
// error with the path and the reason, the old import file and its directory
// as they were (no temporary file left), and the server goes on. With the
// archive off, the records stay in pending/ until an import file holds them.
void TestFaults::importFaults()
{
    QFETCH(QByteArray, importPath);
    QFETCH(QByteArray, reason);
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath(QStringLiteral("blocker")), "a regular file"));
    const QString path = dir.filePath(QString::fromLatin1(importPath));
    // A mount is there before the server starts: a read-only one with an old
    // import file, or one that the import file does not fit in.
    ScratchMount mount;
    const bool mounted = importPath.startsWith("ro/") || importPath.startsWith("full/");
    if (mounted) {
        const QByteArray why = mount.mount(QFileInfo(path).path(), "64k");
        if (!why.isEmpty())
            QSKIP(QByteArray("a tmpfs mount is needed: " + why).constData());
        QVERIFY(writeFile(path, "previous\r\n"));
        if (importPath.startsWith("ro/"))
            QVERIFY(mount.makeReadOnly());
    }
    Fixture f(dir.path(), [&](Settings &s) { s[Setting::ImportPath] = QFile::encodeName(path); });
    ProtocolClient client;
    QVERIFY(f.connect(client));
    const int descriptors = openDescriptors();

    // 128 KiB in four chunks, twice as much as the mount holds.
    QByteArray received;
    QVERIFY(f.answersOk(client, "startfile:"));
    for (const char fill : { 'a', 'b', 'c', 'd' }) {
        const QByteArray chunk = QByteArray(32 * 1024 - 1, fill) + '\n';
        QVERIFY(f.send(client, chunk));
        received += chunk + "\r\n";
    }
    QVERIFY(f.answersOk(client, "endfile:"));
    QVERIFY(waitUntil([&] { return !f.errors.isEmpty(); }));
    QVERIFY(f.send(client, "after\n"));
    QCOMPARE(f.errors.size(), 1);
    QVERIFY2(f.errors[0].startsWith(
                 "Errore : 8 - cannot write the import file " + QFile::encodeName(path) + ": "),
        f.errors[0].constData());
    QVERIFY2(f.errors[0].contains(reason), f.errors[0].constData());
    const qsizetype kept = f.errors[0].indexOf("; it was left as it was; the records are kept in ");
    QVERIFY2(kept > 0, f.errors[0].constData());
    const QByteArray pendingPath = f.errors[0].mid(kept + 49);
    QVERIFY2(pendingPath.startsWith(QFile::encodeName(dir.filePath(QStringLiteral("pending/")))),
        pendingPath.constData());
    QVERIFY(readFile(QFile::decodeName(pendingPath)) == received);
    QVERIFY(readFile(dir.filePath(QStringLiteral("app_quordel.txt"))) == received);
    QCOMPARE(readFile(dir.filePath(QStringLiteral("blocker"))), QByteArray("a regular file"));
    if (mounted) {
        QCOMPARE(readFile(path), QByteArray("previous\r\n"));
        QCOMPARE(QDir(QFileInfo(path).path())
                     .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
            QStringList { QStringLiteral("quordel.txt") });
    } else {
        QVERIFY(!QFileInfo::exists(path));
    }
    QCOMPARE(openDescriptors(), descriptors);
}

void TestFaults::storageFillsUp_data()
{
    QTest::addColumn<bool>("device"); // true: /dev/full, false: a 1 MiB tmpfs
    QTest::addColumn<int>("chunkSize");
    QTest::addColumn<int>("chunkCount");

    // Past the size of QFile's buffer, chunks are written directly; below it,
    // on the flush. Either way the disk fills up in the middle of a chunk.
    QTest::newRow("tmpfs, chunks of 32 KiB") << false << 32 * 1024 << 48;
    QTest::newRow("tmpfs, chunks of 4000 bytes") << false << 4000 << 300;
    QTest::newRow("a device that is always full") << true << 1000 << 5;
}

// app_quordel.txt runs out of space in the middle of an upload: the error,
// with the system's reason, is reported once; every chunk is still taken,
// those that could not be stored are counted at "endfile:", which gets no
// "OK" but a closed connection, so that the client keeps its records; the
// import file is left as it was, and the next upload, which replaces the
// file, is stored and converted again.
void TestFaults::storageFillsUp()
{
    QFETCH(bool, device);
    QFETCH(int, chunkSize);
    QFETCH(int, chunkCount);
    QTemporaryDir tmp;
    QString dir = tmp.path();
    ScratchMount mount;
    if (device) {
        QVERIFY(QFile::link(
            QStringLiteral("/dev/full"), tmp.filePath(QStringLiteral("app_quordel.txt"))));
    } else {
        dir = tmp.filePath(QStringLiteral("small"));
        const QByteArray why = mount.mount(dir, "1m");
        if (!why.isEmpty())
            QSKIP(QByteArray("a 1 MiB tmpfs is needed: " + why).constData());
    }
    const QString importPath = dir + QStringLiteral("/quordel.txt");
    const QString receivedPath = dir + QStringLiteral("/app_quordel.txt");
    QVERIFY(writeFile(importPath, "previous\r\n"));
    Fixture f(dir);
    ProtocolClient client;
    QVERIFY(f.connect(client));
    const int descriptors = openDescriptors();

    QList<QByteArray> chunks;
    QVERIFY(f.answersOk(client, "startfile:"));
    for (int i = 0; i < chunkCount; ++i) {
        QByteArray chunk(chunkSize, char('a' + i % 26));
        chunk.replace(0, 6, QByteArray::number(100000 + i));
        chunk.back() = '\n';
        chunks.append(chunk);
        QVERIFY2(f.send(client, chunk), qPrintable(QString::number(i)));
    }
    QVERIFY(client.send("endfile:"));
    QVERIFY(client.waitForClosed());
    QCOMPARE(client.readFor(0), QByteArray());
    QVERIFY(waitUntil([&] { return f.errors.size() == 2; }));

    QVERIFY2(f.errors[0].startsWith("Errore : 6 - cannot write to the received-data file "
                 + QFile::encodeName(receivedPath) + ": No space left on device"),
        f.errors[0].constData());
    // Whole chunks, each with its CR LF, in order; then perhaps part of one.
    const QByteArray stored = device ? QByteArray() : readFile(receivedPath);
    const qsizetype whole = stored.size() / (chunkSize + 2);
    QVERIFY2(whole > 0 || device, "nothing was stored before the disk was full");
    QVERIFY(whole < chunkCount);
    for (qsizetype i = 0; i < whole; ++i)
        QVERIFY(stored.mid(i * (chunkSize + 2), chunkSize + 2) == chunks[i] + "\r\n");
    QVERIFY2(f.errors[1].startsWith("Errore : 10 - " + QByteArray::number(chunkCount - whole)
                 + " chunk(s) of this upload were not stored; the upload was not acknowledged"),
        f.errors[1].constData());
    QCOMPARE(readFile(importPath), QByteArray("previous\r\n"));
    QVERIFY(!QFileInfo::exists(dir + QStringLiteral("/pending"))
        || QDir(dir + QStringLiteral("/pending")).isEmpty());
    // Both ends of the client's connection are closed.
    QVERIFY(waitUntil([&] { return openDescriptors() == descriptors - 2; }));

    if (!device) {
        ProtocolClient again;
        QVERIFY(f.connect(again));
        QVERIFY(f.servesAnUpload(again, importPath));
        QCOMPARE(readFile(receivedPath), QByteArray("again\n\r\n"));
        QCOMPARE(f.errors.size(), 2);
    }
}

void TestFaults::programDirUnusable_data()
{
    QTest::addColumn<bool>("readOnlyMount"); // else a path under a regular file
    QTest::newRow("under a regular file") << false;
    QTest::newRow("read-only mount") << true;
}

// Start-up goes on with the default settings and listens; parm01.txt cannot be
// made. A client is served: each upload reports once that its records cannot
// be stored, and counts them.
void TestFaults::programDirUnusable()
{
    QFETCH(bool, readOnlyMount);
    QTemporaryDir tmp;
    QVERIFY(writeFile(tmp.filePath(QStringLiteral("blocker")), "a regular file"));
    QString dir = tmp.filePath(QStringLiteral("blocker/quordel"));
    ScratchMount mount;
    if (readOnlyMount) {
        dir = tmp.filePath(QStringLiteral("ro"));
        const QByteArray why = mount.mount(dir, "1m");
        if (!why.isEmpty())
            QSKIP(QByteArray("a read-only mount is needed: " + why).constData());
        QVERIFY(mount.makeReadOnly());
    }
    SettingsStore store { ProgramFiles(dir) };
    TransferServer server { store };
    QList<QByteArray> entries;
    QList<QByteArray> errors;
    QObject::connect(&server, &TransferServer::activityAdded,
        [&](const Activity &activity) { entries.append(activity.entry()); });
    QObject::connect(&server, &TransferServer::errorReported,
        [&](const QByteArray &message) { errors.append(message); });
    store.load();
    server.start();
    QCOMPARE(server.settings(), SettingsFile::defaults(dir));
    QVERIFY(!QFileInfo::exists(dir + QStringLiteral("/parm01.txt")));
    QVERIFY(!entries.isEmpty());
    // The default port, 2000, may be taken on this machine: then the entry
    // after it says so. Either way the server is running; serve on a free port.
    QVERIFY2(stampedText(entries[0]).endsWith(" : 2000"), entries[0].constData());
    Settings params = server.settings();
    params[Setting::LocalPort] = QByteArray::number(freePort());
    // What a save would hand on, though this directory keeps no file.
    emit store.settingsChanged(params);
    server.listen();
    QCOMPARE(server.state(), TransferServer::State::Listening);

    ProtocolClient client;
    QVERIFY(client.connectTo(quint16(server.localPort())));
    QCOMPARE(client.readMessage(), QByteArray("Welcome\r\n"));
    for (const char *command : { "startfile:", "R\n", "endfile:" }) {
        const qsizetype before = entries.size();
        QVERIFY(client.send(command));
        QVERIFY(waitUntil([&] { return entries.indexOf(command, before) >= 0; }));
    }
    QCOMPARE(client.readMessage(), QByteArray("OK\r\n"));
    QVERIFY(client.waitForClosed()); // no "OK" for records not stored
    QCOMPARE(client.readFor(0), QByteArray());
    QVERIFY(waitUntil([&] { return errors.size() == 2; }));
    QVERIFY2(errors[0].startsWith("Errore : 5 - cannot create the received-data file "
                 + QFile::encodeName(dir) + "/app_quordel.txt: "),
        errors[0].constData());
    QVERIFY2(errors[1].startsWith("Errore : 10 - 1 chunk(s) of this upload were not stored"),
        errors[1].constData());
}

void TestFaults::killedInAnUpload_data()
{
    QTest::addColumn<bool>("burst"); // chunks sent without waiting for the server
    QTest::newRow("between chunks") << false;
    QTest::newRow("during a burst") << true;
}

// The real program, killed with SIGKILL while a client uploads: every chunk
// it logged before the kill is in app_quordel.txt, whole and in order (the last
// one logged may have been killed before its store), nothing it did not log is
// there. A new start in the same directory converts none of it, since it was
// never acknowledged, and converts the next upload.
void TestFaults::killedInAnUpload()
{
    QFETCH(bool, burst);
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath(QStringLiteral("parm01.txt")), "\r\n\r\n\r\n\r\n\r\n\r\n\r\n"));
    HeadlessServer server;
    // Once started, its first line says where it listens; 0 when it did not
    // start or say so in time.
    const auto listening = [&](bool started) -> quint16 {
        const auto port = [&] { return HeadlessServer::listenPort(server.out().value(0)); };
        return started && waitUntil([&] { return port() != 0; }) ? port() : 0;
    };
    const quint16 port = listening(server.start({ QStringLiteral("--dir"), dir.path() }));
    QVERIFY(port != 0);
    ProtocolClient client;
    QVERIFY(client.connectTo(port));
    QCOMPARE(client.readMessage(), QByteArray("Welcome\r\n"));
    QVERIFY(client.send("startfile:"));
    QCOMPARE(client.readMessage(), QByteArray("OK\r\n"));

    // Records without CR.
    const auto record
        = [](int i) { return "R" + QByteArray::number(i) + ";" + QByteArray(40, 'x') + "\n"; };
    // The chunk entries: behind Listen, Connected and "startfile:".
    const auto chunkLines = [&] { return server.out().mid(3); };
    int sent = 0;
    if (burst) {
        for (; sent < 400 && chunkLines().size() < 100; ++sent) {
            client.socket.write(record(sent));
            client.socket.flush();
            QTest::qWait(1);
        }
    } else {
        for (; sent < 30; ++sent) {
            QVERIFY(client.send(record(sent)));
            QVERIFY(waitUntil([&] { return chunkLines().size() == sent + 1; }));
        }
    }
    QVERIFY(server.kill(5000));
    QCOMPARE(server.exitStatus(), QProcess::CrashExit);
    QList<QByteArray> logged = chunkLines();
    QVERIFY(!logged.isEmpty());

    // The file is whole chunks, each followed by CR LF (the records hold no CR).
    QByteArray content = readFile(dir.filePath(QStringLiteral("app_quordel.txt")));
    QVERIFY(content.endsWith("\r\n"));
    QList<QByteArray> stored = content.replace("\r\n", "\r").split('\r');
    stored.removeLast();
    for (QByteArray &chunk : stored) {
        QVERIFY(!chunk.contains('\r'));
        chunk = entryLine(chunk); // as the server prints it: escaped, cut when long
    }
    if (stored.size() == logged.size() - 1)
        logged.removeLast();
    QCOMPARE(stored, logged);
    if (!burst)
        QCOMPARE(stored.size(), sent);

    // Started again in the same directory, it serves; the upload the kill
    // broke off was never acknowledged, so a lone "endfile:" leaves the import
    // file as it was, and a new upload is converted.
    const quint16 again = listening(server.restart());
    QVERIFY(again != 0);
    ProtocolClient next;
    QVERIFY(next.connectTo(again));
    QCOMPARE(next.readMessage(), QByteArray("Welcome\r\n"));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("quordel.txt")), "previous\r\n"));
    QVERIFY(next.send("endfile:"));
    QCOMPARE(next.readMessage(), QByteArray("OK\r\n"));
    QVERIFY(waitUntil([&] {
        return server.out().join('\n').contains(
            "The last upload was incomplete and no new one has started");
    }));
    QCOMPARE(readFile(dir.filePath(QStringLiteral("quordel.txt"))), QByteArray("previous\r\n"));
    QVERIFY(next.send("startfile:"));
    QCOMPARE(next.readMessage(), QByteArray("OK\r\n"));
    QVERIFY(next.send("again\n"));
    QVERIFY(waitUntil([&] { return server.out().contains("again\\n"); }));
    QVERIFY(next.send("endfile:"));
    QCOMPARE(next.readMessage(), QByteArray("OK\r\n"));
    QVERIFY(waitUntil(
        [&] { return readFile(dir.filePath(QStringLiteral("quordel.txt"))) == "again\r\n"; }));
    QVERIFY(server.signal(SIGTERM));
    QVERIFY(server.waitForEnd(5000));
}

// The connection fails while the server writes to it: its sending side is
// shut down under it, so the "OK" cannot go out and Qt closes the socket
// itself. The server logs the disconnection, listens again and serves the next
// client, and prints no warning about reading the closed socket. The client
// is a plain socket that never closes its side, so the failing write is the
// only thing that ends the connection.
void TestFaults::connectionFailsWhileSending()
{
    QTemporaryDir dir;
    Fixture f(dir.path());
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(client >= 0);
    const auto closeClient = qScopeGuard([client] { ::close(client); });
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(f.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(::connect(client, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    QByteArray greeting(9, '\0');
    QVERIFY(waitUntil([&] {
        pollfd ready = { client, POLLIN, 0 };
        return ::poll(&ready, 1, 0) == 1;
    }));
    QCOMPARE(::recv(client, greeting.data(), greeting.size(), 0), greeting.size());
    QCOMPARE(greeting, QByteArray("Welcome\r\n"));

    static QList<QByteArray> warnings;
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext &, const QString &message) {
            if (type != QtDebugMsg && type != QtInfoMsg)
                warnings.append(message.toLocal8Bit());
        });
    const auto restore = qScopeGuard([previous] { qInstallMessageHandler(previous); });
    QCOMPARE(::shutdown(int(f.server.clientDescriptor()), SHUT_WR), 0);
    QCOMPARE(::send(client, "startfile:", 10, MSG_NOSIGNAL), 10);
    QVERIFY(waitUntil([&] { return f.entries.size() == 5; }));
    QCOMPARE(f.server.state(), TransferServer::State::Listening);
    ProtocolClient next;
    QVERIFY(f.connect(next));
    // One disconnection, nothing else, before the next client.
    QCOMPARE(f.entries[2], QByteArray("startfile:"));
    QCOMPARE(stampedText(f.entries[3]), QByteArray("Disconnected from 127.0.0.1"));
    QVERIFY(stampedText(f.entries[4]).startsWith("Listen at "));
    QVERIFY(stampedText(f.entries[5]).startsWith("Connected ("));
    QCOMPARE(f.entries.size(), 6);
    QVERIFY2(warnings.isEmpty(), warnings.join('|').constData());
    QVERIFY(f.answersOk(next, "endfile:"));
}

// A client whose host vanishes (its link goes down: nothing is answered any
// more, not even a reset) is let go once it has been silent for the dead-peer
// timeout, and the server listens again.
void TestFaults::vanishedClientIsLetGo()
{
    VethLink link;
    if (const QByteArray why = link.setUp(); !why.isEmpty())
        QSKIP(QByteArray("a pair of network namespaces is needed: " + why).constData());
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath(QStringLiteral("quordel.ini")), "dead-peer-timeout = 3\n"));
    std::optional<Fixture> f;
    QVERIFY(link.inServerSide([&] { f.emplace(dir.path()); }));
    QCOMPARE(f->server.state(), TransferServer::State::Listening);

    int client = -1;
    QVERIFY(link.inClientSide([&] { client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }));
    const auto closeClient = qScopeGuard([client] { ::close(client); });
    sockaddr_in server {};
    server.sin_family = AF_INET;
    server.sin_port = htons(f->port());
    server.sin_addr.s_addr = htonl(link.serverAddress().toIPv4Address());
    QCOMPARE(::connect(client, reinterpret_cast<sockaddr *>(&server), sizeof server), 0);
    // The greeting has arrived: the connection is idle, nothing is in flight.
    QByteArray greeting;
    QVERIFY(waitUntil([&] {
        char buffer[16];
        const ssize_t n = ::recv(client, buffer, sizeof buffer, MSG_DONTWAIT);
        greeting.append(buffer, qMax<ssize_t>(n, 0));
        return greeting == "Welcome\r\n";
    }));

    QVERIFY(link.cut());
    QElapsedTimer clock;
    clock.start();
    QVERIFY(
        waitUntil([&] { return f->server.state() != TransferServer::State::Connected; }, 20000));
    QVERIFY2(clock.elapsed() < 15000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(stampedText(f->entries[f->entries.size() - 2]).startsWith("Disconnected from "));
    QVERIFY(stampedText(f->entries.last()).startsWith("Listen at "));
}

QTEST_GUILESS_MAIN(TestFaults)
#include "tst_faults.moc"
