#include "core/incomingdatahandler.h"

#include "core/importconversion.h"
#include "core/protocol.h"
#include "core/settingsfile.h"
#include "core/timestamp.h"

#include <utility>

using Protocol::isCommand;

IncomingDataHandler::IncomingDataHandler(HandlerHost &host, const QString &programDir)
    : m_host(host)
    , m_exporter(host)
    , m_received(SettingsFile::programFile(programDir, ReceivedDataFile::FileName))
{
}

IncomingDataHandler::Next IncomingDataHandler::report(const Failure &failure)
{
    return m_host.reportError(failure.number, failure.description) ? Next::Continue : Next::Stop;
}

// The order of the tests decides the chunks that match more than one rule: a
// "startricfile:" or "endoftrasmission" chunk during an upload is also stored.
bool IncomingDataHandler::handle(const QByteArray &chunk)
{
    m_host.addActivity(chunk);

    if (isCommand(chunk, Protocol::StartExport)) {
        m_exportingChunk = chunk;
        Failure failure;
        return afterExport(m_exporter.start(m_host.settings().exportPath(), &failure), failure);
    }
    handleAfterExport(chunk);
    return true;
}

bool IncomingDataHandler::resume()
{
    Failure failure;
    return afterExport(m_exporter.resume(&failure), failure);
}

void IncomingDataHandler::abandonExport()
{
    if (!m_exporter.running())
        return;
    m_exporter.cancel();
    handleAfterExport(std::exchange(m_exportingChunk, {}));
}

// Whatever ended the export, the rest of the chunk is handled as usual.
bool IncomingDataHandler::afterExport(ExportSender::Progress progress, const Failure &failure)
{
    if (progress == ExportSender::Progress::Waiting)
        return false;
    const QByteArray chunk = std::exchange(m_exportingChunk, {});
    if (progress == ExportSender::Progress::Failed && report(failure) == Next::Stop)
        return true;
    handleAfterExport(chunk);
    return true;
}

void IncomingDataHandler::handleAfterExport(const QByteArray &chunk)
{
    if (isCommand(chunk, Protocol::StartUpload)) {
        // The rest of a "startfile:" chunk is not stored.
        startUpload();
        return;
    }
    if (m_receiving && !isCommand(chunk, Protocol::EndUpload) && store(chunk) == Next::Stop)
        return;
    if (isCommand(chunk, Protocol::EndUpload) && endUpload() == Next::Stop)
        return;
    if (isCommand(chunk, Protocol::EndOfTransmission))
        m_host.pressListen();
}

void IncomingDataHandler::startUpload()
{
    Failure failure;
    // An upload still open is closed first; its file is then emptied anew.
    if (!m_received.open(&failure) && report(failure) == Next::Stop)
        return;
    m_receiving = true;
    answerOk();
}

// A client that has gone cannot be answered. That is not reported as an
// error: its disconnection is logged, and an error box would keep the server
// from listening for the next client until someone pressed OK.
void IncomingDataHandler::answerOk()
{
    m_host.send(Protocol::message(Protocol::Ok));
}

IncomingDataHandler::Next IncomingDataHandler::store(const QByteArray &chunk)
{
    Failure failure;
    return m_received.store(chunk, &failure) ? Next::Continue : report(failure);
}

IncomingDataHandler::Next IncomingDataHandler::endUpload()
{
    const bool wasOpened = m_receiving;
    m_receiving = false;
    m_received.close();
    answerOk();

    if (wasOpened && m_received.failed()) {
        // Converting an incomplete upload, or an older one left in the file,
        // would pass lost records off as a complete import file.
        m_host.addActivity(timeStamp()
            + " Upload incomplete: " + QByteArray::number(m_received.lostChunks())
            + " chunk(s) not stored; the import file was left as it was");
        return Next::Continue;
    }
    // With no received data at all (no upload ever made) there is nothing to convert.
    if (!m_received.exists())
        return Next::Continue;
    Failure failure;
    return ImportConversion::convert(
               m_received.path(), QFile::decodeName(m_host.settings().importPath()), &failure)
        ? Next::Continue
        : report(failure);
}

void IncomingDataHandler::closeFiles()
{
    m_exporter.cancel();
    m_exportingChunk.clear();
    m_received.close();
}
