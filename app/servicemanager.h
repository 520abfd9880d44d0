#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>

class TransferServer;

// Tells systemd how the server is doing, when it runs as a Type=notify
// service: READY=1 once it first listens, a STATUS= line with the port or the
// reason listening fails (and how many clients are served and wait, while
// any are), RELOADING=1 and READY=1 around a reload, STOPPING=1
// when it ends, and WATCHDOG=1 from the event loop while systemd asks for it,
// so that a hung loop stops feeding the watchdog and gets the server
// restarted. Without NOTIFY_SOCKET (not started by systemd), or in a build
// without systemd (QUORDEL_SYSTEMD=OFF), it does nothing.
class ServiceManager : public QObject
{
    Q_OBJECT
public:
    explicit ServiceManager(TransferServer &server, QObject *parent = nullptr);

    void reloading();
    void reloaded();
    void stopping();

private:
    void onListening(quint16 port);
    void onListenFailed(std::optional<qint32> port, const QByteArray &reason);
    void onClientsChanged();
    QByteArray status() const;

    TransferServer &m_server;
    QTimer m_watchdog;
    QByteArray m_status; // the port, or why the server cannot listen
    bool m_ready = false;
};
