#include "core/transferserver.h"

#include "core/addressfilter.h"
#include "core/keepalive.h"
#include "core/localhost.h"
#include "core/numberconversion.h"
#include "core/protocol.h"
#include "core/settingsfile.h"
#include "core/timestamp.h"

#include <QTcpSocket>

namespace {

constexpr QByteArrayView ErrorPrefix = "Errore : ";
// Qt reads at most this much from the system per chunk, and stops reading
// while it holds this much that nobody has taken.
constexpr qint64 ReadBufferSize = 1024 * 1024;

// Keep-alive probes an idle connection after half the dead-peer timeout and
// gives it up after this many unanswered probes, spread over the rest.
constexpr int KeepAliveProbes = 3;

} // namespace

TransferServer::TransferServer(const QString &programDir, QObject *parent)
    : QObject(parent)
    , m_programDir(programDir)
    , m_settings(SettingsFile::defaults(programDir))
    , m_caption(TransferCaption.toByteArray())
    , m_handler(*this, programDir)
{
    // Only one client is ever let in; others wait in the system's backlog
    // until the listener closes, which refuses them.
    m_listener.setMaxPendingConnections(1);
    connect(&m_listener, &QTcpServer::newConnection, this, &TransferServer::onNewConnection);
}

TransferServer::~TransferServer()
{
    stop();
}

void TransferServer::applyServiceSettings(const ServiceSettings &settings)
{
    m_deadPeerTimeout = settings.deadPeerTimeout;
    m_handler.setArchiveDays(settings.archiveDays);
}

void TransferServer::start()
{
    if (const QByteArray address = LocalHost::ipv4Address(); !address.isEmpty())
        m_addressText = address;
    if (const QByteArray name = LocalHost::hostName(); !name.isEmpty())
        m_hostName = name;
    m_settings = SettingsFile::load(m_programDir);
    listen();
}

TransferServer::State TransferServer::state() const
{
    if (m_client)
        return State::Connected;
    return m_listener.isListening() ? State::Listening : State::Closed;
}

void TransferServer::listen()
{
    closeSocket();
    // The setting is read leniently here ("2000abc" listens on 2000); a
    // number out of the 32-bit range leaves the port as it was.
    if (const auto port = NumberConversion::leadingNumber(m_settings.localPort()))
        m_localPort = *port;

    QByteArray failure;
    if (m_localPort < 0 || m_localPort > 65535)
        failure = "port " + QByteArray::number(m_localPort) + " is outside 0 to 65535";
    else if (m_listener.listen(QHostAddress::AnyIPv4, quint16(m_localPort)))
        m_localPort = m_listener.serverPort(); // port 0 lets the system choose
    else
        failure = m_listener.errorString().toLocal8Bit();

    addActivity(
        timeStamp() + " Listen at " + m_addressText + " : " + QByteArray::number(m_localPort));
    if (!failure.isEmpty())
        addActivity(timeStamp() + " Listen failed: " + failure);
}

void TransferServer::stop()
{
    m_stopped = true;
    closeSocket();
    m_handler.closeFiles();
}

// Drops the client (with whatever it sent that was not handled yet) or stops
// listening. An export still waiting for the client ends there, and the rest
// of its chunk is handled.
void TransferServer::closeSocket()
{
    m_listener.close();
    if (m_handler.waitingForExport() && !m_inHandler && !m_stopped) {
        m_inHandler = true;
        m_handler.abandonExport();
        m_inHandler = false;
        m_busy = false;
    }
    if (m_client) {
        m_client->disconnect(this);
        m_client->flush(); // answers already queued still go out
        m_client->abort();
        m_client->deleteLater();
        m_client = nullptr;
    }
    m_queue.clear();
    m_queuedBytes = 0;
    m_lossQueued = false;
}

void TransferServer::onNewConnection()
{
    QTcpSocket *socket = m_listener.nextPendingConnection();
    if (!socket || m_stopped)
        return;
    socket->setParent(this);
    m_listener.close();
    const QByteArray requestId = QByteArray::number(socket->socketDescriptor());

    // Accept reads the setting strictly: it must be a number as a whole.
    if (!NumberConversion::wholeNumber(m_settings.localPort())) {
        socket->abort();
        socket->deleteLater();
        addActivity(timeStamp() + " Refused (" + requestId + "): the Local Port setting \""
            + m_settings.localPort() + "\" is not a whole number");
        listen();
        return;
    }

    m_client = socket;
    m_client->setReadBufferSize(ReadBufferSize);
    // Answers are a few bytes each; Nagle's algorithm would hold them back.
    m_client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    KeepAlive::enable(*m_client, qMax(1, m_deadPeerTimeout / 2),
        qMax(1, m_deadPeerTimeout / (2 * KeepAliveProbes)), KeepAliveProbes);
    connect(m_client, &QTcpSocket::readyRead, this, &TransferServer::onReadyRead);
    connect(m_client, &QTcpSocket::bytesWritten, this, &TransferServer::resumeExport);
    connect(m_client, &QTcpSocket::disconnected, this, &TransferServer::onConnectionLost);
    connect(m_client, &QTcpSocket::errorOccurred, this, [this] {
        if (m_client && m_client->state() == QAbstractSocket::UnconnectedState)
            onConnectionLost();
    });
    send(Protocol::message(Protocol::Welcome));
    addActivity(timeStamp() + " Connected (" + requestId + ") from "
        + AddressFilter::plain(m_client->peerAddress()).toString().toLatin1());
}

void TransferServer::onReadyRead()
{
    takeAvailable();
    scheduleProcessing();
}

// A chunk is everything that has arrived and not been taken yet.
void TransferServer::takeAvailable()
{
    if (!m_client || m_lossQueued || m_queuedBytes >= QueueLimit)
        return;
    QByteArray chunk = m_client->readAll();
    if (chunk.isEmpty())
        return;
    m_queuedBytes += chunk.size();
    m_queue.push_back({ std::move(chunk) });
}

void TransferServer::onConnectionLost()
{
    if (!m_client || m_lossQueued)
        return;
    // What the client sent before it went is handled first, even past the
    // limit. A socket that Qt closed itself, on a failed write, holds nothing.
    if (QByteArray rest = m_client->isOpen() ? m_client->readAll() : QByteArray();
        !rest.isEmpty()) {
        m_queuedBytes += rest.size();
        m_queue.push_back({ std::move(rest) });
    }
    m_queue.push_back({ {}, true });
    m_lossQueued = true;
    resumeExport(); // an export waiting for this client stops now
    scheduleProcessing();
}

// Chunks are handled from the event loop, never from inside readyRead: a
// handler that waits must not hold up the socket's own notifications.
void TransferServer::scheduleProcessing()
{
    if (m_processingScheduled || m_busy || m_queue.empty())
        return;
    m_processingScheduled = true;
    QMetaObject::invokeMethod(this, &TransferServer::processNext, Qt::QueuedConnection);
}

// Handles one arrival, then lets the event loop run before the next.
void TransferServer::processNext()
{
    m_processingScheduled = false;
    if (m_busy || m_stopped || m_queue.empty())
        return;
    Arrival arrival = std::move(m_queue.front());
    m_queue.pop_front();
    m_queuedBytes -= arrival.chunk.size();

    m_busy = true;
    m_inHandler = true;
    if (arrival.connectionLost) {
        addActivity(timeStamp() + " Disconnected");
        listen();
    } else if (!m_handler.handle(arrival.chunk)) {
        m_inHandler = false;
        return; // the export waits for the client to read; resumeExport() goes on
    }
    m_inHandler = false;
    finishHandling();
}

// Queues more of a waiting export once the client has read some of it, or
// ends it when the client has gone.
void TransferServer::resumeExport()
{
    if (m_inHandler || !m_handler.waitingForExport() || !hasRoom())
        return;
    m_inHandler = true;
    const bool done = m_handler.resume();
    m_inHandler = false;
    if (done)
        finishHandling();
}

void TransferServer::finishHandling()
{
    m_busy = false;
    takeAvailable(); // bytes left unread while the queue was full
    scheduleProcessing();
}

bool TransferServer::hasRoom() const
{
    // Without a connection there is room: the next send fails and says so.
    return !m_client || m_client->state() != QAbstractSocket::ConnectedState
        || m_client->bytesToWrite() < SendLimit;
}

bool TransferServer::send(QByteArrayView bytes)
{
    if (!m_client || m_client->state() != QAbstractSocket::ConnectedState)
        return false;
    if (m_client->write(bytes.data(), bytes.size()) != bytes.size())
        return false;
    // Handed to the system now, not on the next turn of the event loop: an
    // "OK" leaves before the work that follows it.
    m_client->flush();
    return true;
}

void TransferServer::addActivity(const QByteArray &entry)
{
    emit activityAdded(entry);
}

void TransferServer::setCaption(const QByteArray &caption)
{
    if (caption == m_caption)
        return;
    m_caption = caption;
    emit captionChanged(m_caption);
}

bool TransferServer::reportError(int number, const QByteArray &description)
{
    emit errorReported(
        ErrorPrefix.toByteArray() + QByteArray::number(number) + " - " + description);
    return !m_stopped;
}
