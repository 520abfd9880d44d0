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
};

QTEST_GUILESS_MAIN(TestTimestamp)
#include "tst_timestamp.moc"
