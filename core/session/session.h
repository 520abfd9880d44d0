#pragma once

#include "core/activitykind.h"
#include "core/outbox.h"
#include "core/session/incomingdatahandler.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QTimer>

#include <deque>

class ClientConnection;

// One accepted client, from the moment it connects to its end: its
// connection, the chunks it sent that wait their turn, the bound on what
// waits, and its timers. Each chunk goes to the server's handler (the upload
// in progress is the server's, not the session's: a client may end an upload
// another started).
//
//   Waiting --its turn: "Welcome"--> Ready
//   Waiting --gone, or waited too long--> Ended
//   Ready --chunk--> Handling --done--> Ready
//                     |  ^  ^
//      export waits   v  |  | the sync is over
//                Draining  Syncing <-- "endfile:" waits for its sync
//   (Draining goes back to Handling when the client has read some)
//   Ready --client finished sending--> Closing --all sent--> Ended
//   any phase --lost, idle, ended by the handler or the server--> Ended
//
// A client that connects while another is served waits, unanswered, for its
// turn; what it sends meanwhile is kept and handled after its greeting. Chunks
// are handled one at a time, never one inside another: a chunk that arrives
// while one is being handled (an export waits for the connection to drain) is
// queued with its boundaries and handled afterwards, in order, one per turn of
// the event loop. A client that closes its side after its last request is
// still answered: the connection closes once everything queued for it has been
// handed to the system.
class Session : public QObject, public Outbox
{
    Q_OBJECT
public:
    enum class Phase {
        Waiting,  // not greeted yet: another client is served
        Ready,    // nothing in hand: what arrives is handled at once
        Handling, // the handler runs a chunk, or goes on with its export
        Draining, // an export waits for the client to read
        Syncing,  // "endfile:" waits for the upload to reach the disk
        Closing,  // the client finished sending and all it sent is handled
        Ended,    // over: nothing more is read, handled or sent
    };

    // Memory held by queued chunks past which the socket is no longer read,
    // so that TCP holds the client back instead of the server's memory
    // filling up. A chunk holds the whole buffer it was read into.
    static constexpr qint64 QueueLimit = 16 * 1024 * 1024;
    // The same for a client that waits its turn: it needs to be heard only
    // when it goes away; TCP keeps the rest.
    static constexpr qint64 WaitingQueueLimit = 64 * 1024;
    // Bytes an export keeps queued for the client at most; it goes on as they
    // leave.
    static constexpr qint64 SendLimit = 2 * 1024 * 1024;
    // The same two bounds for each of several clients served at once, so that
    // 64 of them stay within 64 times 5 MiB.
    static constexpr qint64 SharedQueueLimit = 4 * 1024 * 1024;
    static constexpr qint64 SharedSendLimit = 1024 * 1024;

    struct Limits
    {
        qint64 queue;
        qint64 send;
    };
    static constexpr Limits Alone { QueueLimit, SendLimit };
    static constexpr Limits AmongSeveral { SharedQueueLimit, SharedSendLimit };

    // In seconds.
    struct Timeouts
    {
        int deadPeer = 60; // the keep-alive on the socket, from the start
        int idle = 0;      // ends a greeted session that sends nothing; 0: never
        int maxWait = 300; // ends a session still waiting its turn
    };

    // Takes over the connection, which waits for its turn from now on.
    // requestId and address name the client in the entries.
    Session(ClientConnection *connection, const QByteArray &requestId, const QByteArray &address,
        IncomingDataHandler &handler, const Timeouts &timeouts, const Limits &limits = Alone,
        QObject *parent = nullptr);
    ~Session() override;

    // Its turn: says "Welcome", makes the Connected entry, and handles what
    // the client sent meanwhile.
    void greet();
    // The server ends the session: nothing more is read or handled. An export
    // still waiting for the client ends there, and the rest of its chunk is
    // handled, unless finishExport is false (the program is ending).
    void close(bool finishExport);

    // The sync an "endfile:" waited for is over: the client is answered.
    void syncEnded();

    Phase phase() const { return m_phase; }
    const QByteArray &requestId() const { return m_requestId; }
    const QByteArray &address() const { return m_address; }

    // Outbox: the connection, for the handler's bytes. Nothing goes once the
    // session has ended.
    bool send(QByteArrayView bytes) override;
    qint64 sendPart(QByteArrayView bytes) override;
    bool drained() const override;
    QByteArray peer() const override { return m_address; }

    // What the session holds: chunks not yet handled, bytes not yet sent.
    qint64 queuedBytes() const { return m_queuedBytes; }
    qint64 bytesToSend() const;
    qintptr descriptor() const;

signals:
    // What the session did, without a time.
    void activity(const QByteArray &text, ActivityKind kind);
    void phaseChanged(Session::Phase phase);
    // The session ended by itself (the client went, finished, was idle or
    // waited too long, after its entry; a client that goes while it waits
    // has none; or the handler ended it); the server drops it.
    void ended();

private:
    enum class Arrival { Chunk, ClientFinished, ConnectionLost };
    struct Queued
    {
        Arrival kind;
        QByteArray chunk;
    };

    void setPhase(Phase next);
    // Whether a waiting export may queue more without holding too much in
    // memory; a lost connection has room, so that the export ends.
    bool hasRoom() const;
    void end(const QByteArray &why);
    bool inputEnded() const;
    void onReadable();
    void onBytesWritten();
    void onConnectionLost();
    void onIdle();
    void onWaitedTooLong();
    // A waiting client that went away with nothing to answer is dropped.
    void dropIfGone();
    void takeAvailable();
    void scheduleNext();
    void handleNext();
    void afterHandler(IncomingDataHandler::Outcome outcome);
    void closeWhenSent();
    void restartIdleTimer();

    ClientConnection *m_connection;
    const QByteArray m_requestId;
    const QByteArray m_address;
    IncomingDataHandler &m_handler;
    const Timeouts m_timeouts;
    const Limits m_limits;
    Phase m_phase = Phase::Waiting;
    std::deque<Queued> m_queue;
    qint64 m_queuedBytes = 0;
    QTimer m_idle;
    QTimer m_waitLimit;
    QTimer m_nextTurn; // a chunk waits for the next turn of the event loop
};
