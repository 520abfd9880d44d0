#pragma once

#include "core/activitykind.h"

#include <QByteArray>
#include <QString>

// What the incoming-data handler, the export sender and the upload finisher
// tell the server around them. The transfer server shows it; tests and the
// fuzzer keep it in memory. (The bytes for the client go to an Outbox.)
class HandlerHost
{
public:
    virtual ~HandlerHost() = default;

    // What the server did (or a chunk as the client sent it, and so on, as
    // kind says), without a time: the server notes when.
    virtual void addActivity(const QByteArray &text, ActivityKind kind = ActivityKind::Status) = 0;
    // An export has opened its file and starts sending.
    virtual void exportStarted() { }
    // An export has handed this many lines to the connection so far.
    virtual void exportProgress(qint64 linesSent) = 0;
    // An export's last line and "fineinvio:" have been handed to the system.
    virtual void exportEnded() = 0;
    // Shows "Errore : number - description"; the handler goes on with its
    // next step.
    virtual void reportError(int number, const QByteArray &description) = 0;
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
