#include "client/serverconnection.h"

#include "client/console.h"
#include "core/escaping.h"
#include "core/protocol.h"

#include <limits>
#include <thread>

namespace {

// Polling the send queue starts fast and backs off to this.
constexpr std::chrono::microseconds FirstPoll { 20 };
constexpr std::chrono::microseconds LongestPoll { 2000 };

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

Outcome ServerConnection::openSession(
    const QString &host, quint16 port, QByteArrayView command, const QString &what)
{
    Outcome outcome = open(host, port);
    if (outcome.ok())
        outcome = expect(Protocol::Welcome, QStringLiteral("waiting for the greeting"));
    if (outcome.ok())
        outcome = sendAlone(command, what);
    return outcome;
}

// The server logs a connection lost instead of ended, and listens again all
// the same: nothing is lost with the goodbye.
void ServerConnection::endSession(const QString &done, bool quiet)
{
    const Outcome outcome
        = sendAlone(Protocol::EndOfTransmission, QStringLiteral("ending the session"));
    close();
    if (!outcome.ok())
        Console::warning(outcome.message + QStringLiteral("; ") + done, quiet);
}

Outcome ServerConnection::open(const QString &host, quint16 port)
{
    m_peer = host + QLatin1Char(':') + QString::number(port);
    m_socket.connectToHost(host, port);
    if (!m_socket.waitForConnected(remaining(QDeadlineTimer(m_timeout)))) {
        if (m_socket.error() == QAbstractSocket::SocketTimeoutError)
            return failed(ExitStatus::Unreachable,
                QStringLiteral("no connection to %1 within %2").arg(m_peer, seconds(m_timeout)));
        return failed(ExitStatus::Unreachable,
            QStringLiteral("cannot connect to %1: %2").arg(m_peer, m_socket.errorString()));
    }
    // Each write goes out at once, in a segment of its own.
    m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    return succeeded();
}

void ServerConnection::receive()
{
    if (m_pos > 0 && m_pos * 2 >= m_received.size()) {
        m_received.remove(0, m_pos);
        m_pos = 0;
    }
    m_received += m_socket.readAll();
}

bool ServerConnection::takeMessage(QByteArray *text)
{
    const qsizetype end = m_received.indexOf(Protocol::MessageEnd, m_pos);
    if (end < 0)
        return false;
    *text = m_received.sliced(m_pos, end - m_pos);
    m_pos = end + Protocol::MessageEnd.size();
    return true;
}

// The deadline starts again whenever bytes arrive, and the bytes held are
// bounded, so the loop ends.
Outcome ServerConnection::readMessage(QByteArray *text, const QString &during)
{
    QDeadlineTimer deadline(m_timeout);
    for (;;) {
        receive();
        if (takeMessage(text))
            return succeeded();
        if (m_received.size() - m_pos > MessageLimit)
            return failed(ExitStatus::Mismatch,
                QStringLiteral("the server sent more than %1 bytes without a line end while %2")
                    .arg(MessageLimit)
                    .arg(during));
        if (m_socket.state() != QAbstractSocket::ConnectedState)
            return lost(during);
        if (deadline.hasExpired())
            return timedOut(during);
        if (m_socket.waitForReadyRead(remaining(deadline)))
            deadline.setRemainingTime(m_timeout);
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

Outcome ServerConnection::sendAlone(QByteArrayView bytes, const QString &what)
{
    const Outcome ready = waitForSendQueue(what, [](const SendQueue &queue) {
        return queue.unsent == 0 && queue.unacknowledged <= InFlightLimit;
    });
    if (!ready.ok())
        return ready;
    if (m_socket.write(bytes.data(), bytes.size()) != bytes.size())
        return lost(what);
    // A connection that ends meanwhile empties Qt's buffer without sending
    // it, so only a wait that reports bytes written counts as progress.
    const QDeadlineTimer deadline(m_timeout);
    while (m_socket.bytesToWrite() > 0) {
        if (deadline.hasExpired())
            return timedOut(what);
        if (!m_socket.waitForBytesWritten(remaining(deadline))
            && m_socket.state() != QAbstractSocket::ConnectedState)
            return lost(what);
    }
    return succeeded();
}

Outcome ServerConnection::waitUntilAcknowledged(const QString &what)
{
    return waitForSendQueue(what, [](const SendQueue &queue) { return queue.unacknowledged == 0; });
}

Outcome ServerConnection::waitForSendQueue(
    const QString &what, const std::function<bool(const SendQueue &)> &settled)
{
    const QDeadlineTimer deadline(m_timeout);
    std::chrono::microseconds poll = FirstPoll;
    while (!settled(sendQueue())) {
        if (m_socket.state() != QAbstractSocket::ConnectedState)
            return lost(what);
        if (deadline.hasExpired())
            return timedOut(what);
        std::this_thread::sleep_for(poll);
        poll = qMin(poll * 2, LongestPoll);
    }
    return succeeded();
}

SendQueue ServerConnection::sendQueue() const
{
    return SendQueue::of(m_socket.socketDescriptor());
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
