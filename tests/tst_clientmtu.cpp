// build/quordel-client against the real server across a path whose MTU is
// below Ethernet's, as through a VPN tunnel: each record that fits one TCP
// segment must come out as one line of the import file, even when the
// segments reach the server one by one.
#include "tests/support/builtprograms.h"
#include "tests/support/headlessserver.h"
#include "tests/support/smallmtunamespace.h"
#include "tests/support/testfiles.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int Mtu = 1280; // the least IPv6 allows; tunnels often carry little more
// IPv4 and TCP headers, and the TCP timestamps option.
constexpr int HeaderBytes = 20 + 20 + 12;
constexpr int Segment = Mtu - HeaderBytes;
// A record travels as a space, the record, LF, CR.
constexpr int LongestFitting = Segment - 3;
constexpr int ClientRunLimit = 60000; // ms

// Records of every size from empty to the longest that fits one segment,
// many of them near that size, with varied bytes but no line end and no space
// at either end (which the server would trim).
QByteArray recordsFile(int count, QByteArray *import)
{
    QByteArray file;
    for (int i = 0; i < count; ++i) {
        const int size = i % 3 == 0 ? LongestFitting - i % 40 : (i * 37) % LongestFitting;
        QByteArray record = QByteArray::number(i) + ';';
        for (int j = record.size(); j < size; ++j) {
            const char c = char((i * 31 + j * 17) % 256);
            record += c == '\r' || c == '\n' || c == ' ' ? 'x' : c;
        }
        file += record + (i % 2 ? "\n" : "\r\n");
        *import += record + "\r\n";
    }
    return file;
}

} // namespace

class TestClientMtu : public QObject
{
    Q_OBJECT
private slots:
    void putOverSmallSegments();
};

// 2,000 records through a loopback of MTU 1280 whose segments arrive apart:
// the import file holds exactly the records. A client that packs writes of
// 1,400 bytes here has them cut in two segments, and records split in two.
void TestClientMtu::putOverSmallSegments()
{
    SmallMtuNamespace space(Mtu);
    const QByteArray why = space.setUp();
    QVERIFY2(why.isEmpty(), why.constData());
    QCOMPARE(space.mtu(), Mtu);

    QTemporaryDir dir;
    QByteArray import;
    const QString records = dir.filePath(QStringLiteral("records.txt"));
    QVERIFY(writeFile(records, recordsFile(2000, &import)));
    HeadlessServer server;
    QVERIFY(server.start({ QStringLiteral("--dir"), dir.path() }, space.wrapper()));
    const quint16 port = server.waitForListening();
    QVERIFY(port != 0);

    QProcess client;
    const QString binary = BuiltPrograms::client();
    const QStringList wrapper = space.wrapper();
    client.start(wrapper.first(),
        wrapper.mid(1)
            + QStringList { binary, QStringLiteral("--port"), QString::number(port),
                QStringLiteral("put"), records });
    QVERIFY(client.waitForStarted(5000));
    // The event loop runs meanwhile, so the server's output keeps being read.
    QVERIFY(
        QTest::qWaitFor([&] { return client.state() == QProcess::NotRunning; }, ClientRunLimit));
    const QByteArray err = client.readAllStandardError();
    QVERIFY2(
        client.exitStatus() == QProcess::NormalExit && client.exitCode() == 0, err.constData());
    QVERIFY2(err.isEmpty(), err.constData()); // no record longer than one segment
    QVERIFY(client.readAllStandardOutput().startsWith("quordel-client: sent 2000 records"));
    // The server answers "endfile:" before its upload thread writes the
    // import file.
    QVERIFY(server.waitForFinishing());
    const QByteArray imported = readFile(dir.filePath(QStringLiteral("quordel.txt")));
    QCOMPARE(imported.count("\r\n"), import.count("\r\n"));
    QVERIFY(imported == import);
}

QTEST_GUILESS_MAIN(TestClientMtu)
#include "tst_clientmtu.moc"
