#include "client/recordframing.h"

namespace RecordFraming {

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

QList<QByteArray> pack(const QList<QByteArray> &records, qsizetype maxWrite)
{
    QList<QByteArray> writes;
    QByteArray current;
    for (const QByteArray &record : records) {
        if (!current.isEmpty() && current.size() + framedSize(record) > maxWrite) {
            writes.append(current);
            current.clear();
        }
        current.append(RecordStart).append(record).append(RecordEnd);
    }
    if (!current.isEmpty())
        writes.append(current);
    return writes;
}

} // namespace RecordFraming
