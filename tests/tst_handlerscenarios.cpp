// The incoming-data handler in memory, checked against a model of the rules
// that shares no code with it (tests/support/handlerscenario.h): every input
// of the fuzzer's seed corpus and every input it once found a fault with.
// QUORDEL_SCENARIOS names more folders of inputs, separated by ':', such as
// those a fuzzing run kept (fuzz/run.sh replays them so, under the
// sanitizers).
#include "tests/support/handlerscenario.h"

#include <QDir>
#include <QTest>

using Chunks = QList<QByteArray>;

class TestHandlerScenarios : public QObject
{
    Q_OBJECT
private slots:
    void inputFormat_data();
    void inputFormat();
    void replay_data();
    void replay();
};

void TestHandlerScenarios::inputFormat_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("exportContent");
    QTest::addColumn<Chunks>("chunks");

    QTest::newRow("nothing") << QByteArray() << QByteArray() << Chunks {};
    QTest::newRow("header only") << QByteArray("\x00\x01\x02", 3) << QByteArray() << Chunks {};
    QTest::newRow("sections") << QByteArray("\x00\x00\x00"
                                            "E\x1e\x1e"
                                            "a\x1e\x1e"
                                            "b",
        10) << QByteArray("E") << Chunks { "a", "b" };
    QTest::newRow("escaped bytes") << QByteArray("\x00\x00\x00\x1d\x1e\x1e\x1e\x1d\x1dz", 10)
                                   << QByteArray("\x1e") << Chunks { "\x1dz" };
}

// The input decodes as documented, and encode() writes what decodes back.
void TestHandlerScenarios::inputFormat()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, exportContent);
    QFETCH(Chunks, chunks);
    const HandlerScenario::Input in = HandlerScenario::decode(bytes);
    QCOMPARE(in.exportContent, exportContent);
    QCOMPARE(in.chunks, chunks);
    const HandlerScenario::Input again = HandlerScenario::decode(HandlerScenario::encode(in));
    QCOMPARE(again.exportContent, in.exportContent);
    QCOMPARE(again.receivedBefore, in.receivedBefore);
    QCOMPARE(again.chunks, in.chunks);
    QCOMPARE(again.flags, in.flags);
}

void TestHandlerScenarios::replay_data()
{
    QTest::addColumn<QString>("path");
    const QString corpus = QFINDTESTDATA("../fuzz/corpus");
    if (corpus.isEmpty())
        qFatal("the fuzzer's seed corpus was not found beside the tests");
    QStringList folders { corpus, corpus + QStringLiteral("/../regressions") };
    folders
        += qEnvironmentVariable("QUORDEL_SCENARIOS").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString &folder : std::as_const(folders)) {
        const QDir dir(folder);
        for (const QString &name : dir.entryList(QDir::Files, QDir::Name)) {
            QTest::newRow(qPrintable(dir.dirName() + QLatin1Char('/') + name))
                << dir.filePath(name);
        }
    }
}

void TestHandlerScenarios::replay()
{
    QFETCH(QString, path);
    QFile file(path);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
    const QByteArray failures = HandlerScenario::run(file.readAll());
    QVERIFY2(failures.isEmpty(), failures.constData());
}

QTEST_GUILESS_MAIN(TestHandlerScenarios)
#include "tst_handlerscenarios.moc"
