#include "core/datedfiles.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace DatedFiles {

void removeOlderThan(const QString &dir, const QRegularExpression &name, const QString &dateFormat,
    const QDate &oldestKept)
{
    const QDir directory(dir);
    for (const QString &file : directory.entryList(QDir::Files)) {
        const QRegularExpressionMatch match = name.match(file);
        const QDate day
            = match.hasMatch() ? QDate::fromString(match.captured(1), dateFormat) : QDate();
        if (day.isValid() && day < oldestKept)
            QFile::remove(directory.filePath(file));
    }
}

} // namespace DatedFiles
