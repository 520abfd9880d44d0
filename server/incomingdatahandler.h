#pragma once

#include "server/exportsender.h"
#include "server/handlerhost.h"
#include "server/receiveddatafile.h"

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
    explicit IncomingDataHandler(HandlerHost &host);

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

    bool receiving() const { return m_receiving; }
    qint64 conta() const { return m_exporter.conta(); }

private:
    bool afterExport(ExportSender::Progress progress, const Failure &failure);
    void handleAfterExport(const QByteArray &chunk);
    // Each stops when the program is ending; store() and endUpload() then
    // return false, so that the handler stops too.
    void startUpload();
    void answerOk();
    bool store(const QByteArray &chunk);
    bool endUpload();
    bool report(const Failure &failure);

    HandlerHost &m_host;
    ExportSender m_exporter;
    ReceivedDataFile m_received;
    bool m_receiving = false;
    QByteArray m_exportingChunk; // the "startricfile:" chunk while its export waits
};
