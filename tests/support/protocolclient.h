#pragma once

#include <QByteArray>
#include <QTcpSocket>

// A client for tests. Every wait spins the event loop (so a server in the same
// process keeps running) and gives up after a bounded time.
class ProtocolClient
{
public:
    static constexpr int Timeout = 10000;

    // Connects to 127.0.0.1:port; false when no connection was made.
    bool connectTo(quint16 port);
    // Writes the bytes and waits until they have left the client.
    bool send(const QByteArray &bytes);
    // Waits for exactly n more bytes; fewer when the time runs out.
    QByteArray read(qsizetype n, int timeout = Timeout);
    // Waits for the next message, up to and including its CR LF.
    QByteArray readMessage(int timeout = Timeout);
    // Waits for the server to close the connection; false on timeout.
    bool waitForClosed(int timeout = Timeout);
    // Bytes that arrive within the given time, for checking that nothing does.
    QByteArray readFor(int milliseconds);

    QTcpSocket socket;

private:
    // Bytes received and not yet returned.
    QByteArray m_pending;
    QByteArray take(qsizetype n);
};

// Spins the event loop until pred() holds, for at most timeout ms.
bool waitUntil(const std::function<bool()> &pred, int timeout = ProtocolClient::Timeout);
