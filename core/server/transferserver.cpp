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
    connect(&m_port, &PortBinding::accepted, this, &TransferServer::onAccepted);
    connect(&m_command, &UploadCommand::activity, this,
        [this](const QByteArray &text, ActivityKind kind) { addActivity(text, kind); });
    connect(&m_command, &UploadCommand::ran, this,
        [this](const QString &uploadName) { m_uploads.uploadCommandRan(uploadName); });
    connect(&m_port, &PortBinding::retryDue, this, &TransferServer::retryListen);
}

// Nobody hears a server that is going: what its stop would say is not said.
// A job still running then is waited for by the worker's destructor.
TransferServer::~TransferServer()
{
    blockSignals(true);
    static_cast<void>(stop());
}

void TransferServer::applyServiceSettings(const ServiceSettings &settings)
{
    m_timeouts = { settings.deadPeerTimeout, settings.idleTimeout, settings.maxWait };
    m_servedLimit = settings.maxClients;
    m_waitingLimit = settings.waitingClients;
    m_allowed = settings.allow;
    m_uploads.setArchiveDays(settings.archiveDays);
    m_uploads.setCommandWanted(!settings.onUpload.isEmpty());
    m_command.setCommand(settings.onUpload, settings.onUploadTimeout);
    m_uploads.setFromSessionFiles(settings.maxClients > 1);
}

void TransferServer::start()
{
    readAddress();
    if (const QByteArray name = LocalHost::hostName(); !name.isEmpty())
        m_hostName = name;
    m_life = Life::Running;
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
    if (m_life == Life::Running && !isListening() && m_served.isEmpty() && wantedPort())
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
    const qint32 port = wanted.value_or(m_port.port());
    // A busy port is tried again every few seconds; its retry says when it
    // listens.
    if (!isListening() && m_port.retrying(port))
        return;
    if (!isListening())
        listenAnew(port);
    else if (port != 0 && port != m_port.port())
        movePort(port);
    else {
        m_port.stopRetrying();
        listenEntry();
    }
    serveNextWaiting();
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
    const std::optional<QByteArray> failure = m_port.bind(port);
    listenEntry();
    if (failure)
        reportListenFailure(port, *failure);
}

// The old port still takes clients while the new one cannot be bound: better
// than none. A move already being retried is not reported again at every
// client's end.
void TransferServer::movePort(qint32 port)
{
    const bool retrying = m_port.retrying(port);
    const std::optional<QByteArray> failure = m_port.bind(port);
    listenEntry();
    if (failure && !retrying)
        reportListenFailure(port,
            *failure + " (port " + QByteArray::number(port) + "); port "
                + QByteArray::number(m_port.port()) + " stays open");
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
    addActivity("Listen at " + m_addressText + " : " + QByteArray::number(m_port.port()));
    if (isListening())
        emit listening(quint16(m_port.port()));
}

void TransferServer::reportListenFailure(qint32 port, const QByteArray &failure)
{
    emit listenFailed(port, failure);
    // A port that is busy now (another program, the previous instance still
    // going) may be free in a moment: a service must not stay deaf.
    addActivity("Listen failed: " + failure + "; trying again every "
            + QByteArray::number(RetrySeconds) + " s",
        ActivityKind::Problem);
}

bool TransferServer::isListening() const
{
    return m_port.isListening();
}

// Retries add nothing to the list; the Listen entry follows when one works,
// once no client is served.
void TransferServer::retryListen()
{
    if (m_served.isEmpty() && m_life == Life::Running && m_port.retry())
        listenEntry();
}

bool TransferServer::stop()
{
    m_life = Life::Stopped;
    m_port.stop();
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
    const bool finished = m_worker.finish(FinishSeconds * 1000);
    m_handler.closeFiles();
    return finished;
}

// Drops the clients served (with whatever they sent that was not handled
// yet). An export still waiting for its client ends there, and the rest of its
// chunk is handled, unless the program is ending.
void TransferServer::closeSessions()
{
    for (Session *session : std::exchange(m_served, {})) {
        session->close(m_life != Life::Stopped);
        session->deleteLater(); // closes the connection
        releaseHandler(session);
        emit sessionEnded();
        emit clientsChanged();
    }
    m_handlerSession = nullptr;
}

void TransferServer::onAccepted(qintptr descriptor)
{
    if (m_life == Life::Stopped) {
        ClientConnection discarded(descriptor); // closed as it goes
        return;
    }
    // Closed as it goes unless a session takes it.
    auto client = std::make_unique<ClientConnection>(descriptor);
    const QByteArray requestId = QByteArray::number(descriptor);
    const QByteArray address = AddressFilter::plain(client->peerAddress()).toString().toLatin1();
    // Accept reads the Local Port setting strictly: it must be a number as a
    // whole. No client can be served so: the server cannot do its job.
    if (!NumberConversion::wholeNumber(m_settings.localPort())) {
        refuse(std::move(client),
            "the Local Port setting \"" + m_settings.localPort() + "\" is not a whole number",
            ActivityKind::Problem);
        return;
    }
    if (!m_allowed.allows(client->peerAddress())) {
        refuse(std::move(client), address + " is not allowed", ActivityKind::Status);
        return;
    }
    if (m_served.size() >= m_servedLimit && waitingClients() >= m_waitingLimit) {
        client.reset();
        addActivity("Closed (" + requestId + "): " + address + " cannot wait, "
            + QByteArray::number(waitingClients()) + " client(s) wait already");
        return;
    }

    Session *session = makeSession(client.release(), requestId, address);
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
    if (own)
        m_sessionHandlers.emplace(session, std::move(own));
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
void TransferServer::refuse(
    std::unique_ptr<ClientConnection> client, const QByteArray &why, ActivityKind kind)
{
    const QByteArray requestId = QByteArray::number(client->descriptor());
    client.reset();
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
// file being synced. Its client, when it has gone, is followed once the sync
// is over.
void TransferServer::serveNextWaiting()
{
    while (m_served.size() < m_servedLimit && !m_waiting.empty() && m_life != Life::Stopped) {
        const bool ownHandler = m_sessionHandlers.count(m_waiting.first()) > 0;
        if (!ownHandler && m_handlerSession)
            return;
        if (!ownHandler && m_handler.syncing()) {
            m_handler.whenSynced([this] { serveNextWaiting(); });
            return;
        }
        serve(m_waiting.takeFirst());
    }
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
void TransferServer::record(const Activity &activity)
{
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
