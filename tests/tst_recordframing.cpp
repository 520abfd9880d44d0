// The client's framing of records, checked against the server's own storing
// and conversion code: however whole writes merge into chunks, every record
// comes out as one line of the import file. Also how the client finds the
// export's lines in the bytes as they arrive, how it reads the records of a
// file, and the progress line's text.
#include "client/exportscanner.h"
#include "client/progressmeter.h"
#include "client/recordframing.h"
#include "common/protocol.h"
#include "common/textfile.h"
#include "core/upload/importconversion.h"

#include <QBuffer>
#include <QTest>

namespace {

using Records = QList<QByteArray>;

// What the server makes of a sequence of chunks: each stored followed by CR
// LF, then read back line by line and converted.
QByteArray importFromChunks(const QList<QByteArray> &chunks)
{
    QByteArray stored;
    for (const QByteArray &chunk : chunks)
        stored.append(chunk).append(TextFile::LineEnd);
    QBuffer device(&stored);
    device.open(QIODevice::ReadOnly);
    TextFile::LineReader reader(device, 7); // small blocks cross every boundary
    QByteArray import;
    QByteArrayView line;
    while (reader.next(line)) {
        if (const auto kept = ImportConversion::convertLine(line))
            import.append(*kept).append(TextFile::LineEnd);
    }
    return import;
}

// The chunks made by merging consecutive writes: bit i of `joins` set means
// write i+1 arrives in the same chunk as write i.
QList<QByteArray> merged(const QList<QByteArray> &writes, quint32 joins)
{
    QList<QByteArray> chunks;
    for (qsizetype i = 0; i < writes.size(); ++i) {
        if (i > 0 && (joins >> (i - 1)) & 1)
            chunks.last() += writes[i];
        else
            chunks.append(writes[i]);
    }
    return chunks;
}

bool isAnyCommand(const QByteArray &chunk)
{
    for (const QByteArrayView command : { Protocol::StartExport, Protocol::StartUpload,
             Protocol::EndUpload, Protocol::EndOfTransmission }) {
        if (Protocol::isCommand(chunk, command))
            return true;
    }
    return false;
}

QByteArray lines(const Records &records)
{
    QByteArray text;
    for (const QByteArray &record : records)
        text.append(record).append(TextFile::LineEnd);
    return text;
}

QByteArray highBytes()
{
    QByteArray bytes;
    for (int byte = 0x80; byte <= 0xff; ++byte)
        bytes += char(byte);
    return bytes;
}

// What the client makes of an export that arrives in these pieces: the bytes
// it passes to OUT, the lines among them, the end line, and what is left
// behind the end (or unscanned when the export has not ended). `fault` says
// where the scanner broke its word on the way.
struct Scanned
{
    QByteArray out;
    qint64 lines = 0;
    bool ended = false;
    QByteArray end;
    QByteArray rest;
    QByteArray fault;
};

// Feeds the pieces to a scanner as the download does: each scan is given what
// the last one left followed by the next piece. Checks on the way that only
// what may be left is left, and that the open line's size is right.
Scanned scanPieces(const QList<QByteArray> &pieces)
{
    const QByteArrayView End = Protocol::ExportEnd;
    ExportScanner scanner;
    Scanned scanned;
    QByteArray given; // every byte given so far
    QByteArray left;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        given += pieces[i];
        left += pieces[i];
        const ExportScanner::Found found = scanner.scan(left);
        scanned.out += left.first(found.lineBytes);
        scanned.lines += found.lines;
        if (found.ended) {
            scanned.ended = true;
            scanned.end = found.end.toByteArray();
            const qsizetype endSize = found.lineBytes + found.end.size() + 2;
            if (found.end.data() != left.constData() + found.lineBytes
                || left.mid(endSize - 2, 2) != "\r\n")
                scanned.fault = "the end line is not where it was found";
            scanned.rest = left.mid(endSize) + pieces.mid(i + 1).join();
            return scanned;
        }
        left.remove(0, found.lineBytes);
        if (!left.isEmpty() && left != "\r" && !(left.size() < End.size() && End.startsWith(left))
            && !left.startsWith(End))
            scanned.fault = "left behind: " + left;
        const qsizetype lastEnd = given.lastIndexOf("\r\n");
        const qsizetype openLine = given.size() - (lastEnd < 0 ? 0 : lastEnd + 2);
        if (scanner.openLineSize() != openLine)
            scanned.fault = "an open line of " + QByteArray::number(scanner.openLineSize())
                + " bytes instead of " + QByteArray::number(openLine);
        if (!scanned.fault.isEmpty())
            return scanned;
    }
    scanned.rest = left;
    return scanned;
}

QList<QByteArray> cut(const QByteArray &bytes, qsizetype pieceSize)
{
    QList<QByteArray> pieces;
    for (qsizetype at = 0; at < bytes.size(); at += pieceSize)
        pieces.append(bytes.mid(at, pieceSize));
    return pieces;
}

} // namespace

Q_DECLARE_METATYPE(TextFile::LineReader::LineEnds)

class TestRecordFraming : public QObject
{
    Q_OBJECT
private slots:
    void pack_data();
    void pack();
    void survivesAnyMerging_data();
    void survivesAnyMerging();
    void exportLines_data();
    void exportLines();
    void readRecords_data();
    void readRecords();
    void progressText_data();
    void progressText();
};

void TestRecordFraming::pack_data()
{
    QTest::addColumn<QList<int>>("recordSizes");
    QTest::addColumn<QList<int>>("writeSizes");

    // Each record takes its size plus 3 bytes: a space, LF and CR.
    QTest::newRow("no record") << QList<int> {} << QList<int> {};
    QTest::newRow("empty record") << QList<int> { 0 } << QList<int> { 3 };
    QTest::newRow("a few share a write") << QList<int> { 1, 2, 3 } << QList<int> { 15 };
    QTest::newRow("four fill a write exactly")
        << QList<int> { 347, 347, 347, 347, 347 } << QList<int> { 1400, 350 };
    QTest::newRow("one byte over starts a new write")
        << QList<int> { 347, 347, 347, 348 } << QList<int> { 1050, 351 };
    QTest::newRow("largest record that fits") << QList<int> { 1397, 0 } << QList<int> { 1400, 3 };
    QTest::newRow("longer record travels alone")
        << QList<int> { 10, 1398, 10 } << QList<int> { 13, 1401, 13 };
    QTest::newRow("two long records") << QList<int> { 5000, 5000 } << QList<int> { 5003, 5003 };
}

// Writes hold whole records, in order, within the limit unless one record
// alone is longer.
void TestRecordFraming::pack()
{
    QFETCH(QList<int>, recordSizes);
    QFETCH(QList<int>, writeSizes);
    Records records;
    QByteArray framed;
    for (int i = 0; i < recordSizes.size(); ++i) {
        records.append(QByteArray(recordSizes[i], char('a' + i)));
        framed += RecordFraming::frame(records.last());
    }
    const QList<QByteArray> writes = RecordFraming::pack(records);
    QList<int> sizes;
    for (const QByteArray &write : writes) {
        sizes.append(int(write.size()));
        QVERIFY(write.startsWith(RecordFraming::RecordStart));
        QVERIFY(write.endsWith(RecordFraming::RecordEnd));
    }
    QCOMPARE(sizes, writeSizes);
    QCOMPARE(writes.join(), framed);
}

void TestRecordFraming::survivesAnyMerging_data()
{
    QTest::addColumn<Records>("records");
    QTest::addColumn<QByteArray>("import");

    const Records plain { "A1;10", "B2;20", "C3;30", "D4;40" };
    QTest::newRow("plain") << plain << lines(plain);
    const Records empty { "", "a", "", "", "b", "" };
    QTest::newRow("empty records") << empty << lines(empty);
    const Records lineFeeds { "\n", "\nlead", "in\nside", "end\n", "\n\n" };
    QTest::newRow("line feeds") << lineFeeds << lines(lineFeeds);
    const Records bytes { highBytes(), QByteArray("\0nul\0", 5), "\t\x01\x7f", "\xff" };
    QTest::newRow("every kind of byte") << bytes << lines(bytes);
    const Records commands { "endfile:", "startfile:x", "startricfile:", "endoftrasmission" };
    QTest::newRow("command texts") << commands << lines(commands);
    QTest::newRow("spaces are trimmed") << Records { "  lead", "trail  ", "   ", " in side ",
        "\t tab \t" } << lines({ "lead", "trail", "", "in side", "\t tab \t" });
}

// Every way of merging consecutive whole writes into chunks gives the same
// import file, and no chunk is ever taken for a command.
void TestRecordFraming::survivesAnyMerging()
{
    QFETCH(Records, records);
    QFETCH(QByteArray, import);
    for (const qsizetype maxWrite : { qsizetype(1), qsizetype(12), RecordFraming::MaxWrite }) {
        const QList<QByteArray> writes = RecordFraming::pack(records, maxWrite);
        QVERIFY(writes.size() <= 16);
        const quint32 ways = writes.isEmpty() ? 1 : 1u << (writes.size() - 1);
        for (quint32 joins = 0; joins < ways; ++joins) {
            const QList<QByteArray> chunks = merged(writes, joins);
            for (const QByteArray &chunk : chunks)
                QVERIFY2(!isAnyCommand(chunk), chunk.constData());
            QCOMPARE(importFromChunks(chunks), import);
        }
    }
}

void TestRecordFraming::exportLines_data()
{
    QTest::addColumn<QByteArray>("bytes"); // what follows the greeting
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<qint64>("lines");
    QTest::addColumn<bool>("ended");
    QTest::addColumn<QByteArray>("end");
    QTest::addColumn<QByteArray>("rest");

    QTest::newRow("plain") << QByteArray("A1;10\r\nB2;20\r\nfineinvio:2\r\n")
                           << QByteArray("A1;10\r\nB2;20\r\n") << qint64(2) << true
                           << QByteArray("fineinvio:2") << QByteArray();
    QTest::newRow("no line") << QByteArray("fineinvio:0\r\n") << QByteArray() << qint64(0) << true
                             << QByteArray("fineinvio:0") << QByteArray();
    const QByteArray loose("a\nb\r\n\n\r\nc\rd\r\n\r\r\n\n\n\r\n\r\n");
    QTest::newRow("lone CR and LF inside lines, empty lines")
        << loose + "fineinvio:6\r\n"
        << loose << qint64(6) << true << QByteArray("fineinvio:6") << QByteArray();
    const QByteArray alike("f\r\nfine\r\nfineinvio\r\nfineinvio;1\r\nFINEINVIO:1\r\n"
                           " fineinvio:1\r\nfineinvi\nx\r\n");
    QTest::newRow("lines that begin like the end")
        << alike + "fineinvio:7\r\n"
        << alike << qint64(7) << true << QByteArray("fineinvio:7") << QByteArray();
    QTest::newRow("bytes behind the end")
        << QByteArray("a\r\nfineinvio:1\r\nb\r\n") << QByteArray("a\r\n") << qint64(1) << true
        << QByteArray("fineinvio:1") << QByteArray("b\r\n");
    QTest::newRow("an end with a lone LF and no count")
        << QByteArray("a\r\nfineinvio:\n\r\n") << QByteArray("a\r\n") << qint64(1) << true
        << QByteArray("fineinvio:\n") << QByteArray();
    const QByteArray bytes = highBytes() + "\r\n" + QByteArray("\0\x01\t\x7f\0", 5) + "\r\n";
    QTest::newRow("every kind of byte")
        << bytes + "fineinvio:2\r\n"
        << bytes << qint64(2) << true << QByteArray("fineinvio:2") << QByteArray();
    const QByteArray longLine = QByteArray(3000, 'L') + "\r\n";
    QTest::newRow("a long line") << "x\r\n" + longLine + "fineinvio:2\r\n"
                                 << "x\r\n" + longLine << qint64(2) << true
                                 << QByteArray("fineinvio:2") << QByteArray();
    // An export cut off: what came of the open line is passed on, but a CR
    // that may begin its CR LF and a beginning that may become the end.
    QTest::newRow("cut inside a line") << QByteArray("a\r\nbc") << QByteArray("a\r\nbc")
                                       << qint64(1) << false << QByteArray() << QByteArray();
    QTest::newRow("cut after a CR") << QByteArray("a\r\nb\r") << QByteArray("a\r\nb") << qint64(1)
                                    << false << QByteArray() << QByteArray("\r");
    QTest::newRow("cut inside what may be the end")
        << QByteArray("a\r\nfineinv") << QByteArray("a\r\n") << qint64(1) << false << QByteArray()
        << QByteArray("fineinv");
    QTest::newRow("cut inside the end")
        << QByteArray("a\r\nfineinvio:1\r") << QByteArray("a\r\n") << qint64(1) << false
        << QByteArray() << QByteArray("fineinvio:1\r");
}

// However the bytes are cut into pieces (every size of piece, every single
// cut), the lines found are the same: no line end or end line is missed
// where a piece ends, between the CR and the LF, or inside "fineinvio:".
void TestRecordFraming::exportLines()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, out);
    QFETCH(qint64, lines);
    QFETCH(bool, ended);
    QFETCH(QByteArray, end);
    QFETCH(QByteArray, rest);
    QList<QList<QByteArray>> ways;
    for (const qsizetype size : { 1, 2, 3, 5, 11, 64 })
        ways.append(cut(bytes, size));
    for (qsizetype at = 0; at <= bytes.size(); ++at)
        ways.append({ bytes.first(at), bytes.sliced(at) });
    for (const QList<QByteArray> &pieces : ways) {
        const Scanned scanned = scanPieces(pieces);
        const QByteArray where = "first piece of " + QByteArray::number(pieces.first().size())
            + " bytes: " + scanned.fault;
        QVERIFY2(scanned.fault.isEmpty(), where.constData());
        QVERIFY2(scanned.out == out, where.constData());
        QVERIFY2(scanned.lines == lines, where.constData());
        QVERIFY2(scanned.ended == ended, where.constData());
        QVERIFY2(scanned.end == end, where.constData());
        QVERIFY2(scanned.rest == rest, where.constData());
    }
}

void TestRecordFraming::readRecords_data()
{
    using Ends = TextFile::LineReader::LineEnds;
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<Ends>("lineEnds");
    QTest::addColumn<Records>("records");

    const Ends any = Ends::AnyEnd;
    const Ends crOnly = Ends::CrOrCrLf;
    QTest::newRow("LF") << QByteArray("a\nbb\n") << any << Records { "a", "bb" };
    QTest::newRow("CR LF") << QByteArray("a\r\nbb\r\n") << any << Records { "a", "bb" };
    QTest::newRow("CR") << QByteArray("a\rbb\r") << any << Records { "a", "bb" };
    QTest::newRow("mixed, CR LF is one end")
        << QByteArray("a\r\nb\nc\rd\n\re\r\n") << any << Records { "a", "b", "c", "d", "", "e" };
    QTest::newRow("empty records")
        << QByteArray("\n\r\n\r\r\nx\n") << any << Records { "", "", "", "", "x" };
    QTest::newRow("no final line end") << QByteArray("a\nlast") << any << Records { "a", "last" };
    QTest::newRow("one record, no line end") << QByteArray("only") << any << Records { "only" };
    QTest::newRow("empty file") << QByteArray() << any << Records {};
    QTest::newRow("a line end only") << QByteArray("\r\n") << any << Records { "" };
    QTest::newRow("other bytes stay")
        << QByteArray("\0\t\x7f\xff \n", 6) << any << Records { QByteArray("\0\t\x7f\xff ", 5) };
    // A CR LF that a block boundary cuts in two is still one line end: the
    // small block sizes below cut every file at every place.
    QTest::newRow("CR LF across blocks")
        << QByteArray("abcdef\r\nghijkl\r\n") << any << Records { "abcdef", "ghijkl" };
    const QByteArray longRecord(3 * 1024, 'L');
    QTest::newRow("a record longer than a block")
        << "a\n" + longRecord + "\r\nb" << any << Records { "a", longRecord, "b" };
    QTest::newRow("--cr-only: LF inside records") << QByteArray(
        "a\nb\r\n\nc\n\r\n\n\rd\n") << crOnly << Records { "a\nb", "\nc\n", "\n", "d\n" };
    QTest::newRow("--cr-only: CR LF and CR")
        << QByteArray("a\r\nb\rc") << crOnly << Records { "a", "b", "c" };
    QTest::newRow("--cr-only: LF only is one record")
        << QByteArray("a\nb\n") << crOnly << Records { "a\nb\n" };
    QTest::newRow("--cr-only: empty file") << QByteArray() << crOnly << Records {};
}

// Whatever the size of the blocks the file is read in, the records are the
// same.
void TestRecordFraming::readRecords()
{
    QFETCH(QByteArray, file);
    QFETCH(TextFile::LineReader::LineEnds, lineEnds);
    QFETCH(Records, records);
    for (const qsizetype block : { qsizetype(1), qsizetype(2), qsizetype(3), qsizetype(7),
             TextFile::LineReader::DefaultBlock }) {
        QBuffer device(&file);
        QVERIFY(device.open(QIODevice::ReadOnly));
        TextFile::LineReader reader(device, block, lineEnds);
        Records read;
        QByteArrayView record;
        for (int i = 0; i <= records.size() && reader.next(record); ++i)
            read.append(record.toByteArray());
        QVERIFY(!reader.failed());
        QVERIFY2(read == records, qPrintable(QStringLiteral("blocks of %1").arg(block)));
    }
}

void TestRecordFraming::progressText_data()
{
    QTest::addColumn<qint64>("done");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("half")
        << qint64(5) << qint64(10) << qint64(2048) << qint64(1000) << QStringLiteral("record")
        << QByteArray("[############............]  50%  5/10 records  2.0 KiB  2.0 KiB/s");
    QTest::newRow("all") << qint64(3) << qint64(3) << qint64(3 * 1024 * 1024) << qint64(500)
                         << QStringLiteral("record")
                         << QByteArray(
                                "[########################] 100%  3/3 records  3.0 MiB  6.0 MiB/s");
    QTest::newRow("total unknown")
        << qint64(7) << qint64(ProgressMeter::UnknownTotal) << qint64(100) << qint64(0)
        << QStringLiteral("line") << QByteArray("7 lines  100 B");
    QTest::newRow("nothing to do")
        << qint64(0) << qint64(0) << qint64(0) << qint64(10) << QStringLiteral("record")
        << QByteArray("0 records  0 B  0 B/s");
    // The noun agrees with the number beside it.
    QTest::newRow("one of one") << qint64(1) << qint64(1) << qint64(5) << qint64(0)
                                << QStringLiteral("record")
                                << QByteArray("[########################] 100%  1/1 record  5 B");
    QTest::newRow("one so far") << qint64(1) << qint64(ProgressMeter::UnknownTotal) << qint64(5)
                                << qint64(0) << QStringLiteral("line") << QByteArray("1 line  5 B");
}

void TestRecordFraming::progressText()
{
    QFETCH(qint64, done);
    QFETCH(qint64, total);
    QFETCH(qint64, bytes);
    QFETCH(qint64, elapsedMs);
    QFETCH(QString, unit);
    QFETCH(QByteArray, text);
    QCOMPARE(
        ProgressMeter::text(done, total, bytes, elapsedMs, QLatin1String(unit.toLatin1())), text);
}

QTEST_GUILESS_MAIN(TestRecordFraming)
#include "tst_recordframing.moc"
