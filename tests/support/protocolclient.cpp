/*
 * Implements the test client's waits on top of QTest::qWaitFor, which spins the event loop until a
 * predicate holds or the time runs out. Bytes read from the socket gather in m_pending and leave
 * it only through take(). So bytes that arrive beyond what one read(), readMessage() or readFor()
 * returns are kept for the next call.
 */
#include "tests/support/protocolclient.h"

#include <QTest>

bool waitUntil(const std::function<bool()> &pred, int timeout)
{
    return QTest::qWaitFor(pred, timeout);
}

bool ProtocolClient::connectTo(quint16 port)
{
    socket.connectToHost(QHostAddress::LocalHost, port);
    // The wait ends on a connection or on a failure that returns the socket to UnconnectedState;
    // only the first counts as success.
    return waitUntil([&] {
        return socket.state() == QAbstractSocket::ConnectedState
            || socket.state() == QAbstractSocket::UnconnectedState;
    }) && socket.state() == QAbstractSocket::ConnectedState;
}

bool ProtocolClient::send(const QByteArray &bytes)
{
    if (socket.write(bytes) != bytes.size())
        return false;
    return waitUntil([&] { return socket.bytesToWrite() == 0; });
}

QByteArray ProtocolClient::take(qsizetype n)
{
    // left() clamps n to what is pending, so asking for more returns everything and removes only
    // what was returned.
    const QByteArray taken = m_pending.left(n);
    m_pending.remove(0, taken.size());
    return taken;
}

QByteArray ProtocolClient::read(qsizetype n, int timeout)
{
    waitUntil(
        [&] {
            m_pending += socket.readAll();
            return m_pending.size() >= n;
        },
        timeout);
    return take(n);
}

QByteArray ProtocolClient::readMessage(int timeout)
{
    qsizetype end = -1;
    waitUntil(
        [&] {
            m_pending += socket.readAll();
            end = m_pending.indexOf("\r\n");
            return end >= 0;
        },
        timeout);
    // On a timeout with no CR LF, everything pending is returned, which may be empty.
    return take(end >= 0 ? end + 2 : m_pending.size());
}

bool ProtocolClient::waitForClosed(int timeout)
{
    return waitUntil(
        [&] {
            // Draining goes on while waiting, so bytes sent just before the close stay pending.
            m_pending += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        timeout);
}

QByteArray ProtocolClient::readFor(int milliseconds)
{
    QTest::qWait(milliseconds);
    m_pending += socket.readAll();
    return take(m_pending.size());
}
