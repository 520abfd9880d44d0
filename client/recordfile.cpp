#include "client/recordfile.h"

#include "core/textfile.h"

#include <QFile>

namespace RecordFile {

Outcome read(const QString &path, QList<QByteArray> *records)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return failed(ExitStatus::Usage,
            QStringLiteral("cannot read %1: %2; nothing was sent").arg(path, file.errorString()));
    TextFile::LineReader reader(file);
    QByteArrayView line;
    records->clear();
    while (reader.next(line))
        records->append(line.toByteArray());
    if (reader.failed())
        return failed(ExitStatus::Usage,
            QStringLiteral("cannot read %1: %2; nothing was sent").arg(path, file.errorString()));
    return succeeded();
}

} // namespace RecordFile
