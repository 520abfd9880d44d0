#pragma once

#include <QDate>
#include <QString>

class QRegularExpression;

// Files that carry their date in their name (the archive, the log).
namespace DatedFiles {

// Removes the files of the directory whose name matches the pattern and
// whose date (the pattern's first group, in dateFormat) is before
// oldestKept. No other file is touched.
void removeOlderThan(const QString &dir, const QRegularExpression &name, const QString &dateFormat,
    const QDate &oldestKept);

} // namespace DatedFiles
