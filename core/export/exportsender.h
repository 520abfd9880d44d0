#pragma once

#include "core/export/exportstream.h"
#include "core/failure.h"
#include "core/handlerhost.h"
#include "core/outbox.h"

#include <QFile>

#include <memory>

// Sends the export file to the connected client: every line of the file
// followed by CR LF, whatever ended it in the file, then "fineinvio:" with the
// number of lines. While it runs it tells the host how many lines went; at the
// end the count goes into the activity list.
//
// The file is streamed: lines are read in blocks and queued only as the
// connection takes them, so a large file or a client that stops reading costs
// a bounded amount of memory. The export then waits, and resume() goes on when
// the connection has drained.
class ExportSender
{
public:
    enum class Progress {
        Done,    // every line and "fineinvio:" are queued
        Failed,  // the first failing step ended it (missing, empty or unreadable file)
        Waiting, // more to send once the connection has drained
        Stopped, // the client went away: nothing more is sent, and the
                 // disconnection says it; an error box would only keep the
                 // server from listening until someone pressed OK
    };

    explicit ExportSender(HandlerHost &host);
    ~ExportSender();

    Progress start(const QByteArray &filePath, Outbox &out, Failure *failure);
    Progress resume(Outbox &out, Failure *failure);
    // Ends a waiting export where it is: nothing more is sent.
    void cancel();
    bool running() const { return m_file != nullptr || m_draining; }

    // Lines sent by the current or last export.
    qint64 linesSent() const { return m_linesSent; }

private:
    Progress fail(Failure *failure, Failure reason);
    Progress finish(Outbox &out);
    Progress drain(Outbox &out);

    HandlerHost &m_host;
    QByteArray m_filePath;
    std::unique_ptr<QFile> m_file;
    std::unique_ptr<ExportStream> m_stream;
    QByteArrayView m_rest;  // of the stream's last piece, not yet taken by the connection
    qint64 m_restLines = 0; // the lines that piece ends
    qint64 m_linesSent = 0;
    bool m_draining = false; // "fineinvio:" is queued, not yet handed to the system
};
