#include "core/transferserver.h"

#include "common/protocol.h"
#include "core/clientconnection.h"
#include "core/localhost.h"
#include "core/numberconversion.h"

#include <utility>

namespace {

constexpr QByteArrayView ErrorPrefix = "Errore : ";

} // namespace

TransferServer::TransferServer(SettingsStore &store, QObject *parent)
    : QObject(parent)
    , m_handler(*this, store.files())
{
    applySettings(store.settings());
    applyServiceSettings(store.serviceSettings());
    connect(&store, &SettingsStore::settingsChanged, this, &TransferServer::applySettings);
    connect(&store, &SettingsStore::serviceSettingsChanged, this,
        &TransferServer::applyServiceSettings);
    connect(&store, &SettingsStore::reloaded, this, &TransferServer::reloaded);
    // Only one client is ever let in; others wait in the system's backlog
    // until the listener closes, which refuses them.
    m_listener.setMaxPendingConnections(1);
    connect(&m_listener, &ConnectionListener::accepted, this, &TransferServer::onAccepted);
    m_listenRetry.setInterval(RetrySeconds * 1000);
    connect(&m_listenRetry, &QTimer::timeout, this, &TransferServer::retryListen);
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
    listen();
    // What a stop left is finished before any client is handled.
    m_handler.recover();
}

void TransferServer::applySettings(const Settings &settings)
{
    m_settings = settings;
    m_handler.setSettings(settings);
}

void TransferServer::reloaded()
{
    addActivity("Settings reloaded");
    if (!m_session)
        listen();
}

TransferServer::State TransferServer::state() const
{
    if (m_session)
        return State::Connected;
    return m_listener.isListening() ? State::Listening : State::Closed;
}

void TransferServer::listen()
{
    closeSession();
    m_listenRetry.stop();
    // The setting is read leniently here ("2000abc" listens on 2000); a
    // number out of the 32-bit range leaves the port as it was.
    if (const auto port = NumberConversion::leadingNumber(m_settings.localPort()))
        m_localPort = *port;

    QByteArray failure;
    const bool listened = tryListen(&failure);
    addActivity("Listen at " + m_addressText + " : " + QByteArray::number(m_localPort));
    if (listened) {
        emit listening(quint16(m_localPort));
        return;
    }
    emit listenFailed(m_localPort, failure);
    if (m_localPort < 0 || m_localPort > 65535) {
        addActivity("Listen failed: " + failure, ActivityKind::Problem);
        return;
    }
    // A port that is busy now (another program, the previous instance still
    // going) may be free in a moment: a service must not stay deaf.
    addActivity("Listen failed: " + failure + "; trying again every "
            + QByteArray::number(RetrySeconds) + " s",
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
    if (m_session || m_stopped || !tryListen(&failure))
        return;
    m_listenRetry.stop();
    addActivity("Listen at " + m_addressText + " : " + QByteArray::number(m_localPort));
    emit listening(quint16(m_localPort));
}

void TransferServer::stop()
{
    m_stopped = true;
    m_listenRetry.stop();
    closeSession();
    m_handler.closeFiles();
}

// Drops the client (with whatever it sent that was not handled yet) or stops
// listening. An export still waiting for the client ends there, and the rest
// of its chunk is handled, unless the program is ending.
void TransferServer::closeSession()
{
    m_listener.close();
    if (!m_session)
        return;
    m_session->close(!m_stopped); // the handler may drop the session meanwhile
    if (Session *session = std::exchange(m_session, nullptr)) {
        session->deleteLater(); // closes the connection
        emit sessionEnded();
    }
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
        addActivity("Refused (" + requestId + "): the Local Port setting \""
                + m_settings.localPort() + "\" is not a whole number",
            ActivityKind::Problem);
        listen();
        return;
    }
    if (!m_allowed.allows(client->peerAddress())) {
        delete client;
        addActivity("Refused (" + requestId + "): " + address + " is not allowed");
        listen();
        return;
    }

    m_session = new Session(client, m_handler, m_deadPeerTimeout, m_idleTimeout, this);
    connect(m_session, &Session::activity, this, &TransferServer::addActivity);
    // The entries the handler made are shown once it has returned.
    connect(m_session, &Session::phaseChanged, this, [this](Session::Phase phase) {
        if (phase != Session::Phase::Handling)
            showHeldEntries();
    });
    connect(m_session, &Session::ended, this, &TransferServer::listen);
    m_session->greet(requestId, address);
}

bool TransferServer::handlerRunning() const
{
    return m_session && m_session->phase() == Session::Phase::Handling;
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
