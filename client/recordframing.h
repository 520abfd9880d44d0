#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

// How records travel to the server so that each one comes out as one line of
// the import file, however the server's reads cut the stream into chunks.
//
// The server stores every chunk followed by CR LF, then reads the stored data
// back in lines that end at CR or at CR LF, trims each line's spaces, skips a
// blank one, and drops the last character of the others. So each record is
// sent as a space, the record, LF, CR:
//   - the CR ends the record's line in the stored data, even when several
//     records share one chunk;
//   - the LF is the last character of that line, the one the server drops;
//   - the space keeps the next record's first byte from following a CR
//     directly: an empty record, or one that begins with LF, would otherwise
//     turn that CR into a CR LF and lose its own LF to it. The server trims
//     the space away;
//   - the space also opens every chunk, so no chunk of records is ever taken
//     for a command, whatever the records begin with;
//   - the CR LF the server adds behind each chunk makes an empty line, which
//     it skips.
// A record thus survives any merging of whole writes into one chunk. It does
// not survive a chunk boundary inside it, so records are packed whole into
// writes no longer than one TCP segment of the connection: a write cut into
// two segments may reach the server program in two reads.
//
// Records hold no CR, and no LF unless read with --cr-only: they are lines
// of a file.
namespace RecordFraming {

inline constexpr QByteArrayView RecordStart = " ";
inline constexpr QByteArrayView RecordEnd = "\n\r";
// Below the usual Ethernet TCP segment (1460, or 1448 with timestamps), with
// room to spare for tunnels; a connection whose segments are smaller (a path
// with a smaller MTU) writes less, see writeLimit().
inline constexpr qsizetype MaxWrite = 1400;

// The size of a write on a connection whose segments carry `segmentSize`
// bytes (0 when unknown): MaxWrite, or one segment when that is less.
qsizetype writeLimit(qint64 segmentSize);

// The number of bytes a record takes on the wire.
qsizetype framedSize(QByteArrayView record);

// The record as it is sent.
QByteArray frame(QByteArrayView record);

// Packs framed records, as they come, in order into writes of at most
// maxWrite bytes. A record is never split: one whose frame alone is longer
// than maxWrite travels alone, in one write of its own.
class Packer
{
public:
    explicit Packer(qsizetype maxWrite = MaxWrite);

    // The size of the writes from the next one on; only between writes, when
    // the packer is empty.
    void setMaxWrite(qsizetype maxWrite) { m_maxWrite = maxWrite; }
    qsizetype maxWrite() const { return m_maxWrite; }

    // Whether the record may join the current write. When it may not, the
    // write is complete: send it and clear() before adding the record.
    bool fits(QByteArrayView record) const
    {
        return m_write.isEmpty() || m_write.size() + framedSize(record) <= m_maxWrite;
    }
    void add(QByteArrayView record);

    // The current write and the number of records in it.
    QByteArrayView write() const { return m_write; }
    qsizetype records() const { return m_records; }
    bool isEmpty() const { return m_write.isEmpty(); }
    // Starts the next write in the same memory.
    void clear();

private:
    qsizetype m_maxWrite;
    QByteArray m_write;
    qsizetype m_records = 0;
};

// The framed records, packed in order into writes as a Packer makes them.
QList<QByteArray> pack(const QList<QByteArray> &records, qsizetype maxWrite = MaxWrite);

} // namespace RecordFraming
