#pragma once

#include <QByteArray>
#include <QDate>
#include <QFile>
#include <QObject>
#include <QTimer>

// log/quordel-YYYY-MM-DD.log in the program directory: every activity entry
// and every error, one line each as the headless output prints it, behind the
// local time "HH:MM:SS ", appended as it happens. Files of that name whose
// date is more than the days kept old are removed at start and at midnight;
// no other file there is touched.
class LogFile : public QObject
{
    Q_OBJECT
public:
    static constexpr char DirName[] = "log";

    explicit LogFile(const QString &programDir, QObject *parent = nullptr);

    // 0 writes no log and removes nothing.
    void setDays(int days);
    void append(const QByteArray &entry);

signals:
    // Writing failed; said once until a write succeeds again.
    void failed(const QByteArray &reason);

private:
    bool openFor(const QDate &day);
    void prune();
    void scheduleMidnight();

    const QString m_dir;
    int m_days = 0;
    QFile m_file;
    QDate m_fileDay;
    bool m_failing = false;
    QTimer m_midnight;
};
