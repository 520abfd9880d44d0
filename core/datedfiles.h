#pragma once

#include <QDate>
#include <QString>

class QRegularExpression;

// Files that carry their date in their name (the archive, the log).
namespace DatedFiles {

// Removes the files of the directory whose name matches the pattern and
// whose date (the pattern's first group, in dateFormat) is before
// oldestKept, except the newest keptAlways of them, whatever their date: a
// clock set far ahead must not empty the directory. No other file is
// touched. Returns the number removed.
int removeOlderThan(const QString &dir, const QRegularExpression &name, const QString &dateFormat,
    const QDate &oldestKept, int keptAlways);
// The newest date among those files; invalid when there is none.
QDate newestDate(const QString &dir, const QRegularExpression &name, const QString &dateFormat);

} // namespace DatedFiles
