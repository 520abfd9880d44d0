#include "client/exportdownload.h"

#include "client/counted.h"
#include "client/exportscanner.h"
#include "client/progressmeter.h"
#include "client/serverconnection.h"
#include "common/protocol.h"
#include "common/textfile.h"

#include <QFile>
#include <QSaveFile>

#include <cstdio>

#include <algorithm>

namespace {

const QString WaitingForExport = QStringLiteral(
    "waiting for the export (the server sends nothing when its export file is missing or empty)");

bool isCount(QByteArrayView text)
{
    return !text.isEmpty()
        && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

ExportDownload::ExportDownload(const ClientOptions &options, ProgressMeter &progress)
    : m_options(options)
    , m_progress(progress)
{
}

Outcome ExportDownload::run()
{
    const bool toStandardOutput = m_options.exportsToStandardOutput();
    QSaveFile file(m_options.path);
    QFile standardOutput;
    QFileDevice &out = toStandardOutput ? static_cast<QFileDevice &>(standardOutput) : file;
    const bool opened = toStandardOutput ? standardOutput.open(stdout, QIODevice::WriteOnly)
                                         : file.open(QIODevice::WriteOnly);
    if (!opened)
        return failed(ExitStatus::Usage,
            QStringLiteral("cannot write %1: %2; nothing was fetched")
                .arg(m_options.shownPath(), out.errorString()));
    ServerConnection connection(m_options.timeout);
    Outcome outcome = connection.openSession(
        m_options, Protocol::StartExport, QStringLiteral("asking for the export"), m_progress);
    if (outcome.ok())
        outcome = receive(connection, out);
    if (outcome.ok() && !(toStandardOutput ? TextFile::flushAll(out) : file.commit()))
        outcome = cannotWrite(out);
    if (!outcome.ok())
        return outcome; // a file stays as it was
    // OUT holds the whole export by now, checked against the server's count.
    connection.endSession(QStringLiteral("the export was received in full"), m_options.quiet);
    return succeeded(QStringLiteral("received %1 (%2) into %3")
                         .arg(Counted::of(m_lines, QLatin1String("line")),
                             Counted::of(m_bytes, QLatin1String("byte")), m_options.shownPath()));
}

// Writes the lines to OUT's temporary file as they arrive, up to the line
// that ends the export.
Outcome ExportDownload::receive(ServerConnection &connection, QFileDevice &out)
{
    m_progress.start(QLatin1String("line"));
    ExportScanner scanner;
    Outcome outcome;
    for (;;) {
        const QByteArrayView bytes = connection.unread();
        const ExportScanner::Found found = scanner.scan(bytes);
        if (!TextFile::writeAll(out, bytes.first(found.lineBytes))) {
            outcome = cannotWrite(out);
            break;
        }
        m_lines += found.lines;
        m_bytes += found.lineBytes;
        if (found.ended) {
            const QByteArray end = found.end.toByteArray();
            connection.take(found.lineBytes + end.size() + Protocol::MessageEnd.size());
            outcome = checkEnd(connection, end);
            break;
        }
        connection.take(found.lineBytes);
        m_progress.update(m_lines, m_bytes);
        if (scanner.openLineSize() > ServerConnection::MessageLimit) {
            outcome = failed(ExitStatus::Mismatch,
                QStringLiteral("the server sent more than %1 bytes without a line end while %2")
                    .arg(ServerConnection::MessageLimit)
                    .arg(during()));
            break;
        }
        if (const ServerConnection::Step step = connection.receive();
            step != ServerConnection::Step::Done) {
            outcome = connection.failure(step, during());
            break;
        }
    }
    m_progress.finish();
    return outcome;
}

// An export line that itself begins with "fineinvio:" cannot be told from the
// end; the count, and the silence that must follow the end, catch it.
Outcome ExportDownload::checkEnd(ServerConnection &connection, QByteArrayView end) const
{
    const QByteArrayView count = end.sliced(Protocol::ExportEnd.size());
    bool parsed = false;
    const qlonglong announced = isCount(count) ? count.toLongLong(&parsed) : -1;
    if (!parsed || announced != m_lines)
        return failed(ExitStatus::Mismatch,
            QStringLiteral("count mismatch: the server ended with %1 after %2; %3")
                .arg(ServerConnection::shown(end), Counted::of(m_lines, QLatin1String("line")),
                    whatOutHolds()));
    connection.receiveArrived();
    if (const QByteArrayView rest = connection.unread(); !rest.isEmpty())
        return failed(ExitStatus::Mismatch,
            QStringLiteral("the server sent %1 after the end of the export; %2")
                .arg(ServerConnection::shown(rest), whatOutHolds()));
    return succeeded();
}

Outcome ExportDownload::cannotWrite(const QFileDevice &out) const
{
    return failed(ExitStatus::Usage,
        QStringLiteral("cannot write %1: %2").arg(m_options.shownPath(), out.errorString()));
}

// After a failed check: a file is replaced only once the check has passed,
// standard output has had the lines already.
QString ExportDownload::whatOutHolds() const
{
    if (m_options.exportsToStandardOutput())
        return QStringLiteral("what standard output got is not a checked export");
    return QStringLiteral("%1 was left as it was").arg(m_options.path);
}

// What the download was doing, for a failure message: the first line still
// awaited, or the lines after those taken.
QString ExportDownload::during() const
{
    if (m_lines == 0)
        return WaitingForExport;
    return QStringLiteral("receiving the export after %1")
        .arg(Counted::of(m_lines, QLatin1String("line")));
}
