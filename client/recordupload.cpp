#include "client/recordupload.h"

#include "client/console.h"
#include "client/progressmeter.h"
#include "client/recordfile.h"
#include "client/recordframing.h"
#include "client/serverconnection.h"
#include "core/protocol.h"

#include <thread>

RecordUpload::RecordUpload(const ClientOptions &options, ProgressMeter &progress)
    : m_options(options)
    , m_progress(progress)
{
}

Outcome RecordUpload::run()
{
    RecordFile file(m_options.path);
    if (Outcome outcome = file.check(RecordFraming::MaxWrite); !outcome.ok())
        return outcome;
    warnAboutOversized(file);
    m_total = file.count();

    ServerConnection connection(m_options.timeout);
    Outcome outcome = connection.openSession(m_options.host, m_options.port, Protocol::StartUpload,
        QStringLiteral("starting the upload"));
    if (outcome.ok())
        outcome = connection.expect(
            Protocol::Ok, QStringLiteral("waiting for the answer to startfile:"));
    if (outcome.ok())
        outcome = sendRecords(connection, file);
    if (outcome.ok() && m_writes > 0)
        outcome = letServerReadEverything(connection);
    if (outcome.ok())
        outcome = connection.sendAlone(Protocol::EndUpload, QStringLiteral("ending the upload"));
    if (outcome.ok())
        outcome
            = connection.expect(Protocol::Ok, QStringLiteral("waiting for the answer to endfile:"));
    if (!outcome.ok()) {
        connection.close();
        return outcome;
    }
    // The server answered "endfile:", so it has every record.
    connection.endSession(QStringLiteral("the server had taken every record"), m_options.quiet);
    return succeeded(QStringLiteral("sent %1 records (%2 bytes) in %3 writes from %4")
                         .arg(m_records)
                         .arg(m_bytes)
                         .arg(m_writes)
                         .arg(m_options.path));
}

// A record longer than one write travels alone; the network may still cut it,
// and then it comes out as several lines.
void RecordUpload::warnAboutOversized(const RecordFile &file) const
{
    if (file.oversized() == 0)
        return;
    Console::warning(QStringLiteral("%1 record(s) longer than one write of %2 bytes, the first on "
                                    "line %3 (%4 bytes); each is sent alone and comes out as one "
                                    "line only if it reaches the server in one piece")
                         .arg(file.oversized())
                         .arg(RecordFraming::MaxWrite)
                         .arg(file.firstOversizedLine())
                         .arg(file.firstOversizedSize()),
        m_options.quiet);
}

Outcome RecordUpload::sendRecords(ServerConnection &connection, RecordFile &file)
{
    m_progress.start(QStringLiteral("records"), m_total);
    RecordFraming::Packer packer;
    Outcome outcome;
    QByteArrayView record;
    while (outcome.ok() && file.next(record)) {
        if (!packer.fits(record))
            outcome = sendWrite(connection, packer);
        packer.add(record);
    }
    if (outcome.ok() && file.failed())
        outcome = failed(ExitStatus::Usage,
            QStringLiteral("cannot read %1: %2; the upload was not ended")
                .arg(m_options.path, file.errorString()));
    if (outcome.ok() && !packer.isEmpty())
        outcome = sendWrite(connection, packer);
    m_progress.finish();
    return outcome;
}

Outcome RecordUpload::sendWrite(ServerConnection &connection, RecordFraming::Packer &packer)
{
    const ServerConnection::Step step = connection.send(packer.write());
    if (step != ServerConnection::Step::Done)
        return connection.failure(
            step, QStringLiteral("sending the records after %1 of %2").arg(m_records).arg(m_total));
    m_records += packer.records();
    m_bytes += packer.write().size();
    ++m_writes;
    packer.clear();
    m_progress.update(m_records, m_bytes);
    return succeeded();
}

Outcome RecordUpload::letServerReadEverything(ServerConnection &connection)
{
    const Outcome outcome = connection.waitUntilAcknowledged(
        QStringLiteral("waiting for the server to take the records"));
    if (outcome.ok())
        std::this_thread::sleep_for(ServerReadPause);
    return outcome;
}
