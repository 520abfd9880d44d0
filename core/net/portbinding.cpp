/*
 * Owns the listening socket and moves it between ports. listenOn opens the new listener before the
 * old one is retired, so a failed bind keeps the old port listening and starts the retry timer.
 * Connections that the old listener had already taken are collected in retire and emitted from
 * handOver on a later turn of the event loop.
 */
#include "core/net/portbinding.h"

#include "core/platform/socketio.h"

#include <utility>

PortBinding::PortBinding(QObject *parent)
    : QObject(parent)
{
    m_retry.setInterval(RetrySeconds * 1000);
    connect(&m_retry, &QTimer::timeout, this, &PortBinding::retryDue);
}

// Connections taken and never handed over are closed.
PortBinding::~PortBinding()
{
    for (const qintptr descriptor : m_taken)
        SocketIo::close(descriptor);
}

bool PortBinding::retrying(qint32 port) const
{
    return (m_state == State::Retrying || m_state == State::Moving) && m_retryPort == port;
}

std::optional<QByteArray> PortBinding::bind(qint32 port)
{
    if (m_state == State::Stopped)
        return QByteArray("the server has stopped");
    std::optional<QByteArray> failure = listenOn(port);
    if (failure) {
        m_retryPort = port;
        m_retry.start();
        // A port that is already listened on stays open, and only the move is pending. Otherwise
        // port() reports the port that was asked for.
        if (isListening()) {
            m_state = State::Moving;
        } else {
            m_state = State::Retrying;
            m_port = port;
        }
    }
    return failure;
}

bool PortBinding::retry()
{
    // An engaged optional is a failure reason, so the state is left as it is for the next timer
    // tick.
    if ((m_state != State::Retrying && m_state != State::Moving) || listenOn(m_retryPort))
        return false;
    return true;
}

void PortBinding::stopRetrying()
{
    m_retry.stop();
    if (m_state == State::Moving)
        m_state = State::Bound;
    else if (m_state == State::Retrying)
        m_state = State::Unbound;
}

void PortBinding::stop()
{
    m_state = State::Stopped;
    m_retry.stop();
    m_listener.reset();
}

// IPv4 and IPv6 on one socket (IPv4 clients are seen as ::ffff:a.b.c.d), or
// IPv4 alone where the system has no IPv6.
std::optional<QByteArray> PortBinding::listenOn(qint32 port)
{
    auto listener = std::make_unique<ConnectionListener>();
    // Any covers both families on one socket. Where that fails, IPv4 alone is tried on the same
    // port.
    if (!listener->listen(QHostAddress::Any, quint16(port))
        && !listener->listen(QHostAddress::AnyIPv4, quint16(port)))
        return listener->errorString().toLocal8Bit();
    connect(listener.get(), &ConnectionListener::accepted, this, &PortBinding::accepted);
    m_retry.stop();
    if (m_listener)
        retire(std::exchange(m_listener, nullptr));
    m_listener = std::move(listener);
    m_port = m_listener->serverPort(); // port 0 lets the system choose
    m_state = State::Bound;
    return std::nullopt;
}

// The old port closes at once; what it had taken is handed over later.
void PortBinding::retire(std::unique_ptr<ConnectionListener> listener)
{
    listener->disconnect(this);
    connect(listener.get(), &ConnectionListener::accepted, this,
        [this](qintptr descriptor) { m_taken.push_back(descriptor); });
    // A zero wait lets the closing listener take, without blocking, the connections the system
    // already queued; the lambda above stores them.
    listener->waitForNewConnection(0);
    listener.reset();
    if (!m_taken.empty())
        QMetaObject::invokeMethod(this, &PortBinding::handOver, Qt::QueuedConnection);
}

void PortBinding::handOver()
{
    for (const qintptr descriptor : std::exchange(m_taken, {}))
        emit accepted(descriptor);
}
