#include "core/exportsender.h"

#include "core/protocol.h"

#include <QFileInfo>

namespace {

constexpr QByteArrayView SentCaption = "Record(s) inviati : ";
// Lines are gathered into blocks this large before they are queued: the
// bytes on the wire are the same as a send per line, at a fraction of the cost.
constexpr qsizetype BlockSize = 256 * 1024;

QByteArray sentCaption(qint64 count)
{
    return QByteArray(SentCaption.data(), SentCaption.size()).append(QByteArray::number(count));
}

} // namespace

ExportSender::ExportSender(HandlerHost &host)
    : m_host(host)
{
}

ExportSender::~ExportSender() = default;

ExportSender::Progress ExportSender::start(const QByteArray &filePath, Failure *failure)
{
    cancel();
    m_linesSent = 0;
    m_filePath = filePath;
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
    m_reader = std::make_unique<TextFile::LineReader>(*m_file, BlockSize);
    return resume(failure);
}

ExportSender::Progress ExportSender::resume(Failure *failure)
{
    if (m_draining)
        return drain();
    if (!running())
        return Progress::Done;
    QByteArray block;
    block.reserve(BlockSize + 4096);
    while (m_host.hasRoom()) {
        qint64 lines = 0;
        QByteArrayView line;
        bool more = true;
        while (block.size() < BlockSize && (more = m_reader->next(line))) {
            block.append(line).append(TextFile::LineEnd);
            ++lines;
        }
        if (m_reader->failed()) {
            return fail(failure,
                { HandlerError::ExportNotRead,
                    "cannot read the export file " + m_filePath + ": "
                        + m_file->errorString().toLocal8Bit() });
        }
        if (!more && m_linesSent + lines == 0) {
            return fail(failure,
                { HandlerError::ExportEmpty,
                    "the export file " + m_filePath + " is empty; nothing was sent" });
        }
        if (lines > 0 && !queueBlock(block, lines))
            return Progress::Stopped;
        if (!more)
            return finish();
        block.truncate(0); // keeps its memory for the next block
    }
    return Progress::Waiting;
}

bool ExportSender::queueBlock(const QByteArray &block, qint64 lines)
{
    if (!m_host.send(block)) {
        cancel();
        return false;
    }
    m_linesSent += lines;
    m_host.setCaption(sentCaption(m_linesSent));
    return true;
}

ExportSender::Progress ExportSender::finish()
{
    cancel(); // closes the file
    const QByteArray count = QByteArray::number(m_linesSent);
    if (!m_host.send(Protocol::message(Protocol::ExportEnd.toByteArray().append(count))))
        return Progress::Stopped;
    m_draining = true;
    return drain();
}

// The export is logged once its last line has been handed to the system: a
// client that vanishes before that has not been sent the export.
ExportSender::Progress ExportSender::drain()
{
    if (!m_host.drained())
        return Progress::Waiting;
    m_draining = false;
    m_host.addActivity(sentCaption(m_linesSent));
    m_host.setCaption(TransferCaption.toByteArray());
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
    m_draining = false;
    m_reader.reset();
    m_file.reset();
}
