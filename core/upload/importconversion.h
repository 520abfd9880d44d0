#pragma once

#include "core/failure.h"

#include <QByteArrayView>
#include <QString>

#include <optional>

// The import file is made from the received-data file line by line: a line
// that is blank after trimming its spaces is skipped; any other line loses its
// last character (the line end a client leaves inside each record) and is
// written trimmed, followed by CR LF.
namespace ImportConversion {

// One line of the received-data file as it goes into the import file, without
// its CR LF; nothing when the line is skipped.
std::optional<QByteArrayView> convertLine(QByteArrayView line);

// What a conversion read and wrote.
struct Totals
{
    qint64 records = 0; // lines written
    qint64 bytes = 0;   // bytes of received data read
};

// Rewrites the import file from the received-data file, atomically (written
// in place instead where only the file, not its directory, may be written):
// on any failure the previous import file stays as it was.
bool convert(const QString &receivedPath, const QString &importPath, Failure *failure,
    Totals *totals = nullptr);
// Removes what an import file's replacement interrupted by a stop left beside
// it: its temporary files, "NAME.XXXXXX". Returns how many went.
int removeLeftovers(const QString &importPath);
// Writes the same conversion to a new archive copy, synced.
bool archive(const QString &receivedPath, const QString &archivePath, Failure *failure);

} // namespace ImportConversion
