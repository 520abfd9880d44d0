// Faults around the server, each forced for real: files that cannot be read
// or written, a file system that fills up or is read-only, a program
// directory that cannot be used, the server killed in the middle of an
// upload, and the keep-alive probes that free the server from a vanished
// client. Under each the server says what went wrong, keeps what it stored,
// leaks no descriptor and goes on serving.
//
// The tests run as root, where file permissions stop nothing, so a failure is
// forced by a path under a regular file, a device that fails, or a small
// tmpfs mounted for the test (skipped when mounting is not possible).
#include "protocolclient.h"
#include "server/transferserver.h"
#include "settings/settingsfile.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::System).size());
}

// The text of an entry behind its "dd/mm/yyyy hh:mm " time stamp.
QByteArray stampedText(const QByteArray &entry)
{
    static const QRegularExpression stamp(QStringLiteral("^\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d "));
    return stamp.match(QString::fromLatin1(entry)).hasMatch() ? entry.mid(17) : "<no stamp>";
}

// A small tmpfs mounted on a directory for one test, unmounted at the end.
// Mounting needs root and a system that allows it; otherwise the test says why
// and is skipped.
class ScratchMount
{
public:
    ~ScratchMount()
    {
        if (!m_path.isEmpty())
            ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
    }

    // Mounts a tmpfs of the given size on path (made when missing). Empty when
    // it worked, else why not.
    QByteArray mount(const QString &path, const QByteArray &size)
    {
        if (::geteuid() != 0)
            return "mounting a tmpfs needs root";
        if (!QDir().mkpath(path))
            return "cannot make the mount point";
        const QByteArray options = "size=" + size;
        if (::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                options.constData())
            != 0)
            return QByteArray("mount -t tmpfs failed: ") + std::strerror(errno);
        m_path = path;
        return {};
    }

    bool makeReadOnly()
    {
        return ::mount("tmpfs", QFile::encodeName(m_path).constData(), "tmpfs",
                   MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr)
            == 0;
    }

private:
    QString m_path;
};

// One server on a program directory, listening on a port the system chooses
// (when the settings can be written there), with what it reports collected.
class Fixture
{
public:
    explicit Fixture(const QString &programDir, const std::function<void(Settings &)> &adjust = {})
        : server(programDir)
    {
        Settings settings = SettingsFile::defaults(programDir);
        settings[Param07] = "0";
        if (adjust)
            adjust(settings);
        QString ignored; // an unusable program directory leaves the defaults
        SettingsFile::save(programDir, settings, &ignored);
        QObject::connect(&server, &TransferServer::activityAdded,
            [this](const QByteArray &entry) { entries.append(entry); });
        QObject::connect(&server, &TransferServer::errorReported,
            [this](const QByteArray &message) { errors.append(message); });
        server.start();
    }

    quint16 port() const { return quint16(server.localPort()); }

    bool connect(ProtocolClient &client)
    {
        const qsizetype before = entries.size();
        return client.connectTo(port()) && client.readMessage() == "Welcome\r\n"
            && waitUntil([&] { return entries.size() > before; });
    }

    // Sends one chunk and waits until the server has handled it.
    bool send(ProtocolClient &client, const QByteArray &chunk)
    {
        const qsizetype before = entries.size();
        return client.send(chunk) && waitUntil([&] { return entries.indexOf(chunk, before) >= 0; });
    }

    // Sends a command and takes its "OK".
    bool command(ProtocolClient &client, const QByteArray &command)
    {
        return client.send(command) && client.readMessage() == "OK\r\n";
    }

    // An upload that stores and converts: the server is still serving.
    bool servesAnUpload(ProtocolClient &client, const QString &importPath)
    {
        return command(client, "startfile:") && send(client, "again\n")
            && command(client, "endfile:")
            && waitUntil([&] { return readFile(importPath) == "again\r\n"; });
    }

    TransferServer server;
    QList<QByteArray> entries;
    QList<QByteArray> errors;
};

} // namespace

class TestFaults : public QObject
{
    Q_OBJECT
private slots:
    void storageFillsUp_data();
    void storageFillsUp();
};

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
// with the system's reason, is reported once; every chunk is still taken and
// answered, those that could not be stored are counted at "endfile:", the
// import file is left as it was, and the next upload, which empties the file,
// is stored and converted again.
void TestFaults::storageFillsUp()
{
    QFETCH(bool, device);
    QFETCH(int, chunkSize);
    QFETCH(int, chunkCount);
    QTemporaryDir tmp;
    QString dir = tmp.path();
    ScratchMount mount;
    if (device) {
        QVERIFY(QFile::link(QStringLiteral("/dev/full"), tmp.filePath(QStringLiteral("app_quordel.txt"))));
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
    QVERIFY(f.command(client, "startfile:"));
    for (int i = 0; i < chunkCount; ++i) {
        QByteArray chunk(chunkSize, char('a' + i % 26));
        chunk.replace(0, 6, QByteArray::number(100000 + i));
        chunk.back() = '\n';
        chunks.append(chunk);
        QVERIFY2(f.send(client, chunk), qPrintable(QString::number(i)));
    }
    QVERIFY(f.command(client, "endfile:"));
    QVERIFY(waitUntil([&] { return stampedText(f.entries.last()).startsWith("Upload incomplete: "); }));

    QCOMPARE(f.errors.size(), 1);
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
    QCOMPARE(stampedText(f.entries.last()),
        "Upload incomplete: " + QByteArray::number(chunkCount - whole)
            + " chunk(s) not stored; the import file was left as it was");
    QCOMPARE(readFile(importPath), QByteArray("previous\r\n"));
    QCOMPARE(openDescriptors(), descriptors);

    if (!device) {
        QVERIFY(f.servesAnUpload(client, importPath));
        QCOMPARE(readFile(receivedPath), QByteArray("again\n\r\n"));
        QCOMPARE(f.errors.size(), 1);
    }
}

QTEST_GUILESS_MAIN(TestFaults)
#include "tst_faults.moc"
