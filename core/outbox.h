#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

// Where the handler's bytes for the client go: the session's connection, or
// a fake in tests. Nothing here waits: what the connection does not take now
// is offered again once it has drained.
class Outbox
{
public:
    virtual ~Outbox() = default;

    // Queues bytes for the client. False when the client has gone, so nothing
    // was queued (its disconnection is logged anyway).
    virtual bool send(QByteArrayView bytes) = 0;
    // Hands over as much of the bytes as the connection takes now, keeping
    // none of the rest: the caller offers it again when the connection has
    // drained. -1 when the client has gone.
    virtual qint64 sendPart(QByteArrayView bytes) = 0;
    // Whether everything queued has been handed to the system.
    virtual bool drained() const = 0;
    // The client's address as entries show it; empty where there is none.
    virtual QByteArray peer() const { return {}; }
};
