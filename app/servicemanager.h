#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <optional>

class TransferServer;

// Tells systemd how the server is doing, when it runs as a Type=notify
// service: READY=1 once it first listens, a STATUS= line with the port and
// the addresses it is reached at (following them as they come and go) or the
// reason listening fails, how many clients are served and wait while any
// are, and a reload that was refused in whole or in part until a good one;
// RELOADING=1 and READY=1 around a reload, STOPPING=1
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
    // The problems of the reload's reading, none when it was good.
    void reloaded(const QStringList &problems);
    void stopping();

private:
    void readAddresses();
    void onListening(quint16 port);
    void onListenFailed(std::optional<qint32> port, const QByteArray &reason);
    void onClientsChanged();
    QByteArray status() const;

    TransferServer &m_server;
    QTimer m_watchdog;
    QTimer m_addressCheck;
    QByteArray m_status;           // why the server cannot listen; empty while it does
    std::optional<quint16> m_port; // the port listened on
    QList<QByteArray> m_addresses; // where clients reach it
    QByteArray m_refusedReload;    // what the last reload refused
    bool m_ready = false;
};
