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
    QList<QByteArray> records;
    if (Outcome outcome = RecordFile::read(m_options.path, &records); !outcome.ok())
        return outcome;
    warnAboutOversized(records);
    m_records = records.size();
    const QList<QByteArray> writes = RecordFraming::pack(records);
    records.clear();

    ServerConnection connection(m_options.timeout);
    Outcome outcome = connection.openSession(m_options.host, m_options.port, Protocol::StartUpload,
        QStringLiteral("starting the upload"));
    if (outcome.ok())
        outcome = connection.expect(
            Protocol::Ok, QStringLiteral("waiting for the answer to startfile:"));
    if (outcome.ok())
        outcome = sendRecords(connection, writes);
    if (outcome.ok() && !writes.isEmpty())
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
                         .arg(writes.size())
                         .arg(m_options.path));
}

// A record longer than one write travels alone; the network may still cut it,
// and then it comes out as several lines.
void RecordUpload::warnAboutOversized(const QList<QByteArray> &records) const
{
    qsizetype count = 0;
    qsizetype first = -1;
    for (qsizetype i = 0; i < records.size(); ++i) {
        if (RecordFraming::framedSize(records[i]) > RecordFraming::MaxWrite) {
            if (count++ == 0)
                first = i;
        }
    }
    if (count == 0)
        return;
    Console::warning(QStringLiteral("%1 record(s) longer than one write of %2 bytes, the first on "
                                    "line %3 (%4 bytes); each is sent alone and comes out as one "
                                    "line only if it reaches the server in one piece")
                         .arg(count)
                         .arg(RecordFraming::MaxWrite)
                         .arg(first + 1)
                         .arg(records[first].size()),
        m_options.quiet);
}

Outcome RecordUpload::sendRecords(ServerConnection &connection, const QList<QByteArray> &writes)
{
    m_progress.start(QStringLiteral("records"), m_records);
    qint64 done = 0;
    Outcome outcome;
    for (const QByteArray &write : writes) {
        outcome = connection.sendAlone(
            write, QStringLiteral("sending the records after %1 of %2").arg(done).arg(m_records));
        if (!outcome.ok())
            break;
        // Records hold no CR, so each CR in a write ends one record.
        done += write.count('\r');
        m_bytes += write.size();
        m_progress.update(done, m_bytes);
    }
    m_progress.finish();
    return outcome;
}

Outcome RecordUpload::letServerReadEverything(ServerConnection &connection)
{
    const Outcome outcome = connection.waitUntilAcknowledged(
        QStringLiteral("waiting for the server to take the records"));
    if (outcome.ok())
        std::this_thread::sleep_for(ServerReadPause);
    return outcome;
}
