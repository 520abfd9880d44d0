#include "core/incomingdatahandler.h"

#include "core/importconversion.h"
#include "core/protocol.h"
#include "core/settingsfile.h"
#include "core/timestamp.h"

#include <QDateTime>

#include <utility>

using Protocol::isCommand;

IncomingDataHandler::IncomingDataHandler(HandlerHost &host, const QString &programDir)
    : m_host(host)
    , m_exporter(host)
    , m_received(programDir)
    , m_archive(programDir)
    , m_programDir(programDir)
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

// "OK" goes once the received data is on the disk, so that a client that
// deletes its records on "OK" loses nothing; then the import file is made.
IncomingDataHandler::Next IncomingDataHandler::endUpload()
{
    const bool wasOpened = m_receiving;
    m_receiving = false;
    Failure failure;
    const bool synced = m_received.close(&failure);
    answerOk();
    if (!synced && report(failure) == Next::Stop)
        return Next::Stop;

    // Converting an incomplete upload, or an older one left in the file,
    // would pass lost records off as a complete import file.
    if (wasOpened && m_received.failed()) {
        leaveImport("Upload incomplete: " + QByteArray::number(m_received.lostChunks())
            + " chunk(s) not stored");
        return Next::Continue;
    }
    if (m_received.incomplete()) {
        leaveImport("The last upload was incomplete and no new one has started");
        return Next::Continue;
    }
    if (!m_received.exists()) {
        leaveImport("No received data (" + QFile::encodeName(m_received.path()) + " is missing)");
        return Next::Continue;
    }
    return rewriteImport();
}

void IncomingDataHandler::leaveImport(const QByteArray &why)
{
    m_host.addActivity(timeStamp() + ' ' + why + "; the import file was left as it was");
}

// The archive copy is committed first, so that an import file that cannot be
// written loses nothing: the records are in the archive, and the error says where.
IncomingDataHandler::Next IncomingDataHandler::rewriteImport()
{
    QString archivePath;
    if (m_archive.enabled()) {
        const QDateTime now = QDateTime::currentDateTime();
        QString error;
        archivePath = m_archive.newPath(now, &error);
        Failure failure;
        if (!archivePath.isEmpty()
            && ImportConversion::archive(m_received.path(), archivePath, &failure)) {
            m_host.addActivity(timeStamp() + " Archived as "
                + QFile::encodeName(UploadArchive::shownName(archivePath)));
            m_archive.prune(now);
        } else {
            if (archivePath.isEmpty())
                failure = { HandlerError::ArchiveNotWritten,
                    "cannot make the archive directory in " + QFile::encodeName(m_programDir) + ": "
                        + error.toLocal8Bit() };
            archivePath.clear();
            if (report(failure) == Next::Stop)
                return Next::Stop;
        }
    }
    const QString importPath = QFile::decodeName(m_host.settings().importPath());
    Failure failure;
    if (!ImportConversion::convert(m_received.path(), importPath, &failure)) {
        if (!archivePath.isEmpty())
            failure.description += "; the records are in "
                + QFile::encodeName(UploadArchive::shownName(archivePath));
        return report(failure);
    }
    m_host.importWritten(importPath, archivePath);
    return Next::Continue;
}

void IncomingDataHandler::setArchiveDays(int days)
{
    m_archive.setDays(days);
    if (m_archive.enabled())
        m_archive.prune(QDateTime::currentDateTime());
}

void IncomingDataHandler::closeFiles()
{
    m_exporter.cancel();
    m_exportingChunk.clear();
    m_received.abandon();
}
