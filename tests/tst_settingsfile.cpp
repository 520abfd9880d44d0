/*
 * Tests SettingsFile, which keeps the settings of a program directory in a file named parm01.txt
 * with one value on each of seven lines. Before each test, init makes a fresh temporary directory.
 * The helpers writeFile and fileContent put and read that file's raw bytes, so results can be
 * compared byte for byte. The tests cover creating the file with defaults when it is missing,
 * picking values from lines with any line end, the messages that problems gives for a read file,
 * saving with CR LF without writing in place, and falling back to defaults when the file or its
 * directory cannot be used.
 */
#include "core/settings/settingsfile.h"
#include "tests/support/scratchmount.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestSettingsFile : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void createdWhenMissing();
    void reader_data();
    void reader();
    void problems_data();
    void problems();
    void saveReplacesWithCrLf();
    void saveFailureWritesNothingInPlace();
    void saveOnAFullDiskSaysSo();
    void unusableFileGivesDefaults();

private:
    // Every test reads and writes this one name inside the temporary directory.
    QString filePath() const { return m_dir->filePath(QStringLiteral("parm01.txt")); }
    QByteArray fileContent() const;
    void writeFile(const QByteArray &content);

    // Held by pointer so that init can replace it: the old directory is destroyed and removed with
    // its contents before the next test.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestSettingsFile::init()
{
    // Qt calls init before each test function, so no test sees files left by another.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

QByteArray TestSettingsFile::fileContent() const
{
    QFile file(filePath());
    // The marker makes a comparison fail visibly when the file is absent, instead of looking like
    // an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void TestSettingsFile::writeFile(const QByteArray &content)
{
    QFile file(filePath());
    // WriteOnly truncates any earlier content, and the QFile destructor closes the file before
    // SettingsFile reads it.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

void TestSettingsFile::createdWhenMissing()
{
    // Settings values are bytes, so the directory is encoded in the local 8-bit form to build the
    // expected default paths.
    const QByteArray dir = QFile::encodeName(m_dir->path());
    const Settings settings = SettingsFile::load(m_dir->path());
    const Settings expected({ dir + "/quordel.txt", dir + "/artwce.txt", dir + "/input.scr",
        dir + "/avvia.txt", "1", "9600,n,8,1", "2000" });
    QCOMPARE(settings, expected);
    QByteArray lines;
    // The file created for a missing one holds each default in the order of lines(), each ended by
    // CR LF.
    for (const QByteArray &value : expected.lines())
        lines += value + "\r\n";
    QCOMPARE(fileContent(), lines);
}

void TestSettingsFile::reader_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<Setting>("setting");
    QTest::addColumn<QByteArray>("expected"); // "<default>" for the default

    QTest::newRow("empty file") << QByteArray() << Setting::ImportPath << QByteArray("<default>");
    QTest::newRow("three lines, line 3")
        << QByteArray("a\r\nb\r\nc\r\n") << Setting::ReceiptFile << QByteArray("c");
    QTest::newRow("three lines, line 4")
        << QByteArray("a\r\nb\r\nc\r\n") << Setting::ReceiptStartFile << QByteArray("<default>");
    QTest::newRow("port trimmed") << QByteArray("\r\n\r\n\r\n\r\n\r\n\r\n  2001  \r\n")
                                  << Setting::LocalPort << QByteArray("2001");
    // An empty line falls back to the default, while a line of only spaces (next row) trims to an
    // empty value and does not.
    QTest::newRow("empty line gives default")
        << QByteArray("\r\nx\r\n") << Setting::ImportPath << QByteArray("<default>");
    QTest::newRow("spaces give empty")
        << QByteArray("   \r\n") << Setting::ImportPath << QByteArray();
    // Only spaces are trimmed: the trailing space goes but the leading tab stays.
    QTest::newRow("tabs are kept")
        << QByteArray("\tx \r\n") << Setting::ImportPath << QByteArray("\tx");
    // Any editor's line ends: a path or a port never holds a line feed.
    QTest::newRow("LF ends a line")
        << QByteArray("a\nb\nc\n") << Setting::ExportPath << QByteArray("b");
    QTest::newRow("LF, LF, port") << QByteArray("\n\n\n\n\n\n2001\n") << Setting::LocalPort
                                  << QByteArray("2001");
    QTest::newRow("mixed line ends")
        << QByteArray("a\nb\r\nc\rd\n") << Setting::ReceiptStartFile << QByteArray("d");
    QTest::newRow("CR alone ends a line")
        << QByteArray("a\rb\r") << Setting::ExportPath << QByteArray("b");
    QTest::newRow("unended last line")
        << QByteArray("a\r\nb") << Setting::ExportPath << QByteArray("b");
    QTest::newRow("ten lines, seventh")
        << QByteArray("1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n10\r\n") << Setting::LocalPort
        << QByteArray("7");
    // Bytes above 0x7F come back unchanged, with no text decoding.
    QTest::newRow("high bytes") << QByteArray("C:\\d\xe9p\xf4t\r\n") << Setting::ImportPath
                                << QByteArray("C:\\d\xe9p\xf4t");
}

void TestSettingsFile::reader()
{
    QFETCH(QByteArray, content);
    QFETCH(Setting, setting);
    QFETCH(QByteArray, expected);
    writeFile(content);
    const Settings settings = SettingsFile::load(m_dir->path());
    // The default depends on the directory, so it is asked for with the same path that was loaded.
    if (expected == "<default>")
        expected = SettingsFile::defaultValue(setting, m_dir->path());
    QCOMPARE(settings[setting], expected);
    QCOMPARE(fileContent(), content); // an existing file is never rewritten by loading
}

void TestSettingsFile::problems_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("expected");

    // Six lines that need no comment. The rows below add or omit the seventh line, the port.
    const QByteArray six = "a\r\nb\r\nc\r\nd\r\n1\r\n9600,n,8,1\r\n";
    QTest::newRow("good") << six + "2001\r\n" << QStringList();
    QTest::newRow("good, LF") << QByteArray("a\nb\nc\nd\n1\n9600,n,8,1\n2001\n") << QStringList();
    // Each missing-lines message names only what would fall back. With no lines, it is the import
    // and export files and the port. With one line, the export file and the port. With four lines,
    // only the port.
    QTest::newRow("empty") << QByteArray()
                           << QStringList { QStringLiteral(
                                  "lines 1 to 7 missing: the default import and export files "
                                  "and port 2000 would be used") };
    QTest::newRow("one line") << QByteArray("a\r\n")
                              << QStringList { QStringLiteral(
                                     "lines 2 to 7 missing: the default export file and port "
                                     "2000 would be used") };
    QTest::newRow("four lines") << QByteArray("a\r\nb\r\nc\r\nd\r\n")
                                << QStringList { QStringLiteral(
                                       "lines 5 to 7 missing: port 2000 would be used") };
    QTest::newRow("six lines") << six
                               << QStringList { QStringLiteral(
                                      "line 7 missing: port 2000 would be used") };
    // Each of these is out of range or not numeric, and each gets the same range message with the
    // value quoted.
    for (const char *bad : { "0", "65536", "abc", "x70000", "-1" }) {
        QTest::addRow("port %s", bad)
            << six + bad + "\r\n"
            << QStringList { QStringLiteral(
                   "the Local Port \"%1\" is not a port from 1 to 65535 (line 7)")
                                 .arg(QLatin1String(bad)) };
    }
    // Digits followed by other characters get a message of their own, unlike the wholly
    // non-numeric values above.
    QTest::newRow("port 2000abc") << six + "2000abc\r\n"
                                  << QStringList { QStringLiteral(
                                         "the Local Port \"2000abc\" is not a whole number: port "
                                         "2000 would be listened on and every client refused "
                                         "(line 7)") };
    QTest::newRow("short with a bad port")
        << QByteArray("\r\n\r\n\r\n\r\n\r\n\r\nx")
        << QStringList { QStringLiteral(
               "the Local Port \"x\" is not a port from 1 to 65535 (line 7)") };
}

// What --check and a reload say of a file.
void TestSettingsFile::problems()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, expected);
    writeFile(content);
    // read returns the values without creating a file, and problems turns them into messages. An
    // empty list means the file is good.
    QCOMPARE(SettingsFile::problems(SettingsFile::read(m_dir->path())), expected);
}

void TestSettingsFile::saveReplacesWithCrLf()
{
    writeFile("old\r\n");
    // Values are saved exactly as given, surrounding spaces included.
    const Settings settings({ "a", " b ", "c", "d", "e", "f", " 2000 " });
    QString error;
    QVERIFY2(SettingsFile::save(m_dir->path(), settings, &error), qPrintable(error));
    QCOMPARE(fileContent(), QByteArray("a\r\n b \r\nc\r\nd\r\ne\r\nf\r\n 2000 \r\n"));
    // Read back, the values come trimmed.
    QCOMPARE(SettingsFile::load(m_dir->path())[Setting::LocalPort], QByteArray("2000"));
}

void TestSettingsFile::saveFailureWritesNothingInPlace()
{
    // The program directory is a regular file: nothing can be created in it.
    const QString notADir = m_dir->filePath(QStringLiteral("plain"));
    {
        QFile file(notADir);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QString error;
    // Nothing can be created under a regular file, so save returns false and puts a reason in
    // error.
    QVERIFY(!SettingsFile::save(notADir, SettingsFile::defaults(notADir), &error));
    QVERIFY(!error.isEmpty());

    // A directory in the way of the final rename: the old contents survive
    // because nothing is written in place.
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("parm01.txt")));
    QVERIFY(!SettingsFile::save(m_dir->path(), SettingsFile::defaults(m_dir->path()), &error));
    // The directory standing in for the file is still there, so save neither removed nor replaced
    // it.
    QVERIFY(QFileInfo(filePath()).isDir());
}

// The disk fills up while the new file is written: the reason is the
// system's, and the old file stays as it was.
void TestSettingsFile::saveOnAFullDiskSaysSo()
{
    const QString dir = m_dir->filePath(QStringLiteral("small"));
    ScratchMount mount;
    // mount returns an empty reason on success. Otherwise the test is skipped with that reason.
    if (const QByteArray why = mount.mount(dir, "64k"); !why.isEmpty())
        QSKIP(QByteArray("a small tmpfs is needed: " + why).constData());
    QString error;
    // A first save, made while space remains, gives the file that must survive the failed save.
    QVERIFY2(SettingsFile::save(dir, SettingsFile::defaults(dir), &error), qPrintable(error));
    {
        QFile filler(dir + QStringLiteral("/filler"));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        // Up to 64 blocks of 4096 bytes (256 KiB, more than the 64k mount) are written, stopping
        // at the first short write or failed flush, so the filesystem ends up full.
        for (int i = 0; i < 64 && filler.write(block) == block.size() && filler.flush(); ++i) { }
    }
    Settings settings = SettingsFile::defaults(dir);
    // An 8192-byte import path makes the new file bigger than any space left.
    settings[Setting::ImportPath] = QByteArray(8192, 'p');
    QVERIFY(!SettingsFile::save(dir, settings, &error));
    // The error is the system's own text for a full device.
    QCOMPARE(error, QStringLiteral("No space left on device"));
    // The first save wrote the defaults, so loading them back shows the old file is intact.
    QCOMPARE(SettingsFile::load(dir), SettingsFile::defaults(dir));
}

void TestSettingsFile::unusableFileGivesDefaults()
{
    // parm01.txt is a directory: it counts as missing, cannot be created, and
    // loading goes on with the defaults.
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("parm01.txt")));
    // Loading does not fail here: the directory counts as no file, and creating one fails too.
    QCOMPARE(SettingsFile::load(m_dir->path()), SettingsFile::defaults(m_dir->path()));

    // The program directory cannot hold files at all.
    const QString notADir = m_dir->filePath(QStringLiteral("parm01.txt/x"));
    // The directory x does not exist inside parm01.txt, so the file can be neither read nor
    // created there.
    QCOMPARE(SettingsFile::load(notADir), SettingsFile::defaults(notADir));
}

// Runs the tests with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(TestSettingsFile)
#include "tst_settingsfile.moc"
