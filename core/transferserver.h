#pragma once

#include "core/handlerhost.h"
#include "core/incomingdatahandler.h"
#include "core/servicesettings.h"

#include <QObject>
#include <QTcpServer>

#include <deque>

class QTcpSocket;

// The server: one socket that either listens on the Local Port or carries one
// client, the settings working copy, and the handling of everything the client
// sends. It knows nothing of windows; front ends follow its signals.
//
//   listening --connection request--> connected --"endoftrasmission"--> listening
//       ^                                 |  client closed or failed:
//       +----------------------------------  "Disconnected", listen again
//   Listen from either state drops what there is and listens anew.
//
// Chunks are handled one at a time, never one inside another: a chunk that
// arrives while one is being handled (a front end may wait in errorReported;
// an export waits for the connection to drain) is queued with its boundaries
// and handled afterwards, in order.
class TransferServer : public QObject, private HandlerHost
{
    Q_OBJECT
public:
    enum class State { Closed, Listening, Connected };

    // Bytes of queued chunks past which the socket is no longer read, so that
    // TCP holds the client back instead of the server's memory filling up.
    static constexpr qint64 QueueLimit = 16 * 1024 * 1024;
    // Bytes an export keeps queued for the client at most; it goes on as they
    // leave.
    static constexpr qint64 SendLimit = 2 * 1024 * 1024;

    explicit TransferServer(const QString &programDir, QObject *parent = nullptr);
    ~TransferServer() override;

    // Start-up: finds the local address and host name, loads the settings
    // (creating parm01.txt when missing) and listens.
    void start();
    // The "Listen" button: drops the client or the listener and listens anew.
    void listen();
    // "Fine": closes the socket and the open files; no handler runs afterwards.
    void stop();

    State state() const;
    // The port last set for listening; after a successful Listen on port 0,
    // the port the system chose.
    qint32 localPort() const { return m_localPort; }
    // The address text that the Listen entry shows, and the host name.
    QByteArray addressText() const { return m_addressText; }
    void setAddressText(const QByteArray &text) { m_addressText = text; }
    QByteArray hostName() const { return m_hostName; }
    QByteArray caption() const { return m_caption; }

    // The settings working copy; a new copy takes effect at its next use.
    const Settings &settings() const override { return m_settings; }
    void applySettings(const Settings &params) { m_settings = params; }
    QString programDir() const { return m_programDir; }
    // The settings for running unattended; they take effect from the next
    // client (the dead-peer timeout) or the next upload (the archive) on.
    void applyServiceSettings(const ServiceSettings &settings);
    // How long a client's host may stay silent before it counts as gone, so
    // that a vanished client does not hold the server; from the next client on.
    void setDeadPeerTimeout(int seconds) { m_deadPeerTimeout = seconds; }
    // An entry from around the server (settings, the on-upload command) in
    // the same activity list.
    void log(const QByteArray &entry) { emit activityAdded(entry); }

    qint64 linesSent() const { return m_handler.linesSent(); }
    bool receiving() const { return m_handler.receiving(); }

signals:
    void activityAdded(const QByteArray &entry);
    void captionChanged(const QByteArray &caption);
    // "Errore : " number " - " description. A front end may wait in its slot
    // until the user has read it; chunks arriving meanwhile are queued.
    void errorReported(const QByteArray &message);
    // The import file was rewritten from an upload; archivePath is its copy
    // in the archive, empty when the archive is off.
    void importRewritten(const QString &importPath, const QString &archivePath);

private:
    struct Arrival
    {
        QByteArray chunk;
        bool connectionLost = false; // marks the end of the client's data
    };

    // HandlerHost
    bool send(QByteArrayView bytes) override;
    bool hasRoom() const override;
    void addActivity(const QByteArray &entry) override;
    void setCaption(const QByteArray &caption) override;
    bool reportError(int number, const QByteArray &description) override;
    void pressListen() override { listen(); }
    void importWritten(const QString &importPath, const QString &archivePath) override
    {
        emit importRewritten(importPath, archivePath);
    }

    void onNewConnection();
    void onReadyRead();
    void onConnectionLost();
    void takeAvailable();
    void scheduleProcessing();
    void processNext();
    void resumeExport();
    void finishHandling();
    void closeSocket();

    const QString m_programDir;
    Settings m_settings;
    QByteArray m_addressText = "Text1"; // the text boxes' contents until start-up fills them
    QByteArray m_hostName = "Text2";
    QByteArray m_caption;
    qint32 m_localPort = 0;
    int m_deadPeerTimeout = 60;

    QTcpServer m_listener;
    QTcpSocket *m_client = nullptr;
    std::deque<Arrival> m_queue;
    qint64 m_queuedBytes = 0;
    bool m_lossQueued = false;
    bool m_busy = false;      // a chunk's handling has not finished
    bool m_inHandler = false; // the handler is running (perhaps waiting in errorReported)
    bool m_processingScheduled = false;
    bool m_stopped = false;

    IncomingDataHandler m_handler;
};
