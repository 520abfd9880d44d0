#include "core/export/exportsender.h"

#include "common/protocol.h"

#include <QFileInfo>

namespace {

constexpr QByteArrayView Sent = "Record(s) inviati : ";
QByteArray sentEntry(qint64 count)
{
    return QByteArray(Sent.data(), Sent.size()).append(QByteArray::number(count));
}

} // namespace

ExportSender::ExportSender(HandlerHost &host)
    : m_host(host)
{
}

ExportSender::~ExportSender() = default;

ExportSender::Progress ExportSender::start(
    const QByteArray &filePath, Outbox &out, Failure *failure)
{
    cancel();
    m_linesSent = 0;
    m_filePath = filePath;
    if (filePath.isEmpty()) {
        return fail(failure,
            { HandlerError::ExportNotOpened, "cannot open the export file: no path is set" });
    }
    const QString path = QFile::decodeName(filePath);
    // Opening a FIFO or a device would wait for a writer, and the whole
    // server with it: only a regular file (or a link to one) is read.
    if (const QFileInfo info(path); info.exists() && !info.isFile()) {
        return fail(failure,
            { HandlerError::ExportNotOpened,
                "cannot open the export file " + filePath + ": not a regular file" });
    }
    m_file = std::make_unique<QFile>(path);
    if (!m_file->open(QIODevice::ReadOnly)) {
        return fail(failure,
            { HandlerError::ExportNotOpened,
                "cannot open the export file " + filePath + ": "
                    + m_file->errorString().toLocal8Bit() });
    }
    m_stream = std::make_unique<ExportStream>(*m_file);
    m_host.exportStarted();
    return resume(out, failure);
}

// Each piece is offered to the connection straight from the stream's block;
// what the connection does not take yet is offered again when it drains, so
// nothing of the export is copied on its way to the system.
ExportSender::Progress ExportSender::resume(Outbox &out, Failure *failure)
{
    if (m_draining)
        return drain(out);
    if (!running())
        return Progress::Done;
    for (;;) {
        if (!m_rest.isEmpty()) {
            const qint64 taken = out.sendPart(m_rest);
            if (taken < 0) {
                cancel();
                return Progress::Stopped;
            }
            m_rest = m_rest.sliced(taken);
            if (!m_rest.isEmpty())
                return Progress::Waiting;
            m_linesSent += m_restLines;
            m_host.exportProgress(m_linesSent);
        }
        qint64 lines = 0;
        const bool more = m_stream->next(&m_rest, &lines);
        m_restLines = lines;
        if (m_stream->failed()) {
            return fail(failure,
                { HandlerError::ExportNotRead,
                    "cannot read the export file " + m_filePath + ": "
                        + m_file->errorString().toLocal8Bit() });
        }
        if (!more && m_linesSent == 0) {
            return fail(failure,
                { HandlerError::ExportEmpty,
                    "the export file " + m_filePath + " is empty; nothing was sent" });
        }
        if (!more)
            return finish(out);
    }
}

ExportSender::Progress ExportSender::finish(Outbox &out)
{
    cancel(); // closes the file
    const QByteArray count = QByteArray::number(m_linesSent);
    if (!out.send(Protocol::message(Protocol::ExportEnd.toByteArray().append(count))))
        return Progress::Stopped;
    m_draining = true;
    return drain(out);
}

// The export is logged once its last line has been handed to the system: a
// client that vanishes before that has not been sent the export.
ExportSender::Progress ExportSender::drain(Outbox &out)
{
    if (!out.drained())
        return Progress::Waiting;
    m_draining = false;
    m_host.addActivity(sentEntry(m_linesSent), ActivityKind::Sent);
    if (const QByteArray peer = out.peer(); !peer.isEmpty())
        m_host.addActivity("Export sent to " + peer);
    m_host.exportEnded();
    return Progress::Done;
}

ExportSender::Progress ExportSender::fail(Failure *failure, Failure reason)
{
    cancel();
    *failure = std::move(reason);
    return Progress::Failed;
}

void ExportSender::cancel()
{
    m_rest = {};
    m_draining = false;
    m_stream.reset();
    m_file.reset();
}
