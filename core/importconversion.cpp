/*
 * Turns the received-data file into the import file. Each line is trimmed of spaces, loses its
 * last character and is trimmed again, blank lines are dropped, and every kept line ends with
 * TextFile::LineEnd. Output is gathered into blocks of about a megabyte and written through a
 * QSaveFile, which replaces the import file only on commit, so any failure leaves the old one in
 * place.
 */
#include "core/importconversion.h"

#include "core/textfile.h"

#include <QFile>
#include <QSaveFile>

namespace ImportConversion {

namespace {
constexpr qsizetype OutputBlock = 1024 * 1024;

QByteArray fileError(const char *what, const QString &path, const QFileDevice &file)
{
    return QByteArray(what) + ' ' + QFile::encodeName(path) + ": "
        + file.errorString().toLocal8Bit();
}
} // namespace

std::optional<QByteArrayView> convertLine(QByteArrayView line)
{
    // The characters are taken from the trimmed line, so leading spaces cannot
    // push the end of the record out of the kept part.
    const QByteArrayView trimmed = TextFile::trimSpaces(line);
    if (trimmed.isEmpty())
        return std::nullopt;
    // For "  AB1 ", the trimmed "AB1" becomes "AB". A one-character line gives an empty line,
    // which is still written.
    return TextFile::trimSpaces(trimmed.chopped(1));
}

bool convert(const QString &receivedPath, const QString &importPath, Failure *failure)
{
    QFile source(receivedPath);
    if (!source.open(QIODevice::ReadOnly)) {
        *failure = { HandlerError::ReceivedNotRead,
            fileError("cannot read the received-data file", receivedPath, source)
                + "; the import file was left as it was" };
        return false;
    }
    QSaveFile target(importPath);
    if (!target.open(QIODevice::WriteOnly)) {
        *failure = { HandlerError::ImportNotWritten,
            fileError("cannot write the import file", importPath, target)
                + "; it was left as it was" };
        return false;
    }
    TextFile::LineReader reader(source, OutputBlock);
    QByteArray block;
    // The spare 4 KiB holds the line that pushes a block past OutputBlock, so a short line does
    // not make the block grow.
    block.reserve(OutputBlock + 4096);
    bool written = true;
    QByteArrayView line;
    while (written && reader.next(line)) {
        if (const auto kept = convertLine(line)) {
            block.append(*kept).append(TextFile::LineEnd);
        }
        if (block.size() >= OutputBlock) {
            written = TextFile::writeAll(target, block);
            block.truncate(0); // keeps its memory for the next block
        }
    }
    if (reader.failed()) {
        // Discards what was written so far, so the import file keeps its old contents.
        target.cancelWriting();
        *failure = { HandlerError::ReceivedNotRead,
            fileError("cannot read the received-data file", receivedPath, source)
                + "; the import file was left as it was" };
        return false;
    }
    // The last partial block is written and flushed before commit(), which then replaces the
    // import file.
    written = written && TextFile::writeAll(target, block) && TextFile::flushAll(target);
    if (!written || !target.commit()) {
        *failure = { HandlerError::ImportNotWritten,
            fileError("cannot write the import file", importPath, target)
                + "; it was left as it was" };
        return false;
    }
    return true;
}

} // namespace ImportConversion
