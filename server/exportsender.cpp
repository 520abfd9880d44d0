/*
 * Streams an export file to the client through the host. Lines are read and each is ended with the
 * line end, then gathered into blocks of at least 256 KiB before they are queued. After each block
 * the running line count goes into the caption. After the last block the count goes into the
 * activity list and an end message carrying it is sent. Only then is the caption reset.
 */
#include "server/exportsender.h"

#include "server/protocol.h"
#include "settings/textfile.h"

#include <QFile>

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

bool ExportSender::sendOrFail(QByteArrayView bytes, Failure *failure)
{
    // m_conta counts only the lines of blocks already queued, so the message names the lines sent
    // before the failing block.
    if (m_host.send(bytes))
        return true;
    *failure = { HandlerError::ClientGone,
        "the client is no longer connected; the export stopped after "
            + QByteArray::number(m_conta) + " line(s)" };
    return false;
}

bool ExportSender::flush(QByteArray &block, qint64 linesInBlock, Failure *failure)
{
    if (!sendOrFail(block, failure))
        return false;
    block.clear();
    // The count grows only after a block was queued, so the caption and any later failure message
    // name only lines the host accepted.
    m_conta += linesInBlock;
    m_host.setCaption(sentCaption(m_conta));
    return true;
}

bool ExportSender::sendFile(const QByteArray &filePath, Failure *failure)
{
    // Reset first, so that conta() reports this export even when the file cannot be opened.
    m_conta = 0;
    QFile file(QFile::decodeName(filePath));
    if (!file.open(QIODevice::ReadOnly)) {
        *failure = { HandlerError::ExportNotOpened,
            "cannot open the export file " + filePath + ": " + file.errorString().toLocal8Bit() };
        return false;
    }
    TextFile::LineReader reader(file);
    QByteArray block;
    // The size is checked only after a line is appended, so a block can pass BlockSize by one
    // line; the extra 4096 bytes cover lines up to that length without growing the array.
    block.reserve(BlockSize + 4096);
    qint64 linesInBlock = 0;
    QByteArrayView line;
    while (reader.next(line)) {
        block.append(line).append(TextFile::LineEnd);
        ++linesInBlock;
        // For example, 100-byte lines take 102 bytes each with CR LF, so a block is flushed after
        // 2571 lines, at 262242 bytes.
        if (block.size() >= BlockSize) {
            if (!flush(block, linesInBlock, failure))
                return false;
            linesInBlock = 0;
        }
    }
    // The loop ends both at the end of the file and on a read error, and failed() tells the two
    // apart. Blocks already queued stay sent.
    if (reader.failed()) {
        *failure = { HandlerError::ExportNotRead,
            "cannot read the export file " + filePath + ": " + file.errorString().toLocal8Bit() };
        return false;
    }
    // This runs before the last flush, so a file with no lines sends nothing at all.
    if (m_conta + linesInBlock == 0) {
        *failure = { HandlerError::ExportEmpty,
            "the export file " + filePath + " is empty; nothing was sent" };
        return false;
    }
    if (linesInBlock > 0 && !flush(block, linesInBlock, failure))
        return false;
    file.close();
    m_host.addActivity(sentCaption(m_conta));
    const QByteArray count = QByteArray::number(m_conta);
    // The caption is reset only once the end message was queued; if it fails, the caption keeps
    // the last count.
    if (!sendOrFail(Protocol::message(Protocol::ExportEnd.toByteArray().append(count)), failure))
        return false;
    m_host.setCaption(TransferCaption.toByteArray());
    return true;
}
