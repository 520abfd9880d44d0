#include "core/session/session.h"

#include "common/protocol.h"
#include "core/net/clientconnection.h"
#include "core/platform/socketoptions.h"

#include <QPointer>

#include <chrono>
#include <utility>

namespace {

// At most this much is read from the system as one chunk.
constexpr qint64 ChunkLimit = 1024 * 1024;

bool allowed(Session::Phase from, Session::Phase to)
{
    using Phase = Session::Phase;
    switch (from) {
    case Phase::Waiting: return to == Phase::Ready || to == Phase::Ended;
    case Phase::Ready: return to == Phase::Handling || to == Phase::Closing || to == Phase::Ended;
    case Phase::Handling:
        return to == Phase::Ready || to == Phase::Draining || to == Phase::Syncing
            || to == Phase::Ended;
    case Phase::Draining:
    case Phase::Syncing: return to == Phase::Handling || to == Phase::Ended;
    case Phase::Closing: return to == Phase::Ended;
    case Phase::Ended: return false;
    }
    return false;
}

} // namespace

Session::Session(ClientConnection *connection, const QByteArray &requestId,
    const QByteArray &address, IncomingDataHandler &handler, const Timeouts &timeouts,
    const Limits &limits, QObject *parent)
    : QObject(parent)
    , m_connection(connection)
    , m_requestId(requestId)
    , m_address(address)
    , m_handler(handler)
    , m_timeouts(timeouts)
    , m_limits(limits)
{
    m_connection->setParent(this);
    SocketOptions::configure(m_connection->descriptor(), timeouts.deadPeer);
    connect(m_connection, &ClientConnection::readable, this, &Session::onReadable);
    connect(m_connection, &ClientConnection::bytesWritten, this, &Session::onBytesWritten);
    connect(m_connection, &ClientConnection::lost, this, &Session::onConnectionLost);
    m_idle.setSingleShot(true);
    connect(&m_idle, &QTimer::timeout, this, &Session::onIdle);
    m_waitLimit.setSingleShot(true);
    connect(&m_waitLimit, &QTimer::timeout, this, &Session::onWaitedTooLong);
    m_waitLimit.start(std::chrono::seconds(timeouts.maxWait));
    m_nextTurn.setSingleShot(true);
    m_nextTurn.setInterval(0);
    connect(&m_nextTurn, &QTimer::timeout, this, &Session::handleNext);
}

Session::~Session() = default;

void Session::greet()
{
    m_waitLimit.stop();
    setPhase(Phase::Ready);
    send(Protocol::message(Protocol::Welcome));
    emit activity("Connected (" + m_requestId + ") from " + m_address, ActivityKind::Status);
    restartIdleTimer();
    // What it sent while it waited; more than a waiting client may keep in
    // memory is still with the system.
    takeAvailable();
    scheduleNext();
}

// The one place the phase changes.
void Session::setPhase(Phase next)
{
    Q_ASSERT_X(allowed(m_phase, next), "Session::setPhase", "a transition not allowed");
    m_phase = next;
    emit phaseChanged(next);
}

void Session::close(bool finishExport)
{
    if (m_phase == Phase::Ended)
        return;
    m_idle.stop();
    m_waitLimit.stop();
    m_nextTurn.stop();
    m_connection->disconnect(this);
    if (m_phase == Phase::Draining && finishExport) {
        setPhase(Phase::Handling);
        m_handler.abandonExport(*this);
        if (m_phase == Phase::Ended)
            return; // the rest of the chunk ended the session already
    }
    m_queue.clear();
    m_queuedBytes = 0;
    setPhase(Phase::Ended);
}

// The session's own end: its entry, if any, then the server drops it.
void Session::end(const QByteArray &why)
{
    if (!why.isEmpty())
        emit activity(why, ActivityKind::Status);
    close(true);
    emit ended();
}

bool Session::inputEnded() const
{
    return m_phase == Phase::Closing || m_phase == Phase::Ended
        || (!m_queue.empty() && m_queue.back().kind != Arrival::Chunk);
}

// What arrives is handled at once when nothing else is being handled: a
// round trip costs one turn of the event loop. Otherwise it waits its turn.
void Session::onReadable()
{
    takeAvailable();
    if (m_phase == Phase::Waiting)
        dropIfGone();
    else if (m_phase == Phase::Ready && !m_nextTurn.isActive())
        handleNext();
    else
        scheduleNext();
}

// A chunk is everything that has arrived and not been taken yet.
void Session::takeAvailable()
{
    if (inputEnded())
        return;
    const bool room
        = m_queuedBytes < (m_phase == Phase::Waiting ? WaitingQueueLimit : m_limits.queue);
    m_connection->setReading(room);
    if (!room)
        return; // TCP holds the client back until the queue has room
    if (QByteArray chunk = m_connection->read(ChunkLimit); !chunk.isEmpty()) {
        m_queuedBytes += chunk.capacity();
        m_queue.push_back({ Arrival::Chunk, std::move(chunk) });
        restartIdleTimer();
    }
    if (m_connection->peerFinished())
        m_queue.push_back({ Arrival::ClientFinished, {} });
}

void Session::onConnectionLost()
{
    if (m_phase == Phase::Ended)
        return;
    if (!inputEnded())
        m_queue.push_back({ Arrival::ConnectionLost, {} });
    if (m_phase == Phase::Waiting) {
        dropIfGone();
        return;
    }
    onBytesWritten(); // an export waiting for this client stops now
    scheduleNext();
}

void Session::restartIdleTimer()
{
    if (m_timeouts.idle > 0 && m_phase != Phase::Waiting && m_phase != Phase::Ended)
        m_idle.start(std::chrono::seconds(m_timeouts.idle));
}

// One that finished sending after a request is still served at its turn, as
// any client that half-closes is; one that sent nothing, or whose connection
// broke, cannot be.
void Session::dropIfGone()
{
    if (!inputEnded())
        return;
    const bool request = !m_queue.empty() && m_queue.front().kind == Arrival::Chunk;
    if (request && m_queue.back().kind == Arrival::ClientFinished)
        return;
    close(false);
    emit ended();
}

void Session::onWaitedTooLong()
{
    end("Closed (" + m_requestId + "): " + m_address + " waited longer than "
        + QByteArray::number(m_timeouts.maxWait) + " s");
}

// Only a client with nothing in hand is idle: not one whose chunks wait, nor
// one that has an export or an answer still to read.
void Session::onIdle()
{
    if (m_phase != Phase::Ready || !m_queue.empty() || m_connection->bytesToWrite() > 0) {
        restartIdleTimer();
        return;
    }
    end("Idle for " + QByteArray::number(m_timeouts.idle) + " s: disconnected from " + m_address);
}

// Further chunks are handled one per turn of the event loop, so that the
// socket's own notifications and the front end run between them.
void Session::scheduleNext()
{
    if (m_phase == Phase::Ready && !m_queue.empty() && !m_nextTurn.isActive())
        m_nextTurn.start();
}

// Handles one arrival; the next waits for the next turn.
void Session::handleNext()
{
    m_nextTurn.stop();
    if (m_phase != Phase::Ready || m_queue.empty())
        return;
    Queued arrival = std::move(m_queue.front());
    m_queue.pop_front();
    m_queuedBytes -= arrival.chunk.capacity();

    switch (arrival.kind) {
    case Arrival::ConnectionLost: end("Disconnected from " + m_address); return;
    case Arrival::ClientFinished:
        // Everything the client sent is handled; what it was sent still goes.
        setPhase(Phase::Closing);
        closeWhenSent();
        return;
    case Arrival::Chunk:
        setPhase(Phase::Handling);
        afterHandler(m_handler.handle(std::exchange(arrival.chunk, {}), *this));
        return;
    }
}

// The server may have ended the session meanwhile (Listen pressed in an
// error's slot); otherwise the handler says how it goes on.
void Session::afterHandler(IncomingDataHandler::Outcome outcome)
{
    using Outcome = IncomingDataHandler::Outcome;
    if (m_phase == Phase::Ended)
        return;
    if (outcome == Outcome::EndSession) {
        end({}); // "endoftrasmission" or an upload refused: no entry of its own
        return;
    }
    if (outcome == Outcome::WaitForDrain) {
        setPhase(Phase::Draining);
        return;
    }
    if (outcome == Outcome::WaitForSync) {
        setPhase(Phase::Syncing);
        m_handler.whenSynced([session = QPointer<Session>(this)] {
            if (session)
                session->syncEnded();
        });
        return;
    }
    setPhase(Phase::Ready);
    // Bytes left unread while the queue was full; otherwise the connection
    // says when more arrives.
    if (!m_connection->isReading())
        takeAvailable();
    scheduleNext();
}

// Queues more of a waiting export once the client has read some of it, or
// ends it when the client has gone.
void Session::onBytesWritten()
{
    if (m_phase == Phase::Closing) {
        closeWhenSent();
        return;
    }
    if (m_phase != Phase::Draining || !hasRoom())
        return;
    setPhase(Phase::Handling);
    afterHandler(m_handler.resume(*this));
}

void Session::syncEnded()
{
    if (m_phase != Phase::Syncing)
        return;
    setPhase(Phase::Handling);
    afterHandler(m_handler.resume(*this));
}

void Session::closeWhenSent()
{
    if (!m_connection->isLost() && m_connection->bytesToWrite() > 0)
        return;
    end("Disconnected from " + m_address);
}

// Handed to the system at once as far as it takes it: an "OK" leaves before
// the work that follows it.
bool Session::send(QByteArrayView bytes)
{
    return m_phase != Phase::Ended && m_connection->write(bytes);
}

qint64 Session::sendPart(QByteArrayView bytes)
{
    return m_phase != Phase::Ended ? m_connection->writeSome(bytes) : -1;
}

bool Session::hasRoom() const
{
    return m_connection->isLost() || m_connection->bytesToWrite() < m_limits.send;
}

bool Session::drained() const
{
    return m_phase == Phase::Ended || m_connection->isLost() || m_connection->bytesToWrite() == 0;
}

qint64 Session::bytesToSend() const
{
    return m_connection->bytesToWrite();
}

qintptr Session::descriptor() const
{
    return m_connection->descriptor();
}
