#pragma once

#include "core/exportsender.h"
#include "core/handlerhost.h"
#include "core/receiveddatafile.h"
#include "core/uploadfinisher.h"

// Carries out the server's side of the protocol for each chunk the client
// sends: logs it, starts the export, stores an upload and turns a finished
// upload into the import file, and returns the server to listening when the
// client has finished. A failing step is reported and the next step runs.
//
// The upload state belongs to the server, not to the connection: an upload
// left open by one client goes on with the next.
class IncomingDataHandler
{
public:
    // The received-data file is kept in programDir.
    IncomingDataHandler(HandlerHost &host, const QString &programDir);

    // Handles one chunk. Returns false while the chunk's export waits for the
    // connection to drain; resume() then carries on, and the chunk is handled
    // once it returns true. Nothing else may be handled meanwhile.
    bool handle(const QByteArray &chunk);
    bool resume();
    bool waitingForExport() const { return m_exporter.running(); }
    // The server drops the connection during an export: the export ends where
    // it is, without a report, and the rest of the chunk is handled.
    void abandonExport();
    // The program ends: the export stops and the received-data file is closed;
    // what was stored stays stored.
    void closeFiles();

    // Days the archive keeps its copies; 0 makes none. Off until set.
    void setArchiveDays(int days) { m_finisher.setArchiveDays(days); }
    // Whether an on-upload command runs after each import (none until set).
    void setCommandWanted(bool wanted) { m_finisher.setCommandWanted(wanted); }
    // At start: finishes the uploads acknowledged before a stop.
    void recover() { m_finisher.recover(); }
    // The on-upload command has run for the upload of that name.
    void uploadCommandRan(const QString &name) { m_finisher.commandRan(name); }

    bool receiving() const { return m_receiving; }
    qint64 linesSent() const { return m_exporter.linesSent(); }

private:
    bool afterExport(ExportSender::Progress progress, const Failure &failure);
    void handleAfterExport(const QByteArray &chunk);
    void startUpload();
    void answerOk();
    void store(const QByteArray &chunk);
    void endUpload();
    void refuseUpload(const Failure &failure);
    void rewriteImport();
    void leaveImport(const QByteArray &why);
    void report(const Failure &failure);

    HandlerHost &m_host;
    ExportSender m_exporter;
    ReceivedDataFile m_received;
    UploadFinisher m_finisher;
    bool m_receiving = false;
    QByteArray m_exportingChunk; // the "startricfile:" chunk while its export waits
};
