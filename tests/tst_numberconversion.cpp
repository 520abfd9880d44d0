/*
 * Checks NumberConversion's two readers with data-driven rows, each row pairing a text with the
 * expected std::optional<qint32>. leadingNumber is lenient: it reads the number at the start of
 * the text, drops spaces, tabs and LFs anywhere but stops at a CR, comma, second point or other
 * letter, rounds halves to even, applies an exponent, and gives 0 when no number starts the text.
 * wholeNumber is strict: the whole text, with at most spaces around it, must be one number. Both
 * refuse values outside int32.
 */
#include "core/settings/numberconversion.h"

#include <QTest>

using NumberConversion::leadingNumber;
using NumberConversion::wholeNumber;

// Lets QTest columns and QFETCH carry std::optional<qint32>.
Q_DECLARE_METATYPE(std::optional<qint32>)

class TestNumberConversion : public QObject
{
    Q_OBJECT
private slots:
    void leading_data();
    void leading();
    void whole_data();
    void whole();
};

// An empty optional, meaning the reader refuses the text; this differs from a row expecting 0,
// where no number was found.
static const std::optional<qint32> Fails;

void TestNumberConversion::leading_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<std::optional<qint32>>("expected");

    QTest::newRow("plain") << QByteArray("2000") << std::optional<qint32>(2000);
    QTest::newRow("trailing letter") << QByteArray("2000abc") << std::optional<qint32>(2000);
    QTest::newRow("blanks anywhere") << QByteArray(" 2 0\t0\n0 ") << std::optional<qint32>(2000);
    // A CR is not a blank, so it ends the number and "20" is read.
    QTest::newRow("CR is not dropped") << QByteArray("20\r00") << std::optional<qint32>(20);
    QTest::newRow("no number") << QByteArray("abc") << std::optional<qint32>(0);
    QTest::newRow("empty") << QByteArray() << std::optional<qint32>(0);
    QTest::newRow("sign alone") << QByteArray("-") << std::optional<qint32>(0);
    QTest::newRow("point alone") << QByteArray(".") << std::optional<qint32>(0);
    QTest::newRow("negative") << QByteArray(" - 12") << std::optional<qint32>(-12);
    QTest::newRow("plus") << QByteArray("+12") << std::optional<qint32>(12);
    // Halves round to even: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2, while 2.51 is past the
    // half and gives 3.
    QTest::newRow("half down to even") << QByteArray("2.5") << std::optional<qint32>(2);
    QTest::newRow("half up to even") << QByteArray("3.5") << std::optional<qint32>(4);
    QTest::newRow("negative half") << QByteArray("-2.5") << std::optional<qint32>(-2);
    QTest::newRow("above half") << QByteArray("2.51") << std::optional<qint32>(3);
    QTest::newRow("fraction only") << QByteArray(".7") << std::optional<qint32>(1);
    QTest::newRow("comma ends it") << QByteArray("2,5") << std::optional<qint32>(2);
    QTest::newRow("second point ends it") << QByteArray("1.2.3") << std::optional<qint32>(1);
    QTest::newRow("exponent") << QByteArray("2e3") << std::optional<qint32>(2000);
    // 25E-1 is 2.5, a tie, so it rounds to the even 2.
    QTest::newRow("exponent with sign") << QByteArray("25E-1") << std::optional<qint32>(2);
    QTest::newRow("bare exponent marker") << QByteArray("12e") << std::optional<qint32>(12);
    QTest::newRow("exponent sign only") << QByteArray("12e+x") << std::optional<qint32>(12);
    QTest::newRow("int32 max") << QByteArray("2147483647") << std::optional<qint32>(2147483647);
    QTest::newRow("int32 min") << QByteArray("-2147483648") << std::optional<qint32>(INT32_MIN);
    QTest::newRow("above int32") << QByteArray("2147483648") << Fails;
    // 2147483647.5 is a tie that rounds to the even 2147483648, one past int32 max, so it is
    // refused.
    QTest::newRow("rounds out of range") << QByteArray("2147483647.5") << Fails;
    QTest::newRow("huge exponent") << QByteArray("1e400") << Fails;
    // A value too small to represent reads as 0 rather than failing.
    QTest::newRow("tiny exponent") << QByteArray("1e-400") << std::optional<qint32>(0);
    QTest::newRow("tiny, many digits") << QByteArray("-0.0001e-330") << std::optional<qint32>(0);
    QTest::newRow("huge exponent") << QByteArray("1e400") << Fails;
    // The digits give 1e400, and the exponent only brings that down to 1e395, still out of range.
    QTest::newRow("huge, negative exponent")
        << QByteArray("1" + QByteArray(400, '0') + "e-5") << Fails;
    QTest::newRow("hex is not read") << QByteArray("0x10") << std::optional<qint32>(0);
    QTest::newRow("high bytes") << QByteArray("80\xe9\xff") << std::optional<qint32>(80);
}

void TestNumberConversion::leading()
{
    QFETCH(QByteArray, text);
    QFETCH(std::optional<qint32>, expected);
    QCOMPARE(leadingNumber(text), expected);
}

void TestNumberConversion::whole_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<std::optional<qint32>>("expected");

    QTest::newRow("plain") << QByteArray("2000") << std::optional<qint32>(2000);
    QTest::newRow("spaces around") << QByteArray("  2000 ") << std::optional<qint32>(2000);
    QTest::newRow("negative") << QByteArray("-7") << std::optional<qint32>(-7);
    // The tie 2000.5 rounds to the even 2000, as in leadingNumber.
    QTest::newRow("decimal rounded") << QByteArray("2000.5") << std::optional<qint32>(2000);
    QTest::newRow("trailing point") << QByteArray("2000.") << std::optional<qint32>(2000);
    QTest::newRow("exponent") << QByteArray("2e3") << std::optional<qint32>(2000);
    QTest::newRow("trailing letter") << QByteArray("2000abc") << Fails;
    QTest::newRow("space inside") << QByteArray("20 00") << Fails;
    // Only spaces may surround the number here; a tab makes the text fail.
    QTest::newRow("tab around") << QByteArray("\t2000") << Fails;
    QTest::newRow("empty") << QByteArray() << Fails;
    QTest::newRow("spaces only") << QByteArray("   ") << Fails;
    QTest::newRow("letters") << QByteArray("abc") << Fails;
    // Unlike leadingNumber, an "e" with no digits after it is not dropped, so the text is refused.
    QTest::newRow("bare exponent marker") << QByteArray("12e") << Fails;
    QTest::newRow("above int32") << QByteArray("2147483648") << Fails;
}

void TestNumberConversion::whole()
{
    QFETCH(QByteArray, text);
    QFETCH(std::optional<qint32>, expected);
    QCOMPARE(wholeNumber(text), expected);
}

QTEST_GUILESS_MAIN(TestNumberConversion)
#include "tst_numberconversion.moc"
