#pragma once

#include <QByteArray>
#include <QObject>

class QSocketNotifier;

// Standard output or standard error, written without ever blocking the event
// loop: lines wait in a bounded buffer while the reader is slow, and when it
// does not keep up, the newest lines are dropped and one line later says how
// many. When the stream is the systemd journal, each line carries the
// journal's priority prefix.
class OutputStream : public QObject
{
    Q_OBJECT
public:
    enum class Priority { Error = 3, Warning = 4, Info = 6 };
    static constexpr qint64 BufferLimit = 1024 * 1024;

    OutputStream(int descriptor, Priority priority, QObject *parent = nullptr);
    ~OutputStream() override;

    // What a line written to the descriptor starts with: the journal's
    // priority prefix when the descriptor is the journal, else nothing.
    static QByteArray prefixFor(int descriptor, Priority priority);

    // Writes one line; the line end is added.
    void writeLine(const QByteArray &line);

private:
    void flush();

    int m_fd;
    int m_originalFlags;
    QByteArray m_prefix; // "<6>" for the journal, else nothing
    QByteArray m_pending;
    qint64 m_dropped = 0;
    QSocketNotifier *m_notifier;
};
