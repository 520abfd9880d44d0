#pragma once

#include "core/activity.h"
#include "core/handlerhost.h"
#include "core/net/addressfilter.h"
#include "core/net/portbinding.h"
#include "core/programfiles.h"
#include "core/session/incomingdatahandler.h"
#include "core/session/session.h"
#include "core/session/sessionhandler.h"
#include "core/settings/servicesettings.h"
#include "core/settings/settingsstore.h"
#include "core/upload/uploadcommand.h"
#include "core/upload/uploadpipeline.h"
#include "core/upload/workerthread.h"

#include <QList>
#include <QObject>
#include <QTimer>

#include <memory>
#include <unordered_map>

// The server: the listener on the Local Port, the session of the client it
// serves and the sessions of those waiting their turn, and the handler of
// everything clients send (the upload in progress is the server's). It takes
// its settings from the store as they change, and knows nothing of windows;
// front ends follow its signals.
//
//   listening --client--> serving --"endoftrasmission", client gone or idle,
//       ^                    |       Listen pressed--> ready for the next:
//       +--------------------+       Listen entry, next waiting client greeted
//
// The port (PortBinding) is bound at start and stays bound for the whole run;
// it moves when the Local Port setting changes, at the next Listen. A client
// that connects while another is served waits its turn (see session.h), up to
// waiting-clients of them. What a session does with its client is in
// session.h.
class TransferServer : public QObject, private HandlerHost
{
    Q_OBJECT
public:
    enum class State { Closed, Listening, Connected };

    static constexpr int RetrySeconds = PortBinding::RetrySeconds;
    // At the end, an upload being finished is given this long.
    static constexpr int FinishSeconds = 10;

    explicit TransferServer(SettingsStore &store, QObject *parent = nullptr);
    ~TransferServer() override;

    // Start-up: finds the local address and host name and listens, with the
    // settings the store has loaded.
    void start();
    // The "Listen" button: drops the client served; the next waiting one is
    // greeted.
    void listen();
    // "Fine": closes the socket and the open files; no handler runs afterwards.
    // False when the upload in hand was still being finished after a while:
    // the program had better end at once (WorkerThread::finish()).
    [[nodiscard]] bool stop();
    State state() const;
    // Clients connected that wait for their turn.
    qsizetype waitingClients() const;
    // Whether a port is bound now: not while the only port wanted cannot be
    // (it is retried) or the setting names none.
    bool isListening() const;
    // The port last set for listening; after a successful Listen on port 0,
    // the port the system chose.
    qint32 localPort() const { return m_port.port(); }
    // The address text that the Listen entry shows, and the host name.
    QByteArray addressText() const { return m_addressText; }
    // An address typed into the window, which Listen entries keep to.
    void setAddressText(const QByteArray &text);
    QByteArray hostName() const { return m_hostName; }

    // The settings in use; a new copy takes effect at its next use.
    const Settings &settings() const { return m_settings; }
    // What happened around the server (settings, the on-upload command, the
    // log), without a time, in the same activity list.
    void log(const QByteArray &text, ActivityKind kind = ActivityKind::Status,
        Activity::Origin origin = Activity::Origin::Server)
    {
        record(Activity::now(kind, text, origin));
    }
    // Whether uploads acknowledged are still being finished (archived,
    // imported) away from the event loop.
    bool finishingUploads() const { return m_uploads.busy(); }
    qint64 linesSent() const { return m_handler.linesSent(); }
    bool receiving() const { return m_handler.receiving(); }
    // What the session holds: chunks not yet handled, bytes not yet sent.
    // (Of the client served first, when several are.)
    qint64 queuedBytes() const { return served() ? served()->queuedBytes() : 0; }
    qint64 bytesToSend() const { return served() ? served()->bytesToSend() : 0; }
    // The connected client's socket, for its options; -1 when there is none.
    qintptr clientDescriptor() const { return served() ? served()->descriptor() : -1; }
    // Clients served now, at most max-clients.
    qsizetype servedClients() const { return m_served.size(); }
    // Their addresses, in the order they were greeted.
    QList<QByteArray> servedAddresses() const;

signals:
    void activityAdded(const Activity &activity);
    // An export has handed this many lines to the client so far; an export
    // has handed over its last line and "fineinvio:".
    void linesSentChanged(qint64 linesSent);
    void exportFinished();
    // "Errore : " number " - " description.
    void errorReported(const QByteArray &message);
    // The import file was rewritten from an acknowledged upload; archivePath
    // is its copy in the archive, empty when there is none. The on-upload
    // command, when there is one, runs for it.
    void importRewritten(
        const QString &importPath, const QString &archivePath, const QString &uploadName);
    // A client's connection ended.
    void sessionEnded();
    // A client began to be served or to wait, or stopped.
    void clientsChanged();
    // Listening started on the port, or a Listen on the port failed and why
    // (the reason its entry gives), for whoever reports the server's state to
    // a service manager. No port: the setting names none that could be used.
    void listening(quint16 port);
    void listenFailed(std::optional<qint32> port, const QByteArray &reason);
    // The workstation's address, read again for a Listen entry, is another.
    void addressChanged(const QByteArray &address);

private:
    // HandlerHost
    void addActivity(const QByteArray &text, ActivityKind kind = ActivityKind::Status) override
    {
        record(Activity::now(kind, text));
    }
    void record(const Activity &activity);
    void exportProgress(qint64 linesSent) override { emit linesSentChanged(linesSent); }
    void exportEnded() override { emit exportFinished(); }
    void reportError(int number, const QByteArray &description) override;
    void importWritten(
        const QString &importPath, const QString &archivePath, const QString &uploadName) override
    {
        showHeldEntries();
        emit importRewritten(importPath, archivePath, uploadName);
        m_command.run(importPath, archivePath, uploadName);
    }
    void showHeldEntries();
    bool handlerRunning() const;

    void readyForNextClient();
    std::optional<qint32> wantedPort() const;
    void notListening();
    void listenAnew(qint32 port);
    void movePort(qint32 port);
    void retryListen();
    void listenEntry();
    void readAddress();
    void reportListenFailure(qint32 port, const QByteArray &failure);
    void onAccepted(qintptr descriptor);
    Session *makeSession(
        ClientConnection *client, const QByteArray &requestId, const QByteArray &address);
    QByteArray prefixOf(const Session *session) const;
    void refuse(std::unique_ptr<ClientConnection> client, const QByteArray &why, ActivityKind kind);
    Session *served() const { return m_served.isEmpty() ? nullptr : m_served.first(); }
    void releaseHandler(Session *session);
    void serve(Session *session);
    void serveNextWaiting();
    void onSessionEnded(Session *session);
    void closeSessions();
    void applySettings(const Settings &settings);
    // The settings for running unattended: the archive from the next upload
    // on, the timeouts and the allowed addresses from the next client on.
    void applyServiceSettings(const ServiceSettings &settings);
    // Settings read again from their files: a new port is listened on at once
    // when no client is connected, otherwise from when it leaves.
    void reloaded();

    const ProgramFiles m_files;
    const std::optional<quint16> m_portOverride; // --port
    Settings m_settings;
    QByteArray m_addressText = "Text1"; // the text boxes' contents until start-up fills them
    QByteArray m_hostName = "Text2";
    bool m_addressTyped = false;
    Session::Timeouts m_timeouts;
    int m_servedLimit = 1;
    int m_waitingLimit = 8;
    AddressFilter m_allowed;

    // Created until start(), running until stop().
    enum class Life { Created, Running, Stopped };
    Life m_life = Life::Created;
    PortBinding m_port;
    QList<Session *> m_served;  // in the order they were greeted
    QList<Session *> m_waiting; // in the order they came
    QList<Activity> m_held;     // made by the running handler, not shown yet

    UploadPipeline m_uploads;
    // Run after each import; the pipeline waits for it before the upload is
    // done.
    UploadCommand m_command;
    // With max-clients 1, every client's chunks go to the one handler, and an
    // upload one client left open goes on with the next.
    IncomingDataHandler m_handler;
    Session *m_handlerSession = nullptr; // the session served that uses it
    // With more, each session has a handler of its own, by session number.
    std::unordered_map<const Session *, std::unique_ptr<SessionHandler>> m_sessionHandlers;
    int m_lastNumber = 0;
    int m_shownExport = 0; // the session whose export the caption counts
    // Destroyed first: its jobs use the pipeline and the handlers.
    WorkerThread m_worker;
};
