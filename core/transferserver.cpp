#include "core/transferserver.h"

#include "core/clientconnection.h"
#include "core/localhost.h"
#include "core/numberconversion.h"
#include "core/protocol.h"
#include "core/settingsfile.h"
#include "core/tcpoptions.h"
#include "core/timestamp.h"

#include <utility>

namespace {

constexpr QByteArrayView ErrorPrefix = "Errore : ";
// At most this much is read from the system as one chunk.
constexpr qint64 ChunkLimit = 1024 * 1024;

QByteArray entry(const QByteArray &text)
{
    return timeStamp() + ' ' + text;
}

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
    connect(&m_listener, &ConnectionListener::accepted, this, &TransferServer::onAccepted);
    m_listenRetry.setInterval(RetrySeconds * 1000);
    connect(&m_listenRetry, &QTimer::timeout, this, &TransferServer::retryListen);
    m_idle.setSingleShot(true);
    connect(&m_idle, &QTimer::timeout, this, &TransferServer::onIdle);
}

TransferServer::~TransferServer()
{
    stop();
}

void TransferServer::applyServiceSettings(const ServiceSettings &settings)
{
    m_deadPeerTimeout = settings.deadPeerTimeout;
    m_idleTimeout = settings.idleTimeout;
    m_allowed = settings.allow;
    m_handler.setArchiveDays(settings.archiveDays);
    m_handler.setCommandWanted(!settings.onUpload.isEmpty());
}

void TransferServer::start()
{
    if (const QByteArray address = LocalHost::ipv4Address(); !address.isEmpty())
        m_addressText = address;
    if (const QByteArray name = LocalHost::hostName(); !name.isEmpty())
        m_hostName = name;
    m_settings = SettingsFile::load(m_programDir);
    listen();
    // What a stop left is finished before any client is handled.
    m_handler.recover();
}

void TransferServer::reload(const Settings &settings, const ServiceSettings &serviceSettings)
{
    m_settings = settings;
    applyServiceSettings(serviceSettings);
    addActivity(entry("Settings reloaded"));
    if (!m_client)
        listen();
}

TransferServer::State TransferServer::state() const
{
    if (m_client)
        return State::Connected;
    return m_listener.isListening() ? State::Listening : State::Closed;
}

qint64 TransferServer::bytesToSend() const
{
    return m_client ? m_client->bytesToWrite() : 0;
}

qintptr TransferServer::clientDescriptor() const
{
    return m_client ? m_client->descriptor() : -1;
}

void TransferServer::listen()
{
    closeSocket();
    m_listenRetry.stop();
    // The setting is read leniently here ("2000abc" listens on 2000); a
    // number out of the 32-bit range leaves the port as it was.
    if (const auto port = NumberConversion::leadingNumber(m_settings.localPort()))
        m_localPort = *port;

    QByteArray failure;
    const bool listened = tryListen(&failure);
    addActivity(entry("Listen at " + m_addressText + " : " + QByteArray::number(m_localPort)));
    if (listened) {
        emit listening(quint16(m_localPort));
        return;
    }
    emit listenFailed(m_localPort, failure);
    if (m_localPort < 0 || m_localPort > 65535) {
        addActivity(entry("Listen failed: " + failure), ActivityKind::Problem);
        return;
    }
    // A port that is busy now (another program, the previous instance still
    // going) may be free in a moment: a service must not stay deaf.
    addActivity(entry("Listen failed: " + failure + "; trying again every "
                    + QByteArray::number(RetrySeconds) + " s"),
        ActivityKind::Problem);
    m_listenRetry.start();
}

bool TransferServer::tryListen(QByteArray *failure)
{
    if (m_localPort < 0 || m_localPort > 65535) {
        *failure = "port " + QByteArray::number(m_localPort) + " is outside 0 to 65535";
        return false;
    }
    // IPv4 and IPv6 on one socket; IPv4 clients are seen as ::ffff:a.b.c.d.
    if (!m_listener.listen(QHostAddress::Any, quint16(m_localPort))
        && !m_listener.listen(QHostAddress::AnyIPv4, quint16(m_localPort))) {
        *failure = m_listener.errorString().toLocal8Bit();
        return false;
    }
    m_localPort = m_listener.serverPort(); // port 0 lets the system choose
    return true;
}

// Retries add nothing to the list; the Listen entry follows when one works.
void TransferServer::retryListen()
{
    QByteArray failure;
    if (m_client || m_stopped || !tryListen(&failure))
        return;
    m_listenRetry.stop();
    addActivity(entry("Listen at " + m_addressText + " : " + QByteArray::number(m_localPort)));
    emit listening(quint16(m_localPort));
}

void TransferServer::stop()
{
    m_stopped = true;
    m_listenRetry.stop();
    closeSocket();
    m_handler.closeFiles();
}

// Drops the client (with whatever it sent that was not handled yet) or stops
// listening. An export still waiting for the client ends there, and the rest
// of its chunk is handled.
void TransferServer::closeSocket()
{
    m_listener.close();
    m_idle.stop();
    if (m_handler.waitingForExport() && !m_inHandler && !m_stopped) {
        m_inHandler = true;
        m_handler.abandonExport();
        m_inHandler = false;
        showHeldEntries();
        m_busy = false;
    }
    if (m_client) {
        m_client->disconnect(this);
        m_client->deleteLater(); // closes it
        m_client = nullptr;
        emit sessionEnded();
    }
    m_queue.clear();
    m_queuedBytes = 0;
    m_endQueued = false;
    m_closing = false;
}

void TransferServer::onAccepted(qintptr descriptor)
{
    if (m_stopped) {
        ClientConnection discarded(descriptor); // closed as it goes
        return;
    }
    m_listener.close();
    auto *client = new ClientConnection(descriptor, this);
    const QByteArray requestId = QByteArray::number(descriptor);
    const QByteArray address = AddressFilter::plain(client->peerAddress()).toString().toLatin1();

    // Accept reads the setting strictly: it must be a number as a whole.
    if (!NumberConversion::wholeNumber(m_settings.localPort())) {
        delete client;
        // No client can be served so: the server cannot do its job.
        addActivity(entry("Refused (" + requestId + "): the Local Port setting \""
                        + m_settings.localPort() + "\" is not a whole number"),
            ActivityKind::Problem);
        listen();
        return;
    }
    if (!m_allowed.allows(client->peerAddress())) {
        delete client;
        addActivity(entry("Refused (" + requestId + "): " + address + " is not allowed"));
        listen();
        return;
    }

    m_client = client;
    TcpOptions::configure(descriptor, m_deadPeerTimeout);
    connect(m_client, &ClientConnection::readable, this, &TransferServer::onReadable);
    connect(m_client, &ClientConnection::bytesWritten, this, &TransferServer::resumeExport);
    connect(m_client, &ClientConnection::lost, this, &TransferServer::onConnectionLost);
    send(Protocol::message(Protocol::Welcome));
    addActivity(entry("Connected (" + requestId + ") from " + address));
    restartIdleTimer();
}

// What arrives is handled at once when nothing else is being handled: a
// round trip costs one turn of the event loop. Otherwise it waits its turn.
void TransferServer::onReadable()
{
    takeAvailable();
    if (!m_busy && !m_processingScheduled && !m_queue.empty())
        processNext();
    else
        scheduleProcessing();
}

// A chunk is everything that has arrived and not been taken yet.
void TransferServer::takeAvailable()
{
    if (!m_client || m_endQueued)
        return;
    const bool room = m_queuedBytes < QueueLimit;
    m_client->setReading(room);
    if (!room)
        return; // TCP holds the client back until the queue has room
    if (QByteArray chunk = m_client->read(ChunkLimit); !chunk.isEmpty()) {
        m_queuedBytes += chunk.capacity();
        m_queue.push_back({ Arrival::Chunk, std::move(chunk) });
        restartIdleTimer();
    }
    if (m_client->peerFinished()) {
        m_queue.push_back({ Arrival::ClientFinished, {} });
        m_endQueued = true;
    }
}

void TransferServer::onConnectionLost()
{
    if (!m_client)
        return;
    if (!m_endQueued) {
        m_queue.push_back({ Arrival::ConnectionLost, {} });
        m_endQueued = true;
    }
    resumeExport(); // an export waiting for this client stops now
    if (m_closing)
        closeWhenSent();
    scheduleProcessing();
}

void TransferServer::restartIdleTimer()
{
    if (m_idleTimeout > 0 && m_client)
        m_idle.start(m_idleTimeout * 1000);
}

// Only a client with nothing in hand is idle: not one whose chunks wait, nor
// one that has an export or an answer still to read.
void TransferServer::onIdle()
{
    if (!m_client)
        return;
    if (m_busy || !m_queue.empty() || m_client->bytesToWrite() > 0) {
        restartIdleTimer();
        return;
    }
    addActivity(entry("Idle for " + QByteArray::number(m_idleTimeout) + " s: disconnected"));
    listen();
}

// Further chunks are handled one per turn of the event loop, so that the
// socket's own notifications and the front end run between them.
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
    Queued arrival = std::move(m_queue.front());
    m_queue.pop_front();
    m_queuedBytes -= arrival.chunk.capacity();

    m_busy = true;
    switch (arrival.kind) {
    case Arrival::ConnectionLost:
        addActivity(entry("Disconnected"));
        listen();
        break;
    case Arrival::ClientFinished:
        // Everything the client sent is handled; what it was sent still goes.
        m_closing = true;
        closeWhenSent();
        return;
    case Arrival::Chunk:
        m_inHandler = true;
        const bool handled = m_handler.handle(std::exchange(arrival.chunk, {}));
        m_inHandler = false;
        showHeldEntries();
        if (!handled)
            return; // the export waits for the client to read; resumeExport() goes on
        break;
    }
    finishHandling();
}

void TransferServer::closeWhenSent()
{
    if (!m_client || (!m_client->isLost() && m_client->bytesToWrite() > 0))
        return;
    addActivity(entry("Disconnected"));
    listen();
    finishHandling();
}

// Queues more of a waiting export once the client has read some of it, or
// ends it when the client has gone.
void TransferServer::resumeExport()
{
    if (m_closing) {
        closeWhenSent();
        return;
    }
    if (m_inHandler || !m_handler.waitingForExport() || !hasRoom())
        return;
    m_inHandler = true;
    const bool done = m_handler.resume();
    m_inHandler = false;
    showHeldEntries();
    if (done)
        finishHandling();
}

void TransferServer::finishHandling()
{
    m_busy = false;
    // Bytes left unread while the queue was full; otherwise the connection
    // says when more arrives.
    if (m_client && !m_client->isReading())
        takeAvailable();
    scheduleProcessing();
}

bool TransferServer::hasRoom() const
{
    // Without a connection there is room: the next send fails and says so.
    return !m_client || m_client->isLost() || m_client->bytesToWrite() < SendLimit;
}

bool TransferServer::drained() const
{
    return !m_client || m_client->isLost() || m_client->bytesToWrite() == 0;
}

// Handed to the system at once as far as it takes it: an "OK" leaves before
// the work that follows it.
bool TransferServer::send(QByteArrayView bytes)
{
    return m_client && m_client->write(bytes);
}

qint64 TransferServer::sendPart(QByteArrayView bytes)
{
    return m_client ? m_client->writeSome(bytes) : -1;
}

// The entries made while a chunk is handled are shown once the handler is
// done, its answer on the way to the client: a round trip does not wait for
// standard output and the log. They keep their order, also with the errors,
// which show what was held before them.
void TransferServer::addActivity(const QByteArray &entry, ActivityKind kind)
{
    if (m_inHandler)
        m_heldEntries.append({ entry, kind });
    else
        emit activityAdded(entry, kind);
}

void TransferServer::showHeldEntries()
{
    for (const auto &[entry, kind] : std::exchange(m_heldEntries, {}))
        emit activityAdded(entry, kind);
}

void TransferServer::setCaption(const QByteArray &caption)
{
    if (caption == m_caption)
        return;
    m_caption = caption;
    emit captionChanged(m_caption);
}

void TransferServer::reportError(int number, const QByteArray &description)
{
    showHeldEntries();
    emit errorReported(
        ErrorPrefix.toByteArray() + QByteArray::number(number) + " - " + description);
}
