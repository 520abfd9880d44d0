#pragma once

#include "client/clientoptions.h"
#include "client/exitstatus.h"
#include "common/platform/sendqueue.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDeadlineTimer>
#include <QTcpSocket>

#include <chrono>

class ProgressMeter;

// The client's one connection to the server, used without an event loop.
// Every wait gives up once the timeout has passed without progress (those
// before the greeting, once the wait for a turn is over too); a failure comes
// back as an Outcome that says what was being waited for.
//
// Bytes go straight between the system and the client: the socket keeps no
// buffer of its own, and at most ReadBlock bytes are taken from the system at
// a time, so that however fast the server sends, what the client holds stays
// small.
class ServerConnection
{
public:
    // A message from the server longer than this is not one of its messages.
    static constexpr qsizetype MessageLimit = 16 * 1024 * 1024;
    // The most bytes read from the system at once.
    static constexpr qsizetype ReadBlock = 256 * 1024;
    // Bytes sent and not yet acknowledged past which send() waits. Far below
    // the system's send buffer, and a few writes, so that the server's system
    // acknowledges at once rather than after its delayed-ACK timer.
    static constexpr qint64 InFlightLimit = 8 * 1024;

    // How a step that is repeated for every block or write ended. Only
    // failure() puts a failure into words, so that a step that goes well
    // costs no text.
    enum class Step { Done, Lost, TimedOut };

    explicit ServerConnection(std::chrono::milliseconds timeout);

    // Connects to the server of the options, takes its greeting and only then
    // sends the command the session is for ("startricfile:", "startfile:");
    // `what` says what it does, for a failure message. While the options'
    // wait lasts, a refused connection is tried again and the greeting is
    // awaited; `progress` says meanwhile that the client waits.
    Outcome openSession(const ClientOptions &options, QByteArrayView command, const QString &what,
        ProgressMeter &progress);
    // Says "endoftrasmission" and closes the connection: how every session
    // that went well ends. The work is done by then, so a failure only earns
    // a warning (unless quiet) that also says what was done all the same.
    void endSession(const QString &done, bool quiet);

    // The next message from the server, without its CR LF. `during` ("waiting
    // for the greeting") completes a failure message.
    Outcome readMessage(QByteArray *text, const QString &during);
    // Reads the next message and checks that it is `text`.
    Outcome expect(QByteArrayView text, const QString &during);

    // Bytes that have arrived and have not been taken, as messages or by
    // take(). Valid until the next call that reads or takes.
    QByteArrayView unread() const { return QByteArrayView(m_received).sliced(m_pos); }
    // Takes the first `count` bytes of unread().
    void take(qsizetype count) { m_pos += count; }
    // Waits until bytes arrive and adds them, at most ReadBlock, to unread().
    Step receive();
    // Adds bytes that have arrived by now, at most ReadBlock, without waiting.
    void receiveArrived() { readArrived(); }

    // Sends the bytes as one write of their own, so that they leave in one
    // segment unless they are longer: it waits until everything written
    // before has been sent (the system would add the bytes to an unsent
    // segment) and until little is unacknowledged (so the system has room for
    // the whole write), then until the system has taken the whole write.
    Step send(QByteArrayView bytes);
    // send(), with `what` it was doing for a failure message.
    Outcome sendAlone(QByteArrayView bytes, const QString &what);
    // The most bytes one segment carries now (see SendQueue); 0 when the
    // system cannot tell. Asked again once its answer is SegmentSizeAge old,
    // not for every write: the size falls when a smaller MTU is found on the
    // path, and writes already on their way are cut by the system then
    // anyway.
    qint64 segmentSize();
    // Waits until the server's system has acknowledged everything sent.
    Outcome waitUntilAcknowledged(const QString &what);

    // A step as an Outcome: when it failed, the failure message, completed by
    // `during`, what was being done.
    Outcome failure(Step step, const QString &during) const;

    // Closes the connection, letting what was written go out first.
    void close();

    QString peer() const { return m_peer; }

    // Bytes as a failure message shows them: quoted, escaped, shortened.
    static QString shown(QByteArrayView bytes);

private:
    // What the send queue must come to before a wait for it ends.
    enum class Settled {
        ForAWrite,    // nothing unsent, little unacknowledged
        Acknowledged, // nothing unacknowledged
    };

    Outcome connect(
        const ClientOptions &options, const QDeadlineTimer &turn, ProgressMeter &progress);
    Outcome cannotConnect(std::chrono::milliseconds allowed, std::chrono::milliseconds wait) const;
    Outcome awaitGreeting(
        const ClientOptions &options, const QDeadlineTimer &turn, ProgressMeter &progress);
    Outcome busy(std::chrono::milliseconds allowed, std::chrono::milliseconds wait) const;
    void showWaiting(ProgressMeter &progress) const;
    std::chrono::milliseconds allowedFor(const QDeadlineTimer &turn) const;
    Step receiveBefore(const QDeadlineTimer &deadline);
    bool takeMessage(QByteArray *text, qsizetype *searched);
    qint64 readArrived();
    bool isSettled(Settled settled) const;
    Step waitForSendQueue(Settled settled);
    Outcome lost(const QString &during) const;
    Outcome timedOut(const QString &during) const;
    int remaining(const QDeadlineTimer &deadline) const;

    static constexpr std::chrono::milliseconds SegmentSizeAge { 10 };

    std::chrono::milliseconds m_timeout;
    QTcpSocket m_socket;
    qint64 m_segmentSize = 0;
    QDeadlineTimer m_segmentSizeExpires { QDeadlineTimer::Forever };
    QString m_peer;
    QByteArray m_received;
    qsizetype m_pos = 0; // start of the unread part of m_received
};
