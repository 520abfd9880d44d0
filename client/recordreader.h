#pragma once

#include <QByteArray>
#include <QByteArrayView>

class QIODevice;

// Reads the records of a file, one per line, in large blocks, so that memory
// stays bounded by the longest record whatever the file's size. A CR LF is
// one line end. A last line without a line end is a record too; an empty file
// holds no record.
class RecordReader
{
public:
    enum class LineEnds {
        Any,    // LF, CR LF or CR: files from any system
        CrOnly, // CR or CR LF; a lone LF is an ordinary character of the record
    };

    static constexpr qsizetype DefaultBlock = 256 * 1024;

    RecordReader(QIODevice &device, LineEnds lineEnds, qsizetype blockSize = DefaultBlock);

    // The next record without its line end, valid until the next call.
    // Returns false at the end of the file or when reading fails (see
    // failed()).
    bool next(QByteArrayView &record);
    bool failed() const { return m_failed; }

private:
    qsizetype findLineEnd(qsizetype from) const;
    bool isComplete(qsizetype lineEnd) const;
    void refill();

    QIODevice &m_device;
    LineEnds m_lineEnds;
    qsizetype m_blockSize;
    QByteArray m_buffer;
    qsizetype m_pos = 0; // start of the unread part of m_buffer
    bool m_atEnd = false;
    bool m_failed = false;
};
