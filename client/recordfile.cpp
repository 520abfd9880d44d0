#include "client/recordfile.h"

#include "client/recordframing.h"

RecordFile::RecordFile(const QString &path)
    : m_file(path)
{
}

Outcome RecordFile::check(qsizetype maxWrite)
{
    const auto unreadable = [this] {
        return ::failed(ExitStatus::Usage,
            QStringLiteral("cannot read %1: %2; nothing was sent")
                .arg(m_file.fileName(), m_file.errorString()));
    };
    if (!m_file.open(QIODevice::ReadOnly))
        return unreadable();
    TextFile::LineReader reader(m_file);
    QByteArrayView record;
    while (reader.next(record)) {
        ++m_count;
        if (RecordFraming::framedSize(record) > maxWrite && m_oversized++ == 0) {
            m_firstOversizedLine = m_count;
            m_firstOversizedSize = record.size();
        }
    }
    if (reader.failed() || !m_file.seek(0))
        return unreadable();
    m_reader.emplace(m_file);
    return succeeded();
}

bool RecordFile::next(QByteArrayView &record)
{
    return m_reader && m_reader->next(record);
}
