#include "app/servicemanager.h"

#include "app/platform/servicenotification.h"
#include "core/net/localhost.h"
#include "core/server/transferserver.h"

#include <chrono>
#include <limits>

namespace {

// The watchdog is fed twice per interval, so that one late tick does not
// miss it.
constexpr quint64 FeedsPerInterval = 2;
constexpr quint64 MicrosecondsPerMillisecond = 1000;
// How often the addresses are read again for the status.
constexpr int AddressCheckMilliseconds = 5000;

// The clock systemd means by MONOTONIC_USEC: the steady clock is
// CLOCK_MONOTONIC where systemd runs.
QByteArray monotonicMicroseconds()
{
    using namespace std::chrono;
    return QByteArray::number(
        qint64(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count()));
}

} // namespace

ServiceManager::ServiceManager(TransferServer &server, QObject *parent)
    : QObject(parent)
    , m_server(server)
{
    connect(&server, &TransferServer::listening, this, &ServiceManager::onListening);
    connect(&server, &TransferServer::clientsChanged, this, &ServiceManager::onClientsChanged);
    connect(&server, &TransferServer::listenFailed, this, &ServiceManager::onListenFailed);
    if (!ServiceNotification::listened())
        return;
    // A service may start before the network is up, and a workstation's
    // addresses may change: the status follows them.
    m_addressCheck.setInterval(AddressCheckMilliseconds);
    connect(&m_addressCheck, &QTimer::timeout, this, &ServiceManager::readAddresses);
    m_addressCheck.start();
    const quint64 interval = ServiceNotification::watchdogMicroseconds();
    if (interval == 0)
        return;
    const quint64 milliseconds = interval / FeedsPerInterval / MicrosecondsPerMillisecond;
    m_watchdog.setInterval(int(qBound<quint64>(1, milliseconds, std::numeric_limits<int>::max())));
    connect(&m_watchdog, &QTimer::timeout, this, [] { ServiceNotification::notify("WATCHDOG=1"); });
    m_watchdog.start();
}

void ServiceManager::reloading()
{
    // MONOTONIC_USEC lets a newer systemd tell this reload from an older one.
    if (m_ready)
        ServiceNotification::notify("RELOADING=1\nMONOTONIC_USEC=" + monotonicMicroseconds());
}

// A reload is over once its Listen has been tried, whatever came of it: the
// status says how it went. A server that has never listened is still
// starting, reload or not: it is ready only once it listens. What a reload
// refused stays in the status until a good one: the file still holds it, and
// the next start would take the defaults for it.
void ServiceManager::reloaded(const QStringList &problems)
{
    m_refusedReload.clear();
    if (!problems.isEmpty()) {
        m_refusedReload = "; the last reload was refused";
        m_refusedReload += problems.size() == 1
            ? QByteArray(": ")
            : " (" + QByteArray::number(problems.size()) + " problems; the first: ";
        m_refusedReload += problems.constFirst().toLocal8Bit();
        if (problems.size() > 1)
            m_refusedReload += ")";
    }
    ServiceNotification::notify(
        (m_ready ? QByteArray("READY=1\n") : QByteArray()) + "STATUS=" + status());
}

void ServiceManager::stopping()
{
    m_watchdog.stop();
    m_addressCheck.stop();
    ServiceNotification::notify("STOPPING=1\nSTATUS=Stopping");
}

// Start-up is over only once the server listens: a port that is busy now is
// tried again, and the status says why it waits meanwhile.
void ServiceManager::onListening(quint16 port)
{
    m_port = port;
    m_status.clear();
    m_addresses = LocalHost::addresses();
    ServiceNotification::notify(
        (m_ready ? QByteArray() : QByteArray("READY=1\n")) + "STATUS=" + status());
    m_ready = true;
}

void ServiceManager::onListenFailed(std::optional<qint32> port, const QByteArray &reason)
{
    m_port.reset();
    m_status = port ? "Cannot listen on port " + QByteArray::number(*port) + ": " + reason
                    : "Not listening: " + reason;
    ServiceNotification::notify("STATUS=" + status());
}

void ServiceManager::onClientsChanged()
{
    if (m_ready)
        ServiceNotification::notify("STATUS=" + status());
}

void ServiceManager::readAddresses()
{
    const QList<QByteArray> addresses = LocalHost::addresses();
    if (addresses == m_addresses)
        return;
    m_addresses = addresses;
    if (m_port)
        ServiceNotification::notify("STATUS=" + status());
}

QByteArray ServiceManager::status() const
{
    QByteArray text = m_port ? "Listening on port " + QByteArray::number(*m_port) : m_status;
    if (m_port && !m_addresses.isEmpty())
        text += " at " + m_addresses.join(", ");
    const qsizetype served = m_server.servedClients();
    const qsizetype waiting = m_server.waitingClients();
    if (served != 0 || waiting != 0) {
        text += "; serving " + QByteArray::number(served) + " client(s), "
            + QByteArray::number(waiting) + " waiting";
    }
    return text + m_refusedReload;
}
