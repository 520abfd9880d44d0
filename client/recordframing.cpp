/*
 * Frames each record as RecordStart, the record, then RecordEnd, and packs framed records whole
 * into writes bounded by the segment size. pack() drives a Packer the way an upload does: check
 * fits(), flush and clear() when the record does not fit, then add().
 */
#include "client/recordframing.h"

namespace RecordFraming {

qsizetype writeLimit(qint64 segmentSize)
{
    // A segment size of 0 or less counts as unknown and gives MaxWrite; for example 1448 gives
    // 1400, and 536 gives 536.
    return segmentSize > 0 ? qsizetype(qMin<qint64>(MaxWrite, segmentSize)) : MaxWrite;
}

qsizetype framedSize(QByteArrayView record)
{
    return RecordStart.size() + record.size() + RecordEnd.size();
}

QByteArray frame(QByteArrayView record)
{
    QByteArray framed;
    framed.reserve(framedSize(record));
    return framed.append(RecordStart).append(record).append(RecordEnd);
}

Packer::Packer(qsizetype maxWrite)
    : m_maxWrite(maxWrite)
{
    m_write.reserve(maxWrite);
}

void Packer::add(QByteArrayView record)
{
    m_write.append(RecordStart).append(record).append(RecordEnd);
    ++m_records;
}

void Packer::clear()
{
    m_write.resize(0); // keeps the memory, unlike QByteArray::clear()
    m_records = 0;
}

QList<QByteArray> pack(const QList<QByteArray> &records, qsizetype maxWrite)
{
    QList<QByteArray> writes;
    Packer packer(maxWrite);
    for (const QByteArray &record : records) {
        // fits() is true for an empty packer, so an oversized record starts a write of its own and
        // no empty write is ever flushed.
        if (!packer.fits(record)) {
            writes.append(packer.write().toByteArray());
            packer.clear();
        }
        packer.add(record);
    }
    if (!packer.isEmpty())
        writes.append(packer.write().toByteArray());
    return writes;
}

} // namespace RecordFraming
