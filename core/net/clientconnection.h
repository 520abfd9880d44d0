#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHostAddress>
#include <QObject>

#include <array>

class QSocketNotifier;

// One client's TCP connection, on its socket descriptor, read and written
// without blocking. Unlike QTcpSocket it keeps the two directions apart: a
// client that has finished sending (it half-closed the connection) is still
// answered, and the connection is closed only when the server says so.
// Bytes to send are handed to the system at once as far as it takes them; the
// rest waits here and goes as the connection drains.
class ClientConnection : public QObject
{
    Q_OBJECT
public:
    // Takes over the descriptor of a connection just accepted.
    explicit ClientConnection(qintptr descriptor, QObject *parent = nullptr);
    ~ClientConnection() override;

    qintptr descriptor() const { return m_fd; }
    QHostAddress peerAddress() const;

    // What has arrived, up to limit bytes; empty when nothing has.
    QByteArray read(qint64 limit);
    // The client has closed its side: nothing more will arrive.
    bool peerFinished() const { return m_peerFinished; }
    // Whether arrivals are signalled; off while the server cannot take more.
    void setReading(bool reading);
    bool isReading() const;

    // Queues bytes for the client. False when the connection is lost.
    bool write(QByteArrayView bytes);
    // Hands over what the system takes now and keeps nothing: bytesWritten()
    // says when more may go. 0 while queued bytes wait, -1 when lost.
    qint64 writeSome(QByteArrayView bytes);
    qint64 bytesToWrite() const { return m_pending.size() - m_sent; }
    bool isLost() const { return m_lost; }

signals:
    // Something arrived, or the client finished sending.
    void readable();
    // Some queued bytes were handed to the system.
    void bytesWritten();
    // The connection broke (reset, unreachable, given up): nothing more can
    // be sent, and what waited to be sent is gone.
    void lost();

private:
    QByteArray &freeBuffer();
    void flushPending();
    void fail();

    qintptr m_fd;
    QSocketNotifier *m_readNotifier;
    QSocketNotifier *m_writeNotifier;
    QByteArray m_pending; // queued bytes, of which the first m_sent are sent
    // The last chunks read, shared with whoever holds them (see freeBuffer()).
    std::array<QByteArray, 3> m_buffers;
    size_t m_nextReplaced = 0;
    qint64 m_sent = 0;
    bool m_peerFinished = false;
    bool m_lost = false;
};
