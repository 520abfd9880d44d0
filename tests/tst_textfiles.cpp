// The line rules shared by every file, and the import conversion built on them.
#include "common/textfile.h"
#include "core/export/exportstream.h"
#include "core/upload/importconversion.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <QTest>

using ByteLines = QList<QByteArray>;

class TestTextFiles : public QObject
{
    Q_OBJECT
private slots:
    void lineReader_data();
    void lineReader();
    void lineEndAcrossBlocks();
    void exportStreamIsTheLinesWithCrLf_data();
    void exportStreamIsTheLinesWithCrLf();
    void convertLine_data();
    void convertLine();
    void convertFile();
    void convertKeepsOldImportOnFailure();
};

void TestTextFiles::lineReader_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<ByteLines>("lines");

    QTest::newRow("empty file") << QByteArray() << ByteLines {};
    QTest::newRow("CR LF") << QByteArray("a\r\nb\r\n") << ByteLines { "a", "b" };
    QTest::newRow("CR alone") << QByteArray("a\rb\r") << ByteLines { "a", "b" };
    QTest::newRow("last line unended") << QByteArray("a\r\nb") << ByteLines { "a", "b" };
    QTest::newRow("lone LF stays") << QByteArray("a\nb\r\n\n") << ByteLines { "a\nb", "\n" };
    QTest::newRow("empty lines") << QByteArray("\r\n\r\n") << ByteLines { "", "" };
    QTest::newRow("CR CR LF") << QByteArray("a\r\r\n") << ByteLines { "a", "" };
    QTest::newRow("LF CR") << QByteArray("a\n\rb") << ByteLines { "a\n", "b" };
    QTest::newRow("NUL and high bytes")
        << QByteArray("\0\xff\x80\r\n", 5) << ByteLines { QByteArray("\0\xff\x80", 3) };
}

void TestTextFiles::lineReader()
{
    QFETCH(QByteArray, content);
    QFETCH(ByteLines, lines);
    // A block of 1 byte puts every boundary in every place.
    for (const qsizetype blockSize : { qsizetype(1), qsizetype(2), qsizetype(4096) }) {
        QBuffer buffer(&content);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        TextFile::LineReader reader(buffer, blockSize);
        ByteLines got;
        QByteArrayView line;
        while (reader.next(line))
            got.append(line.toByteArray());
        QCOMPARE(got, lines);
        QVERIFY(!reader.failed());
    }
}

void TestTextFiles::lineEndAcrossBlocks()
{
    // A CR at the end of one block and its LF at the start of the next are one line end.
    QByteArray content = QByteArray(7, 'x') + "\r\n" + QByteArray(3, 'y');
    QBuffer buffer(&content);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    TextFile::LineReader reader(buffer, 8);
    QByteArrayView line;
    QVERIFY(reader.next(line));
    QCOMPARE(line, QByteArrayView("xxxxxxx"));
    QVERIFY(reader.next(line));
    QCOMPARE(line, QByteArrayView("yyy"));
    QVERIFY(!reader.next(line));
}

void TestTextFiles::exportStreamIsTheLinesWithCrLf_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("CR LF lines") << QByteArray("a\r\nb\r\n");
    QTest::newRow("lone CRs") << QByteArray("a\rb\rc");
    QTest::newRow("lone LF inside a line") << QByteArray("a\nb\r\n\n");
    QTest::newRow("CR at the very end") << QByteArray("abc\r");
    QTest::newRow("only LFs") << QByteArray("\n\n\n");
    QTest::newRow("empty lines") << QByteArray("\r\n\r\r\n\r");
    QTest::newRow("high bytes, no end") << QByteArray("\xe9\0\xff", 3);
    // Every mix of CR, LF and a letter up to six bytes long.
    for (int length = 1; length <= 6; ++length) {
        int combinations = 1;
        for (int i = 0; i < length; ++i)
            combinations *= 3;
        for (int n = 0; n < combinations; ++n) {
            QByteArray file;
            for (int i = 0, rest = n; i < length; ++i, rest /= 3)
                file += "\r\nx"[rest % 3];
            QTest::addRow("mix %s", file.toPercentEncoding().constData()) << file;
        }
    }
}

// The stream is what the line reader makes of the file, each line followed by
// CR LF, with the same count, whatever the block boundaries: blocks of one,
// two, three bytes and one block for all put a CR or a CR LF across a boundary.
void TestTextFiles::exportStreamIsTheLinesWithCrLf()
{
    QFETCH(QByteArray, file);
    QByteArray expected;
    qint64 expectedLines = 0;
    {
        QBuffer buffer(&file);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        TextFile::LineReader reader(buffer, 4);
        QByteArrayView line;
        while (reader.next(line)) {
            expected.append(line).append("\r\n");
            ++expectedLines;
        }
    }
    for (const qsizetype blockSize : { 1, 2, 3, 1 << 16 }) {
        QBuffer buffer(&file);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        ExportStream stream(buffer, blockSize);
        QByteArray wire;
        qint64 lines = 0;
        QByteArrayView piece;
        qint64 pieceLines = 0;
        while (stream.next(&piece, &pieceLines)) {
            wire.append(piece);
            lines += pieceLines;
        }
        QVERIFY(!stream.failed());
        QCOMPARE(wire, expected);
        QCOMPARE(lines, expectedLines);
    }
}

void TestTextFiles::convertLine_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("kept");
    QTest::addColumn<QByteArray>("output");

    QTest::newRow("record and LF") << QByteArray("R1;5\n") << true << QByteArray("R1;5");
    QTest::newRow("no LF loses last character") << QByteArray("AB") << true << QByteArray("A");
    QTest::newRow("one character") << QByteArray("A") << true << QByteArray();
    QTest::newRow("blank") << QByteArray("") << false << QByteArray();
    QTest::newRow("spaces only") << QByteArray("   ") << false << QByteArray();
    // Taken from the trimmed line, so leading spaces do not cost the record.
    QTest::newRow("leading spaces") << QByteArray("  AB\n") << true << QByteArray("AB");
    QTest::newRow("trailing spaces") << QByteArray("AB\n  ") << true << QByteArray("AB");
    QTest::newRow("space before last") << QByteArray("A B") << true << QByteArray("A");
    QTest::newRow("tab is not a space") << QByteArray("\tA\n") << true << QByteArray("\tA");
    QTest::newRow("binary") << QByteArray("\0\xff\n", 3) << true << QByteArray("\0\xff", 2);
}

void TestTextFiles::convertLine()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, kept);
    QFETCH(QByteArray, output);
    const auto converted = ImportConversion::convertLine(line);
    QCOMPARE(converted.has_value(), kept);
    if (kept)
        QCOMPARE(converted->toByteArray(), output);
}

static QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

static void write(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
}

void TestTextFiles::convertFile()
{
    QTemporaryDir dir;
    const QString received = dir.filePath(QStringLiteral("received"));
    const QString import = dir.filePath(QStringLiteral("import"));
    // Three chunks as stored: a record ended by LF, two characters ended by
    // CR LF, and a blank chunk.
    write(received, "R1\n\r\nab\r\n\r\n  \r\n");
    Failure failure;
    QVERIFY(ImportConversion::convert(received, import, &failure));
    QCOMPARE(readAll(import), QByteArray("R1\r\na\r\n"));

    write(received, "");
    QVERIFY(ImportConversion::convert(received, import, &failure));
    QCOMPARE(readAll(import), QByteArray());
}

void TestTextFiles::convertKeepsOldImportOnFailure()
{
    QTemporaryDir dir;
    const QString received = dir.filePath(QStringLiteral("received"));
    write(received, "R1\n\r\n");
    Failure failure;

    // The import path's parent is a regular file: it cannot be created.
    const QString blocked = received + QStringLiteral("/import");
    QVERIFY(!ImportConversion::convert(received, blocked, &failure));
    QCOMPARE(failure.number, int(HandlerError::ImportNotWritten));
    QVERIFY(failure.description.contains("import"));

    // The received-data file is a directory: the import stays as it was.
    const QString import = dir.filePath(QStringLiteral("import"));
    write(import, "old\r\n");
    QVERIFY(ImportConversion::convert(dir.path(), import, &failure) == false);
    QCOMPARE(failure.number, int(HandlerError::ReceivedNotRead));
    QCOMPARE(readAll(import), QByteArray("old\r\n"));
}

QTEST_GUILESS_MAIN(TestTextFiles)
#include "tst_textfiles.moc"
