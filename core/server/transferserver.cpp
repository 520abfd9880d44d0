#include "core/server/transferserver.h"

#include "common/protocol.h"
#include "core/net/clientconnection.h"
#include "core/net/localhost.h"
#include "core/settings/numberconversion.h"
#include "core/settings/settingsfile.h"

#include <QFileInfo>

#include <algorithm>
#include <utility>

namespace {

constexpr QByteArrayView ErrorPrefix = "Errore : ";

} // namespace

TransferServer::TransferServer(SettingsStore &store, QObject *parent)
    : QObject(parent)
    , m_files(store.files())
    , m_portOverride(store.portOverride())
    , m_uploads(*this, store.files(), &m_worker)
    , m_handler(*this, m_uploads, store.files())
{
    applySettings(store.settings());
    applyServiceSettings(store.serviceSettings());
    connect(&store, &SettingsStore::settingsChanged, this, &TransferServer::applySettings);
    connect(&store, &SettingsStore::serviceSettingsChanged, this,
        &TransferServer::applyServiceSettings);
    connect(&store, &SettingsStore::reloaded, this, &TransferServer::reloaded);
    m_listenRetry.setInterval(RetrySeconds * 1000);
    connect(&m_listenRetry, &QTimer::timeout, this, &TransferServer::retryListen);
}

// Nobody hears a server that is going: what its stop would say is not said.
TransferServer::~TransferServer()
{
    blockSignals(true);
    stop();
}

void TransferServer::applyServiceSettings(const ServiceSettings &settings)
{
    m_timeouts = { settings.deadPeerTimeout, settings.idleTimeout, settings.maxWait };
    m_servedLimit = settings.maxClients;
    m_waitingLimit = settings.waitingClients;
    m_allowed = settings.allow;
    m_uploads.setArchiveDays(settings.archiveDays);
    m_uploads.setCommandWanted(!settings.onUpload.isEmpty());
    m_uploads.setFromSessionFiles(settings.maxClients > 1);
}

void TransferServer::start()
{
    readAddress();
    if (const QByteArray name = LocalHost::hostName(); !name.isEmpty())
        m_hostName = name;
    m_started = true;
    readyForNextClient();
    // What a stop left is finished before any client is handled.
    m_uploads.recover();
}

void TransferServer::applySettings(const Settings &settings)
{
    m_settings = settings;
    m_uploads.setImportPath(QFile::decodeName(settings.importPath()));
    m_handler.setSettings(settings);
    for (const auto &[session, own] : m_sessionHandlers)
        own->handler.setSettings(settings);
    // A port given at last, after a start with none that could be used.
    if (m_started && !m_stopped && !isListening() && m_served.isEmpty() && wantedPort())
        readyForNextClient();
}

void TransferServer::reloaded()
{
    addActivity("Settings reloaded");
    if (m_served.isEmpty())
        readyForNextClient();
}

TransferServer::State TransferServer::state() const
{
    if (!m_served.isEmpty())
        return State::Connected;
    return isListening() ? State::Listening : State::Closed;
}

qsizetype TransferServer::waitingClients() const
{
    return qsizetype(m_waiting.size());
}

QList<QByteArray> TransferServer::servedAddresses() const
{
    QList<QByteArray> addresses;
    for (const Session *session : m_served)
        addresses.append(session->address());
    return addresses;
}

// "Listen": the clients served are dropped; those waiting keep their places.
void TransferServer::listen()
{
    closeSessions();
    readyForNextClient();
}

// The server can take the next client: the port is moved if its setting
// changed, the Listen entry says where it listens, and the first client
// waiting is greeted.
void TransferServer::readyForNextClient()
{
    const std::optional<qint32> wanted = wantedPort();
    if (!wanted && !isListening()) {
        notListening();
        return;
    }
    const qint32 port = wanted.value_or(m_localPort);
    // A busy port is tried again every few seconds; its timer says when it
    // listens.
    if (!isListening() && m_listenRetry.isActive() && m_retryPort == port)
        return;
    if (!isListening())
        listenAnew(port);
    else if (port != 0 && port != m_localPort)
        movePort(port);
    else {
        m_listenRetry.stop();
        listenEntry();
    }
    serveNextWaiting();
    closeRetired();
}

// The setting is read leniently here ("2000abc" listens on 2000). A value
// that names no port from 1 to 65535 gives none: the system's choice would
// be a port no handheld knows. --port beats the setting, and its 0 lets the
// system choose once, for scripts and tests that read the Listen entry.
std::optional<qint32> TransferServer::wantedPort() const
{
    if (m_portOverride)
        return *m_portOverride;
    if (const auto port = SettingsFile::listenPort(m_settings.localPort()))
        return *port;
    return std::nullopt;
}

// Nothing to listen on until a good port is saved or reloaded.
void TransferServer::notListening()
{
    const QByteArray reason = SettingsFile::portProblem(m_settings.localPort()).toLatin1();
    emit listenFailed(std::nullopt, reason);
    addActivity("Not listening: " + reason
            + "; nothing is listened on until a good port is saved or reloaded",
        ActivityKind::Problem);
}

void TransferServer::listenAnew(qint32 port)
{
    m_listenRetry.stop();
    QByteArray failure;
    const bool bound = bindPort(port, &failure);
    if (!bound)
        m_localPort = port;
    listenEntry();
    if (!bound)
        reportListenFailure(port, failure);
}

// The old port still takes clients while the new one cannot be bound: better
// than none. A move already being retried is not reported again at every
// client's end.
void TransferServer::movePort(qint32 port)
{
    const bool retrying = m_listenRetry.isActive() && m_retryPort == port;
    QByteArray failure;
    if (bindPort(port, &failure)) {
        m_listenRetry.stop();
        listenEntry();
        return;
    }
    listenEntry();
    if (!retrying)
        reportListenFailure(port,
            failure + " (port " + QByteArray::number(port) + "); port "
                + QByteArray::number(m_localPort) + " stays open");
}

// The address is read again at each Listen: a service may have started
// before the network was up, and a workstation's address may change. One
// typed into the window stays.
void TransferServer::readAddress()
{
    if (m_addressTyped)
        return;
    const QByteArray address = LocalHost::ipv4Address();
    if (address.isEmpty() || address == m_addressText)
        return;
    m_addressText = address;
    emit addressChanged(m_addressText);
}

void TransferServer::setAddressText(const QByteArray &text)
{
    m_addressText = text;
    m_addressTyped = true;
}

void TransferServer::listenEntry()
{
    readAddress();
    addActivity("Listen at " + m_addressText + " : " + QByteArray::number(m_localPort));
    if (isListening())
        emit listening(quint16(m_localPort));
}

void TransferServer::reportListenFailure(qint32 port, const QByteArray &failure)
{
    emit listenFailed(port, failure);
    // A port that is busy now (another program, the previous instance still
    // going) may be free in a moment: a service must not stay deaf.
    addActivity("Listen failed: " + failure + "; trying again every "
            + QByteArray::number(RetrySeconds) + " s",
        ActivityKind::Problem);
    m_retryPort = port;
    m_listenRetry.start();
}

bool TransferServer::isListening() const
{
    return m_listener && m_listener->isListening();
}

// A new port is bound before the old one closes, so that it is never free
// for another program to take.
bool TransferServer::bindPort(qint32 port, QByteArray *failure)
{
    auto *listener = new ConnectionListener(this);
    // IPv4 and IPv6 on one socket; IPv4 clients are seen as ::ffff:a.b.c.d.
    if (!listener->listen(QHostAddress::Any, quint16(port))
        && !listener->listen(QHostAddress::AnyIPv4, quint16(port))) {
        *failure = listener->errorString().toLocal8Bit();
        delete listener;
        return false;
    }
    connect(listener, &ConnectionListener::accepted, this, &TransferServer::onAccepted);
    m_retired = std::exchange(m_listener, listener);
    m_localPort = m_listener->serverPort(); // port 0 lets the system choose
    return true;
}

// A listener replaced by one on another port closes once the Listen entry is
// made, after it has handed over the connections it had taken.
void TransferServer::closeRetired()
{
    if (ConnectionListener *listener = std::exchange(m_retired, nullptr)) {
        listener->waitForNewConnection(0);
        delete listener;
    }
}

// Retries add nothing to the list; the Listen entry follows when one works,
// once no client is served.
void TransferServer::retryListen()
{
    QByteArray failure;
    if (!m_served.isEmpty() || m_stopped || !bindPort(m_retryPort, &failure))
        return;
    m_listenRetry.stop();
    listenEntry();
    closeRetired();
}

void TransferServer::stop()
{
    m_stopped = true;
    m_listenRetry.stop();
    delete std::exchange(m_listener, nullptr);
    delete std::exchange(m_retired, nullptr);
    closeSessions();
    for (Session *waiting : std::exchange(m_waiting, {})) {
        waiting->close(false);
        waiting->deleteLater();
        releaseHandler(waiting);
    }
    if (m_uploads.busy())
        addActivity("Finishing the upload in hand before the end (at most "
            + QByteArray::number(FinishSeconds)
            + " s); what remains is finished at the next start");
    m_worker.finish(FinishSeconds * 1000);
    m_handler.closeFiles();
}

// Drops the clients served (with whatever they sent that was not handled
// yet). An export still waiting for its client ends there, and the rest of its
// chunk is handled, unless the program is ending.
void TransferServer::closeSessions()
{
    for (Session *session : std::exchange(m_served, {})) {
        session->close(!m_stopped);
        session->deleteLater(); // closes the connection
        releaseHandler(session);
        emit sessionEnded();
        emit clientsChanged();
    }
    m_handlerSession = nullptr;
}

void TransferServer::onAccepted(qintptr descriptor)
{
    if (m_stopped) {
        ClientConnection discarded(descriptor); // closed as it goes
        return;
    }
    auto *client = new ClientConnection(descriptor, this);
    const QByteArray requestId = QByteArray::number(descriptor);
    const QByteArray address = AddressFilter::plain(client->peerAddress()).toString().toLatin1();
    // Accept reads the Local Port setting strictly: it must be a number as a
    // whole. No client can be served so: the server cannot do its job.
    if (!NumberConversion::wholeNumber(m_settings.localPort())) {
        refuse(client,
            "the Local Port setting \"" + m_settings.localPort() + "\" is not a whole number",
            ActivityKind::Problem);
        return;
    }
    if (!m_allowed.allows(client->peerAddress())) {
        refuse(client, address + " is not allowed", ActivityKind::Status);
        return;
    }
    if (m_served.size() >= m_servedLimit && waitingClients() >= m_waitingLimit) {
        delete client;
        addActivity("Closed (" + requestId + "): " + address + " cannot wait, "
            + QByteArray::number(waitingClients()) + " client(s) wait already");
        return;
    }

    Session *session = makeSession(client, requestId, address);
    if (m_served.size() >= m_servedLimit) {
        m_waiting.push_back(session);
        addActivity(prefixOf(session) + "Waiting (" + requestId + ") from " + address);
        emit clientsChanged();
        return;
    }
    serve(session);
}

// The client's session. With several served at once it has a handler of its
// own, and its number on its entries.
Session *TransferServer::makeSession(
    ClientConnection *client, const QByteArray &requestId, const QByteArray &address)
{
    std::unique_ptr<SessionHandler> own;
    if (m_servedLimit > 1)
        own = std::make_unique<SessionHandler>(static_cast<HandlerHost &>(*this), m_uploads,
            m_files, ++m_lastNumber, m_shownExport, m_settings);
    const QByteArray prefix = own ? own->host.prefix() : QByteArray();
    auto *session = new Session(client, requestId, address, own ? own->handler : m_handler,
        m_timeouts, own ? Session::AmongSeveral : Session::Alone, this);
    if (own) {
        own->session = session;
        m_sessionHandlers.emplace(session, std::move(own));
    }
    connect(session, &Session::activity, this,
        [this, prefix](
            const QByteArray &text, ActivityKind kind) { addActivity(prefix + text, kind); });
    // The entries the handler made are shown once it has returned.
    connect(session, &Session::phaseChanged, this, [this](Session::Phase phase) {
        if (phase != Session::Phase::Handling)
            showHeldEntries();
    });
    connect(session, &Session::ended, this, [this, session] { onSessionEnded(session); });
    return session;
}

QByteArray TransferServer::prefixOf(const Session *session) const
{
    const auto found = m_sessionHandlers.find(session);
    return found == m_sessionHandlers.end() ? QByteArray() : found->second->host.prefix();
}

// A client not let in is closed at once, before any greeting.
void TransferServer::refuse(ClientConnection *client, const QByteArray &why, ActivityKind kind)
{
    const QByteArray requestId = QByteArray::number(client->descriptor());
    delete client;
    addActivity("Refused (" + requestId + "): " + why, kind);
    if (m_served.isEmpty())
        readyForNextClient();
}

void TransferServer::serve(Session *session)
{
    m_served.append(session);
    if (!m_sessionHandlers.count(session))
        m_handlerSession = session;
    session->greet();
    emit clientsChanged();
}

// As many as there is room for. Not while an "endfile:" of the shared
// handler waits for its sync: the next client could start an upload in the
// file being synced.
void TransferServer::serveNextWaiting()
{
    while (m_served.size() < m_servedLimit && !m_waiting.empty() && !m_stopped) {
        const bool ownHandler = m_sessionHandlers.count(m_waiting.first()) > 0;
        if (!ownHandler && (m_handlerSession || m_handler.syncing()))
            return;
        serve(m_waiting.takeFirst());
    }
}

// The sync of the shared handler is over.
void TransferServer::syncEnded()
{
    if (m_handlerSession)
        m_handlerSession->syncEnded();
    else
        serveNextWaiting();
}

void TransferServer::onSessionEnded(Session *session)
{
    session->deleteLater(); // closes the connection
    releaseHandler(session);
    if (!m_served.removeOne(session)) {
        m_waiting.removeOne(session);
        emit clientsChanged();
        return;
    }
    if (session == m_handlerSession)
        m_handlerSession = nullptr;
    emit sessionEnded();
    emit clientsChanged();
    readyForNextClient();
}

// A session's own handler goes once the jobs it gave the upload pipeline have
// run: they use it.
void TransferServer::releaseHandler(Session *session)
{
    const auto found = m_sessionHandlers.find(session);
    if (found == m_sessionHandlers.end())
        return;
    // Its records stay where they are, marked so that nothing converts them.
    if (IncomingDataHandler &handler = found->second->handler; handler.receiving())
        addActivity(found->second->host.prefix()
            + "The upload was not finished; its records stay in "
            + QFile::encodeName(QFileInfo(handler.receivedPath()).fileName())
            + " and are not imported");
    std::shared_ptr<SessionHandler> own(std::move(found->second));
    m_sessionHandlers.erase(found);
    own->session = nullptr;
    m_uploads.afterJobs([own] {});
}

bool TransferServer::handlerRunning() const
{
    return std::any_of(m_served.cbegin(), m_served.cend(),
        [](const Session *session) { return session->phase() == Session::Phase::Handling; });
}

// The entries made while a chunk is handled are shown once the handler is
// done, its answer on the way to the client: a round trip does not wait for
// standard output and the log. They keep their order, also with the errors,
// which show what was held before them.
void TransferServer::addActivity(const QByteArray &text, ActivityKind kind)
{
    const Activity activity = Activity::now(kind, text);
    if (handlerRunning())
        m_held.append(activity);
    else
        emit activityAdded(activity);
}

void TransferServer::showHeldEntries()
{
    for (const Activity &activity : std::exchange(m_held, {}))
        emit activityAdded(activity);
}

void TransferServer::reportError(int number, const QByteArray &description)
{
    showHeldEntries();
    emit errorReported(
        ErrorPrefix.toByteArray() + QByteArray::number(number) + " - " + description);
}
