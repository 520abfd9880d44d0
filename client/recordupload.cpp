/*
 * Runs one upload. The file is opened and counted before connecting, then the session is opened
 * and the records go out through a single Packer. "endfile:" follows only once every sent byte is
 * acknowledged. m_records, m_bytes and m_writes grow only after a whole write is sent, so the
 * progress line, failure messages and the summary count only records that left in full. Oversized
 * records are noted while sending and reported once at the end.
 */
#include "client/recordupload.h"

#include "client/console.h"
#include "client/counted.h"
#include "client/progressmeter.h"
#include "client/recordfile.h"
#include "client/recordframing.h"
#include "client/serverconnection.h"
#include "common/protocol.h"

#include <thread>

namespace {

const QLatin1String Record("record");

} // namespace

RecordUpload::RecordUpload(const ClientOptions &options, ProgressMeter &progress)
    : m_options(options)
    , m_progress(progress)
{
}

Outcome RecordUpload::run()
{
    RecordFile file(m_options);
    if (Outcome outcome = file.open(); !outcome.ok())
        return outcome;
    m_total = file.count();

    ServerConnection connection(m_options.timeout);
    Outcome outcome = connection.openSession(
        m_options, Protocol::StartUpload, QStringLiteral("starting the upload"), m_progress);
    if (outcome.ok())
        outcome = connection.expect(
            Protocol::Ok, QStringLiteral("waiting for the answer to startfile:"));
    if (outcome.ok())
        outcome = sendRecords(connection, file);
    // An empty file sends no write, so there is nothing to wait for and "endfile:" follows the
    // answer to "startfile:" directly.
    if (outcome.ok() && m_writes > 0)
        outcome = letServerReadEverything(connection);
    if (outcome.ok())
        outcome = connection.sendAlone(Protocol::EndUpload, QStringLiteral("ending the upload"));
    if (outcome.ok())
        outcome
            = connection.expect(Protocol::Ok, QStringLiteral("waiting for the answer to endfile:"));
    // A failure closes the connection without the goodbye that endSession() sends.
    if (!outcome.ok()) {
        connection.close();
        return outcome;
    }
    // The server answered "endfile:", so it has every record.
    connection.endSession(QStringLiteral("the server had taken every record"), m_options.quiet);
    return succeeded(
        QStringLiteral("sent %1 (%2) in %3 from %4")
            .arg(Counted::of(m_records, Record), Counted::of(m_bytes, QLatin1String("byte")),
                Counted::of(m_writes, QLatin1String("write")), file.name()));
}

Outcome RecordUpload::sendRecords(ServerConnection &connection, RecordFile &file)
{
    m_progress.start(
        Record, m_total == RecordFile::UnknownCount ? ProgressMeter::UnknownTotal : m_total);
    RecordFraming::Packer packer;
    Outcome outcome;
    QByteArrayView record;
    while (outcome.ok() && file.next(record)) {
        // A record that does not fit first sends the full write. If that send fails, the loop
        // stops with that write still packed and the record not added.
        if (!packer.fits(record) && !(outcome = sendWrite(connection, packer)).ok())
            break;
        // Only the first record of a write sets the write's size, so the limit may change between
        // writes but never within one.
        if (packer.isEmpty())
            startWrite(connection, packer, record);
        packer.add(record);
    }
    // A read error fails the run after the writes already sent, before the last partial write and
    // before "endfile:".
    if (outcome.ok() && file.failed())
        outcome = failed(ExitStatus::Usage,
            QStringLiteral("cannot read %1: %2; the upload was not ended")
                .arg(file.name(), file.errorString()));
    if (outcome.ok() && !packer.isEmpty())
        outcome = sendWrite(connection, packer);
    // These run on failure too, so the progress line is ended before any message is shown.
    m_progress.finish();
    warnAboutOversized();
    return outcome;
}

// Each write is sized afresh: the segments of a connection get smaller when
// a smaller MTU is found on its path.
void RecordUpload::startWrite(
    ServerConnection &connection, RecordFraming::Packer &packer, QByteArrayView record)
{
    packer.setMaxWrite(RecordFraming::writeLimit(connection.segmentSize()));
    // The post-increment counts every oversized record but stores details only for the first,
    // while count is still 0. For example, with maxWrite 1400 a 1500-byte record frames to 1 +
    // 1500 + 2 = 1503 > 1400, so count goes from 0 to 1 and the details are kept.
    if (RecordFraming::framedSize(record) <= packer.maxWrite() || m_oversized.count++ > 0)
        return;
    m_oversized.firstLine = m_records + 1; // every record before it has been sent
    m_oversized.firstSize = record.size();
    // An empty record frames to the 3 framing bytes, so with maxWrite 1400 the longest record a
    // write holds is 1397 bytes.
    m_oversized.longestFitting = packer.maxWrite() - RecordFraming::framedSize({});
}

Outcome RecordUpload::sendWrite(ServerConnection &connection, RecordFraming::Packer &packer)
{
    const ServerConnection::Step step = connection.send(packer.write());
    if (step != ServerConnection::Step::Done)
        return connection.failure(
            step, QStringLiteral("sending the records after %1").arg(sentSoFar()));
    // On a failed send none of these move, so sentSoFar() in the message names only the records
    // before the failed write.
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

// A record longer than one write travels alone, in a write longer than one
// segment; it comes out as one line only if the server reads that write in
// one piece, which a network that delivers the segments apart prevents.
void RecordUpload::warnAboutOversized() const
{
    const Oversized &o = m_oversized;
    if (o.count == 0)
        return;
    const QString where = o.count == 1 ? QStringLiteral("on line %1 (%2); it was")
                                       : QStringLiteral("the first on line %1 (%2); each was");
    Console::warning(
        QStringLiteral("%1 longer than one write (%2 at most, to fit one segment), "
                       "%3 sent alone and comes out as one line only if it reached "
                       "the server in one piece")
            .arg(Counted::of(o.count, Record), Counted::of(o.longestFitting, QLatin1String("byte")),
                where.arg(o.firstLine).arg(Counted::of(o.firstSize, QLatin1String("byte")))),
        m_options.quiet);
}

// "3 of 10", or "3 records" when the total is unknown (standard input).
QString RecordUpload::sentSoFar() const
{
    if (m_total == RecordFile::UnknownCount)
        return Counted::of(m_records, Record);
    return QStringLiteral("%1 of %2").arg(m_records).arg(m_total);
}
