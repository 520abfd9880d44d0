#include "core/net/clientconnection.h"

#include "core/platform/nonblockingwrite.h"
#include "core/platform/socketio.h"

#include <QSocketNotifier>

namespace {

// Past this much sent at once the queue is compacted, so that it does not
// keep what has gone.
constexpr qint64 CompactAfter = 1024 * 1024;

} // namespace

ClientConnection::ClientConnection(qintptr descriptor, QObject *parent)
    : QObject(parent)
    , m_fd(descriptor)
    , m_readNotifier(new QSocketNotifier(descriptor, QSocketNotifier::Read, this))
    , m_writeNotifier(new QSocketNotifier(descriptor, QSocketNotifier::Write, this))
{
    SocketIo::setNonBlocking(m_fd);
    m_writeNotifier->setEnabled(false);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &ClientConnection::readable);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, [this] {
        flushPending();
        if (!m_lost)
            emit bytesWritten();
    });
}

ClientConnection::~ClientConnection()
{
    // Closed without waiting: whatever still waits to be sent is dropped, as
    // the server only closes a connection it is done with or gives up on.
    m_readNotifier->setEnabled(false);
    m_writeNotifier->setEnabled(false);
    SocketIo::close(m_fd);
}

QHostAddress ClientConnection::peerAddress() const
{
    return SocketIo::peerAddress(m_fd);
}

QByteArray ClientConnection::read(qint64 limit)
{
    if (m_peerFinished || m_lost)
        return {};
    // One call, into room for all that may have arrived: a chunk is what has.
    QByteArray &buffer = freeBuffer();
    if (buffer.capacity() < limit)
        buffer.reserve(limit); // pages are only taken as data fills them
    buffer.resize(limit);
    const qint64 n = SocketIo::receive(m_fd, buffer.data(), buffer.size());
    // A small chunk (a command, a few records) gets memory of its own size:
    // whoever keeps it, such as the activity list, must not keep the buffer.
    constexpr qint64 SmallChunk = 4096;
    if (n > 0 && n <= SmallChunk)
        return QByteArray(buffer.constData(), qsizetype(n));
    if (n > 0) {
        buffer.truncate(n);
        return buffer;
    }
    if (n == SocketIo::PeerFinished) {
        m_peerFinished = true;
        m_readNotifier->setEnabled(false); // the end stays readable for ever
    } else if (n == SocketIo::Broken) {
        fail();
    }
    return {};
}

// Memory freshly taken from the system costs a page fault per page on its
// first write, more than the copy from the socket itself: so a chunk goes
// into the memory of an earlier one that nobody holds any more. While the
// server handles one chunk the next is read, and one may wait in its queue.
QByteArray &ClientConnection::freeBuffer()
{
    for (QByteArray &buffer : m_buffers) {
        if (buffer.isDetached())
            return buffer;
    }
    QByteArray &oldest = m_buffers[m_nextReplaced];
    m_nextReplaced = (m_nextReplaced + 1) % m_buffers.size();
    oldest = QByteArray();
    return oldest;
}

void ClientConnection::setReading(bool reading)
{
    m_readNotifier->setEnabled(reading && !m_peerFinished && !m_lost);
}

bool ClientConnection::isReading() const
{
    return m_readNotifier->isEnabled();
}

bool ClientConnection::write(QByteArrayView bytes)
{
    if (m_lost)
        return false;
    if (bytesToWrite() == 0) {
        // Straight to the system; only what it does not take is copied.
        const qint64 taken = writeNonBlocking(int(m_fd), bytes.data(), bytes.size(), true);
        if (taken < 0) {
            fail();
            return false;
        }
        bytes = bytes.sliced(taken);
        if (bytes.isEmpty())
            return true;
        m_pending.clear();
        m_sent = 0;
    }
    m_pending.append(bytes);
    m_writeNotifier->setEnabled(true);
    return true;
}

qint64 ClientConnection::writeSome(QByteArrayView bytes)
{
    if (m_lost)
        return -1;
    if (bytesToWrite() > 0)
        return 0; // the queue goes first; bytesWritten() follows
    const qint64 taken = writeNonBlocking(int(m_fd), bytes.data(), bytes.size(), true);
    if (taken < 0) {
        fail();
        return -1;
    }
    if (taken < bytes.size())
        m_writeNotifier->setEnabled(true); // to say when the system takes more
    return taken;
}

void ClientConnection::flushPending()
{
    const qint64 taken
        = writeNonBlocking(int(m_fd), m_pending.constData() + m_sent, bytesToWrite(), true);
    if (taken < 0) {
        fail();
        return;
    }
    m_sent += taken;
    if (bytesToWrite() == 0) {
        m_pending.clear();
        m_sent = 0;
        m_writeNotifier->setEnabled(false);
    } else if (m_sent >= CompactAfter) {
        m_pending.remove(0, m_sent);
        m_sent = 0;
    }
}

void ClientConnection::fail()
{
    if (m_lost)
        return;
    m_lost = true;
    m_pending.clear();
    m_sent = 0;
    m_readNotifier->setEnabled(false);
    m_writeNotifier->setEnabled(false);
    // Signalled from the event loop: the caller may be in the middle of a
    // write or a read.
    QMetaObject::invokeMethod(this, &ClientConnection::lost, Qt::QueuedConnection);
}
