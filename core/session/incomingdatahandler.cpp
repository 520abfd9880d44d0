#include "core/session/incomingdatahandler.h"

#include "common/protocol.h"
#include "core/upload/importconversion.h"

#include <QFileInfo>

#include <memory>
#include <utility>

using Protocol::isCommand;

IncomingDataHandler::IncomingDataHandler(
    HandlerHost &host, UploadPipeline &uploads, const ProgramFiles &files)
    : IncomingDataHandler(host, uploads, files.received(), files.incompleteMark())
{
}

IncomingDataHandler::IncomingDataHandler(HandlerHost &host, UploadPipeline &uploads,
    const QString &receivedPath, const QString &markPath)
    : m_host(host)
    , m_exporter(host)
    , m_received(receivedPath, markPath)
    , m_uploads(uploads)
{
}

void IncomingDataHandler::setSettings(const Settings &settings)
{
    m_settings = settings;
}

void IncomingDataHandler::report(const Failure &failure)
{
    m_host.reportError(failure.number, failure.description);
}

// The order of the tests decides the chunks that match more than one rule: a
// "startricfile:" or "endoftrasmission" chunk during an upload is also stored.
IncomingDataHandler::Outcome IncomingDataHandler::handle(const QByteArray &chunk, Outbox &out)
{
    m_host.addActivity(chunk, ActivityKind::Chunk);
    // An answer no client was left to take.
    if (m_upload == Upload::Answering) {
        m_upload = Upload::Closed;
        m_refusal.reset();
    }

    if (isCommand(chunk, Protocol::StartExport)) {
        m_exportingChunk = chunk;
        Failure failure;
        return afterExport(m_exporter.start(m_settings.exportPath(), out, &failure), failure, out);
    }
    return handleAfterExport(chunk, out);
}

IncomingDataHandler::Outcome IncomingDataHandler::resume(Outbox &out)
{
    if (m_upload == Upload::Answering)
        return answerSync(out);
    Failure failure;
    return afterExport(m_exporter.resume(out, &failure), failure, out);
}

void IncomingDataHandler::abandonExport(Outbox &out)
{
    if (!m_exporter.running())
        return;
    m_exporter.cancel();
    handleAfterExport(std::exchange(m_exportingChunk, {}), out);
}

// Whatever ended the export, the rest of the chunk is handled as usual.
IncomingDataHandler::Outcome IncomingDataHandler::afterExport(
    ExportSender::Progress progress, const Failure &failure, Outbox &out)
{
    if (progress == ExportSender::Progress::Waiting)
        return Outcome::WaitForDrain;
    const QByteArray chunk = std::exchange(m_exportingChunk, {});
    if (progress == ExportSender::Progress::Failed)
        report(failure);
    return handleAfterExport(chunk, out);
}

IncomingDataHandler::Outcome IncomingDataHandler::handleAfterExport(
    const QByteArray &chunk, Outbox &out)
{
    if (isCommand(chunk, Protocol::StartUpload)) {
        // The rest of a "startfile:" chunk is not stored.
        startUpload(out);
        return Outcome::Done;
    }
    if (m_upload == Upload::Receiving && !isCommand(chunk, Protocol::EndUpload))
        store(chunk);
    if (isCommand(chunk, Protocol::EndUpload)) {
        if (const Outcome outcome = endUpload(out); outcome != Outcome::Done)
            return outcome;
    }
    if (isCommand(chunk, Protocol::EndOfTransmission))
        return Outcome::EndSession;
    return Outcome::Done;
}

void IncomingDataHandler::startUpload(Outbox &out)
{
    Failure failure;
    // An upload still open is closed first; a new, empty file takes its place.
    if (!m_received.open(&failure))
        report(failure);
    m_upload = Upload::Receiving;
    answerOk(out);
}

// A client that has gone cannot be answered. That is not reported as an
// error: its disconnection is logged, and an error box would keep the server
// from listening for the next client until someone pressed OK.
void IncomingDataHandler::answerOk(Outbox &out)
{
    out.send(Protocol::message(Protocol::Ok));
}

void IncomingDataHandler::store(const QByteArray &chunk)
{
    Failure failure;
    if (!m_received.store(chunk, &failure))
        report(failure);
}

// "OK" promises the client, which deletes its records on it, that they are
// safe: it goes once every chunk is on the disk and the upload is recorded as
// acknowledged, so that a stop before it is finished cannot lose it. Then it
// is finished, after any older one a stop or a full disk left.
IncomingDataHandler::Outcome IncomingDataHandler::endUpload(Outbox &out)
{
    if (m_upload != Upload::Receiving) {
        rewriteImport(out);
        return Outcome::Done;
    }
    syncUpload(out.peer());
    return m_upload == Upload::Syncing ? Outcome::WaitForSync : answerSync(out);
}

// The data reaches the disk and the upload is recorded, away from the event
// loop; then, back on it, the upload is finished in the background.
void IncomingDataHandler::syncUpload(const QByteArray &from)
{
    m_upload = Upload::Syncing;
    auto result = std::make_shared<std::optional<Failure>>();
    m_uploads.run(
        [this, result, from] {
            Failure failure;
            if (!m_received.close(&failure)) {
                *result = failure;
            } else if (m_received.failed()) {
                *result = Failure { HandlerError::UploadNotStored,
                    QByteArray::number(m_received.lostChunks())
                        + " chunk(s) of this upload were not stored" };
            } else if (!m_uploads.finisher().acknowledge(m_received.path(), from, &failure)) {
                m_received.markIncomplete();
                *result = failure;
            } else {
                m_received.acknowledged();
            }
        },
        [this, result] {
            m_upload = Upload::Answering;
            m_refusal = *result;
            if (!*result)
                m_uploads.run([this] { m_uploads.finisher().finishAll(); });
            if (const std::function<void()> wakeUp = std::exchange(m_wakeUp, nullptr))
                wakeUp();
        });
}

IncomingDataHandler::Outcome IncomingDataHandler::answerSync(Outbox &out)
{
    m_upload = Upload::Closed;
    if (const std::optional<Failure> failure = std::exchange(m_refusal, std::nullopt))
        return refuseUpload(*failure);
    answerOk(out);
    return Outcome::Done;
}

// No "OK": the client keeps its records and may send them again. The upload
// is closed and will never be converted.
IncomingDataHandler::Outcome IncomingDataHandler::refuseUpload(const Failure &failure)
{
    report({ failure.number,
        failure.description
            + "; the upload was not acknowledged: the connection is closed, so that the client "
              "keeps its records and can send them again" });
    return Outcome::EndSession;
}

// "endfile:" with no upload open: the import file is made again from the last
// upload, whose archive copy and command were made already. Older uploads
// still pending are finished first.
void IncomingDataHandler::rewriteImport(Outbox &out)
{
    answerOk(out);
    const QString receivedPath = m_received.path();
    const QString importPath = QFile::decodeName(m_settings.importPath());
    const bool incomplete = m_received.incomplete();
    m_uploads.run([this, receivedPath, importPath, incomplete] {
        m_uploads.finisher().finishAll();
        if (incomplete)
            return m_uploads.reportFromJob().addActivity(
                "The last upload was incomplete and no new one has started; the import file "
                "was left as it was");
        // Records acknowledged and gone: the server could not do its job.
        if (!QFileInfo(receivedPath).isFile())
            return m_uploads.reportFromJob().addActivity("No received data ("
                    + QFile::encodeName(receivedPath)
                    + " is missing); the import file was left as it was",
                ActivityKind::Problem);
        Failure failure;
        if (!ImportConversion::convert(receivedPath, importPath, &failure))
            m_uploads.reportFromJob().reportError(failure.number, failure.description);
    });
}

void IncomingDataHandler::closeFiles()
{
    m_exporter.cancel();
    m_exportingChunk.clear();
    m_received.abandon();
}
