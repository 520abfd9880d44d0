#include "client/serverconnection.h"

#include "client/console.h"
#include "client/progressmeter.h"
#include "common/escaping.h"
#include "common/protocol.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <thread>

namespace {

// Polling the send queue starts fast and backs off to this.
constexpr std::chrono::microseconds FirstPoll { 20 };
constexpr std::chrono::microseconds LongestPoll { 2000 };

// While the wait for a turn lasts, a refused connection is tried again this
// often: soon enough for a server that has just started, seldom enough to
// cost nothing.
constexpr std::chrono::milliseconds RetryInterval { 200 };
// How long the greeting may take before the client says that it waits.
constexpr std::chrono::milliseconds GreetingGlance { 100 };

const QString AwaitingGreeting = QStringLiteral("waiting for the greeting");

// How much of an unexpected message a failure message shows.
constexpr qsizetype ShownBytes = 60;

QString seconds(std::chrono::milliseconds timeout)
{
    return QString::number(double(timeout.count()) / 1000, 'g', 6) + QStringLiteral(" s");
}

} // namespace

ServerConnection::ServerConnection(std::chrono::milliseconds timeout)
    : m_timeout(timeout)
{
}

Outcome ServerConnection::openSession(const ClientOptions &options, QByteArrayView command,
    const QString &what, ProgressMeter &progress)
{
    m_peer = options.host + QLatin1Char(':') + QString::number(options.port);
    const QDeadlineTimer turn(options.wait);
    Outcome outcome = connect(options, turn, progress);
    if (outcome.ok())
        outcome = awaitGreeting(options, turn, progress);
    progress.endWaiting();
    // Only now: the server must take the command from this client's turn.
    if (outcome.ok())
        outcome = sendAlone(command, what);
    return outcome;
}

// The server logs a connection lost instead of ended, and listens again all
// the same: nothing is lost with the goodbye.
void ServerConnection::endSession(const QString &done, bool quiet)
{
    // A write to a connection the server has closed still succeeds at first;
    // reading is what tells that it was closed.
    readArrived();
    const Outcome outcome
        = sendAlone(Protocol::EndOfTransmission, QStringLiteral("ending the session"));
    close();
    if (!outcome.ok())
        Console::warning(outcome.message + QStringLiteral("; ") + done, quiet);
}

// A refused connection is tried again until the wait for a turn is over: the
// server may be about to start. Each try but the last is followed by a pause
// of RetryInterval at most and the last one starts once the wait is over, so
// the tries are bounded in number and in time.
Outcome ServerConnection::connect(
    const ClientOptions &options, const QDeadlineTimer &turn, ProgressMeter &progress)
{
    for (;;) {
        const std::chrono::milliseconds allowed = allowedFor(turn);
        // Unbuffered: reads and writes go straight to the system.
        m_socket.connectToHost(
            options.host, options.port, QIODevice::ReadWrite | QIODevice::Unbuffered);
        if (m_socket.waitForConnected(remaining(QDeadlineTimer(allowed)))) {
            // Each write goes out at once, in a segment of its own.
            m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
            return succeeded();
        }
        if (m_socket.error() != QAbstractSocket::ConnectionRefusedError || turn.hasExpired())
            return cannotConnect(allowed, options.wait);
        m_socket.abort();
        showWaiting(progress);
        std::this_thread::sleep_for(
            std::min<std::chrono::nanoseconds>(RetryInterval, turn.remainingTimeAsDuration()));
    }
}

Outcome ServerConnection::cannotConnect(
    std::chrono::milliseconds allowed, std::chrono::milliseconds wait) const
{
    switch (m_socket.error()) {
    case QAbstractSocket::ConnectionRefusedError:
        if (wait.count() == 0)
            return failed(ExitStatus::Unreachable,
                QStringLiteral("nothing listens at %1 (connection refused): the server is not "
                               "running or uses another port; --wait SECONDS waits for it to start")
                    .arg(m_peer));
        return failed(ExitStatus::Unreachable,
            QStringLiteral("nothing listened at %1 in the %2 of --wait (connection refused): the "
                           "server is not running or uses another port")
                .arg(m_peer, seconds(wait)));
    case QAbstractSocket::SocketTimeoutError:
        return failed(ExitStatus::Unreachable,
            QStringLiteral("no connection to %1 within %2").arg(m_peer, seconds(allowed)));
    default:
        return failed(ExitStatus::Unreachable,
            QStringLiteral("cannot connect to %1: %2").arg(m_peer, m_socket.errorString()));
    }
}

// A server serving another client has taken the connection, but sends
// nothing until this client's turn: a silence, unlike a greeting that stops
// halfway or a connection that is closed.
Outcome ServerConnection::awaitGreeting(
    const ClientOptions &options, const QDeadlineTimer &turn, ProgressMeter &progress)
{
    const std::chrono::milliseconds allowed = allowedFor(turn);
    const QDeadlineTimer deadline(allowed);
    Step step = receiveBefore(QDeadlineTimer(std::min(GreetingGlance, allowed)));
    if (step == Step::TimedOut) {
        showWaiting(progress);
        step = receiveBefore(deadline);
    }
    if (step == Step::TimedOut)
        return busy(allowed, options.wait);
    if (step == Step::Lost)
        return lost(AwaitingGreeting);
    return expect(Protocol::Welcome, AwaitingGreeting);
}

Outcome ServerConnection::busy(
    std::chrono::milliseconds allowed, std::chrono::milliseconds wait) const
{
    return failed(ExitStatus::Busy,
        QStringLiteral("%1 took the connection but sent no greeting within %2: the server is "
                       "serving another client; %3")
            .arg(m_peer, seconds(allowed),
                wait.count() == 0 ? QStringLiteral("--wait SECONDS waits for its turn")
                                  : QStringLiteral("a longer --wait waits longer for its turn")));
}

void ServerConnection::showWaiting(ProgressMeter &progress) const
{
    progress.showWaiting(
        QStringLiteral("waiting for the server at %1 ...").arg(m_peer).toLocal8Bit());
}

// Every wait before the greeting may last at least the timeout, and as long
// as the wait for a turn lasts.
std::chrono::milliseconds ServerConnection::allowedFor(const QDeadlineTimer &turn) const
{
    return std::max(
        m_timeout, std::chrono::ceil<std::chrono::milliseconds>(turn.remainingTimeAsDuration()));
}

// Reads behind the unread bytes, which move to the front of the same memory
// first. Returns the number of bytes read, 0 when none had arrived, -1 when
// the connection has ended.
qint64 ServerConnection::readArrived()
{
    const qsizetype kept = m_received.size() - m_pos;
    if (m_pos > 0) {
        std::memmove(m_received.data(), m_received.constData() + m_pos, size_t(kept));
        m_received.resize(kept);
        m_pos = 0;
    }
    if (m_received.capacity() < kept + ReadBlock)
        m_received.reserve(kept + qMax(kept, ReadBlock));
    m_received.resize(kept + ReadBlock);
    const qint64 got = m_socket.read(m_received.data() + kept, ReadBlock);
    m_received.resize(kept + qMax<qint64>(got, 0));
    return got;
}

// The deadline starts with each call, which the caller makes again after
// every block that arrives.
ServerConnection::Step ServerConnection::receive()
{
    return receiveBefore(QDeadlineTimer(m_timeout));
}

ServerConnection::Step ServerConnection::receiveBefore(const QDeadlineTimer &deadline)
{
    for (;;) {
        const qint64 got = readArrived();
        if (got > 0)
            return Step::Done;
        if (got < 0 || m_socket.state() != QAbstractSocket::ConnectedState)
            return Step::Lost;
        if (deadline.hasExpired())
            return Step::TimedOut;
        m_socket.waitForReadyRead(remaining(deadline));
    }
}

// `searched` counts the unread bytes already searched for a CR LF, but for a
// last CR, which may be the first half of one.
bool ServerConnection::takeMessage(QByteArray *text, qsizetype *searched)
{
    const QByteArrayView bytes = unread();
    const qsizetype end = bytes.indexOf(Protocol::MessageEnd, *searched);
    if (end < 0) {
        *searched = qMax<qsizetype>(0, bytes.size() - (Protocol::MessageEnd.size() - 1));
        return false;
    }
    *text = bytes.first(end).toByteArray();
    take(end + Protocol::MessageEnd.size());
    return true;
}

// The unread bytes are bounded, and each wait gives up after the timeout
// without progress, so the loop ends.
Outcome ServerConnection::readMessage(QByteArray *text, const QString &during)
{
    qsizetype searched = 0;
    for (;;) {
        if (takeMessage(text, &searched))
            return succeeded();
        if (unread().size() > MessageLimit)
            return failed(ExitStatus::Mismatch,
                QStringLiteral("the server sent more than %1 bytes without a line end while %2")
                    .arg(MessageLimit)
                    .arg(during));
        if (const Step step = receive(); step != Step::Done)
            return failure(step, during);
    }
}

QString ServerConnection::shown(QByteArrayView bytes)
{
    const QByteArray escaped = escapeBytes(bytes.first(qMin(bytes.size(), ShownBytes)));
    return QLatin1Char('"') + QString::fromLatin1(escaped)
        + (bytes.size() > ShownBytes ? QStringLiteral("...\"") : QStringLiteral("\""));
}

Outcome ServerConnection::expect(QByteArrayView text, const QString &during)
{
    QByteArray message;
    if (Outcome outcome = readMessage(&message, during); !outcome.ok())
        return outcome;
    if (message != text)
        return failed(ExitStatus::Mismatch,
            QStringLiteral("expected %1 from the server while %2, got %3")
                .arg(shown(text), during, shown(message)));
    return succeeded();
}

// Usually the system is ready at once and takes the whole write: a look at
// the send queue and one write.
ServerConnection::Step ServerConnection::send(QByteArrayView bytes)
{
    if (const Step ready = waitForSendQueue(Settled::ForAWrite); ready != Step::Done)
        return ready;
    if (m_socket.write(bytes.data(), bytes.size()) != bytes.size())
        return Step::Lost;
    // What the system did not take at once waits in the socket. A connection
    // that ends meanwhile drops it unsent, so only a wait that reports bytes
    // written counts as progress.
    const QDeadlineTimer deadline(m_timeout);
    while (m_socket.bytesToWrite() > 0) {
        if (deadline.hasExpired())
            return Step::TimedOut;
        if (!m_socket.waitForBytesWritten(remaining(deadline))
            && m_socket.state() != QAbstractSocket::ConnectedState)
            return Step::Lost;
    }
    return Step::Done;
}

Outcome ServerConnection::sendAlone(QByteArrayView bytes, const QString &what)
{
    return failure(send(bytes), what);
}

qint64 ServerConnection::segmentSize()
{
    if (m_segmentSizeExpires.isForever() || m_segmentSizeExpires.hasExpired()) {
        m_segmentSize = SendQueue::segmentSize(m_socket.socketDescriptor());
        m_segmentSizeExpires.setRemainingTime(SegmentSizeAge);
    }
    return m_segmentSize;
}

Outcome ServerConnection::waitUntilAcknowledged(const QString &what)
{
    return failure(waitForSendQueue(Settled::Acknowledged), what);
}

bool ServerConnection::isSettled(Settled settled) const
{
    const qintptr descriptor = m_socket.socketDescriptor();
    if (settled == Settled::ForAWrite)
        return SendQueue::readyForWrite(descriptor, InFlightLimit);
    return SendQueue::of(descriptor).unacknowledged == 0;
}

ServerConnection::Step ServerConnection::waitForSendQueue(Settled settled)
{
    if (isSettled(settled))
        return Step::Done;
    const QDeadlineTimer deadline(m_timeout);
    std::chrono::microseconds poll = FirstPoll;
    do {
        if (m_socket.state() != QAbstractSocket::ConnectedState)
            return Step::Lost;
        if (deadline.hasExpired())
            return Step::TimedOut;
        std::this_thread::sleep_for(poll);
        poll = qMin(poll * 2, LongestPoll);
    } while (!isSettled(settled));
    return Step::Done;
}

Outcome ServerConnection::failure(Step step, const QString &during) const
{
    switch (step) {
    case Step::Done: break;
    case Step::Lost: return lost(during);
    case Step::TimedOut: return timedOut(during);
    }
    return succeeded();
}

void ServerConnection::close()
{
    if (m_socket.state() == QAbstractSocket::UnconnectedState)
        return;
    m_socket.disconnectFromHost();
    if (m_socket.state() != QAbstractSocket::UnconnectedState)
        m_socket.waitForDisconnected(remaining(QDeadlineTimer(m_timeout)));
    m_socket.abort();
}

Outcome ServerConnection::lost(const QString &during) const
{
    return failed(ExitStatus::Unreachable,
        QStringLiteral("the connection to %1 was closed while %2").arg(m_peer, during));
}

Outcome ServerConnection::timedOut(const QString &during) const
{
    return failed(ExitStatus::Unreachable,
        QStringLiteral("timed out after %1 while %2").arg(seconds(m_timeout), during));
}

int ServerConnection::remaining(const QDeadlineTimer &deadline) const
{
    return int(
        qBound(qint64(0), deadline.remainingTime(), qint64(std::numeric_limits<int>::max())));
}
