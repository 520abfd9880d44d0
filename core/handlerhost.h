#pragma once

#include "core/activitykind.h"
#include "core/settings.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// What the incoming-data handler and the export sender need from the server
// around them. The transfer server provides it over its socket; tests and the
// fuzzer provide it in memory.
class HandlerHost
{
public:
    virtual ~HandlerHost() = default;

    // Queues bytes for the client without waiting. False when no client is
    // connected, so nothing was queued (its disconnection is logged anyway).
    virtual bool send(QByteArrayView bytes) = 0;
    // Whether more can be queued now without holding too much in memory. An
    // export waits while this is false and goes on when the host resumes it.
    virtual bool hasRoom() const { return true; }
    // Hands over as much of the bytes as the connection takes now, keeping
    // none of the rest: the caller offers it again when resumed. -1 when no
    // client is connected.
    virtual qint64 sendPart(QByteArrayView bytes)
    {
        if (!hasRoom())
            return 0;
        return send(bytes) ? bytes.size() : -1;
    }
    // Whether everything queued has been handed to the system.
    virtual bool drained() const { return true; }
    virtual void addActivity(const QByteArray &entry, ActivityKind kind = ActivityKind::Status) = 0;
    virtual void setCaption(const QByteArray &caption) = 0;
    // Shows "Errore : number - description"; the handler goes on with its
    // next step.
    virtual void reportError(int number, const QByteArray &description) = 0;
    // Presses "Listen": drops the client and listens again.
    virtual void pressListen() = 0;
    // Closes the connection at once, without an answer, and listens again:
    // the client keeps what it could not be told was stored.
    virtual void dropClient() { pressListen(); }
    virtual const Settings &settings() const = 0;
    // The import file was rewritten from an acknowledged upload; archivePath
    // is its archive copy, empty when there is none. The on-upload command
    // runs for it, and uploadCommandRan() with the same name says when it has.
    virtual void importWritten(
        const QString &importPath, const QString &archivePath, const QString &uploadName)
    {
        Q_UNUSED(importPath);
        Q_UNUSED(archivePath);
        Q_UNUSED(uploadName);
    }
};
