#pragma once

#include "client/exitstatus.h"
#include "core/textfile.h"

#include <QByteArrayView>
#include <QFile>
#include <QString>

#include <optional>

// The records to upload: one per line of a file, where a line ends at CR or at
// CR LF and a lone LF is an ordinary character inside it (the rule of every
// file of the program). A last line without a line end is a record too; an
// empty file holds no record.
//
// The file is read through twice and never held: check() reads it before
// anything is sent, to know that it can be read and to count its records;
// next() then gives the records one by one as they are sent.
class RecordFile
{
public:
    explicit RecordFile(const QString &path);

    // Opens the file, reads it through, and starts it again at the first
    // record. `maxWrite` is the size of a write: a record whose frame is
    // longer is counted as oversized.
    Outcome check(qsizetype maxWrite);

    qint64 count() const { return m_count; }
    qint64 oversized() const { return m_oversized; }
    // The first oversized record: its line (from 1) and its size.
    qint64 firstOversizedLine() const { return m_firstOversizedLine; }
    qsizetype firstOversizedSize() const { return m_firstOversizedSize; }

    // The next record, valid until the next call. Returns false at the end of
    // the file or when reading fails (see failed()).
    bool next(QByteArrayView &record);
    bool failed() const { return m_reader && m_reader->failed(); }
    QString errorString() const { return m_file.errorString(); }

private:
    QFile m_file;
    std::optional<TextFile::LineReader> m_reader;
    qint64 m_count = 0;
    qint64 m_oversized = 0;
    qint64 m_firstOversizedLine = 0;
    qsizetype m_firstOversizedSize = 0;
};
