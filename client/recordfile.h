#pragma once

#include "client/clientoptions.h"
#include "client/exitstatus.h"
#include "common/textfile.h"

#include <QByteArrayView>
#include <QFile>
#include <QString>

#include <optional>

// The records to upload: one per line of a file, or of standard input. A
// line ends at LF, CR LF or CR; with --cr-only at CR or CR LF only, as the
// program's own files are read.
//
// A file is read through twice and never held: open() reads it before
// anything is sent, to know that it can be read and to count its records;
// next() then gives the records one by one as they are sent. Standard input
// cannot be read twice, so it is read once, as it is sent, and its records
// are not counted beforehand.
class RecordFile
{
public:
    static constexpr qint64 UnknownCount = -1;

    // The FILE of the options: a path, or `-` for standard input.
    explicit RecordFile(const ClientOptions &options);

    // Opens the file and, for a file, counts its records and starts it again
    // at the first one.
    Outcome open();

    // The records of a file; UnknownCount for standard input.
    qint64 count() const { return m_count; }
    // The file's path, or "standard input", for messages.
    QString name() const { return m_name; }

    // The next record, valid until the next call. Returns false at the end of
    // the file or when reading fails (see failed()).
    bool next(QByteArrayView &record);
    bool failed() const { return m_reader && m_reader->failed(); }
    QString errorString() const { return m_file.errorString(); }

private:
    bool openDevice();
    bool countRecords();

    QFile m_file;
    QString m_name;
    bool m_standardInput;
    TextFile::LineReader::LineEnds m_lineEnds;
    std::optional<TextFile::LineReader> m_reader;
    qint64 m_count = UnknownCount;
};
