#include "core/upload/importconversion.h"

#include "common/textfile.h"
#include "core/platform/filesync.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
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
    return TextFile::trimSpaces(trimmed.chopped(1));
}

namespace {

// Reads the received data and writes its conversion into target, which is
// then committed; false with the failure when anything fails.
bool writeConverted(const QString &receivedPath, QSaveFile &target, const char *what,
    const char *keptText, int errorNumber, Failure *failure, Totals *totals = nullptr)
{
    Totals counted;
    QFile source(receivedPath);
    if (!source.open(QIODevice::ReadOnly)) {
        *failure = { HandlerError::ReceivedNotRead,
            fileError("cannot read the received-data file", receivedPath, source) + keptText };
        return false;
    }
    const auto targetFailed = [&] {
        *failure = { errorNumber, fileError(what, target.fileName(), target) + keptText };
        return false;
    };
    if (!target.open(QIODevice::WriteOnly))
        return targetFailed();
    TextFile::LineReader reader(source, OutputBlock);
    QByteArray block;
    block.reserve(OutputBlock + 4096);
    bool written = true;
    QByteArrayView line;
    while (written && reader.next(line)) {
        if (const auto kept = convertLine(line)) {
            block.append(*kept).append(TextFile::LineEnd);
            ++counted.records;
        }
        if (block.size() >= OutputBlock) {
            written = TextFile::writeAll(target, block);
            block.truncate(0); // keeps its memory for the next block
        }
    }
    if (reader.failed()) {
        target.cancelWriting();
        *failure = { HandlerError::ReceivedNotRead,
            fileError("cannot read the received-data file", receivedPath, source) + keptText };
        return false;
    }
    // The data is on the disk before the file is taken as written. commit()
    // syncs a temporary file before its rename, but not a file written in
    // place (a directory the server may not write), which a power cut would
    // leave emptied after its upload was forgotten.
    written = written && TextFile::writeAll(target, block) && TextFile::flushAll(target)
        && FileSync::syncData(target);
    // The replaced file keeps its owner and mode, so that whoever reads it
    // still may.
    FileSync::copyOwnerAndMode(target, target.fileName());
    if (!written || !target.commit())
        return targetFailed();
    // The rename itself is on the disk only once the directory is.
    FileSync::syncDirectory(QFileInfo(target.fileName()).absolutePath());
    if (totals) {
        counted.bytes = source.size();
        *totals = counted;
    }
    return true;
}

} // namespace

bool convert(
    const QString &receivedPath, const QString &importPath, Failure *failure, Totals *totals)
{
    QSaveFile target(importPath);
    // Where the import file's directory may not be written but the file may,
    // it is written in place: the shop's program set it up that way.
    target.setDirectWriteFallback(true);
    return writeConverted(receivedPath, target, "cannot write the import file",
        "; it was left as it was", HandlerError::ImportNotWritten, failure, totals);
}

int removeLeftovers(const QString &importPath)
{
    // QSaveFile's temporary files are the name, a dot and six letters or
    // digits.
    const QFileInfo import(importPath);
    const QRegularExpression temporary(QLatin1Char('^')
        + QRegularExpression::escape(import.fileName()) + QStringLiteral("\\.[A-Za-z0-9]{6}$"));
    const QDir dir = import.absoluteDir();
    int removed = 0;
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden)) {
        if (temporary.match(name).hasMatch() && QFile::remove(dir.filePath(name)))
            ++removed;
    }
    return removed;
}

bool archive(const QString &receivedPath, const QString &archivePath, Failure *failure)
{
    QSaveFile target(archivePath);
    return writeConverted(receivedPath, target, "cannot write the archive copy", "",
        HandlerError::ArchiveNotWritten, failure);
}

} // namespace ImportConversion
