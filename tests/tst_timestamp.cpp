#include "common/timestamp.h"

#include <QTest>
#include <QThread>

#include <ctime>

// The local time behind every entry and log line: it must follow the zone's
// offset, summer time included, though it looks the offset up only once a
// minute.
class TestTimestamp : public QObject
{
    Q_OBJECT
private slots:
    void localTimeFollowsTheZone_data()
    {
        QTest::addColumn<QByteArray>("zone");
        // POSIX rules, so that no time zone database is needed.
        QTest::newRow("utc") << QByteArray("UTC0");
        QTest::newRow("an hour east, summer time") << QByteArray("CET-1CEST,M3.5.0,M10.5.0/3");
        QTest::newRow("five and a half hours east") << QByteArray("IST-5:30");
        QTest::newRow("west, summer time") << QByteArray("EST5EDT,M3.2.0,M11.1.0");
    }

    void localTimeFollowsTheZone()
    {
        QFETCH(QByteArray, zone);
        qputenv("TZ", zone);
        ::tzset();
        // The offset is kept per thread: a thread of its own looks it up
        // afresh, as the server does at the next minute.
        QDateTime before, now, after;
        QByteArray stamp;
        QThread *thread = QThread::create([&] {
            before = QDateTime::currentDateTime();
            now = localNow();
            stamp = timeStamp();
            after = QDateTime::currentDateTime();
        });
        thread->start();
        QVERIFY(thread->wait(10000));
        delete thread;
        QCOMPARE(now.offsetFromUtc(), before.offsetFromUtc());
        QVERIFY(before <= now && now <= after);
        const auto shown = [](const QDateTime &time) {
            return time.toString(QStringLiteral("dd/MM/yyyy hh:mm")).toLatin1();
        };
        QVERIFY2(stamp == shown(before) || stamp == shown(after), stamp.constData());
    }

    // The stamps are written out digit by digit: they must read as Qt's own
    // formats of the same time, leading zeros included.
    void stampsReadAsQtShowsThem_data()
    {
        QTest::addColumn<QDateTime>("time");
        QTest::newRow("single digits") << QDateTime(QDate(2026, 1, 5), QTime(0, 0, 7));
        QTest::newRow("the last second of a year")
            << QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59));
        QTest::newRow("two digits everywhere") << QDateTime(QDate(2010, 10, 10), QTime(10, 10, 10));
        QTest::newRow("a year of three digits") << QDateTime(QDate(999, 2, 28), QTime(9, 5, 0));
    }

    void stampsReadAsQtShowsThem()
    {
        QFETCH(QDateTime, time);
        QCOMPARE(timeStamp(time), time.toString(QStringLiteral("dd/MM/yyyy hh:mm")).toLatin1());
        QCOMPARE(
            clockTime(time.time()), time.time().toString(QStringLiteral("HH:mm:ss")).toLatin1());
    }
};

QTEST_GUILESS_MAIN(TestTimestamp)
#include "tst_timestamp.moc"
