#pragma once

#include "core/export/exportsender.h"
#include "core/handlerhost.h"
#include "core/outbox.h"
#include "core/settings/settings.h"
#include "core/upload/receiveddatafile.h"
#include "core/upload/uploadpipeline.h"

#include <functional>
#include <optional>

// Carries out the server's side of the protocol for each chunk the client
// sends: logs it, starts the export, stores an upload and turns a finished
// upload into the import file, and says when the client has finished. A
// failing step is reported and the next step runs.
//
// The upload state belongs to the server, not to the connection: an upload
// left open by one client goes on with the next. The bytes for the client go
// to the outbox of the session that sent the chunk. The slow work around an
// upload's "OK" (its syncs, then its archive copy, import file and command)
// is handed to the upload pipeline.
class IncomingDataHandler
{
public:
    // What the session does once a chunk is handled.
    enum class Outcome {
        Done,         // the next chunk may be handled
        WaitForDrain, // the export waits for the client to read: resume() goes on
        WaitForSync,  // "endfile:" waits for its sync: resume() goes on after the wake-up
        EndSession,   // the client finished ("endoftrasmission") or was refused an "OK"
    };

    IncomingDataHandler(HandlerHost &host, UploadPipeline &uploads, const ProgramFiles &files);
    // With a received-data file of its own (a session's, when several
    // clients are served at once).
    IncomingDataHandler(HandlerHost &host, UploadPipeline &uploads, const QString &receivedPath,
        const QString &markPath);

    // The settings in force from the next chunk on.
    void setSettings(const Settings &settings);

    // Handles one chunk. While the chunk's export waits for the connection to
    // drain, or its "endfile:" for the sync, resume() carries on, and the
    // chunk is handled once it returns anything but a wait. Nothing else may
    // be handled meanwhile.
    Outcome handle(const QByteArray &chunk, Outbox &out);
    Outcome resume(Outbox &out);
    // The session ends during an export: the export ends where it is,
    // without a report, and the rest of the chunk is handled.
    void abandonExport(Outbox &out);
    // The program ends: the export stops and the received-data file is closed;
    // what was stored stays stored.
    void closeFiles();

    bool receiving() const { return m_upload == Upload::Receiving; }
    QString receivedPath() const { return m_received.path(); }
    // An "endfile:" waits for its sync: the received-data file is not to be
    // touched, and no other client is served, until it is over.
    bool syncing() const { return m_upload == Upload::Syncing; }
    // Whom to wake, once, when the sync is over: the session that waits for
    // it, or the server that waits to serve the next client. It replaces the
    // one given before.
    void whenSynced(std::function<void()> wakeUp) { m_wakeUp = std::move(wakeUp); }
    qint64 linesSent() const { return m_exporter.linesSent(); }

private:
    Outcome afterExport(ExportSender::Progress progress, const Failure &failure, Outbox &out);
    Outcome handleAfterExport(const QByteArray &chunk, Outbox &out);
    void startUpload(Outbox &out);
    void answerOk(Outbox &out);
    void store(const QByteArray &chunk);
    Outcome endUpload(Outbox &out);
    void syncUpload(const QByteArray &from);
    Outcome answerSync(Outbox &out);
    Outcome refuseUpload(const Failure &failure);
    void rewriteImport(Outbox &out);
    void report(const Failure &failure);

    HandlerHost &m_host;
    Settings m_settings;
    ExportSender m_exporter;
    ReceivedDataFile m_received;
    UploadPipeline &m_uploads;
    // Where the upload stands: none open; its chunks being stored; its sync
    // running (nothing else is handled meanwhile); the sync over and its
    // answer due at resume(): "OK", or the refusal.
    enum class Upload { Closed, Receiving, Syncing, Answering };
    Upload m_upload = Upload::Closed;
    std::optional<Failure> m_refusal; // while Answering: why no "OK" may go
    std::function<void()> m_wakeUp;   // while Syncing
    QByteArray m_exportingChunk;      // the "startricfile:" chunk while its export waits
};
